// The payment capture's wire forms: the capture command as its route sends it
// (the command metadata in the same JSON object), the frozen check snapshot a
// closing payment stores, and the inventory view of a closed check that the
// "CheckClosed" event carries. Pure values and functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/check/check.h"
#include "tarvos/internal/pos/domain/check/payment.h"
#include "tarvos/internal/pos/domain/order/order.h"
#include "tarvos/internal/pos/domain/precheck/precheck.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::check {

namespace wire = ::tarvos::pos::domain::wire;

struct CapturePaymentCommand {
  shared::CommandMeta meta;
  std::string precheck_id;  // the route puts its path id here
  std::string method;       // a payment method code
  int64_t amount = 0;       // minor units
  std::string currency;     // ISO 4217 alphabetic code
  // Optional processor data; stored only when not blank.
  std::string provider_name;
  std::string provider_transaction_id;
  std::string provider_reference;
  std::string fingerprint_hash;

  wire::Json ToJSON() const;
  static ::platform::Result<CapturePaymentCommand> FromJSON(const wire::Json& j);
};

// Quantities travel as decimal text with three fraction digits; the node
// sells whole pieces only.
inline constexpr std::string_view kInventoryUnitPiece = "PC";

struct CheckClosedInventoryModifier {
  std::string modifier_group_id;
  std::string modifier_option_id;
  std::string name;      // left out when empty
  std::string quantity;  // "2.000"
  std::string unit_code;

  wire::Json ToJSON() const;
};

struct CheckClosedInventoryItem {
  std::string order_line_id;
  std::string catalog_item_id;
  std::string quantity;  // "3.000"
  std::string unit_code;
  bool required_for_inventory = true;
  std::vector<CheckClosedInventoryModifier> modifiers;  // left out when none

  wire::Json ToJSON() const;
};

struct CheckClosedEvent {
  std::string check_id;
  std::string order_id;
  std::string precheck_id;
  std::string restaurant_id;
  std::string business_date_local;
  wire::TimePoint closed_at = ::platform::clock::kZeroTime;
  std::vector<CheckClosedInventoryItem> items;  // the precheck's lines, in order

  wire::Json ToJSON() const;
};

// The check's frozen document: its amounts, every payment of the precheck
// (as listed, whatever the status) and the precheck's own snapshot embedded
// as JSON. Reprints and financial operations read it; it never changes.
std::string BuildCheckSnapshot(const ::tarvos::pos::domain::order::Order& order,
                               const ::tarvos::pos::domain::precheck::Precheck& precheck,
                               const std::vector<::tarvos::pos::domain::check::Payment>& payments,
                               const ::tarvos::pos::domain::check::Check& check, wire::TimePoint closed_at);

// Reads only the stored snapshot, so the event matches what reprints show.
// Every refusal is ErrInvariantViolation; a snapshot without lines is
// "check snapshot is incomplete".
::platform::Result<CheckClosedEvent> BuildCheckClosedEventFromSnapshot(std::string_view snapshot);

}  // namespace tarvos::pos::app::check
