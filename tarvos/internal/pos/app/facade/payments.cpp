// The facade's own payment steps: the counter sale paid in one request and
// the reprint of every document of a check.
#include <algorithm>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/facade/service.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::facade {

namespace domain = ::tarvos::pos::domain;
using domain::check::Payment;
using domain::check::PrintConfirmation;

// Works in two separate service calls: find or issue the order's precheck, then capture the
// payment against it. If a precheck is already active, as it may be on a second try, the issuing
// step is skipped.
Result<Payment> Service::CounterPayment(const Context& ctx, CounterPaymentCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  if (::platform::text::IsBlank(command.order_id)) {
    return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, "order_id is required"));
  }
  // Without a command id every counter payment would issue its precheck under
  // the same ":precheck" id and the second would be refused as a repeat.
  if (::platform::text::IsBlank(command.meta.command_id)) command.meta.command_id = ids_.NewID();

  std::string precheck_id;
  auto active = repo_.prechecks.GetActivePrecheckByOrder(ctx, command.order_id);
  if (active) {
    precheck_id = active->id;
  } else if (active.error().Is(domain::ErrNotFound)) {
    // Only a plain "not found" leads to issuing. Any other lookup error ends the request, since
    // the order might have an active precheck that could not be read.
    precheck::IssuePrecheckCommand issue;
    issue.meta = command.meta;
    // The two commands need different ids, or one would look like a repeat of the other. For
    // command id "c1" the precheck goes out as "c1:precheck" and the payment as "c1".
    issue.meta.command_id = command.meta.command_id + ":precheck";
    issue.order_id = command.order_id;
    issue.skip_precheck_print = true;
    auto issued = prechecks_.IssuePrecheck(ctx, std::move(issue));
    if (!issued) return std::unexpected(::platform::Error::Wrap(issued.error(), "counter-payment: issue precheck: "));
    precheck_id = issued->id;
  } else {
    return std::unexpected(active.error());
  }

  check::CapturePaymentCommand capture;
  capture.meta = command.meta;
  capture.precheck_id = precheck_id;
  capture.method = std::move(command.method);
  capture.amount = command.amount;
  capture.currency = std::move(command.currency);
  capture.provider_name = std::move(command.provider_name);
  capture.provider_transaction_id = std::move(command.provider_transaction_id);
  capture.provider_reference = std::move(command.provider_reference);
  capture.fingerprint_hash = std::move(command.fingerprint_hash);
  return capture_.CapturePayment(ctx, std::move(capture));
}

// Retries each print job of the check once, then reads the print confirmation anew and returns it.
// The request and its outcome are both audited, whichever step fails.
Result<PrintConfirmation> Service::RetryPrintConfirmationAsOperator(const Context& ctx, std::string_view check_id,
                                                                    const shared::CommandMeta& meta) {
  const shared::Audit audit{"edge.print", "print_confirmation.retry", "check",
                            std::string(::platform::text::TrimSpace(check_id)), "write", meta};
  shared::AuditAttempt("print confirmation retry requested", {}, audit);
  size_t retried_jobs = 0;
  // The steps sit in a lambda so that every early return still reaches the outcome audit below.
  auto retry = [&]() -> Result<PrintConfirmation> {
    auto gate = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {"pos.print.retry"});
    if (!gate) return std::unexpected(gate.error());
    auto check = repo_.checks.GetCheck(ctx, ::platform::text::TrimSpace(check_id));
    if (!check) return std::unexpected(check.error());
    // The order is loaded for its restaurant, which the operator's own is compared with.
    auto order = repo_.orders.GetOrder(ctx, check->order_id);
    if (!order) return std::unexpected(order.error());
    // The gate can succeed without an operator, and then there is no restaurant to compare.
    if (*gate && order->restaurant_id != (*gate)->employee.restaurant_id) {
      return std::unexpected(domain::Errorf(domain::ErrForbidden, "check is outside operator restaurant"));
    }
    auto targets = repo_.print_jobs.ListPrintJobTargetsForCheck(ctx, check->id);
    if (!targets) return std::unexpected(targets.error());
    // Several targets can share a job, so ids are gathered without duplicates in the order first
    // seen: targets j1, j2, j1 give j1, j2.
    std::vector<std::string> jobs;
    for (const auto& target : *targets) {
      if (std::ranges::find(jobs, target.print_job_id) == jobs.end()) jobs.push_back(target.print_job_id);
    }
    for (const auto& job : jobs) {
      // The first failure stops the loop, and nothing here undoes the jobs before it. If the
      // second of three fails, the audit shows a count of one.
      if (auto retried = prints_.RetryPrintJobAsOperator(ctx, job, meta); !retried) {
        return std::unexpected(retried.error());
      }
      ++retried_jobs;
    }
    return capture_.GetPrintConfirmationAsOperator(ctx, check_id, meta);
  };
  auto confirmation = retry();
  shared::Attrs attrs{{"retried_job_count", retried_jobs}};
  // Left out on failure, so the audit doesn't report an unread confirmation as false. The job
  // count is recorded either way.
  if (confirmation) attrs.emplace_back("confirmed", confirmation->confirmed);
  shared::AuditLifecycleOutcome("print confirmation retry completed", std::move(attrs), audit,
                                confirmation ? shared::MaybeError() : shared::MaybeError(confirmation.error()));
  return confirmation;
}

wire::Json CounterPaymentCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "method", method);
  wire::Put(j, "amount", amount);
  wire::Put(j, "currency", currency);
  // The optional provider fields are dropped when empty, while the four above are written even
  // when blank or zero.
  wire::PutOmitEmpty(j, "provider_name", provider_name);
  wire::PutOmitEmpty(j, "provider_transaction_id", provider_transaction_id);
  wire::PutOmitEmpty(j, "provider_reference", provider_reference);
  wire::PutOmitEmpty(j, "fingerprint_hash", fingerprint_hash);
  return j;
}

::platform::Result<CounterPaymentCommand> CounterPaymentCommand::FromJSON(const wire::Json& j) {
  CounterPaymentCommand c;
  wire::Reader reader(j, "CounterPaymentCommand");
  c.meta.ReadFields(reader);
  // The reads are chained without a check after each one; Finish gives the verdict on them
  // together, so the command must not be used before it.
  reader.Field("order_id", c.order_id)
      .Field("method", c.method)
      .Field("amount", c.amount)
      .Field("currency", c.currency)
      .Field("provider_name", c.provider_name)
      .Field("provider_transaction_id", c.provider_transaction_id)
      .Field("provider_reference", c.provider_reference)
      .Field("fingerprint_hash", c.fingerprint_hash);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return c;
}

}  // namespace tarvos::pos::app::facade
