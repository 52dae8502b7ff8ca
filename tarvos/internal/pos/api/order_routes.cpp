// Orders: open one for a table (or a direct sale), read it, its table's
// current one, the active ones of a hall or of the till, and close it.
#include "platform/text/text.h"
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;
namespace order = ::tarvos::pos::app::order;


// A body that fails to decode is answered at once and never reaches the facade. Success is written
// as 201.
void Handler::CreateOrder(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<order::CreateOrderCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  // The identity must be filled in before the command is moved into the facade call.
  SetRequestMeta(command->meta, request);
  WriteCreated(request, w, facade_->CreateOrder(request.ctx, std::move(*command)));
}

void Handler::GetCurrentOrder(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetCurrentOrderByTableAsOperator(request.ctx, request.Query("table_id"), RequestMeta(request)));
}

// A hall_id made only of blanks counts as absent and lists the orders of the current till.
void Handler::ListActiveOrders(Request& request, ResponseWriter& w) const {
  std::string hall_id = request.Query("hall_id");
  if (!::platform::text::IsBlank(hall_id)) {
    return WriteOK(request, w, facade_->ListActiveOrdersByHallAsOperator(request.ctx, hall_id, RequestMeta(request)));
  }
  WriteOK(request, w, facade_->ListActiveOrdersForCurrentSalesPointAsOperator(request.ctx, RequestMeta(request)));
}

void Handler::GetOrderBehavior(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetPOSBehaviorSettingsAsOperator(request.ctx, RequestMeta(request)));
}

// WriteOK answers 404 when the facade reports ErrNotFound, so an unknown id is an error here and
// not a null body.
void Handler::GetOrder(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetOrderAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request)));
}

void Handler::CloseOrder(Request& request, ResponseWriter& w) const {
  auto command = http::DecodeLenient<order::CloseOrderCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // Set after decoding, so the id in the path replaces any order_id the body carried and the order
  // closed is the one the URL names.
  command->order_id = request.PathParam("id");
  WriteOK(request, w, facade_->CloseOrder(request.ctx, std::move(*command)));
}

}  // namespace tarvos::pos::api
