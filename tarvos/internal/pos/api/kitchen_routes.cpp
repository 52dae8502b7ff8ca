// Kitchen screens: the ticket list, the order queue and the seven ticket
// moves. The kitchen service checks who may do what and validates.
#include <string_view>

#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/platform/http/query.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;
namespace kitchen = ::tarvos::pos::app::kitchen;

namespace {

// status and station as sent, with the paging already checked.
template <class Command>
Command KitchenListCommand(const Handler::Request& request, const http::LimitOffset& paging) {
  Command command;
  command.meta = RequestMeta(request);
  command.status = request.Query("status");
  command.station = request.Query("station");
  command.limit = paging.limit;
  command.offset = paging.offset;
  return command;
}

}  // namespace

void Handler::ListKitchenTickets(Request& request, ResponseWriter& w) const {
  auto paging = http::ReadLimitOffset(request, w);
  if (!paging) return;
  WriteOK(request, w,
          facade_->ListKitchenTickets(request.ctx, KitchenListCommand<kitchen::ListTicketsCommand>(request, *paging)));
}

void Handler::ListKitchenOrderQueue(Request& request, ResponseWriter& w) const {
  auto paging = http::ReadLimitOffset(request, w);
  if (!paging) return;
  WriteOK(request, w,
          facade_->ListKitchenOrderQueue(request.ctx,
                                         KitchenListCommand<kitchen::ListOrderQueueCommand>(request, *paging)));
}

void Handler::ChangeKitchenTicketStatus(Request& request, ResponseWriter& w, std::string_view action) const {
  auto command = http::Decode<kitchen::ChangeTicketStatusCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // The path says which ticket and which move, whatever the body holds.
  command->ticket_id = request.PathParam("id");
  command->action = std::string(action);
  WriteOK(request, w, facade_->ChangeKitchenTicketStatus(request.ctx, std::move(*command)));
}

}  // namespace tarvos::pos::api
