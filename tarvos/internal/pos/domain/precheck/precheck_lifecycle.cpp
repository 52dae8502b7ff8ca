// The state operations of a precheck: issue, cancel, capture.
#include <string>

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/precheck/precheck.h"

namespace tarvos::pos::domain::precheck {

namespace {

std::string_view Trim(std::string_view text) { return ::platform::text::TrimSpace(text); }
std::string Upper(std::string_view text) { return ::platform::text::AsciiUpper(text); }

// Treats blank text as absent. The callers differ in what they make of that: NewIssuedVersion
// refuses a blank superseded id, while Cancel simply stores no value.
std::optional<std::string> TrimmedOrAbsent(std::string_view text) {
  std::string_view trimmed = Trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

::platform::Result<Precheck> NewIssuedVersion(std::string_view precheck_id, std::string_view order_id, int version,
                                              const std::optional<std::string>& supersedes_precheck_id,
                                              std::string_view currency_code, int64_t subtotal, int64_t discount_total,
                                              int64_t surcharge_total, int64_t tax_total, int64_t total,
                                              TimePoint now) {
  // Trimming comes before the checks, so an id of spaces counts as empty and " rub " passes the
  // three-byte test as "RUB".
  std::string id(Trim(precheck_id));
  std::string order(Trim(order_id));
  std::string currency = Upper(Trim(currency_code));
  // The checks run in a fixed order and the first failure is the one reported; the tests rely on
  // that order.
  if (id.empty() || order.empty()) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "precheck id and order_id are required"));
  }
  // Byte length: codes are ASCII letters.
  if (currency.size() != 3) return ::platform::Fail(Errorf(ErrInvalidOperation, "currency_code is required"));
  if (version <= 0) return ::platform::Fail(Errorf(ErrInvalidOperation, "precheck version must be positive"));
  // Only the signs are checked. The total is taken as the caller gives it, not derived from these
  // parts.
  if (subtotal < 0 || discount_total < 0 || surcharge_total < 0 || tax_total < 0) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "precheck totals must be non-negative"));
  }
  if (total < 0) return ::platform::Fail(Errorf(ErrInvalidOperation, "precheck total cannot be negative"));
  std::optional<std::string> supersedes;
  // No superseded id is fine, but one that is given must not be blank.
  if (supersedes_precheck_id) {
    supersedes = TrimmedOrAbsent(*supersedes_precheck_id);
    if (!supersedes) return ::platform::Fail(Errorf(ErrInvalidOperation, "supersedes_precheck_id cannot be empty"));
  }

  Precheck p;
  p.id = std::move(id);
  p.order_id = std::move(order);
  p.status = std::string(kPrecheckStatusIssued);
  p.version = version;
  p.supersedes_precheck_id = std::move(supersedes);
  p.currency_code = std::move(currency);
  p.subtotal = subtotal;
  p.discount_total = discount_total;
  p.surcharge_total = surcharge_total;
  p.tax_total = tax_total;
  p.total = total;
  // Establishes paid_total + remaining_total == total, which ApplyCapturedPayment keeps.
  p.paid_total = 0;
  p.remaining_total = total;
  p.snapshot = wire::RawJSON{"{}"};
  p.created_at = now;
  p.issued_at = now;
  return p;
}

::platform::Status Precheck::Cancel(TimePoint now, std::string_view employee_id, std::string_view reason) {
  // Both guards come before the first assignment, so a refused cancellation changes nothing.
  // Status is tested first, so a closed precheck is reported as not issued rather than as paid.
  if (status != kPrecheckStatusIssued) {
    return ::platform::Fail(Errorf(ErrInvariantViolation, "only issued precheck can be cancelled"));
  }
  if (paid_total > 0) return ::platform::Fail(Errorf(ErrInvariantViolation, "cannot cancel paid precheck"));
  status = std::string(kPrecheckStatusCancelled);
  closed_at = now;
  cancelled_by_employee_id = TrimmedOrAbsent(employee_id);
  cancellation_reason = TrimmedOrAbsent(reason);
  return {};
}

::platform::Status Precheck::ApplyCapturedPayment(int64_t amount, TimePoint now) {
  if (status != kPrecheckStatusIssued) {
    return ::platform::Fail(Errorf(ErrInvariantViolation, "precheck cannot accept payments"));
  }
  // Amounts above zero mean that paid_total can only grow, so a precheck with any payment stays
  // uncancellable.
  if (amount <= 0) return ::platform::Fail(Errorf(ErrInvalidOperation, "payment amount must be positive"));
  // The sum goes into a local first, so a refusal leaves paid_total alone: 600 paid plus 401 gives
  // 1001, above a total of 1000.
  int64_t paid = 0;
  // An overflowing sum is above any total.
  if (__builtin_add_overflow(paid_total, amount, &paid) || paid > total) {
    return ::platform::Fail(Errorf(ErrInvariantViolation, "precheck overpayment is not allowed"));
  }
  paid_total = paid;
  remaining_total = total - paid_total;
  // Equality is enough, since a sum above the total was refused earlier. Paying 300 and then 700
  // of 1000 closes on the second call.
  if (paid_total == total) {
    status = std::string(kPrecheckStatusClosed);
    closed_at = now;
  }
  return {};
}

// The status matters too: a cancelled precheck with a zero total has equal amounts but is not
// fully paid.
bool Precheck::IsFullyPaid() const { return status == kPrecheckStatusClosed && paid_total == total; }

}  // namespace tarvos::pos::domain::precheck
