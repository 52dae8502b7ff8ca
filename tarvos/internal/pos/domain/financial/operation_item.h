// One compensated part of a financial operation (the whole check, an order
// line, a payment, ...) with its validation against the owning operation.
// Append-only once written. Pure values and functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::financial {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// OperationItemScope: what part of the check an item compensates.
inline constexpr std::string_view kItemScopeWholeCheck = "whole_check";
inline constexpr std::string_view kItemScopeOrderLine = "order_line";
inline constexpr std::string_view kItemScopeModifierLine = "modifier_line";
inline constexpr std::string_view kItemScopePayment = "payment";
inline constexpr std::string_view kItemScopeTip = "tip";
inline constexpr std::string_view kItemScopeServiceCharge = "service_charge";

bool ValidOperationItemScope(std::string_view scope);

struct OperationItem {
  std::string id;
  std::string operation_id;
  std::string scope;
  std::optional<std::string> order_line_id;  // scope "order_line"
  std::optional<std::string> payment_id;     // scope "payment"
  std::optional<int64_t> quantity;           // in the order line's units
  int64_t amount = 0;                        // positive
  std::string currency;                      // the operation's
  int64_t tax_amount = 0;                    // contained in amount, never negative
  wire::RawJSON snapshot;
  TimePoint created_at = kZeroTime;

  // Checks the item against its operation's id and currency; the first rule
  // broken decides the message, always an ErrInvalidOperation.
  ::platform::Status Validate(std::string_view owner_operation_id, std::string_view owner_currency) const;

  wire::Json ToJSON() const;
  // Appends the text Marshal writes for ToJSON(), building no value.
  void AppendJSON(std::string& out) const;
  static ::platform::Result<OperationItem> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::financial
