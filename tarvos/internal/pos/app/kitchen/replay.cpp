/*
 * Decides whether a command id is new, a repeat or a clash, before the caller does any work. Stock
 * commands are looked up in the outbox alone, and their first answer is rebuilt from the stored
 * row. Proposals are looked up in their own storage first, and the outbox is asked only when
 * nothing is found there. In both cases an empty optional tells the caller to go on, and a filled
 * one is the answer to return.
 */
#include "tarvos/internal/pos/app/kitchen/replay.h"

#include <string>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::kitchen {

namespace domain = ::tarvos::pos::domain;
using ::platform::text::TrimSpace;

::platform::Result<std::optional<StockCommandResult>> ReplayedStockCommand(
    const ::platform::Context& ctx, ::tarvos::pos::ports::OutboxRepository& outbox, std::string_view command_id,
    std::string_view event_type, std::string_view restaurant_id) {
  const std::string_view id = TrimSpace(command_id);
  if (id.empty()) return domain::Refuse(domain::ErrInvalidOperation, "command_id is required");
  auto row = outbox.GetOutboxByCommandID(ctx, id);
  if (!row) {
    if (row.error().Is(domain::ErrNotFound)) return std::nullopt;
    return std::unexpected(row.error());
  }
  // A row without a restaurant is compared as an empty string, so it can't match an operator whose
  // restaurant id is not blank.
  const bool same_restaurant = TrimSpace(row->restaurant_id.value_or("")) == TrimSpace(restaurant_id);
  if (row->command_type != event_type || !same_restaurant) return domain::Refuse(domain::ErrDuplicateCommand, id);
  return ReplayedStockCommandResult(*row);
}

::platform::Result<std::optional<domain::kitchen::Proposal>> ReplayedProposalCommand(
    const ::platform::Context& ctx, ::tarvos::pos::ports::KitchenRepository& kitchen,
    ::tarvos::pos::ports::OutboxRepository& outbox, std::string_view command_id, std::string_view event_type,
    std::string_view restaurant_id) {
  const std::string_view id = TrimSpace(command_id);
  if (id.empty()) return domain::Refuse(domain::ErrInvalidOperation, "command_id is required");
  auto stored = kitchen.GetKitchenProposalByCommandID(ctx, id);
  if (stored) {
    if (stored->outbox_event_type != event_type || TrimSpace(stored->restaurant_id) != TrimSpace(restaurant_id)) {
      return domain::Refuse(domain::ErrDuplicateCommand, id);
    }
    stored->replayed = true;
    return std::move(*stored);
  }
  // Only a missing proposal leads on to the outbox check; any other read error stops here, since
  // taking it for a first run could store the proposal twice.
  if (!stored.error().Is(domain::ErrNotFound)) return std::unexpected(stored.error());
  if (auto fresh = shared::EnsureCommandNotProcessed(ctx, outbox, id); !fresh) return std::unexpected(fresh.error());
  return std::nullopt;
}

StockCommandResult ReplayedStockCommandResult(const domain::sync::OutboxMessage& row) {
  StockCommandResult result;
  result.id = std::string(TrimSpace(row.aggregate_id));
  result.event_type = std::string(TrimSpace(row.command_type));
  result.replayed = true;
  // The warehouse sits at payload.data.warehouse_id in the stored envelope. Each level is checked
  // before it is entered, so an unreadable or differently shaped payload still gives a result with
  // its id and event type.
  auto envelope = domain::wire::Parse(row.payload_json);
  if (envelope && envelope->is_object()) {
    const auto payload = envelope->find("payload");
    if (payload != envelope->end() && payload->is_object()) {
      const auto data = payload->find("data");
      if (data != payload->end() && data->is_object()) {
        const auto warehouse = data->find("warehouse_id");
        if (warehouse != data->end() && warehouse->is_string()) {
          result.warehouse_id = std::string(TrimSpace(warehouse->get<std::string>()));
        }
      }
    }
  }
  return result;
}

}  // namespace tarvos::pos::app::kitchen
