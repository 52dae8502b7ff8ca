// The final check of a paid order: the precheck's totals copied at the closing
// payment, its number within the cash session and the immutable snapshot that
// reprints use. Pure values; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/check/payment.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::check {

// CheckStatus: every check is created paid. Refunded and voided are the other
// finalized states a stored check may hold; financial operations accept all three.
inline constexpr std::string_view kCheckStatusPaid = "paid";
inline constexpr std::string_view kCheckStatusRefunded = "refunded";
inline constexpr std::string_view kCheckStatusVoided = "voided";

// Written in place of an empty currency code when a check is stored.
inline constexpr std::string_view kCheckFallbackCurrencyCode = "RUB";

struct Check {
  std::string id;
  std::string order_id;  // an order has at most one final check
  std::string status;
  std::string currency_code;
  int64_t subtotal = 0;
  int64_t discount_total = 0;
  int64_t surcharge_total = 0;
  int64_t tax_total = 0;
  int64_t total = 0;
  int64_t paid_total = 0;
  int64_t remaining_total = 0;
  std::string business_date_local;  // of the closing payment
  TimePoint closed_at = kZeroTime;
  // Set once, when the check's job and every active QR ticket's job succeeded.
  std::optional<TimePoint> print_confirmed_at;
  std::string cash_session_id;
  int64_t cash_shift_sequence = 0;  // number within the cash session, from 1
  wire::RawJSON snapshot;           // the reprint source; its precheck_id names the precheck
  std::vector<Payment> payments;    // not stored; filled by the closed-order list
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  // Appends the text Marshal writes for ToJSON(), building no value.
  void AppendJSON(std::string& out) const;
  static ::platform::Result<Check> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::check
