// Money given back: whole-check cancellations and refunds, the refund of one
// payment, and the cancellation of an order whose check never printed.
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;
namespace check = ::tarvos::pos::app::check;

// Turns requests to give money back into facade commands, following one fixed sequence: decode the
// body, stamp the request's identity, take the id from the path, call the facade and write its
// result. A decode error is answered at once, since there is no command to fill in after it.
// Identity and path id are set after decoding, so they replace whatever the body may have put in
// those fields.
void Handler::RecordCheckCancellation(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<check::RecordCheckCancellationCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  command->check_id = request.PathParam("id");
  WriteCreated(request, w, facade_->RecordCancellation(request.ctx, std::move(*command)));
}

void Handler::RecordCheckRefund(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<check::RecordCheckRefundCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  command->check_id = request.PathParam("id");
  // The command is moved into the facade, so nothing may read it after this call.
  WriteCreated(request, w, facade_->RecordRefund(request.ctx, std::move(*command)));
}

void Handler::RefundPayment(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<check::RefundPaymentCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // The path names the payment, not its check, so only the payment id is filled in here.
  command->payment_id = request.PathParam("id");
  WriteCreated(request, w, facade_->RefundPayment(request.ctx, std::move(*command)));
}

void Handler::CancelUnconfirmedOrder(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<check::CancelUnconfirmedOrderCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  command->order_id = request.PathParam("id");
  // Set after decoding like the ids, so the address is the one derived from the request and not
  // one given in the body.
  command->peer_address = PeerAddress(request);
  WriteOK(request, w, facade_->CancelUnconfirmedOrder(request.ctx, std::move(*command)));
}

}  // namespace tarvos::pos::api
