// The payment capture, the check closing inside its transaction, and the
// print confirmation reads that follow it.
#include "tarvos/internal/pos/app/check/capture.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/check/cash_gate.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/app/shared/till_totals.h"
#include "tarvos/internal/pos/domain/businessday/business_date.h"
#include "tarvos/internal/pos/domain/currency/catalog.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::check {

namespace domain = ::tarvos::pos::domain;
namespace checkdomain = ::tarvos::pos::domain::check;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::platform::text::TrimmedOrAbsent;
using ::platform::text::TrimSpace;
using ::platform::clock::TimePoint;
using ::tarvos::platform::logging::MaskID;

namespace {

using domain::Refuse;

// The object id is left empty because no payment exists when the request is audited.
// CapturePayment fills it in before the outcome line.
shared::Audit CaptureAudit(const shared::CommandMeta& meta) {
  return shared::Audit{"edge.check", "payment.capture", "payment", "", "write", meta};
}

}  // namespace

// State of one capture, passed by reference from CapturePayment to CaptureInTx and CloseOrder. It
// outlives the transaction, so the audit line and the print wait can read the payment and check id
// afterwards.
struct PaymentCapture::Capture {
  shared::CommandMeta meta;  // normalised, with a command id
  std::string precheck_id;   // as sent: the store looks it up untrimmed
  std::string method;        // trimmed
  int64_t amount = 0;
  std::string currency;  // normalised
  std::optional<std::string> provider_name;
  std::optional<std::string> provider_transaction_id;
  std::optional<std::string> provider_reference;
  std::optional<std::string> fingerprint_hash;
  TimePoint now{};

  // Filled by the transaction, in this order.
  std::optional<Payment> payment;
  // This and the next three members are filled only when the payment settles the precheck in full.
  // After a part payment they stay default and must not be read.
  domain::precheck::Precheck precheck;
  domain::order::Order order;
  domain::cash::CashSession session;
  domain::restaurant::Restaurant restaurant;
  std::string check_id;  // blank unless this payment closed the order
};

// A false result makes WaitForPrintConfirmation give up with the context's error.
bool ContextSleeper::Sleep(const Context& ctx, std::chrono::nanoseconds d) { return ctx.Sleep(d); }

// Kinds other than card and cash need the permission for other payments, so a newly added kind
// falls under that one until it gets a branch here.
std::string_view CapturePermissionForKind(std::string_view kind) {
  if (kind == checkdomain::kPaymentMethodKindCard) return kCardPaymentPermission;
  if (kind == checkdomain::kPaymentMethodKindCash) return kCashPaymentPermission;
  return kOtherPaymentPermission;
}

// The ticket issuer and the print enqueuer may be null. CloseOrder tests each pointer and skips
// that step when it is not set.
PaymentCapture::PaymentCapture(CapturePorts repo, ::tarvos::platform::tx::Manager& tx,
                               const ::platform::idgen::Generator& ids,
                               const ::platform::clock::Clock& clock, TicketIssuer* tickets,
                               ClosedCheckPrintEnqueuer* prints, CaptureOptions options)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock), tickets_(tickets), prints_(prints), options_(options) {}

// Runs in three stages: check and normalise the input, capture in one transaction, then wait for
// the print outside it. Once the transaction has succeeded the caller always gets the payment,
// whatever the wait brings.
Result<Payment> PaymentCapture::CapturePayment(const Context& ctx, CapturePaymentCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  // Zero and negative amounts are refused here, so money is never given back through this path.
  if (IsBlank(command.precheck_id) || command.amount <= 0 || IsBlank(command.currency)) {
    return Refuse(domain::ErrInvalidOperation, "precheck_id, positive amount and currency are required");
  }
  auto currency = domain::currency::ValidateCurrencyCode(command.currency);
  // The currency error is turned into an invalid operation with the same text, so all the input
  // refusals made here share one kind.
  if (!currency) return Refuse(domain::ErrInvalidOperation, currency.error().Text());

  Capture run;
  run.method = std::string(TrimSpace(command.method));
  if (run.method.empty()) return Refuse(domain::ErrInvalidOperation, "unsupported payment method");
  // Must come before run.meta is copied, because the audit, the duplicate check and the outbox
  // writes all use that copy.
  if (IsBlank(command.meta.command_id)) command.meta.command_id = ids_.NewID();
  run.meta = command.meta;
  run.precheck_id = command.precheck_id;
  run.amount = command.amount;
  run.currency = *currency;
  run.provider_name = TrimmedOrAbsent(command.provider_name);
  run.provider_transaction_id = TrimmedOrAbsent(command.provider_transaction_id);
  run.provider_reference = TrimmedOrAbsent(command.provider_reference);
  run.fingerprint_hash = TrimmedOrAbsent(command.fingerprint_hash);
  // Read once, so the payment, its attempt, the check and the closed order carry the same time,
  // and the business date is derived from it too.
  run.now = clock_.Now();

  shared::Audit audit = CaptureAudit(run.meta);
  // For the provider fields only their presence is logged, not their values, and the precheck id
  // is masked.
  shared::AuditAttempt("payment capture requested",
                       {{"precheck_id", MaskID(run.precheck_id)},
                        {"method", run.method},
                        {"amount_minor", run.amount},
                        {"currency", run.currency},
                        {"provider_name_provided", run.provider_name.has_value()},
                        {"provider_transaction_provided", run.provider_transaction_id.has_value()}},
                       audit);

  // The till totals are checked after the capture, so the new payment can count towards them, and
  // a refusal fails the capture as well. Reading run.payment here is valid because CaptureInTx has
  // no successful return before it is set.
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    if (auto captured = CaptureInTx(tx_ctx, run); !captured) return captured;
    return shared::EnsureTillTotalsFit(tx_ctx, repo_.cash, run.payment->cash_session_id);
  });

  // The payment is absent when the capture stopped before its row was created. The audit line then
  // keeps the empty object id.
  if (run.payment) audit.data_object_id = run.payment->id;
  shared::AuditLifecycleOutcome("payment capture completed",
                                {{"precheck_id", MaskID(run.precheck_id)},
                                 {"method", run.method},
                                 {"amount_minor", run.amount},
                                 {"currency", run.currency},
                                 {"check_id", MaskID(run.check_id)},
                                 {"check_closed", !run.check_id.empty()}},
                                audit, st ? shared::MaybeError() : shared::MaybeError(st.error()));
  if (!st) return std::unexpected(st.error());

  Payment payment = std::move(*run.payment);
  // A part payment closes no check, so there is nothing printed to wait for.
  if (run.check_id.empty()) return payment;

  // The wait runs after the transaction has ended, so polling a slow printer does not keep it
  // open.
  auto confirmation = WaitForPrintConfirmation(ctx, run.check_id, options_.print_confirmation_wait);
  if (!confirmation) {
    // The payment, the check and its print jobs are committed: answering an
    // error would invite a retry that can only fail as a duplicate.
    shared::AuditOutcome("payment print confirmation wait completed", {{"check_id", MaskID(run.check_id)}}, audit,
                         confirmation.error());
    return payment;
  }
  shared::AuditSuccess("payment print confirmation wait completed",
                       {{"check_id", MaskID(run.check_id)},
                        {"print_confirmed", confirmation->confirmed},
                        {"print_target_count", static_cast<int64_t>(confirmation->targets.size())}},
                       audit);
  // Reaching this line does not mean that the check was printed. The wait may have run out, so the
  // caller has to read the confirmed flag.
  payment.print_confirmation = std::move(*confirmation);
  return payment;
}

// Refusals that depend on the operator, method, device, currency or session come before any write.
// Then the payment, its attempt, the updated precheck and the event are stored, and a fully paid
// precheck goes on to CloseOrder.
Status PaymentCapture::CaptureInTx(const Context& ctx, Capture& run) {
  const shared::CommandMeta& meta = run.meta;
  if (auto fresh = shared::EnsureCommandNotProcessed(ctx, repo_.outbox, meta.command_id); !fresh) return fresh;
  // No permission is asked for yet, because the one needed depends on the kind of payment method,
  // and that is known only after the order's restaurant has been read.
  auto op = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {});
  if (!op) return std::unexpected(op.error());

  auto precheck = repo_.prechecks.GetPrecheck(ctx, run.precheck_id);
  if (!precheck) return std::unexpected(precheck.error());
  auto order = repo_.orders.GetOrder(ctx, precheck->order_id);
  if (!order) return std::unexpected(order.error());

  auto method = ResolveCapturePaymentMethod(ctx, order->restaurant_id, run.method);
  if (!method) return std::unexpected(method.error());
  // Synced commands carry no operator: the cloud has already checked them.
  if (op->has_value()) {
    const std::string permission(CapturePermissionForKind(method->kind));
    const auto& held = (*op)->permissions;
    if (std::find(held.begin(), held.end(), permission) == held.end()) {
      return Refuse(domain::ErrForbidden, "permission " + permission + " is required");
    }
  }
  if (order->device_id != meta.device_id) {
    return Refuse(domain::ErrInvariantViolation, "payment device does not match order device");
  }
  // A precheck that has no currency code skips this comparison.
  if (!precheck->currency_code.empty() && precheck->currency_code != run.currency) {
    return Refuse(domain::ErrInvariantViolation, "payment currency does not match precheck currency");
  }

  // The payment is tied to the cash session open on this device and to that session's shift, not
  // to the shift in which the order was opened.
  auto session = OpenCashSessionForOrder(ctx, repo_.cash, meta.device_id, order->restaurant_id,
                                         {"оплата требует открытую кассовую смену", "кассовая смена оплаты не совпадает с рестораном заказа"});
  if (!session) return std::unexpected(session.error());
  auto restaurant = repo_.restaurants.GetRestaurant(ctx, order->restaurant_id);
  if (!restaurant) return std::unexpected(restaurant.error());
  auto business_date = domain::businessday::BusinessDateLocal(run.now, *restaurant);
  if (!business_date) return std::unexpected(business_date.error());

  // This changes the precheck in memory only. UpdatePrecheckPayment stores the new totals further
  // down, so a refusal in between leaves the stored precheck as it was.
  if (auto applied = precheck->ApplyCapturedPayment(run.amount, run.now); !applied) return applied;
  auto active = repo_.prechecks.GetActivePrecheckByOrder(ctx, order->id);
  if (!active) return std::unexpected(active.error());
  // An order may have a newer active precheck than the one the caller sent. Taking money on the
  // older one is refused.
  if (active->id != precheck->id) return Refuse(domain::ErrInvariantViolation, "precheck is not active for order");

  Payment payment;
  payment.id = ids_.NewID();
  payment.edge_payment_id = ids_.NewID();
  payment.restaurant_id = order->restaurant_id;
  payment.device_id = order->device_id;
  payment.cash_session_id = session->id;
  payment.shift_id = session->shift_id;
  payment.precheck_id = precheck->id;
  payment.method = run.method;
  payment.amount = run.amount;
  payment.currency = run.currency;
  payment.status = std::string(checkdomain::kPaymentStatusCaptured);
  payment.business_date_local = *business_date;
  payment.provider_name = run.provider_name;
  payment.provider_transaction_id = run.provider_transaction_id;
  payment.provider_reference = run.provider_reference;
  payment.fingerprint_hash = run.fingerprint_hash;
  payment.created_at = run.now;
  payment.updated_at = run.now;
  if (auto created = repo_.payments.CreatePayment(ctx, payment); !created) return created;
  // A copy is kept in the run because the local payment is still needed for the attempt and the
  // event below.
  run.payment = payment;

  // The payment is created already captured, so it has exactly one attempt, numbered 1, which
  // repeats the payment's amount, status and provider fields.
  checkdomain::PaymentAttempt attempt;
  attempt.id = ids_.NewID();
  attempt.payment_id = payment.id;
  attempt.cash_session_id = payment.cash_session_id;
  attempt.attempt_no = 1;
  attempt.method = payment.method;
  attempt.amount = payment.amount;
  attempt.currency = payment.currency;
  attempt.status = payment.status;
  attempt.provider_name = payment.provider_name;
  attempt.provider_transaction_id = payment.provider_transaction_id;
  attempt.provider_reference = payment.provider_reference;
  attempt.fingerprint_hash = payment.fingerprint_hash;
  attempt.attempted_at = run.now;
  attempt.created_at = run.now;
  if (auto created = repo_.payments.CreatePaymentAttempt(ctx, attempt); !created) return created;
  if (auto updated = repo_.prechecks.UpdatePrecheckPayment(ctx, *precheck); !updated) return updated;

  // The totals come from the precheck after this payment was applied, so the event shows what is
  // paid and what is still open, this amount included.
  wire::Json payload = wire::Json::object();
  wire::Put(payload, "payment", payment);
  wire::Put(payload, "precheck_id", precheck->id);
  wire::Put(payload, "currency_code", precheck->currency_code);
  wire::Put(payload, "grand_total_minor", precheck->total);
  wire::Put(payload, "paid_total_minor", precheck->paid_total);
  wire::Put(payload, "remaining_total_minor", precheck->remaining_total);
  shared::OutboxWrite write{meta, order->restaurant_id, session->shift_id, "Payment", payment.id, "PaymentCaptured",
                            std::move(payload)};
  if (auto written = shared::WriteOutbox(ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
      !written) {
    return written;
  }
  // The order closes only on the payment that completes the sum. A bill of 1000 paid as 600 and
  // then 400 returns here after the first capture and goes on after the second.
  if (!precheck->IsFullyPaid()) return {};

  // The locals are moved from here on and must not be read again. The event was written first
  // because it needed the precheck, order and session.
  run.precheck = std::move(*precheck);
  run.order = std::move(*order);
  run.session = std::move(*session);
  run.restaurant = std::move(*restaurant);
  return CloseOrder(ctx, run);
}

// Turns a fully paid precheck into the final check in the same transaction as the payment. The
// order of steps matters: the snapshot is built before the check is stored, the closing event is
// built from the snapshot, and tickets are issued before printing because the print input lists
// them.
Status PaymentCapture::CloseOrder(const Context& ctx, Capture& run) {
  const auto& precheck = run.precheck;
  auto& order = run.order;
  const auto& session = run.session;
  const Payment& payment = *run.payment;

  // Not found is the expected answer here. A found check means the order was already closed, and
  // any other store error is passed on instead of being taken as absence.
  auto existing = repo_.checks.GetCheckByOrder(ctx, order.id);
  if (existing) return Refuse(domain::ErrInvariantViolation, "order already has final check");
  if (!existing.error().Is(domain::ErrNotFound)) return std::unexpected(existing.error());
  // The number is asked for per cash session, so it counts checks within that session and not
  // across the restaurant.
  auto sequence = repo_.checks.NextCheckCashShiftSequence(ctx, session.id);
  if (!sequence) return std::unexpected(sequence.error());

  checkdomain::Check check;
  check.id = ids_.NewID();
  check.order_id = order.id;
  check.status = std::string(checkdomain::kCheckStatusPaid);
  // The store would fill this default anyway; filling it first keeps the
  // snapshot equal to the stored check.
  check.currency_code =
      precheck.currency_code.empty() ? std::string(checkdomain::kCheckFallbackCurrencyCode) : precheck.currency_code;
  // The sums are copied from the precheck and not worked out again, so the check matches what the
  // guest was asked to pay.
  check.subtotal = precheck.subtotal;
  check.discount_total = precheck.discount_total;
  check.surcharge_total = precheck.surcharge_total;
  check.tax_total = precheck.tax_total;
  check.total = precheck.total;
  check.paid_total = precheck.paid_total;
  check.remaining_total = precheck.remaining_total;
  // The check takes the business date of the payment that closed it. With a split bill, an earlier
  // payment may carry another date.
  check.business_date_local = payment.business_date_local;
  check.closed_at = run.now;
  check.cash_session_id = session.id;
  check.cash_shift_sequence = *sequence;
  check.created_at = run.now;
  check.updated_at = run.now;

  // Read after the current payment was stored and inside the same transaction, so the snapshot can
  // hold earlier part payments as well as this one.
  auto payments = repo_.payments.ListPaymentsByPrecheck(ctx, precheck.id);
  if (!payments) return std::unexpected(payments.error());
  // The snapshot is built from the check as well, so the check's fields must be complete before
  // this call.
  check.snapshot.text = BuildCheckSnapshot(order, precheck, *payments, check, run.now);
  if (auto created = repo_.checks.CreateCheck(ctx, check); !created) return created;
  // Set only once the check is stored. CapturePayment takes a non-empty id as the sign that the
  // order was closed and that it should wait for the print.
  run.check_id = check.id;

  // All events of the closing share the command meta and the restaurant. The shift is passed in
  // because the order event uses the order's own shift and the check events use the session's.
  const auto write = [&](std::string shift_id, std::string aggregate_type, std::string aggregate_id,
                         std::string event_type, wire::Json payload) {
    return shared::WriteOutbox(ctx, repo_.outbox, repo_.events, ids_, clock_,
                               shared::OutboxWrite{run.meta, order.restaurant_id, std::move(shift_id),
                                                   std::move(aggregate_type), std::move(aggregate_id),
                                                   std::move(event_type), std::move(payload)});
  };
  if (auto written = write(session.shift_id, "Check", check.id, "CheckCreated", check.ToJSON()); !written) {
    return written;
  }
  // Building the event from the stored snapshot text keeps the two in agreement. If the text
  // cannot be turned into an event, the closing fails and nothing is kept.
  auto closed_event = BuildCheckClosedEventFromSnapshot(check.snapshot.text);
  if (!closed_event) return std::unexpected(closed_event.error());
  if (auto written = write(session.shift_id, "Check", check.id, "CheckClosed", closed_event->ToJSON()); !written) {
    return written;
  }

  // The status and times are set before the store call and the event, so that both show the closed
  // order.
  order.status = std::string(domain::order::kOrderStatusClosed);
  order.closed_at = run.now;
  order.updated_at = run.now;
  if (auto stored = repo_.orders.UpdateOrderClosed(ctx, order); !stored) return stored;
  if (auto written = write(order.shift_id, "Order", order.id, "OrderClosed", order.ToJSON()); !written) {
    return written;
  }

  std::vector<std::string> ticket_ids;
  // Without an issuer the id list stays empty and the print step below still runs.
  if (tickets_ != nullptr) {
    ::tarvos::pos::app::ticket::IssueInput input;
    input.meta = run.meta;
    input.restaurant_id = order.restaurant_id;
    input.device_id = order.device_id;
    input.cash_session_id = session.id;
    input.shift_id = session.shift_id;
    input.check_id = check.id;
    input.order_id = order.id;
    input.sale_date_local = payment.business_date_local;
    input.timezone = run.restaurant.timezone;
    input.now = run.now;
    auto issued = tickets_->IssueForClosedCheck(ctx, input);
    // A failure to issue tickets fails the whole closing, the payment included, so no paid check
    // is left without its tickets.
    if (!issued) return std::unexpected(issued.error());
    for (const auto& unit : *issued) ticket_ids.push_back(unit.id);
  }
  if (prints_ == nullptr) return {};
  ::tarvos::pos::app::print::PrintInput input;
  input.meta = run.meta;
  input.restaurant_id = order.restaurant_id;
  input.check_id = check.id;
  input.precheck_id = precheck.id;
  input.sales_point_id = session.sales_point_id;
  input.ticket_ids = std::move(ticket_ids);
  input.now = run.now;
  // The print jobs are queued inside the transaction, so they exist only if the payment and check
  // do. The printing itself is awaited later by CapturePayment.
  return prints_->EnqueueForClosedCheck(ctx, input);
}

// Built-in methods are tried first, so a stored method with the same code is not consulted. Only
// stored methods are looked up by restaurant.
Result<PaymentMethodRef> PaymentCapture::ResolveCapturePaymentMethod(const Context& ctx,
                                                                     std::string_view restaurant_id,
                                                                     std::string_view code) {
  if (auto builtin = checkdomain::BuiltinPaymentMethod(code)) return *builtin;
  auto stored = repo_.payment_methods.GetPaymentMethodByCode(ctx, restaurant_id, code);
  if (!stored) {
    // An unknown code is the caller's mistake and gets the same refusal as a blank method. Other
    // store errors keep their own kind.
    if (stored.error().Is(domain::ErrNotFound)) return Refuse(domain::ErrInvalidOperation, "unsupported payment method");
    return std::unexpected(stored.error());
  }
  if (!stored->enabled) return Refuse(domain::ErrInvariantViolation, "payment method is disabled");
  // A method that needs a payment processor cannot be captured through this path, even when it is
  // enabled.
  if (stored->requires_provider) {
    return Refuse(domain::ErrInvariantViolation, "payment method requires payment processor");
  }
  return std::move(*stored);
}

// Builds the answer for both the polling wait and the operator's read. The confirmed flag comes
// from the check's print_confirmed_at, not from the target states, which are only listed beside
// it.
Result<PrintConfirmation> PaymentCapture::PrintConfirmationOf(const Context& ctx, const checkdomain::Check& check) {
  auto targets = repo_.print_queue.ListPrintJobTargetsForCheck(ctx, check.id);
  if (!targets) return std::unexpected(targets.error());
  PrintConfirmation confirmation;
  confirmation.check_id = check.id;
  confirmation.confirmed = check.print_confirmed_at.has_value();
  confirmation.confirmed_at = check.print_confirmed_at;
  for (const auto& target : *targets) {
    confirmation.targets.push_back(checkdomain::PrintConfirmationTarget{
        target.id, target.print_job_id, target.printer_id, target.scope_type, target.scope_id, target.status,
        target.attempts, target.max_attempts, target.is_required, target.last_error, target.next_attempt_at,
        target.printed_at});
  }
  return confirmation;
}

// Polls the check and its print targets until the print is confirmed, no target is in flight any
// more or the time is up. All three end with a normal answer; only a store error or a broken sleep
// gives an error.
Result<PrintConfirmation> PaymentCapture::WaitForPrintConfirmation(const Context& ctx, std::string_view check_id,
                                                                   std::chrono::nanoseconds wait) {
  // The wait has its own clock and sleeper, which the options can replace. The deadline is
  // measured on that clock and not on clock_, so a fixed business clock cannot make the loop
  // endless.
  const ::platform::clock::Clock& now = options_.wait_clock ? *options_.wait_clock : system_clock_;
  PollSleeper& sleeper = options_.sleeper ? *options_.sleeper : context_sleeper_;
  const TimePoint deadline = now.Now() + wait;
  for (;;) {
    // The check is read again in each round because print_confirmed_at is set by the printing side
    // while this loop sleeps.
    auto check = repo_.checks.GetCheck(ctx, check_id);
    if (!check) return std::unexpected(check.error());
    auto confirmation = PrintConfirmationOf(ctx, *check);
    if (!confirmation) return confirmation;
    // The tests come after the read, so a wait of zero or less still gives one current answer
    // without sleeping. The deadline is compared with a strict greater-than, and the last sleep is
    // not shortened, so the call can run past it by about one poll interval.
    if (confirmation->confirmed || wait <= std::chrono::nanoseconds::zero() || !confirmation->TargetsInFlight() ||
        now.Now() > deadline) {
      return confirmation;
    }
    // A sleep cut short returns the context's own error, or a plain cancellation if the context
    // holds none.
    if (!sleeper.Sleep(ctx, kPrintConfirmationPollInterval)) {
      return std::unexpected(ctx.Err().value_or(::platform::Error(::platform::kCanceled)));
    }
  }
}

// Gives the current print state once, without waiting, to an operator of the same restaurant who
// may view checks. Every way out after the request line writes a denied, failed or completed line.
Result<PrintConfirmation> PaymentCapture::GetPrintConfirmationAsOperator(const Context& ctx,
                                                                         std::string_view check_id,
                                                                         shared::CommandMeta meta) {
  shared::Audit audit{"edge.check", "print_confirmation.read", "check", std::string(check_id), "read", meta};
  shared::AuditTrace("print confirmation read requested", {}, audit);
  // Used for refusals by the gate or the restaurant comparison. The lambda below logs failed
  // lookups under a different message, so the two can be told apart in the log.
  const auto deny = [&](::platform::Error err) -> Result<PrintConfirmation> {
    shared::AuditOutcome("print confirmation read denied", {}, audit, err);
    return std::unexpected(std::move(err));
  };
  const auto fail = [&](::platform::Error err) -> Result<PrintConfirmation> {
    shared::AuditOutcome("print confirmation read failed", {}, audit, err);
    return std::unexpected(std::move(err));
  };

  auto gate = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {std::string(kCheckViewPermission)});
  if (!gate) return deny(gate.error());
  // A request that passes the gate without an operator is refused here, because the comparison
  // below needs the employee's restaurant.
  if (!gate->has_value()) return deny(domain::Errorf(domain::ErrForbidden, "operator context is required"));
  auto check = repo_.checks.GetCheck(ctx, TrimSpace(check_id));
  if (!check) return fail(check.error());
  // The restaurant is taken from the order behind the check, so the order has to be loaded before
  // access can be decided.
  auto order = repo_.orders.GetOrder(ctx, check->order_id);
  if (!order) return fail(order.error());
  if (order->restaurant_id != (*gate)->employee.restaurant_id) {
    return deny(domain::Errorf(domain::ErrForbidden, "check is outside operator restaurant"));
  }
  auto confirmation = PrintConfirmationOf(ctx, *check);
  if (!confirmation) return fail(confirmation.error());
  shared::AuditOutcome("print confirmation read completed",
                       {{"print_confirmed", confirmation->confirmed},
                        {"print_target_count", static_cast<int64_t>(confirmation->targets.size())}},
                       audit, std::nullopt);
  return confirmation;
}

}  // namespace tarvos::pos::app::check
