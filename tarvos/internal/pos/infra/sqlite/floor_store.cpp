/*
 * Reads halls, tables, restaurant sections and sales points from the database and turns rows into
 * domain records. Each kind of record has one column list and one Scan function, which must name
 * the same columns in the same order, because values are matched by position. The public methods
 * append their filter and sort to the column list, run it through queryer(ctx), so that a read
 * inside a transaction sees that transaction's writes, and pass the result to ReadOne or ReadAll.
 * A row that cannot be decoded fails the whole read.
 */
#include "tarvos/internal/pos/infra/sqlite/floor_store.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/sqlite/database.h"

namespace tarvos::pos::infra::sqlite {

namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::sqlite::Arg;
using ::platform::sqlite::Rows;
using ::tarvos::pos::domain::floor::Hall;
using ::tarvos::pos::domain::floor::RestaurantSection;
using ::tarvos::pos::domain::floor::SalesPoint;
using ::tarvos::pos::domain::floor::Table;

// Each Scan* below takes a scanner: a single-row result or a row cursor, both
// of which offer Scan(dest...), so the single read and the list share one
// mapping per record.

constexpr std::string_view kHallColumns = "SELECT id, restaurant_id, name, active, created_at, updated_at FROM halls";

// Times are scanned as text and parsed afterwards, so a bad time does not fail the scan: text that
// is not a time becomes the zero time. A failed scan returns before the times are set, so the
// record is then incomplete and must not be used.
template <class Scanner>
Status ScanHall(const Scanner& s, Hall& h) {
  std::string created_at, updated_at;
  if (auto st = s.Scan(h.id, h.restaurant_id, h.name, h.active, created_at, updated_at); !st) return st;
  h.created_at = ParseDBTime(created_at);
  h.updated_at = ParseDBTime(updated_at);
  return {};
}

constexpr std::string_view kTableColumns =
    "SELECT id, restaurant_id, hall_id, section_id, name, seats, is_default, active, created_at, updated_at "
    "FROM tables";

// Only hall_id goes through an optional, because a table may stand in no hall; NULL then becomes
// an empty string. The other columns are scanned straight into the record.
template <class Scanner>
Status ScanTable(const Scanner& s, Table& t) {
  std::optional<std::string> hall_id;
  std::string created_at, updated_at;
  if (auto st = s.Scan(t.id, t.restaurant_id, hall_id, t.section_id, t.name, t.seats, t.is_default, t.active,
                       created_at, updated_at);
      !st) {
    return st;
  }
  t.hall_id = hall_id.value_or("");
  t.created_at = ParseDBTime(created_at);
  t.updated_at = ParseDBTime(updated_at);
  return {};
}

constexpr std::string_view kSectionColumns =
    "SELECT id, restaurant_id, name, mode, hall_id, warehouse_id, access_tag_id, is_default, is_active, "
    "cloud_version, synced_at, created_at, updated_at FROM restaurant_sections";

// NULL links become empty strings, but synced_at stays an optional, so "never synced" remains
// distinct from any real time.
template <class Scanner>
Status ScanRestaurantSection(const Scanner& s, RestaurantSection& r) {
  std::optional<std::string> hall_id, warehouse_id, access_tag_id, synced_at, created_at, updated_at;
  if (auto st = s.Scan(r.id, r.restaurant_id, r.name, r.mode, hall_id, warehouse_id, access_tag_id, r.is_default,
                       r.is_active, r.cloud_version, synced_at, created_at, updated_at);
      !st) {
    return st;
  }
  r.hall_id = hall_id.value_or("");
  r.warehouse_id = warehouse_id.value_or("");
  r.access_tag_id = access_tag_id.value_or("");
  r.synced_at = TimePtr(synced_at);
  // Rows synced before these columns were filled hold NULL: the zero time.
  r.created_at = ParseDBTime(created_at.value_or(""));
  r.updated_at = ParseDBTime(updated_at.value_or(""));
  return {};
}

// COALESCE turns a missing node into an empty string in SQL, which lets the scan below read that
// column straight into a string without an optional.
constexpr std::string_view kSalesPointColumns =
    "SELECT id, restaurant_id, name, analytics_tag, default_table_id, COALESCE(edge_node_device_id,''), "
    "is_active, cloud_version, synced_at, created_at, updated_at FROM sales_points";

template <class Scanner>
Status ScanSalesPoint(const Scanner& s, SalesPoint& p) {
  std::optional<std::string> synced_at, created_at, updated_at;
  if (auto st = s.Scan(p.id, p.restaurant_id, p.name, p.analytics_tag, p.default_table_id, p.edge_node_device_id,
                       p.is_active, p.cloud_version, synced_at, created_at, updated_at);
      !st) {
    return st;
  }
  p.synced_at = TimePtr(synced_at);
  p.created_at = ParseDBTime(created_at.value_or(""));
  p.updated_at = ParseDBTime(updated_at.value_or(""));
  return {};
}

// The second part has to begin with a space, as the column lists end in a table name. Only fixed
// text is joined here; values are bound through the ? marks.
std::string Statement(std::string_view columns, std::string_view rest) {
  std::string sql(columns);
  sql += rest;
  return sql;
}

}  // namespace

// Inactive halls are included, so a caller that wants only active ones filters on the flag itself.
Result<std::vector<Hall>> FloorStore::ListHalls(const Context& ctx, std::string_view restaurant_id) {
  return ReadAll<Hall>(
      queryer(ctx).Query(ctx, Statement(kHallColumns, " WHERE restaurant_id = ? ORDER BY name"), {restaurant_id}),
      ScanHall<Rows>);
}

// The scan function is instantiated for the single-row type here and for Rows in the lists, with
// the same mapping in both. An unknown id is a not-found error, whereas a list without rows is an
// empty success.
Result<Table> FloorStore::GetTable(const Context& ctx, std::string_view id) {
  auto row = queryer(ctx).QueryRow(ctx, Statement(kTableColumns, " WHERE id = ?"), {id});
  return ReadOne<Table>(row, ScanTable<decltype(row)>);
}

// An empty hall_id means every hall of the restaurant, including tables that have none; it does
// not select only those tables.
Result<std::vector<Table>> FloorStore::ListTables(const Context& ctx, std::string_view restaurant_id,
                                                  std::string_view hall_id) {
  std::string sql = Statement(kTableColumns, " WHERE restaurant_id = ?");
  // Arguments are bound in order, so each one must be added together with its ? in the text: the
  // restaurant first, then the hall if there is one.
  std::vector<Arg> args{restaurant_id};
  if (!hall_id.empty()) {
    sql += " AND hall_id = ?";
    args.emplace_back(hall_id);
  }
  // NULL hall ids sort first: the tables that stand in no hall lead the list.
  sql += " ORDER BY hall_id, name";
  return ReadAll<Table>(queryer(ctx).QueryContext(ctx, sql, args), ScanTable<Rows>);
}

Result<RestaurantSection> FloorStore::GetRestaurantSection(const Context& ctx, std::string_view id) {
  auto row = queryer(ctx).QueryRow(ctx, Statement(kSectionColumns, " WHERE id = ?"), {id});
  return ReadOne<RestaurantSection>(row, ScanRestaurantSection<decltype(row)>);
}

Result<std::vector<RestaurantSection>> FloorStore::ListRestaurantSections(const Context& ctx,
                                                                          std::string_view restaurant_id) {
  // Kitchen routing takes the first matching workshop, so this order decides
  // where a ticket goes.
  return ReadAll<RestaurantSection>(
      queryer(ctx).Query(ctx, Statement(kSectionColumns, " WHERE restaurant_id = ? ORDER BY mode,name,id"),
                         {restaurant_id}),
      ScanRestaurantSection<Rows>);
}

Result<SalesPoint> FloorStore::GetSalesPoint(const Context& ctx, std::string_view id) {
  auto row = queryer(ctx).QueryRow(ctx, Statement(kSalesPointColumns, " WHERE id = ?"), {id});
  return ReadOne<SalesPoint>(row, ScanSalesPoint<decltype(row)>);
}

// The id settles the order of points with the same name, so repeated reads list them alike.
Result<std::vector<SalesPoint>> FloorStore::ListSalesPoints(const Context& ctx, std::string_view restaurant_id) {
  return ReadAll<SalesPoint>(
      queryer(ctx).Query(ctx, Statement(kSalesPointColumns, " WHERE restaurant_id = ? ORDER BY name,id"),
                         {restaurant_id}),
      ScanSalesPoint<Rows>);
}

}  // namespace tarvos::pos::infra::sqlite
