// What a terminal shows around the sale: the floor, the catalog and the menu,
// the payment methods it may offer, the restaurant's currency and the
// waiter's own context. Query values go to the services as sent.
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {


void Handler::ListHalls(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->ListHallsAsOperator(request.ctx, request.Query("restaurant_id"), RequestMeta(request)));
}

void Handler::ListTables(Request& request, ResponseWriter& w) const {
  WriteOK(request, w,
          facade_->ListTablesAsOperator(request.ctx, request.Query("restaurant_id"), request.Query("hall_id"),
                                        RequestMeta(request)));
}

void Handler::ListCatalogItems(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->ListCatalogItemsAsOperator(request.ctx, RequestMeta(request)));
}

void Handler::ListMenuItems(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->ListMenuItemsAsOperator(request.ctx, RequestMeta(request)));
}

void Handler::ListActivePaymentMethods(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->ListActivePaymentMethodsAsOperator(request.ctx, RequestMeta(request)));
}

void Handler::GetEffectiveCurrencyProfile(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetEffectiveCurrencyProfileAsOperator(request.ctx, RequestMeta(request)));
}

void Handler::WaiterContext(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->WaiterContextAsOperator(request.ctx, RequestMeta(request)));
}

}  // namespace tarvos::pos::api
