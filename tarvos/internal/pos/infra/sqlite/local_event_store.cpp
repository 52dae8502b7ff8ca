/*
 * Appends events to the local_event_log table, reads them back newest first and counts them. One
 * column list feeds the insert and both selects, so the insert's bound values and ScanLocalEvent's
 * targets must follow the same order. Times pass through DBTime on the way in and ParseDBTime on
 * the way out. Insert and count errors go through NormalizeErr, while list errors are returned as
 * they came.
 */
#include "tarvos/internal/pos/infra/sqlite/local_event_store.h"

#include <optional>
#include <string>

#include "platform/text/text.h"
#include "platform/sqlite/database.h"

namespace tarvos::pos::infra::sqlite {

namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using domain::sync::LocalEvent;

// Holds 17 columns. Adding or moving one also means changing the placeholders in kEventInsert, the
// value list in CreateLocalEvent and the Scan call, since all of them match by position only.
#define LOCAL_EVENT_COLUMNS                                                                              \
  "id, event_id, command_id, envelope_version, event_type, aggregate_type, aggregate_id, restaurant_id, " \
  "device_id, node_device_id, client_device_id, shift_id, actor_employee_id, session_id, payload_json, "   \
  "occurred_at, created_at"

constexpr std::string_view kEventInsert = "INSERT INTO local_event_log (" LOCAL_EVENT_COLUMNS
                                     ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Newest first by the stored texts; id breaks ties within one created_at.
constexpr std::string_view kListAll =
    "SELECT " LOCAL_EVENT_COLUMNS " FROM local_event_log ORDER BY created_at DESC, id DESC LIMIT ? + 0";
constexpr std::string_view kListByType = "SELECT " LOCAL_EVENT_COLUMNS
                                         " FROM local_event_log WHERE event_type = ?"
                                         " ORDER BY created_at DESC, id DESC LIMIT ? + 0";

constexpr std::string_view kCount = "SELECT COUNT(1) FROM local_event_log";

#undef LOCAL_EVENT_COLUMNS

constexpr int kEventMaxListLimit = 500;
constexpr int kEventDefaultListLimit = 100;

}  // namespace

::platform::Status ScanLocalEvent(const ::platform::sqlite::Rows& rows, LocalEvent& e) {
  // The two times are read as text first and parsed only after the scan succeeds, so a failed scan
  // leaves both time fields of e as they were.
  std::string occurred_at;
  std::string created_at;
  auto scanned = rows.Scan(e.id, e.event_id, e.command_id, e.envelope_version, e.event_type, e.aggregate_type,
                           e.aggregate_id, e.restaurant_id, e.device_id, e.node_device_id, e.client_device_id,
                           e.shift_id, e.actor_employee_id, e.session_id, e.payload_json, occurred_at, created_at);
  if (!scanned) return scanned;
  e.occurred_at = ParseDBTime(occurred_at);
  e.created_at = ParseDBTime(created_at);
  return {};
}


Status LocalEventStore::CreateLocalEvent(const Context& ctx, const LocalEvent& event) {
  // An event without a node device is stored under its device_id, so it reads back with that
  // value; the caller's event is not changed.
  const std::string& node_device_id = event.node_device_id.empty() ? event.device_id : event.node_device_id;
  auto done = execer(ctx).Exec(
      ctx, kEventInsert,
      {event.id, event.event_id, event.command_id, event.envelope_version, event.event_type, event.aggregate_type,
       event.aggregate_id, event.restaurant_id, event.device_id, node_device_id, event.client_device_id,
       event.shift_id, event.actor_employee_id, event.session_id, event.payload_json, DBTime(event.occurred_at),
       DBTime(event.created_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

// Failures of the query, a row or the iteration come back unmapped.
Result<std::vector<LocalEvent>> LocalEventStore::ListLocalEvents(const Context& ctx, int limit,
                                                                 std::string_view event_type) {
  // An out-of-range limit falls back to the default instead of being clamped: 500 stays 500, but
  // 501, 0 and -1 all become 100. This also keeps out negative values, which SQLite treats as no
  // limit.
  if (limit < 1 || limit > kEventMaxListLimit) limit = kEventDefaultListLimit;
  // A type of only spaces counts as empty and lists every type.
  std::string_view type = ::platform::text::TrimSpace(event_type);
  auto rows = type.empty() ? queryer(ctx).Query(ctx, kListAll, {limit})
                           : queryer(ctx).Query(ctx, kListByType, {type, limit});
  if (!rows) return Fail(rows.error());
  std::vector<LocalEvent> out;
  while (rows->Next()) {
    LocalEvent e;
    if (auto scanned = ScanLocalEvent(*rows, e); !scanned) return Fail(scanned.error());
    out.push_back(std::move(e));
  }
  // The loop also ends when iteration fails, so without this check a cut-off list would pass as
  // complete.
  if (auto err = rows->Err(); !err) return Fail(err.error());
  return out;
}

// Counts the whole table, with no type filter or limit.
Result<int64_t> LocalEventStore::CountLocalEvents(const Context& ctx) {
  int64_t count = 0;
  if (auto scanned = queryer(ctx).QueryRow(ctx, kCount, {}).Scan(count); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  return count;
}

}  // namespace tarvos::pos::infra::sqlite
