// Ports of the kitchen (tickets, their status events, proposals to the cloud)
// and of inventory references (recipes, stop lists, warehouses).
#pragma once

#include "tarvos/internal/pos/domain/inventory/recipe.h"
#include "tarvos/internal/pos/domain/inventory/stop_list.h"
#include "tarvos/internal/pos/domain/inventory/warehouse.h"
#include "tarvos/internal/pos/domain/kitchen/order_queue.h"
#include "tarvos/internal/pos/domain/kitchen/proposal.h"
#include "tarvos/internal/pos/domain/kitchen/ticket.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace inventory = ::tarvos::pos::domain::inventory;
namespace kitchen = ::tarvos::pos::domain::kitchen;

class KitchenRepository {
 public:
  virtual ~KitchenRepository() = default;
  virtual Status CreateKitchenTicket(const Context& ctx, const kitchen::Ticket& ticket) = 0;
  virtual Result<kitchen::Ticket> GetKitchenTicket(const Context& ctx, std::string_view id) = 0;
  // Oldest first.
  virtual Result<std::vector<kitchen::Ticket>> ListKitchenTickets(const Context& ctx,
                                                                  const kitchen::TicketListQuery& query) = 0;
  // Every ticket of the restaurant (or station) that has an order, oldest
  // first and unpaged: the kitchen service groups, filters and pages them.
  virtual Result<std::vector<kitchen::OrderTicket>> ListKitchenOrderQueueTickets(
      const Context& ctx, const kitchen::OrderQueueQuery& query) = 0;
  // ErrNotFound when no ticket has the id.
  virtual Status UpdateKitchenTicketStatus(const Context& ctx, std::string_view id, std::string_view status,
                                           std::string_view now) = 0;
  // Every ticket of the line; an absent course or comment clears it, and a
  // line without tickets is no error.
  virtual Status UpdateKitchenTicketLineDetails(const Context& ctx, std::string_view order_line_id,
                                                const std::optional<std::string>& course,
                                                const std::optional<std::string>& comment,
                                                std::string_view now) = 0;

  virtual Status CreateKitchenTicketEvent(const Context& ctx, const kitchen::TicketEvent& event) = 0;
  // The earliest event of the command: how a repeated command is recognised.
  virtual Result<kitchen::TicketEvent> GetKitchenTicketEventByCommandID(const Context& ctx,
                                                                        std::string_view command_id) = 0;
  virtual Result<kitchen::TicketEvent> GetLatestKitchenServedEvent(const Context& ctx,
                                                                   std::string_view ticket_id) = 0;
  virtual Result<int64_t> CountKitchenServedEvents(const Context& ctx, std::string_view ticket_id) = 0;

  virtual Status CreateKitchenProposal(const Context& ctx, const kitchen::Proposal& proposal) = 0;
  virtual Result<kitchen::Proposal> GetKitchenProposalByCommandID(const Context& ctx,
                                                                  std::string_view command_id) = 0;
  // Newest first.
  virtual Result<std::vector<kitchen::Proposal>> ListKitchenProposals(const Context& ctx,
                                                                      const kitchen::ProposalListQuery& query) = 0;
};

class InventoryRepository {
 public:
  virtual ~InventoryRepository() = default;
  virtual Result<inventory::RecipeVersion> GetRecipeVersion(const Context& ctx, std::string_view id) = 0;
  // The highest active version of the item's recipe.
  virtual Result<inventory::RecipeVersion> GetActiveRecipeVersionByCatalogItem(const Context& ctx,
                                                                               std::string_view catalog_item_id) = 0;
  virtual Result<std::vector<inventory::RecipeLine>> ListRecipeLines(const Context& ctx,
                                                                     std::string_view recipe_version_id) = 0;

  // The item's active entry with nothing left; ErrNotFound means available.
  virtual Result<inventory::StopListEntry> GetBlockingStopListEntry(const Context& ctx,
                                                                    std::string_view restaurant_id,
                                                                    std::string_view catalog_item_id) = 0;
  // Active and inactive entries, most recently changed first.
  virtual Result<std::vector<inventory::StopListEntry>> ListStopListEntries(const Context& ctx,
                                                                           std::string_view restaurant_id) = 0;
  // The kitchen's own stop; it cannot lift an active stop set by the cloud.
  virtual Status UpsertLocalStopListEntry(const Context& ctx, const inventory::StopListEntry& entry) = 0;

  // Active warehouses only.
  virtual Result<inventory::WarehouseReference> GetWarehouseReference(const Context& ctx,
                                                                      std::string_view restaurant_id,
                                                                      std::string_view warehouse_id) = 0;
  virtual Result<inventory::WarehouseReference> GetDefaultWarehouseReference(const Context& ctx,
                                                                             std::string_view restaurant_id) = 0;
};

}  // namespace tarvos::pos::ports
