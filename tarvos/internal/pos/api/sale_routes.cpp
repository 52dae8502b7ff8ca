// The sale on an order: its lines, discounts and surcharges, its price and
// its guest bills (prechecks). Path ids always win over the body's.
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;
namespace order = ::tarvos::pos::app::order;
namespace pricing = ::tarvos::pos::app::pricing;
namespace precheck = ::tarvos::pos::app::precheck;

namespace {


// Decodes strictly, stamps the identity and puts the path's order and line
// ids in; false after answering a bad body.
template <class Command>
bool DecodeOrderCommand(Handler::Request& request, Handler::ResponseWriter& w, Command& out) {
  // A body that fails to decode is answered here, with the decoder's own error, before the out
  // command is touched. The handler then only has to return.
  auto command = http::Decode<Command>(request);
  if (!command) {
    http::Error(request, w, command.error());
    return false;
  }
  // The whole command is replaced here, so the identity and the path ids must be written
  // afterwards. Set any earlier, they would be overwritten by what the body held.
  out = std::move(*command);
  SetRequestMeta(out.meta, request);
  out.order_id = request.PathParam("id");
  // The check is made at compile time for each command type. A command with a line_id member gets
  // the path's line id, and for one without it the statement is dropped, so the same helper
  // compiles for discounts and prechecks too.
  if constexpr (requires { out.line_id; }) out.line_id = request.PathParam("line_id");
  return true;
}

}  // namespace

void Handler::AddOrderLine(Request& request, ResponseWriter& w) const {
  order::AddOrderLineCommand command;
  // On false the helper has already written the error, so the handler must leave without writing a
  // second answer. The other handlers built on DecodeOrderCommand rely on the same rule.
  if (!DecodeOrderCommand(request, w, command)) return;
  WriteCreated(request, w, facade_->AddOrderLine(request.ctx, std::move(command)));
}

void Handler::ChangeOrderLineQuantity(Request& request, ResponseWriter& w) const {
  order::ChangeOrderLineQuantityCommand command;
  if (!DecodeOrderCommand(request, w, command)) return;
  WriteOK(request, w, facade_->ChangeOrderLineQuantity(request.ctx, std::move(command)));
}

void Handler::UpdateOrderLineModifiers(Request& request, ResponseWriter& w) const {
  order::UpdateOrderLineModifiersCommand command;
  if (!DecodeOrderCommand(request, w, command)) return;
  WriteOK(request, w, facade_->UpdateOrderLineModifiers(request.ctx, std::move(command)));
}

void Handler::UpdateOrderLineDetails(Request& request, ResponseWriter& w) const {
  order::UpdateOrderLineDetailsCommand command;
  if (!DecodeOrderCommand(request, w, command)) return;
  WriteOK(request, w, facade_->UpdateOrderLineDetails(request.ctx, std::move(command)));
}

// Voiding reads its body with the lenient decoder, while DecodeOrderCommand decodes strictly. That
// is why the stamping and the two path ids are repeated here by hand; a new path field must be
// added in both places.
void Handler::VoidOrderLine(Request& request, ResponseWriter& w) const {
  auto command = http::DecodeLenient<order::VoidOrderLineCommand>(request);
  // Error returns void, so returning its call answers the request and leaves the handler in one
  // statement.
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  command->order_id = request.PathParam("id");
  command->line_id = request.PathParam("line_id");
  WriteOK(request, w, facade_->VoidOrderLine(request.ctx, std::move(*command)));
}

void Handler::AddOrderDiscount(Request& request, ResponseWriter& w) const {
  pricing::AddDiscountCommand command;
  if (!DecodeOrderCommand(request, w, command)) return;
  WriteCreated(request, w, facade_->AddDiscount(request.ctx, std::move(command)));
}

void Handler::AddOrderSurcharge(Request& request, ResponseWriter& w) const {
  pricing::AddSurchargeCommand command;
  if (!DecodeOrderCommand(request, w, command)) return;
  WriteCreated(request, w, facade_->AddSurcharge(request.ctx, std::move(command)));
}

void Handler::ListActivePricingPolicies(Request& request, ResponseWriter& w) const {
  // There is no body to decode on this read, so the caller's identity is built from the request
  // and passed as an argument instead of being stamped into a command.
  WriteOK(request, w, facade_->ListActivePricingPoliciesAsOperator(request.ctx, RequestMeta(request)));
}

void Handler::GetOrderPricing(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetOrderPricingAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request)));
}

void Handler::IssuePrecheck(Request& request, ResponseWriter& w) const {
  precheck::IssuePrecheckCommand command;
  // The path id is the order's here, as the bill is issued for an order. GetPrecheck,
  // CancelPrecheck and ReprintPrecheck read the same parameter name as the precheck's own id.
  if (!DecodeOrderCommand(request, w, command)) return;
  WriteCreated(request, w, facade_->IssuePrecheck(request.ctx, std::move(command)));
}

void Handler::ListPrechecksByOrder(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->ListPrechecksByOrderAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request)));
}

void Handler::GetPrecheck(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetPrecheckAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request)));
}

// DecodeOrderCommand does not fit, because it writes the path id to order_id and this command
// needs it in precheck_id. The steps keep the same order: decode, stamp the identity, then set the
// path id.
void Handler::CancelPrecheck(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<precheck::CancelPrecheckCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  command->precheck_id = request.PathParam("id");
  // The peer address is taken from the request itself and set after decoding, so it replaces
  // whatever the decoder left in the field.
  command->peer_address = PeerAddress(request);
  WriteOK(request, w, facade_->CancelPrecheck(request.ctx, std::move(*command)));
}

void Handler::ReprintPrecheck(Request& request, ResponseWriter& w) const {
  auto command = http::DecodeLenient<precheck::ReprintPrecheckCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  command->precheck_id = request.PathParam("id");
  // A reprint is answered as something created, like the first issue, and not with the plain OK
  // used for a cancel.
  WriteCreated(request, w, facade_->ReprintPrecheck(request.ctx, std::move(*command)));
}

}  // namespace tarvos::pos::api
