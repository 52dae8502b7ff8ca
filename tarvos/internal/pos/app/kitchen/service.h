// The kitchen service: kitchen screens move the tickets that order lines
// created through their states, read the ticket list, the order queue and a
// dish's recipe, and record stock documents.
// Every operation works in the restaurant of the operator's employee, so a
// command without an operator (cloud or seed origin) is refused. Moves run in
// one immediate transaction each and write their events to the outbox.
// Called by the facade for the HTTP routes. Keeps no state between calls;
// safe to share between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/kitchen/commands.h"
#include "tarvos/internal/pos/app/kitchen/proposal_commands.h"
#include "tarvos/internal/pos/app/kitchen/records.h"
#include "tarvos/internal/pos/app/kitchen/stock_commands.h"
#include "tarvos/internal/pos/app/kitchen/stop_list_commands.h"
#include "tarvos/internal/pos/domain/kitchen/order_queue.h"
#include "tarvos/internal/pos/domain/kitchen/ticket.h"
#include "tarvos/internal/pos/ports/catalog.h"
#include "tarvos/internal/pos/ports/kitchen.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::kitchen {

namespace detail {
struct StockDocument;
struct DocumentPayload;
struct ProposalSteps;
}  // namespace detail

using ::platform::Context;
using ::platform::Result;

// What the service reads and writes; a ports::Repository fills every slot.
struct KitchenPorts {
  ::tarvos::pos::ports::KitchenRepository& kitchen;
  ::tarvos::pos::ports::InventoryRepository& inventory;
  ::tarvos::pos::ports::CatalogRepository& catalog;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

inline constexpr std::string_view kViewPermission = "pos.kitchen.view";
inline constexpr std::string_view kStatusChangePermission = "pos.kitchen.status.change";
inline constexpr std::string_view kRecipeViewPermission = "pos.kitchen.recipe.view";
inline constexpr std::string_view kStockReceiptPermission = "pos.kitchen.stock.receipt";
inline constexpr std::string_view kInventoryCountPermission = "pos.kitchen.stock.inventory_count";
inline constexpr std::string_view kStockWriteOffPermission = "pos.kitchen.stock.write_off";
inline constexpr std::string_view kProductionCompletePermission = "pos.kitchen.production.complete";
inline constexpr std::string_view kCatalogSuggestPermission = "pos.kitchen.catalog.suggest";
inline constexpr std::string_view kRecipeSuggestPermission = "pos.kitchen.recipe.suggest";
inline constexpr std::string_view kStopListViewPermission = "pos.kitchen.stop_list.view";
inline constexpr std::string_view kStopListUpdatePermission = "pos.kitchen.stop_list.update";

inline constexpr std::string_view kEventStockReceiptCaptured = "StockReceiptCaptured";
inline constexpr std::string_view kEventInventoryCountCaptured = "InventoryCountCaptured";
inline constexpr std::string_view kEventStockWriteOffCaptured = "StockWriteOffCaptured";
inline constexpr std::string_view kEventProductionCompleted = "ProductionCompleted";
inline constexpr std::string_view kEventStopListUpdated = "StopListUpdated";

inline constexpr int64_t kDefaultRecipeSuggestionMaxPrepTimeDeltaMinutes = 120;

struct Options {
  // The largest absolute preparation-time change a recipe proposal may carry.
  int64_t recipe_suggestion_max_prep_time_delta_minutes = kDefaultRecipeSuggestionMaxPrepTimeDeltaMinutes;
};

class Service {
 public:
  Service(KitchenPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock, Options options);

  // Moves the ticket by the command's action ("KitchenTicketStatusChanged",
  // plus "ItemServed" when it is served) and answers the ticket as it stands.
  // A repeat of a command id that already made this move answers the ticket
  // again and writes nothing; any other reuse is ErrDuplicateCommand.
  Result<::tarvos::pos::domain::kitchen::Ticket> ChangeTicketStatus(const Context& ctx,
                                                                    ChangeTicketStatusCommand command);
  // A page of the restaurant's tickets, oldest first.
  Result<std::vector<::tarvos::pos::domain::kitchen::Ticket>> ListTickets(const Context& ctx,
                                                                          ListTicketsCommand command);
  // A page of the order queue with the limit and offset applied.
  Result<::tarvos::pos::domain::kitchen::OrderQueue> ListOrderQueue(const Context& ctx,
                                                                    ListOrderQueueCommand command);

  // A dish's or semi-finished item's current recipe; ErrNotFound "kitchen
  // recipe not found" for other items and items without an active version.
  Result<RecipeView> GetRecipe(const Context& ctx, GetRecipeCommand command);

  // Stock documents: validated against the local references, then written
  // as one outbox event each; corvane keeps no stock. A command id the
  // outbox holds for the same document type answers the first result
  // (replayed); for another type it is ErrDuplicateCommand.
  Result<StockCommandResult> CaptureStockReceipt(const Context& ctx, CaptureStockReceiptCommand command);
  Result<StockCommandResult> CaptureInventoryCount(const Context& ctx, CaptureInventoryCountCommand command);
  Result<StockCommandResult> CaptureStockWriteOff(const Context& ctx, CaptureStockWriteOffCommand command);
  Result<StockCommandResult> CompleteProduction(const Context& ctx, CompleteProductionCommand command);

  // The kitchen's own stop or lift of an item, marked for a manager's
  // review and sent as "StopListUpdated". A lift does not move an active
  // stop that came from the cloud; the event is written all the same.
  // Repeats follow the stock documents' rule.
  Result<StockCommandResult> UpdateStopList(const Context& ctx, UpdateStopListCommand command);
  // Every entry of the restaurant with the delivery state of its last
  // local change, latest change first.
  Result<std::vector<StopListState>> ListStopListState(const Context& ctx, ListStopListStateCommand command);

  // Proposals to the cloud: stored as "pending_sync" with their event
  // ("CatalogItemChangeSuggested", "RecipeChangeSuggested"). A command id
  // already stored for the same kind answers that proposal as it stands now
  // (replayed); any other reuse is ErrDuplicateCommand.
  Result<::tarvos::pos::domain::kitchen::Proposal> CreateCatalogSuggestion(const Context& ctx,
                                                                          CreateCatalogSuggestionCommand command);
  Result<::tarvos::pos::domain::kitchen::Proposal> CreateRecipeSuggestion(const Context& ctx,
                                                                         CreateRecipeSuggestionCommand command);
  // A page of the restaurant's proposals, newest first; without a status
  // filter the approved and rejected ones are left out.
  Result<std::vector<::tarvos::pos::domain::kitchen::Proposal>> ListProposals(const Context& ctx,
                                                                             ListProposalsCommand command);

  const Options& options() const { return options_; }

 private:
  // Validates a document and builds its event payload for the operator's
  // restaurant and the resolved warehouse.
  using PayloadStep = std::function<Result<detail::DocumentPayload>(const Context&, const std::string& restaurant_id,
                                                                    const std::string& warehouse_id)>;
  Result<StockCommandResult> CaptureStockDocument(const Context& ctx, const detail::StockDocument& doc,
                                                  shared::CommandMeta meta, std::string_view warehouse_id,
                                                  const PayloadStep& payload);
  // The given active warehouse of the restaurant, else its default one.
  Result<std::string> ResolveWarehouseID(const Context& ctx, std::string_view restaurant_id,
                                         std::string_view warehouse_id);
  // Active and not a service.
  ::platform::Status EnsureStockCatalogItem(const Context& ctx, std::string_view catalog_item_id);
  std::string TrimOrNewID(std::string_view text) const;
  Result<::tarvos::pos::domain::kitchen::Proposal> CreateProposal(const Context& ctx, shared::CommandMeta meta,
                                                                  const detail::ProposalSteps& steps);
  // The resolved recipe version id and owner catalog item id.
  Result<std::pair<std::string, std::string>> ValidateRecipeSuggestion(const Context& ctx,
                                                                       const CreateRecipeSuggestionCommand& c);

  KitchenPorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  Options options_;
};

}  // namespace tarvos::pos::app::kitchen
