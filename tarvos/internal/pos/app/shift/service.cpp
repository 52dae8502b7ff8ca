/*
 * Opens, closes and reads employees' own shifts. A write cleans and validates the meta, records
 * the attempt, then does its checks, the shift row and the outbox event inside one transaction,
 * and records the outcome after that transaction has ended. Reads run without a transaction and
 * demand an operator session. The service holds only references to its ports and helpers, so data
 * passes between the transaction body and the code after it through a local optional.
 */
#include "tarvos/internal/pos/app/shift/service.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/businessday/business_date.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::shift {

namespace domain = ::tarvos::pos::domain;
using ::platform::Error;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using domain::shift::Shift;
using shared::Audit;
using shared::MaybeError;

namespace {

using shared::ErrorOf;

constexpr std::string_view kOperation = "edge.shift";
constexpr std::string_view kDataObject = "shift";

// Call this after NormalizeDeviceMeta, so that the record carries the cleaned device ids. The
// object id starts blank, and the methods fill in data_object_id once they know the shift.
Audit ShiftAudit(std::string_view action, std::string_view direction, const shared::CommandMeta& meta) {
  return Audit{std::string(kOperation), std::string(action), std::string(kDataObject), "", std::string(direction),
               meta};
}

using domain::Refuse;

// Blank origin goes through the gate as an operator too, so the actor checks
// apply to it as well.
bool OperatorOrigin(const shared::CommandMeta& meta) {
  return meta.origin != shared::kOriginCloudSync && meta.origin != shared::kOriginSystemSeed;
}

// The reads answer only an operator's own shifts; without an operator there
// is nobody to answer for.
Result<shared::OperatorContext> RequireOperator(const Context& ctx, ::tarvos::pos::ports::StaffRepository& staff,
                                                const shared::CommandMeta& meta, std::string_view permission) {
  auto op = shared::EnsureOperatorSession(ctx, staff, meta, {std::string(permission)});
  if (!op) return std::unexpected(op.error());
  // The gate can succeed without yielding an operator, so the result is tested twice: first for an
  // error, then for an empty optional. The double dereference below relies on both tests.
  if (!*op) return Refuse(domain::ErrForbidden, "employee shifts are read by an operator session only");
  return std::move(**op);
}

// Values out of range are not clamped to the nearest bound: 20 stays 20, but 21 and 0 both become
// 5.
int RecentLimit(int asked) { return asked >= 1 && asked <= kMaxRecentLimit ? asked : kDefaultRecentLimit; }

}  // namespace

// The ports, transaction manager, id generator and clock are kept by reference, so they must
// outlive the service.
Service::Service(ShiftPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
                 const ::platform::clock::Clock& clock)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock) {}

Result<Shift> Service::OpenShift(const Context& ctx, OpenShiftCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  Audit audit = ShiftAudit("shift.open", "write", command.meta);
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  // ValidateWriteMeta accepts a node id alone, but the shift row stores device_id, so that is
  // required here as well.
  if (IsBlank(command.restaurant_id) || IsBlank(command.meta.device_id) || IsBlank(command.opened_by_employee_id)) {
    return Refuse(domain::ErrInvalidOperation, "restaurant_id, device_id и opened_by_employee_id обязательны");
  }
  // The clock is read once, so the business date and the three timestamps of the row describe the
  // same instant.
  const auto now = clock_.Now();
  shared::AuditAttempt("shift open requested",
                       {{"restaurant_id", MaskID(command.restaurant_id)},
                        {"opened_by_employee_id", MaskID(command.opened_by_employee_id)}},
                       audit);

  // Declared outside the transaction body because the audit and the return value need it
  // afterwards. It can be filled even though the transaction failed, so st, not this optional,
  // tells whether a shift was opened.
  std::optional<Shift> built;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // A repeated command id is turned away before anything else is read or written. The check
    // shares the transaction with the outbox write at the end.
    if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, command.meta.command_id); !fresh) {
      return fresh;
    }
    auto op = shared::EnsureOperatorSession(tx_ctx, repo_.staff, command.meta, {std::string(kOpenPermission)});
    // Only a refusal stops the opening; success without an operator goes on, since the ids come
    // from the command and not from the session.
    if (!op) return std::unexpected(op.error());
    // An operator may open a shift only in their own name. Commands from cloud sync and system
    // seed skip this and may name another employee.
    if (OperatorOrigin(command.meta) && command.meta.actor_employee_id != command.opened_by_employee_id) {
      return Refuse(domain::ErrForbidden, "opened_by_employee_id must match actor_employee_id");
    }
    auto open = repo_.shifts.GetOpenShiftByEmployee(tx_ctx, command.restaurant_id, command.opened_by_employee_id);
    // Finding a shift is the failing case here. Only ErrNotFound lets the opening go on; other
    // read errors are returned, so that a failed lookup is not mistaken for having no open shift.
    if (open) return Refuse(domain::ErrInvariantViolation, "у сотрудника уже есть открытая личная смена");
    if (!open.error().Is(domain::ErrNotFound)) return std::unexpected(open.error());

    // The business date is worked out from the restaurant's record, so a missing restaurant ends
    // the command before a shift is built.
    auto restaurant = repo_.restaurants.GetRestaurant(tx_ctx, command.restaurant_id);
    if (!restaurant) return std::unexpected(restaurant.error());
    auto business_date = domain::businessday::BusinessDateLocal(now, *restaurant);
    if (!business_date) return std::unexpected(business_date.error());

    // The reference points into built, so the fields set below are what the audit and the caller
    // see later.
    Shift& s = built.emplace();
    s.id = ids_.NewID();
    s.restaurant_id = command.restaurant_id;
    s.device_id = command.meta.device_id;
    s.opened_by_employee_id = command.opened_by_employee_id;
    s.status = std::string(domain::shift::kShiftStatusOpen);
    s.business_date_local = std::move(*business_date);
    s.opened_at = s.created_at = s.updated_at = now;
    s.opening_cash_amount = command.opening_cash_amount;
    if (auto created = repo_.shifts.CreateShift(tx_ctx, s); !created) return created;

    // The event is written in the same transaction as the row, so both commit or neither does. Its
    // payload is the whole shift as just stored.
    shared::OutboxWrite write;
    write.meta = command.meta;
    write.restaurant_id = s.restaurant_id;
    write.shift_id = s.id;
    write.aggregate_type = "Shift";
    write.aggregate_id = s.id;
    write.event_type = "ShiftOpened";
    write.payload = s.ToJSON();
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
  });

  shared::Attrs attrs;
  // Also true when a later write failed; the outcome then names the id that was tried, together
  // with the error.
  if (built) {
    audit.data_object_id = built->id;
    attrs.push_back({"business_date_local", built->business_date_local});
  }
  shared::AuditLifecycleOutcome("shift open completed", std::move(attrs), audit, ErrorOf(st));
  // This test must come before the dereference: built is empty if a check failed early, while
  // success is reached only after it was filled.
  if (!st) return std::unexpected(st.error());
  return std::move(*built);
}

Result<Shift> Service::CloseShift(const Context& ctx, CloseShiftCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  Audit audit = ShiftAudit("shift.close", "write", command.meta);
  // Unlike in OpenShift the id is known from the start, so even refused attempts name the shift
  // they were aimed at.
  audit.data_object_id = command.id;
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  if (IsBlank(command.id) || IsBlank(command.closed_by_employee_id)) {
    return Refuse(domain::ErrInvalidOperation, "id и closed_by_employee_id обязательны");
  }
  const auto now = clock_.Now();
  shared::AuditAttempt("shift close requested",
                       {{"closed_by_employee_id", MaskID(command.closed_by_employee_id)}}, audit);

  // Holds the shift once it is loaded, for the audit and the return value after the transaction;
  // it stays empty if a check fails before the load.
  std::optional<Shift> read;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, command.meta.command_id); !fresh) {
      return fresh;
    }
    auto op = shared::EnsureOperatorSession(tx_ctx, repo_.staff, command.meta, {std::string(kClosePermission)});
    if (!op) return std::unexpected(op.error());
    // Used twice: the closing employee in the command must be the actor, and further down the
    // stored opener must be the actor too. Other origins skip both tests.
    const bool by_operator = OperatorOrigin(command.meta);
    if (by_operator && command.meta.actor_employee_id != command.closed_by_employee_id) {
      return Refuse(domain::ErrForbidden, "closed_by_employee_id must match actor_employee_id");
    }
    auto stored = repo_.shifts.GetShift(tx_ctx, command.id);
    if (!stored) return std::unexpected(stored.error());
    // The edits below change this local copy; the stored row changes only through
    // UpdateShiftClosed.
    Shift& s = read.emplace(std::move(*stored));
    // Tested before ownership, so a shift that is already closed gives ErrInvariantViolation no
    // matter who asks.
    if (s.status != domain::shift::kShiftStatusOpen) {
      return Refuse(domain::ErrInvariantViolation, "shift is not open");
    }
    if (by_operator && s.opened_by_employee_id != command.meta.actor_employee_id) {
      return Refuse(domain::ErrForbidden, "личная смена принадлежит другому сотруднику");
    }
    auto has_orders = repo_.shifts.HasOpenOrdersForShift(tx_ctx, s.id);
    if (!has_orders) return std::unexpected(has_orders.error());
    // The lookup itself may fail, which the line above returns as an error instead of reading it
    // as no open orders.
    if (*has_orders) return Refuse(domain::ErrInvariantViolation, "shift has open orders");
    // Any open session of the device blocks, whichever shift opened it.
    auto session = repo_.cash.GetOpenCashSessionByDevice(tx_ctx, s.device_id);
    // The lookup uses the device stored on the shift, not the one in the command, so closing from
    // another device does not get around an open cash session. As in OpenShift, only ErrNotFound
    // counts as none.
    if (session) return Refuse(domain::ErrInvariantViolation, "у личной смены есть открытая кассовая смена");
    if (!session.error().Is(domain::ErrNotFound)) return std::unexpected(session.error());

    // The copy is changed only after the checks have passed, so the audit of a refused close still
    // shows the status that was read.
    s.status = std::string(domain::shift::kShiftStatusClosed);
    s.closed_by_employee_id = command.closed_by_employee_id;
    s.closed_at = now;
    s.updated_at = now;
    s.closing_cash_amount = command.closing_cash_amount;
    if (auto closed = repo_.shifts.UpdateShiftClosed(tx_ctx, s); !closed) return closed;

    // Row update and event share the transaction; the payload is built after the edits and so
    // carries the closing employee, time and amount.
    shared::OutboxWrite write;
    write.meta = command.meta;
    write.restaurant_id = s.restaurant_id;
    write.shift_id = s.id;
    write.aggregate_type = "Shift";
    write.aggregate_id = s.id;
    write.event_type = "ShiftClosed";
    write.payload = s.ToJSON();
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
  });

  shared::Attrs attrs;
  // Without a loaded shift there is no status or date to report, and the outcome carries only the
  // error.
  if (read) attrs = {{"shift_status", read->status}, {"business_date_local", read->business_date_local}};
  shared::AuditLifecycleOutcome("shift close completed", std::move(attrs), audit, ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  return std::move(*read);
}

// Takes the employee and restaurant from the operator session, not from the meta, so a caller
// cannot ask for another employee's shift. A refused session is recorded as denied, while a failed
// lookup, including having no open shift, is recorded as completed with its error.
Result<Shift> Service::GetCurrentShift(const Context& ctx, shared::CommandMeta meta) {
  shared::NormalizeDeviceMeta(meta);
  Audit audit = ShiftAudit("shift.read_current", "read", meta);
  shared::AuditTrace("current shift read requested", {}, audit);
  auto op = RequireOperator(ctx, repo_.staff, meta, kViewCurrentPermission);
  if (!op) {
    shared::AuditOutcome("current shift read denied", {}, audit, op.error());
    return std::unexpected(op.error());
  }
  auto current = repo_.shifts.GetOpenShiftByEmployee(ctx, op->employee.restaurant_id, op->employee.id);
  if (!current) {
    shared::AuditOutcome("current shift read completed", {}, audit, current.error());
    return current;
  }
  audit.data_object_id = current->id;
  shared::AuditOutcome("current shift read completed", {{"shift_status", current->status}}, audit, std::nullopt);
  return current;
}

Result<std::vector<Shift>> Service::ListRecentShifts(const Context& ctx, ListRecentShiftsCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  Audit audit = ShiftAudit("shift.list_recent", "read", command.meta);
  shared::AuditTrace("recent shifts list requested", {{"limit", command.limit}}, audit);
  // Records the refusal before returning it, so that both early exits leave an outcome. The error
  // is moved only after the audit call has used it.
  auto denied = [&](Error err) -> Result<std::vector<Shift>> {
    shared::AuditOutcome("recent shifts list denied", {}, audit, err);
    return std::unexpected(std::move(err));
  };
  auto op = RequireOperator(ctx, repo_.staff, command.meta, kRecentPermission);
  if (!op) return denied(op.error());

  std::string restaurant_id(TrimSpace(command.restaurant_id));
  // A blank filter takes the operator's own value, so leaving out both asks for the operator's
  // shifts in their restaurant.
  if (restaurant_id.empty()) restaurant_id = op->employee.restaurant_id;
  std::string employee_id(TrimSpace(command.employee_id));
  if (employee_id.empty()) employee_id = op->employee.id;
  // A filter can only repeat the operator's own ids; another employee or restaurant is refused,
  // not answered with an empty list.
  if (restaurant_id != op->employee.restaurant_id || employee_id != op->employee.id) {
    return denied(domain::Errorf(domain::ErrForbidden, "последние личные смены доступны только текущему сотруднику"));
  }

  auto shifts = repo_.shifts.ListRecentShiftsByEmployee(ctx, restaurant_id, employee_id, RecentLimit(command.limit));
  // A failed read also counts as 0; the error passed below tells it apart from an employee without
  // shifts.
  const size_t count = shifts ? shifts->size() : 0;
  shared::AuditOutcome("recent shifts list completed", {{"shift_count", count}}, audit,
                       shifts ? MaybeError() : MaybeError(shifts.error()));
  return shifts;
}

}  // namespace tarvos::pos::app::shift
