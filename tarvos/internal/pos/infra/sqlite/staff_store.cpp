/*
 * Reads employees and roles, keeps operator sessions, and adds rows to the manager override audit.
 * Decoders match columns to fields by position, so each SELECT list and its Scan must change
 * together. Reads of one row turn a missing row into not found through NormalizeErr, and session
 * updates report a missing id through WrittenOne; the employee list passes database errors on
 * unmapped. GetSessionOperator joins session, employee and role in one query, so a caller gets all
 * three from a single read. Calls made with a transaction's context take part in that transaction.
 */
#include "tarvos/internal/pos/infra/sqlite/staff_store.h"

#include <optional>
#include <string>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::sqlite::Arg;
namespace employee = ::tarvos::pos::domain::employee;

// Unlike kSessionColumns, this already holds SELECT and FROM, so callers append just a WHERE
// clause that starts with a space.
constexpr std::string_view kEmployeeColumns =
    "SELECT id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at FROM employees";
// Bare column names in the order ScanAuthSession reads them. device_id is left out because
// CreateAuthSession fills it with the node device, which is read here anyway.
constexpr std::string_view kSessionColumns =
    "id, restaurant_id, node_device_id, client_device_id, employee_id, status, started_at, last_seen_at, "
    "expires_at, revoked_at, created_at, updated_at";
// The session's own columns first, as ScanAuthSession reads them; the
// employee's and the role's are NULL when their row is missing.
constexpr std::string_view kSessionOperator =
    "SELECT s.id, s.restaurant_id, s.node_device_id, s.client_device_id, s.employee_id, s.status, s.started_at, "
    "s.last_seen_at, s.expires_at, s.revoked_at, s.created_at, s.updated_at, "
    "e.id, e.restaurant_id, e.role_id, e.name, e.pin_hash, e.active, e.created_at, e.updated_at, "
    "r.id, r.name, r.permissions_json, r.active, r.created_at, r.updated_at "
    "FROM auth_sessions s LEFT JOIN employees e ON e.id = s.employee_id LEFT JOIN roles r ON r.id = e.role_id "
    "WHERE s.id = ?";

// One decoder per entity serves both the single-row read and the cursor.
template <class Source>
Status ScanEmployee(const Source& src, employee::Employee& out) {
  std::string created_at;
  std::string updated_at;
  // Scanning active yields true only for a stored 1; 0, 2 and -1 all read as false, while a text
  // such as 'yes' fails the whole row.
  auto scanned = src.Scan(out.id, out.restaurant_id, out.role_id, out.name, out.pin_hash, out.active, created_at,
                          updated_at);
  if (!scanned) return scanned;
  // A time that cannot be parsed becomes the zero time and is not reported as an error, so one bad
  // stamp does not hide the employee.
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

// extra: destinations of the columns after the session's.
template <class Source, class... Extra>
Status ScanAuthSession(const Source& src, employee::AuthSession& out, Extra&... extra) {
  // The two optional texts are for columns that may be NULL: a session without an expiry, or one
  // not revoked.
  std::string started_at;
  std::string last_seen_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> revoked_at;
  std::string created_at;
  std::string updated_at;
  // The row is read in one Scan, so the destinations of joined columns must be passed along in the
  // same call. GetAuthSession passes no extras and reads 12 columns; GetSessionOperator passes 14
  // and reads 26.
  auto scanned = src.Scan(out.id, out.restaurant_id, out.node_device_id, out.client_device_id, out.employee_id,
                          out.status, started_at, last_seen_at, expires_at, revoked_at, created_at, updated_at,
                          extra...);
  if (!scanned) return scanned;
  out.started_at = ParseDBTime(started_at);
  out.last_seen_at = ParseDBTime(last_seen_at);
  out.expires_at = TimePtr(expires_at);
  out.revoked_at = TimePtr(revoked_at);
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

}  // namespace

// An inactive employee is returned like any other, with active false and the PIN hash filled in;
// judging that is left to the caller.
Result<employee::Employee> StaffStore::GetEmployee(const Context& ctx, std::string_view id) {
  auto row = queryer(ctx).QueryRow(ctx, std::string(kEmployeeColumns) + " WHERE id = ?", {id});
  employee::Employee out;
  if (auto scanned = ScanEmployee(row, out); !scanned) return Fail(NormalizeErr(scanned.error()));
  return out;
}

Result<std::vector<employee::Employee>> StaffStore::ListEmployeesByRestaurant(const Context& ctx,
                                                                              std::string_view restaurant_id) {
  // ListEmployees takes a span, which does not own its elements. The array lives until this
  // function returns, after the query has been run and read to its end.
  const Arg args[] = {restaurant_id};
  return ListEmployees(ctx, std::string(kEmployeeColumns) + " WHERE restaurant_id = ? ORDER BY created_at", args);
}

// The SQL passed in must select the columns of kEmployeeColumns in that order, because
// ScanEmployee reads by position.
Result<std::vector<employee::Employee>> StaffStore::ListEmployees(const Context& ctx, std::string_view sql,
                                                                  std::span<const Arg> args) {
  auto rows = queryer(ctx).QueryContext(ctx, sql, args);
  if (!rows) return Fail(rows.error());
  // The cursor closes itself on every way out of this scope.
  std::vector<employee::Employee> out;
  while (rows->Next()) {
    employee::Employee e;
    if (auto scanned = ScanEmployee(*rows, e); !scanned) return Fail(scanned.error());
    out.push_back(std::move(e));
  }
  // Next() also returns false when reading breaks off, so this check keeps a cut-off list from
  // being returned as a full one.
  if (auto done = rows->Err(); !done) return Fail(done.error());
  return out;
}

Result<employee::Role> StaffStore::GetRole(const Context& ctx, std::string_view id) {
  auto row = queryer(ctx).QueryRow(
      ctx, "SELECT id, name, permissions_json, active, created_at, updated_at FROM roles WHERE id = ?", {id});
  employee::Role out;
  std::string created_at;
  std::string updated_at;
  auto scanned = row.Scan(out.id, out.name, out.permissions_json, out.active, created_at, updated_at);
  // A missing role shows up here as a failed Scan and becomes not found. An inactive role is no
  // error; it comes back with active false.
  if (!scanned) return Fail(NormalizeErr(scanned.error()));
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return out;
}

// The node device is bound twice, for device_id and node_device_id. Expiry and revocation times
// that are not set are stored as NULL, and an id already in use gives ErrDuplicateResource.
Status StaffStore::CreateAuthSession(const Context& ctx, const employee::AuthSession& session) {
  // device_id has no field of its own: it is the node device.
  auto done = execer(ctx).Exec(
      ctx,
      "INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
      "status, started_at, last_seen_at, expires_at, revoked_at, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {session.id, session.restaurant_id, session.node_device_id, session.node_device_id, session.client_device_id,
       session.employee_id, session.status, DBTime(session.started_at), DBTime(session.last_seen_at),
       OptionalTime(session.expires_at), OptionalTime(session.revoked_at), DBTime(session.created_at),
       DBTime(session.updated_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

// Neither the status nor the expiry is tested, so revoked and expired sessions are returned too
// and the caller has to look at those fields.
Result<employee::AuthSession> StaffStore::GetAuthSession(const Context& ctx, std::string_view id) {
  auto row = queryer(ctx).QueryRow(ctx, "SELECT " + std::string(kSessionColumns) + " FROM auth_sessions WHERE id = ?",
                                   {id});
  employee::AuthSession out;
  if (auto scanned = ScanAuthSession(row, out); !scanned) return Fail(NormalizeErr(scanned.error()));
  return out;
}

// Only a missing session is an error. A missing employee or role leaves that part of the result
// empty, so callers must check both before use.
Result<ports::SessionOperator> StaffStore::GetSessionOperator(const Context& ctx, std::string_view session_id) {
  ports::SessionOperator out;
  // All joined values are optional, because the LEFT JOINs give NULL in each of these columns when
  // no row matches.
  std::optional<std::string> employee_id, employee_restaurant, role_id, employee_name, pin_hash, employee_created,
      employee_updated, role_key, role_name, permissions, role_created, role_updated;
  std::optional<bool> employee_active, role_active;
  // The extra destinations follow the SELECT list: eight employee columns, then six role columns.
  auto scanned = ScanAuthSession(queryer(ctx).QueryRow(ctx, kSessionOperator, {session_id}), out.session,
                                 employee_id, employee_restaurant, role_id, employee_name, pin_hash, employee_active,
                                 employee_created, employee_updated, role_key, role_name, permissions, role_active,
                                 role_created, role_updated);
  if (!scanned) return Fail(NormalizeErr(scanned.error()));
  // The joined id tells whether an employee row was found, since the join matches on that id and
  // so it cannot be NULL in a match.
  if (employee_id) {
    employee::Employee& e = out.employee.emplace();
    e.id = *employee_id;
    e.restaurant_id = employee_restaurant.value_or("");
    e.role_id = role_id.value_or("");
    e.name = employee_name.value_or("");
    e.pin_hash = pin_hash.value_or("");
    // NULL counts as inactive, so a missing flag never makes an employee active.
    e.active = employee_active.value_or(false);
    e.created_at = ParseDBTime(employee_created.value_or(""));
    e.updated_at = ParseDBTime(employee_updated.value_or(""));
  }
  // role_key is the id of the role row itself, while role_id is only what the employee refers to.
  // An employee pointing to a deleted role has role_id set and role_key empty. Without an employee
  // there is no role either, as the role is joined through e.role_id.
  if (role_key) {
    employee::Role& r = out.role.emplace();
    r.id = *role_key;
    r.name = role_name.value_or("");
    r.permissions_json = permissions.value_or("");
    r.active = role_active.value_or(false);
    r.created_at = ParseDBTime(role_created.value_or(""));
    r.updated_at = ParseDBTime(role_updated.value_or(""));
  }
  return out;
}

// DBTimeText brings the given text into the stored form, so 2025-03-01T11:00:00Z becomes
// 2025-03-01T11:00:00.000000000Z. WrittenOne turns an update that hit no row into not found.
Status StaffStore::UpdateAuthSessionSeen(const Context& ctx, std::string_view id, std::string_view now) {
  return WrittenOne(execer(ctx).Exec(
      ctx, "UPDATE auth_sessions SET last_seen_at = ?, updated_at = ? WHERE id = ?", {DBTimeText(now), DBTimeText(now), id}));
}

// Revoking again succeeds and replaces revoked_at with the later time. last_seen_at is left alone,
// so it still tells when the session was last used.
Status StaffStore::RevokeAuthSession(const Context& ctx, std::string_view id, std::string_view now) {
  return WrittenOne(execer(ctx).Exec(
      ctx, "UPDATE auth_sessions SET status = 'revoked', revoked_at = ?, updated_at = ? WHERE id = ?",
      {DBTimeText(now), DBTimeText(now), id}));
}

// Adds one row and never changes an old one; a repeated id is refused as a duplicate. The device
// and the node device come from separate fields here, unlike in a session. Optional fields that
// are unset become NULL, while an empty text stays an empty text.
Status StaffStore::CreateManagerOverrideAudit(const Context& ctx, const employee::ManagerOverrideAudit& audit) {
  auto done = execer(ctx).Exec(
      ctx,
      "INSERT INTO manager_override_audit (id, command_id, restaurant_id, device_id, node_device_id, "
      "client_device_id, shift_id, order_id, precheck_id, manager_employee_id, actor_employee_id, session_id, "
      "action, reason, occurred_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {audit.id, audit.command_id, audit.restaurant_id, audit.device_id, audit.node_device_id,
       audit.client_device_id, audit.shift_id, audit.order_id, audit.precheck_id, audit.manager_employee_id,
       audit.actor_employee_id, audit.session_id, audit.action, audit.reason, DBTime(audit.occurred_at),
       DBTime(audit.created_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

}  // namespace tarvos::pos::infra::sqlite
