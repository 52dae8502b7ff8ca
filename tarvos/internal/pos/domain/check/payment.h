// Payments on a precheck and the capture log of each (one attempt per
// payment). The payment that completes its precheck closes the order with a
// final check. Pure values; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/check/print_confirmation.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::check {

// PaymentStatus: every payment and attempt is written captured; the close
// report counts only captured payments.
inline constexpr std::string_view kPaymentStatusCaptured = "captured";

// A payment method code as payments carry it: a built-in code or one of the
// restaurant's method codes.
using PaymentMethod = std::string;

struct Payment {
  std::string id;
  std::string edge_payment_id;  // the payment's edge-side document id
  std::string restaurant_id;    // the order's
  std::string device_id;        // the order's
  std::string cash_session_id;  // the device's open cash session at capture
  std::string shift_id;         // that cash session's shift
  std::string precheck_id;
  PaymentMethod method;
  int64_t amount = 0;
  std::string currency;  // equals the precheck's currency
  std::string status;
  std::string business_date_local;  // "YYYY-MM-DD"
  // The provider texts are trimmed and absent when blank.
  std::optional<std::string> provider_name;
  std::optional<std::string> provider_transaction_id;
  std::optional<std::string> provider_reference;
  std::optional<std::string> fingerprint_hash;
  // Not stored: the capture answer attaches the closed check's confirmation.
  std::optional<PrintConfirmation> print_confirmation;
  TimePoint created_at = kZeroTime;  // the capture time
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  // Appends the text Marshal writes for ToJSON(), building no value.
  void AppendJSON(std::string& out) const;
  static ::platform::Result<Payment> FromJSON(const wire::Json& j);
};

struct PaymentAttempt {
  std::string id;
  std::string payment_id;
  std::string cash_session_id;
  int attempt_no = 0;  // 1 for the capture's attempt
  PaymentMethod method;
  int64_t amount = 0;
  std::string currency;
  std::string status;
  std::optional<std::string> provider_name;
  std::optional<std::string> provider_transaction_id;
  std::optional<std::string> provider_reference;
  std::optional<std::string> fingerprint_hash;
  TimePoint attempted_at = kZeroTime;
  TimePoint created_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<PaymentAttempt> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::check
