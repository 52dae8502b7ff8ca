// Sale orders with their lines and the modifiers chosen on each line. The
// order service of Sales creates and changes them; the same JSON form is the
// data of the order events, so its keys are part of the event contract with
// the cloud. Plain values; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/check/check.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::order {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// OrderStatus. Every order starts "open"; issuing a precheck locks it (its
// lines cannot change) and cancelling that precheck opens it again.
inline constexpr std::string_view kOrderStatusOpen = "open";
inline constexpr std::string_view kOrderStatusLocked = "locked";
inline constexpr std::string_view kOrderStatusClosed = "closed";
// Only an order whose final check's print was never confirmed, with a
// manager's approval.
inline constexpr std::string_view kOrderStatusCancelled = "cancelled";

// "open" or "locked": the order is still in progress.
bool IsActiveOrderStatus(std::string_view status);

// OrderLineStatus. Only active lines change, count in the subtotal and are
// copied into a re-opened order; a voided line stays in the order.
inline constexpr std::string_view kOrderLineStatusActive = "active";
inline constexpr std::string_view kOrderLineStatusVoided = "voided";

// One chosen modifier option on a line.
struct LineModifier {
  std::string id;
  std::string order_line_id;
  std::string modifier_group_id;
  std::string modifier_option_id;
  // The option's name when it was chosen.
  std::string name;
  // Always positive.
  int64_t quantity = 0;
  // The option's price, never negative.
  int64_t unit_price = 0;
  // unit_price x quantity.
  int64_t total_price = 0;

  wire::Json ToJSON() const;
  static ::platform::Result<LineModifier> FromJSON(const wire::Json& j);

  // unit_price x quantity.
  int64_t ComputeTotalPrice() const;
};

struct OrderLine {
  std::string id;
  std::string order_id;
  std::string menu_item_id;
  std::string catalog_item_id;
  // Stored as NULL when empty.
  std::string category_id;
  std::string tag_id;
  // The menu item's name when the line was added.
  std::string name;
  // Always positive; at most 1 for items sold one unit per line.
  int64_t quantity = 0;
  // The menu item's price when the line was added.
  int64_t unit_price = 0;
  // See ComputeTotalPrice; recomputed on every quantity or modifier change.
  int64_t total_price = 0;
  std::string currency_code;
  std::optional<std::string> tax_profile_id;
  // Set by the operator.
  std::optional<std::string> course;
  std::optional<std::string> comment;
  // Filled whenever a line is read.
  std::vector<LineModifier> modifiers;
  std::string status;
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<OrderLine> FromJSON(const wire::Json& j);

  // unit_price x quantity plus the modifiers' total_price; the modifiers do
  // not grow with the line quantity.
  int64_t ComputeTotalPrice() const;
};

struct Order {
  std::string id;
  // The order's document id for the cloud, generated at creation.
  std::string edge_order_id;
  std::string restaurant_id;
  // The terminal that opened it; later commands must come from it.
  std::string device_id;
  std::string shift_id;
  std::string status;
  // A direct sale uses the default table of the device's sales point.
  std::string table_id;
  // Copied when the order is opened.
  std::string table_name;
  // Never negative.
  int64_t guest_count = 0;
  // Not stored: computed when the order is read with its lines.
  int64_t subtotal = 0;
  // These three are neither stored nor filled by the order read (they read 0):
  // the priced amounts live in the pricing calculation and the precheck.
  int64_t discount_total = 0;
  int64_t surcharge_total = 0;
  int64_t tax_total = 0;
  // Computed with the subtotal.
  int64_t total = 0;
  TimePoint opened_at = kZeroTime;
  std::optional<TimePoint> closed_at;
  std::optional<TimePoint> cancelled_at;
  // On an order re-opened by a financial operation: the paid order it was
  // re-opened from and the operation that did it.
  std::optional<std::string> reversed_from_order_id;
  std::optional<std::string> reversal_operation_id;
  TimePoint created_at = kZeroTime;
  // Every status write stores it.
  TimePoint updated_at = kZeroTime;
  // In line creation order, when read with its lines.
  std::vector<OrderLine> lines;
  // The final check, when read with it.
  std::optional<::tarvos::pos::domain::check::Check> check;

  wire::Json ToJSON() const;
  static ::platform::Result<Order> FromJSON(const wire::Json& j);

  // Sets subtotal to the sum of the active lines' total_price and total to
  // subtotal + surcharge_total + tax_total - discount_total.
  void ComputeTotals();
};

// One row of the closed-order list.
struct OrderSummary {
  std::string id;
  std::string table_name;
  TimePoint opened_at = kZeroTime;
  std::optional<TimePoint> closed_at;
  // The check's total; 0 without a check.
  int64_t total = 0;
  std::string status;
  // With its payments, when there is one.
  std::optional<::tarvos::pos::domain::check::Check> check;

  wire::Json ToJSON() const;
  // Appends the text Marshal writes for ToJSON(), building no value.
  void AppendJSON(std::string& out) const;
  static ::platform::Result<OrderSummary> FromJSON(const wire::Json& j);
};

// Filter of the closed-order list; never serialised.
struct ClosedOrderListQuery {
  // Blank texts set no filter; dates are "YYYY-MM-DD".
  std::string restaurant_id;
  std::string business_date_local;
  // An inclusive range of business dates.
  std::string from_business_date_local;
  std::string to_business_date_local;
  std::string shift_id;
  std::string device_id;
  std::string check_id;
  int64_t limit = 0;
  int64_t offset = 0;
};

}  // namespace tarvos::pos::domain::order
