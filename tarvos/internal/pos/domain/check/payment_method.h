// Payment methods: the three built-in methods every restaurant has without any
// master data, and the restaurant's own methods loaded from master data, in one
// shape. Pure values and functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::check {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// PaymentMethodKind: decides which capture permission an operator needs.
inline constexpr std::string_view kPaymentMethodKindCash = "cash";
inline constexpr std::string_view kPaymentMethodKindCard = "card";
inline constexpr std::string_view kPaymentMethodKindOther = "other";

// The built-in codes; master data may not reuse them.
inline constexpr std::string_view kPaymentMethodCash = "cash";
inline constexpr std::string_view kPaymentMethodCard = "card";
inline constexpr std::string_view kPaymentMethodOther = "other";

struct PaymentMethodRef {
  std::string id;
  std::string restaurant_id;
  std::string code;  // unique within the restaurant; what payments carry
  std::string name;
  std::string kind;
  bool enabled = false;            // a disabled method neither captures nor is offered
  bool requires_provider = false;  // needs a processor: cannot capture at the node
  std::string provider_id;
  std::string accounting_tag;
  bool affects_cash_drawer = false;  // captured amounts count towards expected cash
  int sort_order = 0;
  int64_t cloud_version = 0;
  std::optional<TimePoint> synced_at;
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<PaymentMethodRef> FromJSON(const wire::Json& j);
};

// The built-in method with exactly this code (untrimmed, case-sensitive).
std::optional<PaymentMethodRef> BuiltinPaymentMethod(std::string_view code);
// A new list of the built-ins in the order cash, card, other.
std::vector<PaymentMethodRef> BuiltinPaymentMethods();
// True exactly for "cash", "card" and "other".
bool ValidPaymentMethodKind(std::string_view kind);

}  // namespace tarvos::pos::domain::check
