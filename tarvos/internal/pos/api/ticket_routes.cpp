// A check's QR entrance tickets and their reprint.
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;

void Handler::ListCheckTickets(Request& request, ResponseWriter& w) const {
  ::tarvos::pos::app::shared::CommandMeta meta;
  // Listing changes nothing but still goes through an operator call, which gets the caller's
  // identity from this meta.
  SetRequestMeta(meta, request);
  WriteOK(request, w, facade_->ListTicketUnitsByCheckAsOperator(request.ctx, request.PathParam("id"), meta));
}

void Handler::ReprintTicket(Request& request, ResponseWriter& w) const {
  auto command = http::DecodeLenient<::tarvos::pos::app::ticket::ReprintTicketCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // Set after decoding, so the ticket named in the path replaces any id the body may have
  // supplied.
  command->ticket_id = request.PathParam("id");
  WriteCreated(request, w, facade_->ReprintTicket(request.ctx, std::move(*command)));
}

}  // namespace tarvos::pos::api
