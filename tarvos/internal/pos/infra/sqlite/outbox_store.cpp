#include "tarvos/internal/pos/infra/sqlite/outbox_store.h"

#include <algorithm>

#include "platform/text/text.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/sync/direction.h"
#include "tarvos/internal/pos/domain/sync/enums.h"

namespace tarvos::pos::infra::sqlite {

namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::sqlite::Arg;
using ::platform::sqlite::Row;
using ::platform::sqlite::Rows;
using domain::sync::OutboxMessage;

// The table's columns in table order: the INSERT, every SELECT list and the
// claim's RETURNING list use exactly this order, and ScanOutbox reads it.
#define OUTBOX_COLUMNS                                                                                       \
  "id, command_id, sequence_no, origin, restaurant_id, device_id, node_device_id, client_device_id, "       \
  "actor_employee_id, session_id, aggregate_type, aggregate_id, command_type, sync_direction, payload_json, " \
  "status, attempts, next_retry_at, locked_at, locked_by, sent_at, last_error, created_at, updated_at"

// The sequence number is taken inside the INSERT itself, so no other append
// on the single connection can slip in between choosing and storing it.
constexpr std::string_view kOutboxInsert =
    "INSERT INTO pos_sync_outbox (" OUTBOX_COLUMNS
    ") VALUES (?, ?, COALESCE(?, (SELECT COALESCE(MAX(sequence_no), 0) + 1 FROM pos_sync_outbox)), "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kOutboxGetByID = "SELECT " OUTBOX_COLUMNS " FROM pos_sync_outbox WHERE id = ?";

constexpr std::string_view kGetByCommandID =
    "SELECT " OUTBOX_COLUMNS " FROM pos_sync_outbox WHERE command_id = ? ORDER BY sequence_no LIMIT 1";

constexpr std::string_view kOutboxList = "SELECT " OUTBOX_COLUMNS " FROM pos_sync_outbox ORDER BY sequence_no ASC LIMIT ? + 0";

constexpr std::string_view kListByCommandType =
    "SELECT " OUTBOX_COLUMNS " FROM pos_sync_outbox WHERE command_type = ? ORDER BY sequence_no DESC LIMIT ? + 0";
// The stop list reads its recent updates on every change: their index holds
// only them, and the planner uses it only for the literal type.
constexpr std::string_view kStopListUpdatedType = "StopListUpdated";
constexpr std::string_view kListStopListUpdates =
    "SELECT " OUTBOX_COLUMNS " FROM pos_sync_outbox WHERE command_type = 'StopListUpdated' "
    "ORDER BY sequence_no DESC LIMIT ? + 0";

// The counts per status come from storage_row_counts, which the outbox's
// triggers keep in the transaction of each change: counting the rows walks
// every event the node ever sent (seconds on a year-old file).
constexpr std::string_view kStatusCounts =
    "SELECT status, row_count FROM storage_row_counts "
    "WHERE table_name = 'pos_sync_outbox' AND sync_direction = 'edge_to_cloud'";

constexpr std::string_view kPendingUpTo =
    "SELECT MAX(0, MIN(? + 0, COALESCE((SELECT row_count FROM storage_row_counts WHERE table_name = 'pos_sync_outbox' "
    "AND status = 'pending' AND sync_direction = 'edge_to_cloud'), 0)))";

constexpr std::string_view kOldestPending =
    "SELECT MIN(sequence_no) FROM pos_sync_outbox WHERE sync_direction = 'edge_to_cloud' AND status = 'pending'";

constexpr std::string_view kLastCloudVersion =
    "SELECT MAX(last_cloud_version) FROM cloud_master_sync_state "
    "WHERE direction = 'cloud_to_edge' AND status = 'applied'";

// One statement: the barrier, the candidates below it and their lease. A row
// in flight, a failed row or a pending row still waiting for its retry time
// holds back every later row, whatever its direction; suspended and sent rows
// hold back nothing. Each part of the barrier is read from its own index,
// so a claim never walks the backlog: one condition over all of them let the
// planner walk every pending row for the few that wait for a retry.
// Placeholders: now, now, limit, now, worker id, now.
constexpr std::string_view kOutboxClaim =
    "WITH barrier AS ("
    " SELECT COALESCE(MIN(sequence_no), 9223372036854775807) AS sequence_no FROM ("
    " SELECT MIN(sequence_no) AS sequence_no FROM pos_sync_outbox WHERE status = 'processing'"
    " UNION ALL SELECT MIN(sequence_no) FROM pos_sync_outbox WHERE status = 'failed'"
    " UNION ALL SELECT MIN(sequence_no) FROM pos_sync_outbox INDEXED BY pos_sync_outbox_pending_retry_sequence"
    " WHERE status = 'pending' AND next_retry_at IS NOT NULL AND next_retry_at > ?)"
    "), candidates AS ("
    " SELECT rowid FROM pos_sync_outbox"
    " WHERE status = 'pending' AND (next_retry_at IS NULL OR next_retry_at <= ?)"
    " AND sequence_no < (SELECT sequence_no FROM barrier)"
    " ORDER BY sequence_no ASC LIMIT ? + 0"
    ") "
    "UPDATE pos_sync_outbox SET status = 'processing', locked_at = ?, locked_by = ?, updated_at = ? "
    "WHERE rowid IN (SELECT rowid FROM candidates) "
    "RETURNING " OUTBOX_COLUMNS;

constexpr std::string_view kRelease =
    "UPDATE pos_sync_outbox SET status = 'pending', locked_at = NULL, locked_by = NULL, updated_at = ? "
    "WHERE status = 'processing' AND locked_by = ?";

// A processing row without locked_at is never reclaimed.
constexpr std::string_view kReclaim =
    "UPDATE pos_sync_outbox SET status = 'pending', locked_at = NULL, locked_by = NULL, updated_at = ? "
    "WHERE status = 'processing' AND locked_at IS NOT NULL AND locked_at <= ?";

// The reclaim's condition, asked first on a reader: the usual answer (none)
// then takes no turn of the writer.
constexpr std::string_view kAnyStale =
    "SELECT EXISTS (SELECT 1 FROM pos_sync_outbox "
    "WHERE status = 'processing' AND locked_at IS NOT NULL AND locked_at <= ?)";

constexpr std::string_view kMarkSentMany =
    "UPDATE pos_sync_outbox SET status = 'sent', locked_at = NULL, locked_by = NULL, next_retry_at = NULL, "
    "sent_at = ?, updated_at = ? WHERE id IN (SELECT value FROM json_each(?))";

constexpr std::string_view kMarkSent =
    "UPDATE pos_sync_outbox SET status = 'sent', locked_at = NULL, locked_by = NULL, next_retry_at = NULL, "
    "sent_at = ?, updated_at = ? WHERE id = ?";

// Every SET expression sees the attempts from before the update.
// Placeholders: maximum, maximum, next retry time, error text, now, id.
constexpr std::string_view kRetryableFailure =
    "UPDATE pos_sync_outbox SET "
    "status = CASE WHEN attempts + 1 > ? THEN 'suspended' ELSE 'pending' END, "
    "attempts = attempts + 1, "
    "next_retry_at = CASE WHEN attempts + 1 > ? THEN NULL ELSE ? END, "
    "locked_at = NULL, locked_by = NULL, last_error = ?, updated_at = ? "
    "WHERE id = ?";

constexpr std::string_view kSuspend =
    "UPDATE pos_sync_outbox SET status = 'suspended', next_retry_at = NULL, locked_at = NULL, locked_by = NULL, "
    "last_error = ?, updated_at = ? WHERE id = ?";

constexpr std::string_view kRetryFailed =
    "UPDATE pos_sync_outbox SET status = 'pending', attempts = 0, next_retry_at = NULL, locked_at = NULL, "
    "locked_by = NULL, last_error = NULL, updated_at = ? WHERE status IN ('failed', 'suspended')";

#undef OUTBOX_COLUMNS

constexpr int kOutboxMaxListLimit = 500;
constexpr int kOutboxDefaultListLimit = 100;

int ClampLimit(int limit) { return limit >= 1 && limit <= kOutboxMaxListLimit ? limit : kOutboxDefaultListLimit; }

// Serves both the single-row read and the cursor.
template <class Source>
Status ScanOutbox(const Source& source, OutboxMessage& m) {
  std::optional<std::string> next_retry_at;
  std::optional<std::string> locked_at;
  std::optional<std::string> sent_at;
  std::string created_at;
  std::string updated_at;
  auto scanned = source.Scan(m.id, m.command_id, m.sequence_no, m.origin, m.restaurant_id, m.device_id,
                             m.node_device_id, m.client_device_id, m.actor_employee_id, m.session_id,
                             m.aggregate_type, m.aggregate_id, m.command_type, m.sync_direction, m.payload_json,
                             m.status, m.attempts, next_retry_at, locked_at, m.locked_by, sent_at, m.last_error,
                             created_at, updated_at);
  if (!scanned) return scanned;
  m.next_retry_at = TimePtr(next_retry_at);
  m.locked_at = TimePtr(locked_at);
  m.sent_at = TimePtr(sent_at);
  m.created_at = ParseDBTime(created_at);
  m.updated_at = ParseDBTime(updated_at);
  return {};
}

}  // namespace

Status OutboxStore::CreateOutboxMessage(const Context& ctx, const OutboxMessage& message) {
  const std::string& node_device_id =
      ::platform::text::IsBlank(message.node_device_id) ? message.device_id : message.node_device_id;
  std::string direction = message.sync_direction;
  if (::platform::text::IsBlank(direction)) {
    direction = domain::sync::DirectionForOutbox(message.origin, message.aggregate_type, message.command_type);
  }
  std::optional<int64_t> sequence_no;
  if (message.sequence_no > 0) sequence_no = message.sequence_no;
  auto done = execer(ctx).Exec(
      ctx, kOutboxInsert,
      {message.id, message.command_id, sequence_no, message.origin, message.restaurant_id, message.device_id,
       node_device_id, message.client_device_id, message.actor_employee_id, message.session_id,
       message.aggregate_type, message.aggregate_id, message.command_type, direction, message.payload_json,
       message.status, message.attempts, OptionalTime(message.next_retry_at), OptionalTime(message.locked_at),
       message.locked_by, OptionalTime(message.sent_at), message.last_error, DBTime(message.created_at),
       DBTime(message.updated_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Result<OutboxMessage> OutboxStore::GetOutboxByID(const Context& ctx, std::string_view id) {
  return ReadOne<OutboxMessage>(queryer(ctx).QueryRow(ctx, kOutboxGetByID, {id}), ScanOutbox<Row>);
}

Result<OutboxMessage> OutboxStore::GetOutboxByCommandID(const Context& ctx, std::string_view command_id) {
  return ReadOne<OutboxMessage>(queryer(ctx).QueryRow(ctx, kGetByCommandID, {command_id}), ScanOutbox<Row>);
}

// Both lists hand driver failures back unmapped.
Result<std::vector<OutboxMessage>> OutboxStore::List(const Context& ctx, std::string_view sql,
                                                     std::initializer_list<Arg> args) {
  auto rows = queryer(ctx).QueryContext(ctx, sql, std::span<const Arg>(args.begin(), args.size()));
  return ReadAll<OutboxMessage>(std::move(rows), ScanOutbox<Rows>, CursorError::kAsIs);
}

Result<std::vector<OutboxMessage>> OutboxStore::ListOutbox(const Context& ctx, int limit) {
  return List(ctx, kOutboxList, {ClampLimit(limit)});
}

Result<std::vector<OutboxMessage>> OutboxStore::ListOutboxByCommandType(const Context& ctx,
                                                                        std::string_view event_type, int limit) {
  if (event_type == kStopListUpdatedType) return List(ctx, kListStopListUpdates, {ClampLimit(limit)});
  return List(ctx, kListByCommandType, {event_type, ClampLimit(limit)});
}

Result<domain::sync::SyncStatus> OutboxStore::GetSyncStatus(const Context& ctx) {
  namespace sync = domain::sync;
  sync::SyncStatus status;
  {
    auto rows = queryer(ctx).Query(ctx, kStatusCounts, {});
    if (!rows) return Fail(rows.error());
    while (rows->Next()) {
      std::string name;
      int64_t count = 0;
      if (auto scanned = rows->Scan(name, count); !scanned) return Fail(scanned.error());
      status.total += count;
      if (name == sync::kOutboxStatusPending) status.pending = count;
      if (name == sync::kOutboxStatusProcessing) status.processing = count;
      if (name == sync::kOutboxStatusSent) status.sent = count;
      if (name == sync::kOutboxStatusFailed) status.failed = count;
      if (name == sync::kOutboxStatusSuspended) status.suspended = count;
    }
    if (auto err = rows->Err(); !err) return Fail(err.error());
  }  // the cursor holds the connection until here

  std::optional<int64_t> oldest;
  if (auto scanned = queryer(ctx).QueryRow(ctx, kOldestPending, {}).Scan(oldest); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  status.oldest_pending_sequence_no = oldest;

  std::optional<int64_t> last_cloud_version;
  if (auto scanned = queryer(ctx).QueryRow(ctx, kLastCloudVersion, {}).Scan(last_cloud_version); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  status.last_cloud_version = last_cloud_version.value_or(0);
  return status;
}

Result<int64_t> OutboxStore::CountPendingOutbox(const Context& ctx, int64_t up_to) {
  int64_t count = 0;
  if (auto scanned = queryer(ctx).QueryRow(ctx, kPendingUpTo, {std::max<int64_t>(up_to, 0)}).Scan(count); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  return count;
}

Result<std::vector<OutboxMessage>> OutboxStore::ClaimPendingOutbox(const Context& ctx, int limit,
                                                                   std::string_view worker_id,
                                                                   std::string_view now) {
  auto rows = queryer(ctx).Query(ctx, kOutboxClaim, {DBTimeText(now), DBTimeText(now), ClampLimit(limit), DBTimeText(now), worker_id, DBTimeText(now)});
  if (!rows) return Fail(NormalizeErr(rows.error()));
  auto claimed = ReadAll<OutboxMessage>(std::move(rows), ScanOutbox<Rows>, CursorError::kAsIs);
  if (!claimed) return claimed;
  // RETURNING gives no order of its own.
  std::ranges::sort(*claimed, {}, &OutboxMessage::sequence_no);
  return claimed;
}

Result<int64_t> OutboxStore::UpdateCount(const Context& ctx, std::string_view sql, std::initializer_list<Arg> args) {
  auto changed = execer(ctx).ExecContext(ctx, sql, std::span<const Arg>(args.begin(), args.size()));
  if (!changed) return Fail(NormalizeErr(changed.error()));
  return *changed;
}

// The by-id updates test no status; only a missing row is an error.
Status OutboxStore::UpdateByID(const Context& ctx, std::string_view sql, std::initializer_list<Arg> args) {
  auto changed = UpdateCount(ctx, sql, args);
  if (!changed) return Fail(changed.error());
  if (*changed == 0) return Fail(::platform::Error(domain::ErrNotFound));
  return {};
}

Result<int64_t> OutboxStore::ReleaseProcessingOutbox(const Context& ctx, std::string_view worker_id,
                                                     std::string_view now) {
  return UpdateCount(ctx, kRelease, {DBTimeText(now), worker_id});
}

Result<int64_t> OutboxStore::ReclaimStaleProcessingOutbox(const Context& ctx, std::string_view cutoff,
                                                          std::string_view now) {
  return UpdateCount(ctx, kReclaim, {DBTimeText(now), DBTimeText(cutoff)});
}

Result<bool> OutboxStore::AnyStaleProcessingOutbox(const Context& ctx, std::string_view cutoff) {
  int64_t any = 0;
  if (auto scanned = queryer(ctx).QueryRow(ctx, kAnyStale, {DBTimeText(cutoff)}).Scan(any); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  return any != 0;
}

Result<int64_t> OutboxStore::RetryFailedOutbox(const Context& ctx, std::string_view now) {
  return UpdateCount(ctx, kRetryFailed, {DBTimeText(now)});
}

Status OutboxStore::MarkOutboxSent(const Context& ctx, std::string_view id, std::string_view now) {
  return UpdateByID(ctx, kMarkSent, {DBTimeText(now), DBTimeText(now), id});
}

Result<int64_t> OutboxStore::MarkOutboxSentMany(const Context& ctx, std::span<const std::string> ids,
                                                std::string_view now) {
  return UpdateCount(ctx, kMarkSentMany, {DBTimeText(now), DBTimeText(now), KeyList(ids)});
}

Status OutboxStore::MarkOutboxRetryableFailure(const Context& ctx, std::string_view id, std::string_view error,
                                               const std::optional<std::string>& next_retry_at,
                                               std::string_view now, int max_attempts) {
  return UpdateByID(ctx, kRetryableFailure, {max_attempts, max_attempts, OptionalTimeText(next_retry_at), error, DBTimeText(now), id});
}

Status OutboxStore::SuspendOutboxMessage(const Context& ctx, std::string_view id, std::string_view error,
                                         std::string_view now) {
  return UpdateByID(ctx, kSuspend, {error, DBTimeText(now), id});
}

}  // namespace tarvos::pos::infra::sqlite
