// The core that records a cancellation or a refund of a check, and the rules
// that read the store to build its items, approver, split and reopened order.
#include "tarvos/internal/pos/app/check/financial.h"

#include <cctype>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/check/cash_gate.h"
#include "tarvos/internal/pos/app/check/financial_rules.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/app/shared/till_totals.h"
#include "tarvos/internal/pos/domain/businessday/business_date.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/pricing/money.h"

namespace tarvos::pos::app::check {

namespace domain = ::tarvos::pos::domain;
namespace financial = ::tarvos::pos::domain::financial;
using ::platform::Context;
using ::platform::Result;
using ::platform::Status;
using ::platform::text::TrimmedOrAbsent;
using ::platform::text::TrimSpace;
using ::platform::clock::TimePoint;
using ::tarvos::platform::logging::MaskID;
using domain::Refuse;
using financial::Operation;
using financial::OperationItem;

namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::toupper is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

::platform::Status AddTo(int64_t& sum, int64_t amount) {
  // The sum is written only after the checked add succeeds, so a failed add leaves the caller's
  // total as it was.
  auto grown = domain::pricing::SafeAddNonNegative(sum, amount, kAmountRange);
  if (!grown) return std::unexpected(grown.error());
  sum = *grown;
  return {};
}

}  // namespace

FinancialOperations::FinancialOperations(FinancialPorts repo, ::tarvos::platform::tx::Manager& tx,
                                         const ::platform::idgen::Generator& ids,
                                         const ::platform::clock::Clock& clock,
                                         shared::PinAttemptLimiter& manager_pins)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock), manager_pins_(manager_pins) {}

Result<Operation> FinancialOperations::RecordCancellation(const Context& ctx, RecordCheckCancellationCommand command) {
  // The closing false is the compatibility flag: partial requests are refused and the sale is
  // reopened as a new order.
  Request request{std::move(command.meta), std::move(command.check_id), std::move(command.operation_kind),
                  std::move(command.inventory_disposition), std::move(command.reason),
                  std::move(command.approved_by_employee_id), std::move(command.items), false};
  return RecordFinancialOperation(ctx, financial::kOperationTypeCancellation, std::move(request));
}

Result<Operation> FinancialOperations::RecordRefund(const Context& ctx, RecordCheckRefundCommand command) {
  Request request{std::move(command.meta), std::move(command.check_id), std::move(command.operation_kind),
                  std::move(command.inventory_disposition), std::move(command.reason),
                  std::move(command.approved_by_employee_id), std::move(command.items), false};
  return RecordFinancialOperation(ctx, financial::kOperationTypeRefund, std::move(request));
}

// Checks that need no store run first, then RecordInTx does the reads and writes inside one
// transaction, and the outcome is audited after that transaction has ended. Both public commands
// come through here and differ only in the type they pass.
Result<Operation> FinancialOperations::RecordFinancialOperation(const Context& ctx, std::string_view type,
                                                                 Request request) {
  // Normalizing comes before validation, so the validated values are the ones used from here on.
  shared::NormalizeDeviceMeta(request.meta);
  if (auto valid = shared::ValidateWriteMeta(request.meta); !valid) return std::unexpected(valid.error());
  if (TrimSpace(request.check_id).empty() || TrimSpace(request.reason).empty()) {
    return Refuse(domain::ErrInvalidOperation, "check_id and reason are required");
  }
  // Without the compatibility flag, a non-empty item list is refused even when the kind does not
  // say partial. For example, one item of 500 against a check of 2000 stops here, while an empty
  // list goes on and becomes a single item over the whole check.
  if (!request.compatibility_payment_refund &&
      (request.operation_kind == financial::kOperationKindPartial || !request.items.empty())) {
    return Refuse(domain::ErrInvariantViolation, "partial financial operations are temporarily unavailable");
  }
  // The default is filled in before the audit entry, so the entry and the stored operation show
  // the same disposition.
  if (request.inventory_disposition.empty()) {
    request.inventory_disposition = std::string(financial::kDispositionNoStockEffect);
  }
  // The id is settled before the transaction because the duplicate check and the outbox writes
  // both use it. A generated id is new on every call, so a sender that wants a repeat recognized
  // by its command id has to send one.
  if (TrimSpace(request.meta.command_id).empty()) request.meta.command_id = ids_.NewID();
  // One clock reading serves the business date and the creation times of the operation, its items
  // and the reopened order, so they cannot fall on different sides of a day change.
  const TimePoint now = clock_.Now();

  shared::Audit audit{"edge.check", "financial_operation.record", "financial_operation", "", "write", request.meta};
  // The entry tells whether a reason was given but not its text, and the check id is masked.
  shared::AuditAttempt("financial operation record requested",
                       {{"check_id", MaskID(request.check_id)},
                        {"operation_type", std::string(type)},
                        {"operation_kind", request.operation_kind},
                        {"inventory_disposition", request.inventory_disposition},
                        {"item_count", static_cast<int64_t>(request.items.size())},
                        {"reason_provided", !TrimSpace(request.reason).empty()}},
                       audit);

  // Declared outside the lambda so that the result outlives the transaction. After a failure it
  // may be partly filled, which is why the error path below takes its audit fields from the
  // request instead.
  Operation operation;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    if (auto recorded = RecordInTx(tx_ctx, type, request, now, operation); !recorded) return recorded;
    // This runs after the recording and in the same transaction, so the till is checked with the
    // new operation counted, and an error here fails the transaction too. It relies on RecordInTx
    // having filled cash_session_id.
    return shared::EnsureTillTotalsFit(tx_ctx, repo_.cash, operation.cash_session_id);
  });

  constexpr std::string_view kCompleted = "financial operation record completed";
  if (!st) {
    shared::AuditLifecycleOutcome(kCompleted, {{"check_id", MaskID(request.check_id)}, {"operation_type", std::string(type)}},
                                  audit, st.error());
    return std::unexpected(st.error());
  }
  // The audit object id stays blank until now, because the operation gets its id inside the
  // transaction.
  audit.data_object_id = operation.id;
  shared::AuditLifecycleOutcome(kCompleted,
                                {{"check_id", MaskID(operation.check_id)},
                                 {"operation_type", operation.operation_type},
                                 {"operation_kind", operation.operation_kind},
                                 {"amount_minor", operation.amount},
                                 {"currency", operation.currency},
                                 {"item_count", static_cast<int64_t>(operation.items.size())},
                                 {"business_date_local", operation.business_date_local}},
                                audit, std::nullopt);
  return operation;
}

// Goes from gates to reads, then builds the operation, stores it and writes its events. It must
// run inside a transaction: the reopened order is stored before the operation is validated, so a
// late refusal counts on the caller's transaction to undo that order.
Status FinancialOperations::RecordInTx(const Context& ctx, std::string_view type, const Request& request,
                                       TimePoint now, Operation& op) {
  const shared::CommandMeta& meta = request.meta;
  if (auto fresh = shared::EnsureCommandNotProcessed(ctx, repo_.outbox, meta.command_id); !fresh) return fresh;
  const std::string_view permission =
      type == financial::kOperationTypeCancellation ? kCancellationPermission : kRefundPermission;
  auto gate = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {std::string(permission)});
  if (!gate) return std::unexpected(gate.error());
  // The gate can succeed and still hold no operator, so this test has to come before the
  // dereference below.
  if (!gate->has_value()) return Refuse(domain::ErrForbidden, "operator context is required");
  const auto& operator_employee = (*gate)->employee;

  auto check = repo_.checks.GetCheck(ctx, TrimSpace(request.check_id));
  if (!check) return std::unexpected(check.error());
  // Refunded and voided checks pass this test as well. Whether the check was already given back is
  // decided further down from the recorded amounts, not from its status.
  if (check->status != domain::check::kCheckStatusPaid && check->status != domain::check::kCheckStatusRefunded &&
      check->status != domain::check::kCheckStatusVoided) {
    return Refuse(domain::ErrInvariantViolation, "financial operation requires finalized check");
  }
  auto order = repo_.orders.GetOrder(ctx, check->order_id);
  if (!order) return std::unexpected(order.error());
  // The device is compared with the one stored on the order, and the same device id then picks the
  // cash session.
  if (order->device_id != meta.device_id) {
    return Refuse(domain::ErrInvariantViolation, "check device does not match command device");
  }
  auto session = OpenCashSessionForOrder(ctx, repo_.cash, meta.device_id, order->restaurant_id,
                                         {"financial operation requires open cash session", "cash session restaurant does not match check restaurant"});
  if (!session) return std::unexpected(session.error());
  // This is the shift the order was sold in, which may differ from the shift of the open cash
  // session. The boundary rule gets both, together with the check's business date and today's, and
  // judges them by operation type.
  auto order_shift = repo_.shifts.GetShift(ctx, order->shift_id);
  if (!order_shift) return std::unexpected(order_shift.error());
  auto restaurant = repo_.restaurants.GetRestaurant(ctx, order->restaurant_id);
  if (!restaurant) return std::unexpected(restaurant.error());
  auto business_date = domain::businessday::BusinessDateLocal(now, *restaurant);
  if (!business_date) return std::unexpected(business_date.error());
  if (auto allowed = EnsureFinancialBoundary(type, *order_shift, *session, check->business_date_local, *business_date);
      !allowed) {
    return allowed;
  }
  auto precheck_id = PrecheckIDForCheck(ctx, *check);
  if (!precheck_id) return std::unexpected(precheck_id.error());

  auto compensated = CompensatedAmount(ctx, check->id);
  if (!compensated) return std::unexpected(compensated.error());
  // A check takes one compensating operation, whichever route sent it.
  if (*compensated != 0) {
    return Refuse(domain::ErrInvariantViolation, "check already has full compensating operations");
  }

  // The refusal above lets only a compensated sum of 0 through, so what remains is the full total:
  // a check of 2500 gives 2500 - 0 = 2500.
  const int64_t remaining = check->total - *compensated;
  // The id is needed before the items are built, since each item carries it.
  op.id = ids_.NewID();
  auto built = BuildItems(ctx, op.id, *check, *order, request, *precheck_id, remaining, now);
  if (!built) return std::unexpected(built.error());
  // An item built for an empty list equals the remaining amount and cannot trip this; the test
  // bounds the sum of a sent list. Items of 1500 and 1200 against 2500 add up to 2700 and are
  // refused.
  if (built->total > remaining) {
    return Refuse(domain::ErrInvariantViolation, "financial operation exceeds remaining check amount");
  }
  auto kind = NormalizeOperationKind(request.operation_kind, built->total, remaining);
  if (!kind) return std::unexpected(kind.error());
  auto approver = ApprovedByEmployee(ctx, request.approved_by_employee_id, operator_employee.id, order->restaurant_id);
  if (!approver) return std::unexpected(approver.error());

  op.edge_operation_id = ids_.NewID();
  // Has to come before the steps that read the shift and the currency from the operation: the
  // reopened order takes op.shift_id, and the item validation below takes op.currency. Neither is
  // assigned directly in this method.
  RecordAgainstSale(op, *order, *check, *session, *precheck_id, *business_date);
  op.operation_type = std::string(type);
  op.operation_kind = std::move(*kind);
  op.amount = built->total;
  op.inventory_disposition = request.inventory_disposition;
  op.reason = std::string(TrimSpace(request.reason));
  op.created_by_employee_id = operator_employee.id;
  op.approved_by_employee_id = std::move(*approver);
  op.items = std::move(built->items);
  op.created_at = now;

  // The check's whole split: the operation's validation then requires it to
  // equal the amount, so only operations over the whole check pass.
  auto breakdown = CheckPaymentBreakdown(ctx, *precheck_id, *check);
  if (!breakdown) return std::unexpected(breakdown.error());
  op.payment_breakdown = std::move(*breakdown);

  // Kept at this level because the OrderCreated event is written from it once the operation is
  // stored.
  domain::order::Order reopened;
  // The new order's id must be on the operation before the snapshot is built and the operation
  // validated. A compatibility refund skips this, leaves the id empty and so sends no OrderCreated
  // event.
  if (!request.compatibility_payment_refund) {
    auto reopened_id = CreateReopenedOrder(ctx, *order, op, now, reopened);
    if (!reopened_id) return std::unexpected(reopened_id.error());
    op.reopened_order_id = std::move(*reopened_id);
  }
  auto snapshot = BuildFinancialOperationSnapshot(op, *check);
  if (!snapshot) return std::unexpected(snapshot.error());
  op.snapshot.text = std::move(*snapshot);

  if (auto valid = op.Validate(); !valid) return valid;
  // Items are checked again against the finished operation. For the item built from an empty list
  // this is the first validation, because BuildItems validates only the items it was sent.
  for (const auto& item : op.items) {
    if (auto valid = item.Validate(op.id, op.currency); !valid) return valid;
  }
  // The operation is stored ahead of its items, which refer to it by id.
  if (auto stored = repo_.operations.CreateFinancialOperation(ctx, op); !stored) return stored;
  for (const auto& item : op.items) {
    if (auto stored = repo_.operations.CreateFinancialOperationItem(ctx, item); !stored) return stored;
  }

  // Binds the command's metadata once, so both events below carry the same command id.
  const auto write = [&](std::string restaurant_id, std::string shift_id, std::string aggregate_type,
                         std::string aggregate_id, std::string event_type, domain::wire::Json payload) {
    return shared::WriteOutbox(ctx, repo_.outbox, repo_.events, ids_, clock_,
                               shared::OutboxWrite{meta, std::move(restaurant_id), std::move(shift_id),
                                                   std::move(aggregate_type), std::move(aggregate_id),
                                                   std::move(event_type), std::move(payload)});
  };
  // The order event goes out before the operation event, whose payload names the reopened order,
  // so a reader taking them in sequence meets the order first.
  if (!op.reopened_order_id.empty()) {
    if (auto written = write(reopened.restaurant_id, reopened.shift_id, "Order", reopened.id, "OrderCreated",
                             reopened.ToJSON());
        !written) {
      return written;
    }
  }
  const std::string event_type =
      type == financial::kOperationTypeCancellation ? "CancellationRecorded" : "RefundRecorded";
  // The event is filed under the cash session's shift, not the shift the order was sold in.
  return write(order->restaurant_id, session->shift_id, "FinancialOperation", op.id, event_type, op.ToJSON());
}

// Prefers the precheck named in the check's own snapshot. Only when the snapshot names none does
// it list the order's prechecks and take the last one, so the result depends on the order in which
// the repository returns them.
Result<std::string> FinancialOperations::PrecheckIDForCheck(const Context& ctx, const domain::check::Check& check) {
  auto named = PrecheckIDFromCheckSnapshot(check);
  if (!named) return named;
  if (!named->empty()) return named;
  auto prechecks = repo_.prechecks.ListPrechecksByOrder(ctx, check.order_id);
  if (!prechecks) return std::unexpected(prechecks.error());
  // Besides giving a clear refusal, this keeps back() from being called on an empty list, which is
  // undefined.
  if (prechecks->empty()) return Refuse(domain::ErrInvariantViolation, "check precheck is not available");
  return prechecks->back().id;
}

// Adds refunds and cancellations together, so either type blocks the other in RecordInTx. With
// refunds of 0 and a cancellation of 2500 the sum is 2500, and a later refund is refused.
Result<int64_t> FinancialOperations::CompensatedAmount(const Context& ctx, std::string_view check_id) {
  int64_t sum = 0;
  for (auto type : {financial::kOperationTypeRefund, financial::kOperationTypeCancellation}) {
    auto part = repo_.operations.SumFinancialOperationAmountByCheck(ctx, check_id, type);
    if (!part) return std::unexpected(part.error());
    if (auto added = AddTo(sum, *part); !added) return std::unexpected(added.error());
  }
  return sum;
}

// Returns the items with their total, which becomes the operation's amount. Nothing is stored
// here, so an error leaves no item behind.
Result<FinancialOperations::Built> FinancialOperations::BuildItems(const Context& ctx, const std::string& operation_id,
                                                                  const domain::check::Check& check,
                                                                  const domain::order::Order& order,
                                                                  const Request& request,
                                                                  const std::string& precheck_id, int64_t remaining,
                                                                  TimePoint now) {
  Built built;
  // With no list the whole remaining amount goes into one item that reuses the check's snapshot.
  // The loop below then has nothing to do, but the final test for a positive total still applies,
  // so a check with a total of 0 is refused.
  if (request.items.empty()) {
    OperationItem whole;
    whole.id = ids_.NewID();
    whole.operation_id = operation_id;
    whole.scope = std::string(financial::kItemScopeWholeCheck);
    whole.amount = remaining;
    whole.currency = check.currency_code;
    whole.snapshot = check.snapshot;
    whole.created_at = now;
    built.total = remaining;
    built.items.push_back(std::move(whole));
  }
  for (const auto& command : request.items) {
    OperationItem item;
    item.id = ids_.NewID();
    item.operation_id = operation_id;
    item.scope = command.scope.empty() ? std::string(financial::kItemScopeWholeCheck) : command.scope;
    item.order_line_id = TrimmedOrAbsent(command.order_line_id);
    item.payment_id = TrimmedOrAbsent(command.payment_id);
    // A quantity of zero or less counts as not given and stays unset, which skips the quantity
    // limits in SettleItemSnapshot.
    if (command.quantity > 0) item.quantity = command.quantity;
    item.amount = command.amount;
    // The currency is trimmed and uppercased before it is validated against the check's, so " eur
    // " becomes "EUR"; a blank one takes the check's currency.
    const std::string currency = Upper(TrimSpace(command.currency));
    item.currency = currency.empty() ? check.currency_code : currency;
    item.tax_amount = command.tax_amount;
    item.snapshot = command.snapshot;
    item.created_at = now;
    // The snapshot is settled first so that validation sees the finished item.
    if (auto settled = SettleItemSnapshot(ctx, check, order, precheck_id, item); !settled) {
      return std::unexpected(settled.error());
    }
    if (auto valid = item.Validate(operation_id, check.currency_code); !valid) return std::unexpected(valid.error());
    // Validated amounts are positive, so the total can only grow.
    if (__builtin_add_overflow(built.total, item.amount, &built.total)) {
      return Refuse(domain::ErrInvalidOperation, "financial operation total overflow");
    }
    built.items.push_back(std::move(item));
  }
  if (built.total <= 0) return Refuse(domain::ErrInvalidOperation, "financial operation amount must be positive");
  return built;
}

// Fills a missing snapshot from the record the scope points at, and for payments and order lines
// also checks that the amount still fits what earlier operations left over.
Status FinancialOperations::SettleItemSnapshot(const Context& ctx, const domain::check::Check& check,
                                               const domain::order::Order& order, const std::string& precheck_id,
                                               OperationItem& item) {
  if (!item.snapshot.text.empty()) {
    if (!domain::wire::Parse(item.snapshot.text)) {
      return Refuse(domain::ErrInvalidOperation, "operation item snapshot must be valid json");
    }
    return {};
  }
  // Adds up what refunds and cancellations have already taken from one payment or line. The caller
  // passes the query to run for each type, so the same loop serves amounts and quantities.
  const auto given_back = [&](auto sum_of) -> Result<int64_t> {
    int64_t sum = 0;
    for (auto type : {financial::kOperationTypeRefund, financial::kOperationTypeCancellation}) {
      auto part = sum_of(type);
      if (!part) return std::unexpected(part.error());
      if (auto added = AddTo(sum, *part); !added) return std::unexpected(added.error());
    }
    return sum;
  };
  // Separates two outcomes: false means the limit is exceeded, while an error means the sum itself
  // could not be formed within the allowed range. With 300 earlier and a limit of 500, adding 200
  // gives true and 201 gives false.
  const auto within = [](int64_t earlier, int64_t more, int64_t limit) -> Result<bool> {
    auto sum = domain::pricing::SafeAddNonNegative(earlier, more, kAmountRange);
    if (!sum) return std::unexpected(sum.error());
    return *sum <= limit;
  };

  if (item.scope == financial::kItemScopeWholeCheck) {
    item.snapshot = check.snapshot;
    return {};
  }
  if (item.scope == financial::kItemScopePayment) {
    auto payment = repo_.payments.GetPayment(ctx, item.payment_id.value_or(""));
    if (!payment) return std::unexpected(payment.error());
    // The payment has to sit on this check's precheck, be captured and share its currency;
    // otherwise its amount says nothing about this check.
    if (payment->precheck_id != precheck_id || payment->status != domain::check::kPaymentStatusCaptured ||
        payment->currency != check.currency_code) {
      return Refuse(domain::ErrInvariantViolation, "operation payment allocation is not captured for check");
    }
    auto earlier = given_back([&](std::string_view type) {
      return repo_.operations.SumFinancialOperationAmountByPayment(ctx, payment->id, type);
    });
    if (!earlier) return std::unexpected(earlier.error());
    // The limit is the captured amount less what was given back before: with 1000 captured and 600
    // returned, 400 still fits and 401 does not.
    auto fits = within(*earlier, item.amount, payment->amount);
    if (!fits) return std::unexpected(fits.error());
    if (!*fits) return Refuse(domain::ErrInvariantViolation, "operation exceeds payment captured amount");
    item.snapshot.text = domain::wire::Marshal(payment->ToJSON());
    return {};
  }
  if (item.scope == financial::kItemScopeOrderLine) {
    auto line = repo_.orders.GetOrderLine(ctx, item.order_line_id.value_or(""));
    if (!line) return std::unexpected(line.error());
    if (line->order_id != order.id) {
      return Refuse(domain::ErrInvariantViolation, "operation line does not belong to check order");
    }
    // The amount is capped twice: here by the share of the line for the chosen quantity, and below
    // by what is left of the whole line. An unset quantity is passed on as 0.
    auto selected = SelectedLineAmount(line->total_price, line->quantity, item.quantity.value_or(0));
    if (!selected) return std::unexpected(selected.error());
    if (item.amount > *selected) {
      return Refuse(domain::ErrInvariantViolation, "operation line amount exceeds selected line amount");
    }
    auto earlier = given_back([&](std::string_view type) {
      return repo_.operations.SumFinancialOperationAmountByOrderLine(ctx, line->id, type);
    });
    if (!earlier) return std::unexpected(earlier.error());
    // For a line of 900 with 700 already given back, an amount of 200 reaches exactly 900 and
    // passes, while 201 is refused.
    auto fits = within(*earlier, item.amount, line->total_price);
    if (!fits) return std::unexpected(fits.error());
    if (!*fits) return Refuse(domain::ErrInvariantViolation, "operation line amount exceeds remaining line amount");
    // Quantity is limited separately from the amount, since a small amount could still claim too
    // many units. On a line of 3 with 2 already returned, asking for 2 passes the first test but
    // fails the second, as 2 + 2 is more than 3.
    if (item.quantity) {
      if (*item.quantity > line->quantity) {
        return Refuse(domain::ErrInvariantViolation, "operation line quantity exceeds original line quantity");
      }
      auto earlier_quantity = given_back([&](std::string_view type) {
        return repo_.operations.SumFinancialOperationQuantityByOrderLine(ctx, line->id, type);
      });
      if (!earlier_quantity) return std::unexpected(earlier_quantity.error());
      auto quantity_fits = within(*earlier_quantity, *item.quantity, line->quantity);
      if (!quantity_fits) return std::unexpected(quantity_fits.error());
      if (!*quantity_fits) {
        return Refuse(domain::ErrInvariantViolation, "operation line quantity exceeds remaining line quantity");
      }
    }
    item.snapshot.text = domain::wire::Marshal(line->ToJSON());
    return {};
  }
  // No record is looked up for these scopes, so the sender has to supply the snapshot.
  if (item.scope == financial::kItemScopeTip || item.scope == financial::kItemScopeModifierLine ||
      item.scope == financial::kItemScopeServiceCharge) {
    return Refuse(domain::ErrInvalidOperation, "explicit snapshot is required for " + item.scope + " operation item");
  }
  return Refuse(domain::ErrInvalidOperation, "unsupported operation item scope");
}

// Settles who approved the operation: the named employee, or the operator when none is named. Both
// go through the same test for being active in the order's restaurant, and the result is empty
// only when both ids are blank.
Result<std::optional<std::string>> FinancialOperations::ApprovedByEmployee(const Context& ctx,
                                                                           std::string_view approver_id,
                                                                           std::string_view operator_id,
                                                                           std::string_view restaurant_id) {
  std::string id(TrimSpace(approver_id));
  if (id.empty()) id = std::string(TrimSpace(operator_id));
  if (id.empty()) return std::optional<std::string>();
  auto approver = repo_.staff.GetEmployee(ctx, id);
  if (!approver) return std::unexpected(approver.error());
  if (!approver->active || approver->restaurant_id != restaurant_id) {
    return Refuse(domain::ErrForbidden, "approved_by employee is not active for restaurant");
  }
  return std::optional<std::string>(std::move(id));
}

Result<std::vector<financial::PaymentBreakdownEntry>> FinancialOperations::CheckPaymentBreakdown(
    const Context& ctx, const std::string& precheck_id, const domain::check::Check& check) {
  auto payments = repo_.payments.ListPaymentsByPrecheck(ctx, precheck_id);
  if (!payments) return std::unexpected(payments.error());
  // The split is made over the check's total, not the operation's amount, which is what the
  // validation in RecordInTx then compares.
  return PaymentBreakdown(*payments, check.total);
}

// Copies the sale into a new open order, fills the caller's object for the later event and returns
// the new id. Parents are stored before children, the order, then each line, then its modifiers,
// because each child carries its parent's new id.
Result<std::string> FinancialOperations::CreateReopenedOrder(const Context& ctx, const domain::order::Order& order,
                                                             const Operation& operation, TimePoint now,
                                                             domain::order::Order& reopened) {
  reopened.id = ids_.NewID();
  reopened.edge_order_id = ids_.NewID();
  reopened.restaurant_id = order.restaurant_id;
  reopened.device_id = order.device_id;
  // The new order belongs to the shift of this operation, not to the one the original was sold in,
  // while device, table and guest count come from the original.
  reopened.shift_id = operation.shift_id;
  reopened.status = std::string(domain::order::kOrderStatusOpen);
  reopened.table_id = order.table_id;
  reopened.table_name = order.table_name;
  reopened.guest_count = order.guest_count;
  reopened.opened_at = now;
  // These two links lead from the new order back to the original and to the operation that
  // reversed it.
  reopened.reversed_from_order_id = order.id;
  reopened.reversal_operation_id = operation.id;
  reopened.created_at = now;
  reopened.updated_at = now;
  if (auto created = repo_.orders.CreateOrder(ctx, reopened); !created) return std::unexpected(created.error());

  auto lines = repo_.orders.ListOrderLines(ctx, order.id);
  if (!lines) return std::unexpected(lines.error());
  for (auto& line : *lines) {
    // Lines that are no longer active stay behind on the original order.
    if (line.status != domain::order::kOrderLineStatusActive) continue;
    // The loaded line is reused as the copy: only the id, the parent and the times change, and the
    // other fields, such as price and quantity, carry over. The id must be replaced before the
    // modifiers below take it as their parent.
    line.id = ids_.NewID();
    line.order_id = reopened.id;
    line.created_at = now;
    line.updated_at = now;
    if (auto created = repo_.orders.CreateOrderLine(ctx, line); !created) return std::unexpected(created.error());
    for (auto& modifier : line.modifiers) {
      modifier.id = ids_.NewID();
      modifier.order_line_id = line.id;
      if (auto created = repo_.orders.CreateOrderLineModifier(ctx, modifier); !created) {
        return std::unexpected(created.error());
      }
    }
  }
  return reopened.id;
}

}  // namespace tarvos::pos::app::check
