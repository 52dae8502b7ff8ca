/*
 * Keeps one section selection per restaurant and employee and reads back an employee's ticket
 * checks. A selection is written with an upsert and found by the same two columns, so a later
 * write replaces what the next read returns. The history comes from local_event_log, which this
 * code only reads. The Context given to a call picks the handle it runs on, so calls made with a
 * transaction's context see that transaction's writes.
 */
#include "tarvos/internal/pos/infra/sqlite/checker_store.h"

#include <optional>
#include <string>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/local_event_store.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::tarvos::pos::domain::checker::OperatorSetting;
using ::tarvos::pos::domain::sync::LocalEvent;

// The event the checker service logs for every scanned ticket code.

}  // namespace

Result<OperatorSetting> CheckerStore::GetCheckerOperatorSetting(const Context& ctx, std::string_view restaurant_id,
                                                                std::string_view employee_id) {
  auto row = queryer(ctx).QueryRow(
      ctx,
      "SELECT restaurant_id, employee_id, section_id, updated_at FROM checker_operator_settings "
      "WHERE restaurant_id = ? AND employee_id = ?",
      {restaurant_id, employee_id});
  OperatorSetting out;
  std::string updated_at;
  auto scanned = row.Scan(out.restaurant_id, out.employee_id, out.section_id, updated_at);
  // A pair with no row fails in Scan, and NormalizeErr turns that into the ErrNotFound callers
  // test for.
  if (!scanned) return Fail(NormalizeErr(scanned.error()));
  out.updated_at = ParseDBTime(updated_at);
  return out;
}

Status CheckerStore::UpsertCheckerOperatorSetting(const Context& ctx, const OperatorSetting& setting) {
  // The conflict target needs a unique key on exactly these two columns, or SQLite rejects the
  // statement. The conflict branch leaves the key as it is and overwrites the section and the
  // time.
  auto done = execer(ctx).Exec(
      ctx,
      "INSERT INTO checker_operator_settings (restaurant_id, employee_id, section_id, updated_at) "
      "VALUES (?, ?, ?, ?) ON CONFLICT (restaurant_id, employee_id) DO UPDATE SET "
      "section_id = excluded.section_id, updated_at = excluded.updated_at",
      {setting.restaurant_id, setting.employee_id, setting.section_id, DBTime(setting.updated_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Result<std::vector<LocalEvent>> CheckerStore::ListCheckerHistoryEvents(const Context& ctx,
                                                                      std::string_view restaurant_id,
                                                                      std::string_view employee_id, int limit) {
  // An out-of-range limit is not moved to the nearest bound: 101 and 0 both become 50, while 100
  // stays 100.
  if (limit < 1 || limit > kMaxHistoryLimit) limit = kDefaultHistoryLimit;
  auto rows = queryer(ctx).Query(
      ctx,
      "SELECT id, event_id, command_id, envelope_version, event_type, aggregate_type, aggregate_id, "
      "restaurant_id, device_id, node_device_id, client_device_id, shift_id, actor_employee_id, session_id, "
      "payload_json, occurred_at, created_at FROM local_event_log "
      // The type is written out: the index holds only these events, and the
      // planner uses it only for a literal it can match.
      "WHERE restaurant_id = ? AND actor_employee_id = ? AND event_type = 'TicketCodeChecked' "
      "ORDER BY occurred_at DESC, id DESC LIMIT ? + 0",
      {restaurant_id, employee_id, limit});
  if (!rows) return Fail(rows.error());
  // The cursor closes itself on every way out of this scope.
  std::vector<LocalEvent> out;
  while (rows->Next()) {
    LocalEvent event;
    if (auto scanned = ScanLocalEvent(*rows, event); !scanned) return Fail(scanned.error());
    out.push_back(std::move(event));
  }
  // Next also ends the loop when a step fails, so without this check a broken read would pass for
  // a short history.
  if (auto done = rows->Err(); !done) return Fail(done.error());
  return out;
}

}  // namespace tarvos::pos::infra::sqlite
