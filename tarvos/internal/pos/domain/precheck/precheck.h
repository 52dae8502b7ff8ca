// The precheck: the numbered, versioned, priced guest bill of an order that is
// printed before payment and that payments are captured against, with its
// state operations. They change the record in memory; the caller stores it in
// its own transaction. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::precheck {

using TimePoint = ::platform::clock::TimePoint;

// PrecheckStatus. A precheck is created "issued" and leaves that state once.
inline constexpr std::string_view kPrecheckStatusIssued = "issued";
inline constexpr std::string_view kPrecheckStatusCancelled = "cancelled";
inline constexpr std::string_view kPrecheckStatusClosed = "closed";

struct Precheck {
  std::string id;
  std::string order_id;
  // A PrecheckStatus.
  std::string status;
  // 1 for an order's first precheck, then the highest existing plus 1.
  int version = 0;
  // The precheck of the highest earlier version, which this one replaces.
  std::optional<std::string> supersedes_precheck_id;
  std::string currency_code;
  int64_t subtotal = 0;
  int64_t discount_total = 0;
  int64_t surcharge_total = 0;
  int64_t tax_total = 0;
  // The amount due.
  int64_t total = 0;
  int64_t paid_total = 0;
  int64_t remaining_total = 0;
  // The immutable document printing and reprints use; "{}" until the
  // service stores the real one.
  wire::RawJSON snapshot;
  TimePoint created_at = ::platform::clock::kZeroTime;
  TimePoint issued_at = ::platform::clock::kZeroTime;
  // When it was closed or cancelled.
  std::optional<TimePoint> closed_at;
  std::optional<std::string> cancelled_by_employee_id;
  std::optional<std::string> cancellation_reason;

  wire::Json ToJSON() const;
  static ::platform::Result<Precheck> FromJSON(const wire::Json& json);

  // Withdraws an issued precheck on which nothing is paid.
  ::platform::Status Cancel(TimePoint now, std::string_view employee_id, std::string_view reason);
  // Records a captured payment; closes the precheck when it reaches the total.
  // A refused payment leaves the precheck unchanged.
  ::platform::Status ApplyCapturedPayment(int64_t amount, TimePoint now);
  bool IsFullyPaid() const;
};

// A new issued version of an order's bill: ids trimmed, currency trimmed and
// upper-cased, nothing paid yet, snapshot "{}".
::platform::Result<Precheck> NewIssuedVersion(std::string_view precheck_id, std::string_view order_id, int version,
                                              const std::optional<std::string>& supersedes_precheck_id,
                                              std::string_view currency_code, int64_t subtotal, int64_t discount_total,
                                              int64_t surcharge_total, int64_t tax_total, int64_t total, TimePoint now);

}  // namespace tarvos::pos::domain::precheck
