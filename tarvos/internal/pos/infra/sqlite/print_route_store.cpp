/*
 * Reads and changes the print routes of a restaurant in SQLite and writes an audit row for each
 * create, update and deactivation. A change runs in one transaction: the row is read first where
 * one exists, then written with RETURNING, and the stored result goes into the audit entry, so a
 * route never changes without its record. The reads share one column list and one scan function,
 * whose orders have to agree.
 */
#include "tarvos/internal/pos/infra/sqlite/print_route_store.h"

#include <utility>

#include "platform/text/text.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::text::TrimSpace;
using ::platform::sqlite::Rows;
namespace receipt = ::tarvos::pos::domain::receipt;

// ScanPrintRoute reads these columns by position and CreatePrintRoute binds its values in the same
// order, so a column added or moved here must be changed in both.
#define ROUTE_COLUMNS \
  "id, restaurant_id, scope_type, scope_id, printer_id, is_required, sort_order, origin, is_active, created_at, " \
  "updated_at"
// COALESCE gives unscoped routes an empty scope id, which places them first within their scope
// type. The final id makes the order stable when sort_order ties.
constexpr std::string_view kListRoutes =
    "SELECT " ROUTE_COLUMNS " FROM print_routes WHERE restaurant_id = ? "
    "ORDER BY scope_type ASC, COALESCE(scope_id, '') ASC, sort_order ASC, id ASC";
constexpr std::string_view kListActiveScoped =
    "SELECT " ROUTE_COLUMNS " FROM print_routes WHERE restaurant_id = ? AND scope_type = ? AND is_active = 1 "
    "AND scope_id = ? ORDER BY sort_order ASC, created_at ASC, id ASC";
// A separate statement is needed because in SQL "scope_id = ?" is never true for NULL, not even
// with NULL bound.
constexpr std::string_view kListActiveUnscoped =
    "SELECT " ROUTE_COLUMNS " FROM print_routes WHERE restaurant_id = ? AND scope_type = ? AND is_active = 1 "
    "AND scope_id IS NULL ORDER BY sort_order ASC, created_at ASC, id ASC";
constexpr std::string_view kGetRoute = "SELECT " ROUTE_COLUMNS " FROM print_routes WHERE id = ?";
// RETURNING hands back the row as stored, so the caller and the audit entry see the database's
// values without a second read.
constexpr std::string_view kInsertRoute =
    "INSERT INTO print_routes (" ROUTE_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING " ROUTE_COLUMNS;
// Restaurant and creation time stay as they were.
constexpr std::string_view kUpdateRoute =
    "UPDATE print_routes SET scope_type = ?, scope_id = ?, printer_id = ?, is_required = ?, sort_order = ?, "
    "origin = ?, is_active = ?, updated_at = ? WHERE id = ? RETURNING " ROUTE_COLUMNS;
constexpr std::string_view kDeactivateRoute =
    "UPDATE print_routes SET is_active = ?, updated_at = ? WHERE id = ? RETURNING " ROUTE_COLUMNS;
#undef ROUTE_COLUMNS

// Twelve columns and twelve placeholders, filled by position in insertPrintRouteAudit.
constexpr std::string_view kInsertAudit =
    "INSERT INTO printer_route_override_audit (id, restaurant_id, actor_employee_id, action, route_id, scope_type, "
    "scope_id, before_json, after_json, outbox_command_id, occurred_at, created_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// A template so that the same column order serves both a list cursor and a single row. Times are
// stored as text, so they pass through strings before being parsed.
template <class Source>
Status ScanPrintRoute(const Source& src, receipt::PrintRoute& out) {
  std::string created_at, updated_at;
  auto scanned = src.Scan(out.id, out.restaurant_id, out.scope_type, out.scope_id, out.printer_id, out.is_required,
                          out.sort_order, out.origin, out.is_active, created_at, updated_at);
  if (!scanned) return scanned;
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

// Used for the single-row statements; the error is normalized here, so callers can return the
// status unchanged.
Status ScanOne(const ::platform::sqlite::Row& row, receipt::PrintRoute& out) {
  if (auto st = ScanPrintRoute(row, out); !st) return Fail(NormalizeErr(st.error()));
  return {};
}

// An absent route becomes an absent value, stored as NULL and not as JSON text, which is how the
// audit marks a missing before or after.
std::optional<std::string> RouteJSON(const std::optional<receipt::PrintRoute>& route) {
  if (!route) return std::nullopt;
  return domain::wire::Marshal(route->ToJSON());
}

}  // namespace

Result<std::vector<receipt::PrintRoute>> PrintRouteStore::ListPrintRoutes(const Context& ctx,
                                                                          std::string_view restaurant_id) {
  return ReadAll<receipt::PrintRoute>(queryer(ctx).Query(ctx, kListRoutes, {TrimSpace(restaurant_id)}),
                                      ScanPrintRoute<Rows>);
}

Result<std::vector<receipt::PrintRoute>> PrintRouteStore::ListActivePrintRoutes(
    const Context& ctx, std::string_view restaurant_id, std::string_view scope_type,
    const std::optional<std::string>& scope_id) {
  // An absent scope asks for routes without one, not for routes of any scope. A present but blank
  // scope still takes this branch and is compared as an empty string.
  if (scope_id) {
    return ReadAll<receipt::PrintRoute>(
        queryer(ctx).Query(ctx, kListActiveScoped, {TrimSpace(restaurant_id), TrimSpace(scope_type), TrimSpace(*scope_id)}),
        ScanPrintRoute<Rows>);
  }
  return ReadAll<receipt::PrintRoute>(
      queryer(ctx).Query(ctx, kListActiveUnscoped, {TrimSpace(restaurant_id), TrimSpace(scope_type)}),
      ScanPrintRoute<Rows>);
}

// Creation and update time both come from now; the times inside the given route are not used.
Result<receipt::PrintRoute> PrintRouteStore::CreatePrintRoute(const Context& ctx, const receipt::PrintRoute& route,
                                                              std::string_view audit_id,
                                                              std::string_view actor_employee_id, TimePoint now) {
  const std::string at = DBTime(now);
  return inOwnTx(ctx, [&](const Context& tx, receipt::PrintRoute& out) -> Status {
    auto row = execer(tx).QueryRow(tx, kInsertRoute,
                                   {route.id, route.restaurant_id, route.scope_type, route.scope_id, route.printer_id,
                                    route.is_required, route.sort_order, route.origin, route.is_active, at, at});
    if (auto st = ScanOne(row, out); !st) return st;
    // Passes the returned row, not the argument, so the audit shows what was stored. There is no
    // earlier state to record.
    return insertPrintRouteAudit(tx, audit_id, actor_employee_id, "create", out, std::nullopt, out, now);
  });
}

Result<receipt::PrintRoute> PrintRouteStore::UpdatePrintRoute(const Context& ctx, const receipt::PrintRoute& route,
                                                              std::string_view audit_id,
                                                              std::string_view actor_employee_id, TimePoint now) {
  const std::string id(TrimSpace(route.id));
  return inOwnTx(ctx, [&](const Context& tx, receipt::PrintRoute& out) -> Status {
    receipt::PrintRoute before;
    // Read inside the transaction and before the update, as the old values are gone afterwards. A
    // failure here ends the change before anything is written.
    if (auto st = ScanOne(execer(tx).QueryRow(tx, kGetRoute, {id}), before); !st) return st;
    auto row = execer(tx).QueryRow(tx, kUpdateRoute,
                                   {route.scope_type, route.scope_id, route.printer_id, route.is_required,
                                    route.sort_order, route.origin, route.is_active, DBTime(now), id});
    // The update leaves restaurant and creation time alone, so out carries the stored ones even if
    // the given route differs.
    if (auto st = ScanOne(row, out); !st) return st;
    return insertPrintRouteAudit(tx, audit_id, actor_employee_id, "update", out, before, out, now);
  });
}

Result<receipt::PrintRoute> PrintRouteStore::DeactivatePrintRoute(const Context& ctx, std::string_view route_id,
                                                                  std::string_view audit_id,
                                                                  std::string_view actor_employee_id, TimePoint now) {
  const std::string id(TrimSpace(route_id));
  return inOwnTx(ctx, [&](const Context& tx, receipt::PrintRoute& out) -> Status {
    receipt::PrintRoute before;
    if (auto st = ScanOne(execer(tx).QueryRow(tx, kGetRoute, {id}), before); !st) return st;
    // The row stays in the table with is_active off. The audit still calls it "delete" and records
    // no after state, while the caller receives the deactivated row.
    if (auto st = ScanOne(execer(tx).QueryRow(tx, kDeactivateRoute, {false, DBTime(now), id}), out); !st) return st;
    return insertPrintRouteAudit(tx, audit_id, actor_employee_id, "delete", out, before, std::nullopt, now);
  });
}

// Must be called with the context of the change's own transaction: execer(ctx) then writes to the
// same one, and a failed insert returned from here undoes the route change as well.
Status PrintRouteStore::insertPrintRouteAudit(const Context& ctx, std::string_view audit_id,
                                              std::string_view actor_employee_id, std::string_view action,
                                              const receipt::PrintRoute& changed,
                                              const std::optional<receipt::PrintRoute>& before,
                                              const std::optional<receipt::PrintRoute>& after, TimePoint now) {
  const std::string at = DBTime(now);
  std::optional<std::string> actor;
  // An empty employee id is stored as NULL, so an unknown actor is not confused with a real id.
  if (!actor_employee_id.empty()) actor = std::string(actor_employee_id);
  auto inserted = execer(ctx).Exec(
      ctx, kInsertAudit,
      {TrimSpace(audit_id), TrimSpace(changed.restaurant_id), actor, action, changed.id, changed.scope_type,
       changed.scope_id, RouteJSON(before), RouteJSON(after), std::nullopt, at, at});
  if (!inserted) return Fail(NormalizeErr(inserted.error()));
  return {};
}

// Runs change in a transaction and returns the route it filled in. The callback has to use the
// context it is given, not the outer one, for its statements to belong to that transaction.
Result<receipt::PrintRoute> PrintRouteStore::inOwnTx(
    const Context& ctx, const std::function<Status(const Context&, receipt::PrintRoute&)>& change) {
  receipt::PrintRoute out;
  ::tarvos::platform::tx::TxManager own(db());
  auto done = own.WithinTx(ctx, [&](const Context& tx) { return change(tx, out); });
  // out may already be filled when the audit insert fails; it is dropped here, so a route that was
  // rolled back is not returned.
  if (!done) return Fail(done.error());
  return out;
}

}  // namespace tarvos::pos::infra::sqlite
