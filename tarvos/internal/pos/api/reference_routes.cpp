// What a terminal shows around the sale: the floor, the catalog and the menu,
// the payment methods it may offer, the restaurant's currency and the
// waiter's own context. Query values go to the services as sent.
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace {

::tarvos::pos::app::shared::CommandMeta Meta(const Handler::Request& request) {
  ::tarvos::pos::app::shared::CommandMeta meta;
  SetRequestMeta(meta, request);
  return meta;
}

}  // namespace

void Handler::ListHalls(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->ListHallsAsOperator(request.ctx, request.Query("restaurant_id"), Meta(request)));
}

void Handler::ListTables(Request& request, ResponseWriter& w) const {
  WriteOK(request, w,
          facade_->ListTablesAsOperator(request.ctx, request.Query("restaurant_id"), request.Query("hall_id"),
                                        Meta(request)));
}

void Handler::ListCatalogItems(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->ListCatalogItemsAsOperator(request.ctx, Meta(request)));
}

void Handler::ListMenuItems(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->ListMenuItemsAsOperator(request.ctx, Meta(request)));
}

void Handler::ListActivePaymentMethods(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->ListActivePaymentMethodsAsOperator(request.ctx, Meta(request)));
}

void Handler::GetEffectiveCurrencyProfile(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetEffectiveCurrencyProfileAsOperator(request.ctx, Meta(request)));
}

void Handler::WaiterContext(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->WaiterContextAsOperator(request.ctx, Meta(request)));
}

}  // namespace tarvos::pos::api
