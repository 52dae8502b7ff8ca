// The local stop list: the kitchen stops or limits an item at once, above
// whatever the cloud said, and sends the change for a manager's review.
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/text/text.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/kitchen/detail.h"
#include "tarvos/internal/pos/app/kitchen/replay.h"
#include "tarvos/internal/pos/app/kitchen/service.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/inventory/stop_list.h"

namespace tarvos::pos::app::kitchen {

namespace domain = ::tarvos::pos::domain;
namespace inventory = ::tarvos::pos::domain::inventory;
using ::platform::Status;
using ::tarvos::platform::logging::MaskID;
using detail::SortedObject;
using detail::Trimmed;
using domain::Refuse;

namespace {

// UpdateStopList files its events under this type and ListStopListState filters by it, so both
// must use the same text. With another value, events already stored would no longer be matched to
// their entries.
constexpr std::string_view kStopListAggregate = "StopList";
// The state list looks no further back than this many events.
constexpr int kStopListOutboxWindow = 500;
// The largest quantity a stop takes: beyond it the store's real number and
// the event's fixed three-digit text stop agreeing on what is left.
constexpr double kMaxStopListQuantity = 1e9;

// The quantity as the event sends it, three fraction digits, read back so
// that the store and the sale's blocking rule see what the cloud sees;
// -0 becomes 0.
double SentQuantity(double quantity) {
  // 1.23456 is sent as "1.235" and comes back as 1.235, while 0.0004 becomes "0.000" and thus a
  // plain zero.
  const std::string text = fmt::format("{:.3f}", quantity);
  double sent = 0;
  // The conversion result is not inspected: the caller has limited the value to 0 through 1e9, so
  // the text is an ordinary number. from_chars does not depend on the locale.
  std::from_chars(text.data(), text.data() + text.size(), sent);
  // A negative zero gets past the caller's test for values below 0, but it compares equal to 0 and
  // is replaced here.
  return sent == 0 ? 0.0 : sent;
}

}  // namespace

// Runs the permission check, the replay lookup, the validation and both writes inside one
// transaction, so the entry and its event stand or fall together. The order matters: the operator
// yields the restaurant, the replay lookup needs that restaurant, and the body is judged only once
// the command is known to be new.
Result<StockCommandResult> Service::UpdateStopList(const Context& ctx, UpdateStopListCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  shared::Audit audit = detail::KitchenAudit("kitchen_stop_list.update", "stop_list_entry", "write", command.meta);
  // The attempt is logged before the transaction, so a command refused later still leaves a trace.
  // The item id is masked, and the log tells whether a quantity was given, not which.
  shared::AuditAttempt("stop list update requested",
                       {{"catalog_item_id", MaskID(command.catalog_item_id)},
                        {"active", command.active},
                        {"quantity_provided", command.available_quantity.has_value()}},
                       audit);

  // WithinTx hands back just a status, so the lambda delivers its answer through this variable.
  std::optional<StockCommandResult> result;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    auto op = detail::RequireOperator(tx_ctx, repo_.staff, command.meta, kStopListUpdatePermission);
    if (!op) return std::unexpected(op.error());
    const std::string& restaurant_id = op->employee.restaurant_id;
    auto replayed =
        ReplayedStockCommand(tx_ctx, repo_.outbox, command.meta.command_id, kEventStopListUpdated, restaurant_id);
    // Two layers are unpacked here: the outer one is a failed lookup, the inner one is empty when
    // the command id is new.
    if (!replayed) return std::unexpected(replayed.error());
    if (*replayed) {
      result = std::move(**replayed);
      return {};
    }
    const std::string item_id = Trimmed(command.catalog_item_id);
    if (item_id.empty()) return Refuse(domain::ErrInvalidOperation, "catalog_item_id is required");
    if (command.available_quantity && *command.available_quantity < 0) {
      return Refuse(domain::ErrInvalidOperation, "available_quantity must be non-negative");
    }
    // The comparison is negated on purpose: NaN is neither below 0 nor at most the limit, so this
    // form refuses it, where a plain "greater than" would let it through.
    if (command.available_quantity && !(*command.available_quantity <= kMaxStopListQuantity)) {
      return Refuse(domain::ErrInvalidOperation, "available_quantity must not exceed 1000000000");
    }
    std::optional<double> quantity;
    // The rounding happens once, before either write, so the entry and the event carry the same
    // number. A missing quantity stays missing and does not turn into zero.
    if (command.available_quantity) quantity = SentQuantity(*command.available_quantity);
    // The lookup serves to prove that the item exists; nothing else is taken from it.
    if (auto item = repo_.catalog.GetCatalogItem(tx_ctx, item_id); !item) return std::unexpected(item.error());
    auto warehouse = ResolveWarehouseID(tx_ctx, restaurant_id, command.warehouse_id);
    if (!warehouse) return std::unexpected(warehouse.error());

    // The clock is read once, so the entry and the event show the same updated_at.
    const auto now = clock_.Now();
    inventory::StopListEntry entry;
    entry.id = TrimOrNewID(command.stop_list_id);
    entry.restaurant_id = restaurant_id;
    entry.catalog_item_id = item_id;
    entry.available_quantity = quantity;
    entry.source = std::string(inventory::kStopListSourceEdgeOverlay);
    const std::string reason = Trimmed(command.reason);
    // A blank reason leaves the entry's reason unset, while the event still carries the key with
    // an empty text.
    if (!reason.empty()) entry.reason = reason;
    entry.active = command.active;
    entry.updated_at = now;
    // An active cloud stop survives a local lift; the event still goes, so a
    // manager sees the kitchen's wish.
    if (auto upserted = repo_.inventory.UpsertLocalStopListEntry(tx_ctx, entry); !upserted) return upserted;

    std::vector<std::pair<std::string, wire::Json>> members{
        {"active", command.active},
        {"catalog_item_id", item_id},
        {"conflict_policy", std::string(inventory::kStopListSourceEdgeOverlay)},
        {"reason", reason},
        {"restaurant_id", restaurant_id},
        {"source", "edge"},
        {"stop_list_id", entry.id},
        {"updated_at", ::platform::clock::FormatRFC3339(now)},
        {"updated_by_employee_id", op->employee.id},
        {"warehouse_id", *warehouse}};
    // The key is absent when no quantity was given, which differs from "0.000". Adding it at the
    // end does no harm, since the members pass through SortedObject before they are sent.
    if (quantity) members.emplace_back("available_quantity", fmt::format("{:.3f}", *quantity));
    shared::OutboxWrite write;
    write.meta = command.meta;
    write.restaurant_id = restaurant_id;
    write.aggregate_type = std::string(kStopListAggregate);
    // The entry's id is what ListStopListState later uses to find this event again.
    write.aggregate_id = entry.id;
    write.event_type = std::string(kEventStopListUpdated);
    write.payload = SortedObject(std::move(members));
    if (auto written = shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
        !written) {
      return written;
    }
    result = StockCommandResult{entry.id, *warehouse, std::string(kEventStopListUpdated), false};
    return {};
  });
  // The lambda may have set the result before the transaction failed at its end. Clearing it keeps
  // the audit from naming an entry that was not stored.
  if (!st) result.reset();

  if (result) audit.data_object_id = result->id;
  shared::AuditLifecycleOutcome("stop list update completed",
                                {{"catalog_item_id", MaskID(command.catalog_item_id)}, {"active", command.active}},
                                audit, detail::ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  // The dereference holds because both successful exits of the lambda set the result first.
  return std::move(*result);
}

// Joins two reads by entry id: the stop list entries of the operator's restaurant and the recent
// stop list events in the outbox. Each entry yields one state, in the order read, whether or not
// an event is found for it.
Result<std::vector<StopListState>> Service::ListStopListState(const Context& ctx, ListStopListStateCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  auto op = detail::RequireOperator(ctx, repo_.staff, command.meta, kStopListViewPermission);
  if (!op) return std::unexpected(op.error());
  auto entries = repo_.inventory.ListStopListEntries(ctx, op->employee.restaurant_id);
  if (!entries) return std::unexpected(entries.error());
  auto rows = repo_.outbox.ListOutboxByCommandType(ctx, kEventStopListUpdated, kStopListOutboxWindow);
  if (!rows) return std::unexpected(rows.error());

  // The newest event of each entry: the rows come highest sequence first.
  std::map<std::string, const domain::sync::OutboxMessage*, std::less<>> latest;
  // The map keeps pointers into rows, so rows must stay alive and unchanged until the states are
  // built. The query names no restaurant, but a row counts only if its id matches one of the
  // entries read above.
  for (const auto& row : *rows) {
    if (row.aggregate_type != kStopListAggregate || row.command_type != kEventStopListUpdated) continue;
    auto [at, inserted] = latest.try_emplace(row.aggregate_id, &row);
    // Comparing the sequence numbers keeps the newest event even if the rows should arrive in
    // another order.
    if (!inserted && row.sequence_no > at->second->sequence_no) at->second = &row;
  }

  std::vector<StopListState> out;
  out.reserve(entries->size());
  for (auto& entry : *entries) {
    StopListState& s = out.emplace_back();
    s.id = entry.id;
    s.catalog_item_id = entry.catalog_item_id;
    s.available_quantity = entry.available_quantity;
    s.source = entry.source;
    s.reason = entry.reason;
    s.active = entry.active;
    s.updated_at = entry.updated_at;
    // A provisional state taken from the source alone. It stands when the entry has no event
    // within the window, so an "edge_" entry whose last event is older than the newest 500 reads
    // as unknown.
    s.sync_state = std::string(entry.source.starts_with("edge_") ? kStopListSyncUnknown : kStopListSyncCloudAuthority);
    const auto found = latest.find(entry.id);
    if (found == latest.end()) continue;
    const domain::sync::OutboxMessage& row = *found->second;
    s.outbox_command_id = row.command_id;
    s.outbox_status = row.status;
    s.outbox_sequence_no = row.sequence_no;
    s.outbox_attempts = row.attempts;
    s.sent_at = row.sent_at;
    s.next_retry_at = row.next_retry_at;
    // An event outranks the source: an entry that came from the cloud but was also changed locally
    // shows how far that change has got.
    s.sync_state = std::string(StopListSyncState(row.status));
  }

  // This runs after all the reads have succeeded; a refusal or a failed read has returned earlier
  // without this record.
  shared::Audit audit = detail::KitchenAudit("kitchen_stop_list.list", "stop_list_entry", "read", command.meta);
  shared::AuditSuccess("stop list state read completed", {{"entry_count", static_cast<int64_t>(out.size())}}, audit);
  return out;
}

}  // namespace tarvos::pos::app::kitchen
