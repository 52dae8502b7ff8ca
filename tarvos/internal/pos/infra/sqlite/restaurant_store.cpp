/*
 * Reads restaurants and their POS behaviour settings through queryer(ctx), so a call inside a
 * transaction sees that transaction's uncommitted writes. Single and list reads share one column
 * list and one row scanner, which must change together. Database errors pass through NormalizeErr,
 * which lets callers test for domain::ErrNotFound. For the settings a missing row is not an error
 * but means the defaults.
 */
#include "tarvos/internal/pos/infra/sqlite/restaurant_store.h"

#include <string>
#include <utility>

#include "platform/text/text.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::tarvos::pos::domain::restaurant::Restaurant;
using ::tarvos::pos::domain::sync::POSBehaviorSettings;

// cloud_deleted_at is deliberately not read: a restaurant the cloud deleted
// still names the node's past sales.
constexpr std::string_view kRestaurantColumns =
    "SELECT id, name, timezone, currency, business_day_mode, business_day_boundary_local_time, active, "
    "created_at, updated_at FROM restaurants";

// A template because it reads both from a single-row result and from the current row of a cursor.
// The Scan targets follow the order of kRestaurantColumns.
template <class Source>
Status ScanRestaurant(const Source& src, Restaurant& out) {
  std::string created_at, updated_at;
  if (auto st = src.Scan(out.id, out.name, out.timezone, out.currency, out.business_day_mode,
                         out.business_day_boundary_local_time, out.active, created_at, updated_at);
      !st) {
    return st;
  }
  // Text that is not a time becomes the zero time and does not fail the read, so one bad value
  // cannot hide a restaurant.
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

}  // namespace

Result<Restaurant> RestaurantStore::GetRestaurant(const Context& ctx, std::string_view id) {
  auto row = queryer(ctx).QueryRow(ctx, std::string(kRestaurantColumns) + " WHERE id = ?", {id});
  Restaurant out;
  // A missing row shows up here, as a failed scan, and is normalised to ErrNotFound.
  if (auto st = ScanRestaurant(row, out); !st) return Fail(NormalizeErr(st.error()));
  return out;
}

Result<std::vector<Restaurant>> RestaurantStore::ListRestaurants(const Context& ctx) {
  // The order compares the stored text, which follows time as long as the texts share one format;
  // rows with equal texts have no fixed order.
  auto rows = queryer(ctx).Query(ctx, std::string(kRestaurantColumns) + " ORDER BY created_at", {});
  if (!rows) return Fail(NormalizeErr(rows.error()));
  // The cursor closes when it leaves this scope, on every path.
  std::vector<Restaurant> out;
  while (rows->Next()) {
    Restaurant r;
    if (auto st = ScanRestaurant(*rows, r); !st) return Fail(NormalizeErr(st.error()));
    out.push_back(std::move(r));
  }
  // Next also ends the loop when reading breaks off; without this check a partial list would be
  // returned as complete.
  if (auto st = rows->Err(); !st) return Fail(NormalizeErr(st.error()));
  return out;
}

Result<POSBehaviorSettings> RestaurantStore::GetPOSBehaviorSettings(const Context& ctx,
                                                                   std::string_view restaurant_id) {
  POSBehaviorSettings out;
  // The trimmed id is both the lookup key and the id returned, even when no row exists.
  out.restaurant_id = std::string(::platform::text::TrimSpace(restaurant_id));
  out.max_open_orders = domain::sync::kDefaultMaxOpenOrders;
  out.allow_multiple_orders_per_table = domain::sync::kDefaultAllowMultipleOrdersPerTable;
  auto row = queryer(ctx).QueryRow(
      ctx,
      "SELECT max_open_orders, allow_multiple_orders_per_table FROM restaurant_pos_behavior WHERE restaurant_id = ?",
      {out.restaurant_id});
  // Stored values are returned unbounded: the order service validates them.
  int max_open_orders = 0;
  // Scanning into locals keeps the defaults in out intact when the scan fails.
  bool allow_multiple = false;
  if (auto st = row.Scan(max_open_orders, allow_multiple); !st) {
    Error err = NormalizeErr(st.error());
    // No row is the normal case for a restaurant without settings: an id of rest-9 with no row
    // returns 3 and false. Any other error is passed on, so a broken database does not pass for
    // default settings.
    if (err.Is(domain::ErrNotFound)) return out;
    return Fail(std::move(err));
  }
  out.max_open_orders = max_open_orders;
  out.allow_multiple_orders_per_table = allow_multiple;
  return out;
}

}  // namespace tarvos::pos::infra::sqlite
