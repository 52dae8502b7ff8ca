// The cancellation of a paid order whose check never printed, approved by a
// manager's PIN: one whole-check cancellation in the ledger, the check's
// active tickets voided, the override recorded and the order cancelled.
#include <algorithm>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/check/financial.h"
#include "tarvos/internal/pos/app/check/cash_gate.h"
#include "tarvos/internal/pos/app/check/financial_rules.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/app/shared/till_totals.h"
#include "tarvos/internal/pos/app/shared/permissions.h"
#include "tarvos/internal/pos/app/shared/pin.h"
#include "tarvos/internal/pos/domain/businessday/business_date.h"
#include "tarvos/internal/pos/domain/employee/manager_override_audit.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::check {

namespace domain = ::tarvos::pos::domain;
namespace financial = ::tarvos::pos::domain::financial;
using ::platform::Context;
using ::platform::Result;
using ::platform::Status;
using ::platform::text::TrimSpace;
using ::platform::clock::TimePoint;
using ::tarvos::platform::logging::MaskID;
using domain::Refuse;

namespace {

}  // namespace

// Validates the command, writes the audit lines and leaves the work to CancelUnconfirmedInTx,
// which runs in one transaction and reports back through the reference arguments. Refusals made
// before AuditAttempt return without an audit line from this method.
Result<domain::order::Order> FinancialOperations::CancelUnconfirmedOrder(const Context& ctx,
                                                                        CancelUnconfirmedOrderCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  if (TrimSpace(command.order_id).empty() || TrimSpace(command.manager_pin).empty() ||
      TrimSpace(command.reason).empty()) {
    return Refuse(domain::ErrInvalidOperation, "order_id, manager_pin and reason are required");
  }
  // The id has to exist before the audit record copies meta and before the duplicate check in the
  // transaction. A command id sent by the caller is kept, so that a resend can be recognised.
  if (TrimSpace(command.meta.command_id).empty()) command.meta.command_id = ids_.NewID();
  // One instant serves the whole command: the business date, the ledger rows, the voided tickets
  // and the order's cancelled_at all use it.
  const TimePoint now = clock_.Now();

  shared::Audit audit{"edge.check", "order.cancel_unconfirmed", "order", command.order_id, "write", command.meta};
  shared::AuditAttempt("cancel unconfirmed order requested", {{"reason_provided", true}}, audit);

  domain::order::Order answer;
  std::string manager_id;
  int64_t amount = 0;
  int64_t voided = 0;
  // The lambda captures by reference, so manager_id, amount and voided can be read below whether
  // the transaction succeeds or fails. They keep their empty or zero start values if it stops
  // before setting them.
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) {
    return CancelUnconfirmedInTx(tx_ctx, command, now, answer, manager_id, amount, voided);
  });
  shared::AuditLifecycleOutcome("cancel unconfirmed order completed",
                                {{"manager_employee_id", MaskID(manager_id)},
                                 {"compensated_amount_minor", amount},
                                 {"voided_ticket_count", voided}},
                                audit, st ? shared::MaybeError() : shared::MaybeError(st.error()));
  // The outcome is audited before this return, so failures are logged too. The answer is handed
  // out only on success.
  if (!st) return std::unexpected(st.error());
  return answer;
}

// All refusals based on the order, check, manager, session and date come before the first write.
// The writes then follow a fixed order: ledger operation, tickets, override record, order. An
// error at any step is returned at once and fails the transaction.
Status FinancialOperations::CancelUnconfirmedInTx(const Context& ctx, const CancelUnconfirmedOrderCommand& command,
                                                  TimePoint now, domain::order::Order& answer,
                                                  std::string& manager_id, int64_t& amount, int64_t& voided) {
  const shared::CommandMeta& meta = command.meta;
  // The outbox serves as the record of processed commands, and this check comes first so that a
  // repeat does no further work.
  if (auto fresh = shared::EnsureCommandNotProcessed(ctx, repo_.outbox, meta.command_id); !fresh) return fresh;
  // The operator only needs to see checks: the manager's PIN carries the authority.
  auto gate = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {"pos.check.view"});
  if (!gate) return std::unexpected(gate.error());
  // The gate can succeed without an operator. Here that is refused, because the restaurant
  // comparison and created_by_employee_id both need an employee.
  if (!gate->has_value()) return Refuse(domain::ErrForbidden, "operator context is required");
  const auto& operator_employee = (*gate)->employee;

  // The id is trimmed for the lookup, as the blank check in the caller also judged the trimmed
  // text.
  auto order = repo_.orders.GetOrder(ctx, TrimSpace(command.order_id));
  if (!order) return std::unexpected(order.error());
  if (order->restaurant_id != operator_employee.restaurant_id) {
    return Refuse(domain::ErrForbidden, "order is outside operator restaurant");
  }
  // The command must come from the device that the order belongs to. Another device in the same
  // restaurant is refused.
  if (order->device_id != meta.device_id) {
    return Refuse(domain::ErrInvariantViolation, "order device does not match command device");
  }
  if (order->status == domain::order::kOrderStatusCancelled) {
    return Refuse(domain::ErrInvariantViolation, "order is already cancelled");
  }
  // An order without a check ends here with the store's error, so only orders that reached a final
  // check can go on.
  auto check = repo_.checks.GetCheckByOrder(ctx, order->id);
  if (!check) return std::unexpected(check.error());
  if (check->print_confirmed_at) {
    return Refuse(domain::ErrInvariantViolation,
                  "check print is already confirmed, cancel-unconfirmed is not applicable");
  }
  // The PIN is resolved only after the order and check have passed, so an unsuitable order is
  // refused before the PIN is looked at. The lookup runs inside LimitPinCheck, under a key built
  // from the command meta and the peer address, and it asks for a manager in the order's
  // restaurant with the cancel permission.
  auto manager = shared::LimitPinCheck(manager_pins_, shared::ManagerPinKey(meta, command.peer_address), now, [&] {
    return shared::ResolveManagerOverride(ctx, repo_.staff, order->restaurant_id, command.manager_pin,
                                          kCancelUnconfirmedPermission);
  });
  if (!manager) return std::unexpected(manager.error());
  // Set at once so that the caller's audit line can name the manager even when a later step
  // refuses.
  manager_id = manager->id;

  // The cancellation is booked on the cash session open now on this device, which need not be the
  // one the check was paid in. The two texts are the refusals for no open session and for a
  // session of another restaurant.
  auto session = OpenCashSessionForOrder(ctx, repo_.cash, meta.device_id, order->restaurant_id,
                                         {"cancel-unconfirmed requires an open cash session", "cash session restaurant does not match order restaurant"});
  if (!session) return std::unexpected(session.error());
  auto restaurant = repo_.restaurants.GetRestaurant(ctx, order->restaurant_id);
  if (!restaurant) return std::unexpected(restaurant.error());
  auto business_date = domain::businessday::BusinessDateLocal(now, *restaurant);
  if (!business_date) return std::unexpected(business_date.error());
  auto session_shift = repo_.shifts.GetShift(ctx, session->shift_id);
  if (!session_shift) return std::unexpected(session_shift.error());
  // The boundary rule gets both dates, the check's own and the one worked out from now, along with
  // the shift of the current session, so it can judge a cancellation made after the day of sale.
  if (auto allowed = EnsureFinancialBoundary(financial::kOperationTypeCancellation, *session_shift, *session,
                                             check->business_date_local, *business_date);
      !allowed) {
    return allowed;
  }
  auto precheck_id = PrecheckIDForCheck(ctx, *check);
  if (!precheck_id) return std::unexpected(precheck_id.error());
  // Earlier compensating operations on the check are summed first, so that this one takes back
  // only what is left.
  auto compensated = CompensatedAmount(ctx, check->id);
  if (!compensated) return std::unexpected(compensated.error());
  // Amounts are in minor units, so less than 1 means nothing is left. With a total of 5000 and
  // 5000 already compensated the rest is 0 and the call is refused; with 2000 compensated the rest
  // is 3000 and becomes the item amount.
  if (check->total - *compensated < 1) {
    return Refuse(domain::ErrInvariantViolation, "check already has full compensating operations");
  }

  financial::Operation op;
  // The operation id is made before the item because the item points to it and is validated
  // against it.
  op.id = ids_.NewID();
  financial::OperationItem item;
  item.id = ids_.NewID();
  item.operation_id = op.id;
  item.scope = std::string(financial::kItemScopeWholeCheck);
  item.amount = check->total - *compensated;
  item.currency = check->currency_code;
  item.snapshot = check->snapshot;
  item.created_at = now;
  if (auto valid = item.Validate(op.id, check->currency_code); !valid) return valid;
  auto approver = ApprovedByEmployee(ctx, manager->id, manager->id, order->restaurant_id);
  if (!approver) return std::unexpected(approver.error());

  op.edge_operation_id = ids_.NewID();
  RecordAgainstSale(op, *order, *check, *session, *precheck_id, *business_date);
  op.operation_type = std::string(financial::kOperationTypeCancellation);
  op.operation_kind = std::string(financial::kOperationKindFull);
  // Taken from the item before it is moved into op.items, so the header and its single item carry
  // the same amount. After the move the item must be read through op.items.
  op.amount = item.amount;
  op.inventory_disposition = std::string(financial::kDispositionNoStockEffect);
  op.reason = std::string(TrimSpace(command.reason));
  op.created_by_employee_id = operator_employee.id;
  op.approved_by_employee_id = std::move(*approver);
  op.items.push_back(std::move(item));
  op.created_at = now;
  auto breakdown = CheckPaymentBreakdown(ctx, *precheck_id, *check);
  if (!breakdown) return std::unexpected(breakdown.error());
  op.payment_breakdown = std::move(*breakdown);
  // The snapshot is built from the operation as it stands, so the fields, the item and the payment
  // breakdown have to be set before this line. Validation follows once the snapshot text is in
  // place.
  auto snapshot = BuildFinancialOperationSnapshot(op, *check);
  if (!snapshot) return std::unexpected(snapshot.error());
  op.snapshot.text = std::move(*snapshot);
  if (auto valid = op.Validate(); !valid) return valid;
  amount = op.amount;

  if (auto stored = repo_.operations.CreateFinancialOperation(ctx, op); !stored) return stored;
  if (auto stored = repo_.operations.CreateFinancialOperationItem(ctx, op.items.front()); !stored) return stored;
  // Runs after the operation is stored, so the new row can count towards the session's totals. A
  // refusal here fails the transaction along with that row.
  if (auto fits = shared::EnsureTillTotalsFit(ctx, repo_.cash, op.cash_session_id); !fits) return fits;
  // The shift is a parameter because the events differ: the ledger and ticket events go to the
  // open session's shift, the order event to the order's own shift.
  const auto write = [&](std::string shift_id, std::string aggregate_type, std::string aggregate_id,
                         std::string event_type, domain::wire::Json payload) {
    return shared::WriteOutbox(ctx, repo_.outbox, repo_.events, ids_, clock_,
                               shared::OutboxWrite{meta, order->restaurant_id, std::move(shift_id),
                                                   std::move(aggregate_type), std::move(aggregate_id),
                                                   std::move(event_type), std::move(payload)});
  };
  if (auto written = write(session->shift_id, "FinancialOperation", op.id, "CheckPrintUnconfirmedRefunded", op.ToJSON());
      !written) {
    return written;
  }

  auto tickets = repo_.tickets.ListTicketUnitsByCheck(ctx, check->id);
  if (!tickets) return std::unexpected(tickets.error());
  // The active tickets are picked out before the store voids them, since afterwards their status
  // would no longer tell which ones this command changed. Tickets in another status get no event.
  std::vector<domain::ticket::TicketUnit> active;
  for (auto& ticket : *tickets) {
    if (ticket.status == domain::ticket::kTicketStatusActive) active.push_back(std::move(ticket));
  }
  // With no active tickets the store is not called and the count stays 0. The order is cancelled
  // all the same.
  if (!active.empty()) {
    voided = static_cast<int64_t>(active.size());
    if (auto done = repo_.tickets.VoidTicketUnitsByCheck(ctx, check->id, now); !done) return done;
    // The void call returns only a status, so the copies in memory are brought up to date by hand,
    // with the same time. Otherwise each event would still show the ticket as active.
    for (auto& ticket : active) {
      ticket.status = std::string(domain::ticket::kTicketStatusVoided);
      ticket.updated_at = now;
      if (auto written = write(session->shift_id, "TicketUnit", ticket.id, "TicketVoided", ticket.ToJSON()); !written) {
        return written;
      }
    }
  }

  // The override record links the acting employee, the approving manager, the order and the
  // precheck, and reuses the trimmed reason stored on the operation.
  auto row = shared::OverrideAuditRow(ids_.NewID(), meta, meta.actor_employee_id, *order, *precheck_id, manager->id,
                                      domain::employee::kOverrideActionCancelUnconfirmedOrder, op.reason, now);
  if (auto recorded = repo_.staff.CreateManagerOverrideAudit(ctx, row); !recorded) return recorded;

  // The order is changed in memory first, so the stored row, the event payload and the answer all
  // show the same cancelled state.
  order->status = std::string(domain::order::kOrderStatusCancelled);
  order->cancelled_at = now;
  order->updated_at = now;
  if (auto stored = repo_.orders.UpdateOrderCancelled(ctx, *order); !stored) return stored;
  if (auto written = write(order->shift_id, "Order", order->id, "OrderCancelled", order->ToJSON()); !written) {
    return written;
  }
  // The move comes last because the event above still reads the order. The answer is filled only
  // when every step has succeeded.
  answer = std::move(*order);
  return {};
}

}  // namespace tarvos::pos::app::check
