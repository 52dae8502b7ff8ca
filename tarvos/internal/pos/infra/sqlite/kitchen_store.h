// Kitchen store: the tickets Sales writes with each kitchen-bound order line,
// the append-only events of their status changes, and the kitchen's catalog
// and recipe proposals with the cloud's feedback on them. Stateless beyond the
// handle; thread-safe as the handle is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/kitchen.h"

namespace tarvos::pos::infra::sqlite {

class KitchenStore : public ports::KitchenRepository, protected StoreBase {
 public:
  explicit KitchenStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  ::platform::Status CreateKitchenTicket(const Context& ctx, const domain::kitchen::Ticket& ticket) override;
  // Any restaurant: the caller compares the ticket's restaurant with its own.
  ::platform::Result<domain::kitchen::Ticket> GetKitchenTicket(const Context& ctx, std::string_view id) override;
  // Oldest first; limit outside 1..100 reads 50.
  ::platform::Result<std::vector<domain::kitchen::Ticket>> ListKitchenTickets(
      const Context& ctx, const domain::kitchen::TicketListQuery& query) override;
  // Served and cancelled tickets too; a ticket whose order row is gone is left
  // out. The query's limit and offset are not used.
  ::platform::Result<std::vector<domain::kitchen::OrderTicket>> ListKitchenOrderQueueTickets(
      const Context& ctx, const domain::kitchen::OrderQueueQuery& query) override;
  ::platform::Status UpdateKitchenTicketStatus(const Context& ctx, std::string_view id, std::string_view status,
                                               std::string_view now) override;
  ::platform::Status UpdateKitchenTicketLineDetails(const Context& ctx, std::string_view order_line_id,
                                                    const std::optional<std::string>& course,
                                                    const std::optional<std::string>& comment,
                                                    std::string_view now) override;

  ::platform::Status CreateKitchenTicketEvent(const Context& ctx, const domain::kitchen::TicketEvent& event) override;
  ::platform::Result<domain::kitchen::TicketEvent> GetKitchenTicketEventByCommandID(
      const Context& ctx, std::string_view command_id) override;
  // The latest "served" event by occurred_at, then created_at, then id.
  ::platform::Result<domain::kitchen::TicketEvent> GetLatestKitchenServedEvent(const Context& ctx,
                                                                               std::string_view ticket_id) override;
  ::platform::Result<int64_t> CountKitchenServedEvents(const Context& ctx, std::string_view ticket_id) override;

  ::platform::Status CreateKitchenProposal(const Context& ctx, const domain::kitchen::Proposal& proposal) override;
  ::platform::Result<domain::kitchen::Proposal> GetKitchenProposalByCommandID(const Context& ctx,
                                                                              std::string_view command_id) override;
  // Newest first; limit outside 1..100 reads 50.
  ::platform::Result<std::vector<domain::kitchen::Proposal>> ListKitchenProposals(
      const Context& ctx, const domain::kitchen::ProposalListQuery& query) override;

  // The master-data write of the cloud's answer (ports::MasterDataRepository
  // declares it); the whole Repository forwards its override here. Feedback
  // for a proposal missing under that kind changes nothing and is no error.
  ::platform::Status ApplyKitchenProposalFeedback(const Context& ctx, std::string_view kind,
                                                  std::string_view proposal_id, std::string_view status,
                                                  int64_t cloud_version, std::string_view cloud_updated_at,
                                                  std::string_view now);

 private:
  // Each runs a list query and decodes every row; no partial list on failure.
  ::platform::Result<std::vector<domain::kitchen::Ticket>> QueryTickets(
      const Context& ctx, std::string_view sql, std::span<const ::platform::sqlite::Arg> args);
  ::platform::Result<std::vector<domain::kitchen::Proposal>> QueryProposals(
      const Context& ctx, std::string_view sql, std::span<const ::platform::sqlite::Arg> args);
};

}  // namespace tarvos::pos::infra::sqlite
