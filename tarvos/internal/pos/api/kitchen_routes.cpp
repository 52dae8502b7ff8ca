// Kitchen screens: the ticket list, the order queue, the seven ticket moves,
// the recipe view, the stock documents, the proposals and the stop list. The kitchen service checks who may
// do what, validates and recognises repeated commands.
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
  // The status and station filters are passed on unchecked, so an unknown value such as
  // status=Queued is refused further down, by the service. Any command type with these five
  // members can be built here, which lets the ticket list and the order queue share the mapping.
  Command command;
  command.meta = RequestMeta(request);
  command.status = request.Query("status");
  command.station = request.Query("station");
  command.limit = paging.limit;
  command.offset = paging.offset;
  return command;
}

// A body command: decoded strictly, stamped, answered 201.
template <class Command, class Operation>
void CreateFromBody(const Handler::Request& request, Handler::ResponseWriter& w, Operation operation) {
  // A body that can't be decoded is answered here and the operation is never called. Decoding has
  // to come first because it creates the command whose meta the next step fills in.
  auto command = http::Decode<Command>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // The operation takes the command over, so it must not be read after this call. Its result goes
  // to WriteCreated whole, refusals included. A success is 201 even when the service only replayed
  // an earlier command, because the status is chosen here and not from the result; clients tell
  // the two apart by the replayed field.
  WriteCreated(request, w, operation(std::move(*command)));
}

}  // namespace

void Handler::ListKitchenTickets(Request& request, ResponseWriter& w) const {
  // ReadLimitOffset gets the response writer and answers a bad value itself, which is why the next
  // line returns without writing. A second answer there would follow the one already sent.
  auto paging = http::ReadLimitOffset(request, w);
  if (!paging) return;
  WriteOK(request, w,
          facade_->ListKitchenTickets(request.ctx, KitchenListCommand<kitchen::ListTicketsCommand>(request, *paging)));
}

void Handler::ListKitchenOrderQueue(Request& request, ResponseWriter& w) const {
  // The paging is read before the meta is built or the facade is called, so limit=-1 is a 400 for
  // every caller, whatever their rights.
  auto paging = http::ReadLimitOffset(request, w);
  if (!paging) return;
  WriteOK(request, w,
          facade_->ListKitchenOrderQueue(request.ctx,
                                         KitchenListCommand<kitchen::ListOrderQueueCommand>(request, *paging)));
}

void Handler::ChangeKitchenTicketStatus(Request& request, ResponseWriter& w, std::string_view action) const {
  // The body is decoded although the ticket and the action both come from the path. It may carry a
  // command_id, and an empty body is refused, so a screen has to post at least {}.
  auto command = http::Decode<kitchen::ChangeTicketStatusCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // The path says which ticket and which move, whatever the body holds.
  command->ticket_id = request.PathParam("id");
  // The view is copied into a string of its own, so the command does not depend on the memory
  // behind the route's action text. The action is not checked against the ticket's state here; the
  // service answers a move that comes too early with 409.
  command->action = std::string(action);
  // A move changes a ticket that already exists, so it is answered 200 and does not go through
  // CreateFromBody, which answers 201.
  WriteOK(request, w, facade_->ChangeKitchenTicketStatus(request.ctx, std::move(*command)));
}

void Handler::GetKitchenRecipe(Request& request, ResponseWriter& w) const {
  kitchen::GetRecipeCommand command;
  // There is no body to decode, so the meta is built from the request alone. The item id is passed
  // on as it stands in the path, and an unknown one comes back from the service as 404.
  command.meta = RequestMeta(request);
  command.catalog_item_id = request.PathParam("catalog_item_id");
  WriteOK(request, w, facade_->GetKitchenRecipe(request.ctx, std::move(command)));
}

void Handler::CaptureKitchenStockReceipt(Request& request, ResponseWriter& w) const {
  // The lambda captures by reference, which holds because CreateFromBody calls it before
  // returning. Keeping it for later would leave the request dangling. The command type is named
  // explicitly because it can't be deduced from the generic lambda.
  CreateFromBody<kitchen::CaptureStockReceiptCommand>(request, w, [&](auto command) {
    return facade_->CaptureKitchenStockReceipt(request.ctx, std::move(command));
  });
}

void Handler::CaptureKitchenInventoryCount(Request& request, ResponseWriter& w) const {
  CreateFromBody<kitchen::CaptureInventoryCountCommand>(request, w, [&](auto command) {
    return facade_->CaptureKitchenInventoryCount(request.ctx, std::move(command));
  });
}

void Handler::CaptureKitchenStockWriteOff(Request& request, ResponseWriter& w) const {
  CreateFromBody<kitchen::CaptureStockWriteOffCommand>(request, w, [&](auto command) {
    return facade_->CaptureKitchenStockWriteOff(request.ctx, std::move(command));
  });
}

void Handler::CompleteKitchenProduction(Request& request, ResponseWriter& w) const {
  CreateFromBody<kitchen::CompleteProductionCommand>(request, w, [&](auto command) {
    return facade_->CompleteKitchenProduction(request.ctx, std::move(command));
  });
}

void Handler::CreateKitchenCatalogSuggestion(Request& request, ResponseWriter& w) const {
  CreateFromBody<kitchen::CreateCatalogSuggestionCommand>(request, w, [&](auto command) {
    return facade_->CreateKitchenCatalogSuggestion(request.ctx, std::move(command));
  });
}

void Handler::CreateKitchenRecipeSuggestion(Request& request, ResponseWriter& w) const {
  CreateFromBody<kitchen::CreateRecipeSuggestionCommand>(request, w, [&](auto command) {
    return facade_->CreateKitchenRecipeSuggestion(request.ctx, std::move(command));
  });
}

void Handler::ListKitchenProposals(Request& request, ResponseWriter& w) const {
  auto paging = http::ReadLimitOffset(request, w);
  if (!paging) return;
  // KitchenListCommand does not fit here: it fills in a station, while proposals are filtered by
  // kind and status.
  kitchen::ListProposalsCommand command;
  command.meta = RequestMeta(request);
  command.kind = request.Query("kind");
  command.status = request.Query("status");
  command.limit = paging->limit;
  command.offset = paging->offset;
  WriteOK(request, w, facade_->ListKitchenProposals(request.ctx, std::move(command)));
}

void Handler::UpdateKitchenStopList(Request& request, ResponseWriter& w) const {
  // Stopping a dish and lifting the stop both come through here, told apart by the body's active
  // field, so a lift is answered 201 as well.
  CreateFromBody<kitchen::UpdateStopListCommand>(request, w, [&](auto command) {
    return facade_->UpdateKitchenStopList(request.ctx, std::move(command));
  });
}

void Handler::ListKitchenStopListState(Request& request, ResponseWriter& w) const {
  // Only the meta is filled in: this list reads neither paging nor filters from the query.
  kitchen::ListStopListStateCommand command;
  command.meta = RequestMeta(request);
  WriteOK(request, w, facade_->ListKitchenStopListState(request.ctx, std::move(command)));
}

}  // namespace tarvos::pos::api
