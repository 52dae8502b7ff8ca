// Master-data upserts of the restaurant, its devices, staff and floor, the
// staff deactivation, and the write helpers every master-data file shares.
#include "tarvos/internal/pos/infra/sqlite/master_data_store.h"

#include <optional>
#include <string>

namespace tarvos::pos::infra::sqlite {

using ::platform::Fail;
using ::platform::Status;
using ::platform::sqlite::Arg;
namespace device = ::tarvos::pos::domain::device;
namespace employee = ::tarvos::pos::domain::employee;
namespace floor = ::tarvos::pos::domain::floor;
namespace restaurant = ::tarvos::pos::domain::restaurant;

// Turns each record into one insert that becomes an update when the id is already stored, and the
// staff deactivation into one update. Most upserts hand their own columns to WriteWithSync, which
// adds the sync values and calls Write; sales points and sections have other sync columns, so they
// build the whole argument list and call Write themselves. Values are bound by position, so the
// column list, the placeholders and the arguments must change together. Nothing here opens a
// transaction: the context passed in goes to execer and to the statement, and the grouping of
// several writes is left to the caller.
Status MasterDataStore::Write(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  auto done = execer(ctx).ExecContext(ctx, sql, args);
  // The error goes through NormalizeErr before it leaves, so callers of every upsert get the
  // store's errors. A statement that changes no row is a success.
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

// The list is taken by value because it is extended here. A role brings 6 values and leaves with
// 10, matching the 10 placeholders of its statement.
Status MasterDataStore::WriteWithSync(const Context& ctx, std::string_view sql, std::vector<Arg> args,
                                      const Meta& meta) {
  // This order is fixed by the end of every column list that comes through here: cloud_version,
  // cloud_updated_at, cloud_deleted_at, last_synced_at. Swapping two of the lines would put values
  // into the wrong columns of all those tables.
  args.emplace_back(meta.cloud_version);
  args.emplace_back(meta.cloud_updated_at);
  args.emplace_back(meta.cloud_deleted_at);
  args.emplace_back(meta.last_synced_at);
  return Write(ctx, sql, args);
}

std::optional<std::string> MasterDataStore::NullIfEmpty(std::string_view text) {
  // Only a text of length zero becomes NULL; blanks are kept as they are, so a caller that wants
  // them dropped has to trim first.
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The update part leaves out created_at, so the time stored by the first insert survives every
// later sync, while updated_at follows the record. Only a clash on id turns into an update; a
// clash with some other unique column would come back as an error. The same holds for the other
// upserts in this file.
Status MasterDataStore::UpsertMasterRestaurant(const Context& ctx, const restaurant::Restaurant& r,
                                               const Meta& meta) {
  return WriteWithSync(
      ctx,
      "INSERT INTO restaurants (id, name, timezone, currency, business_day_mode, business_day_boundary_local_time, "
      "active, created_at, updated_at, cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name, timezone = excluded.timezone, "
      "currency = excluded.currency, business_day_mode = excluded.business_day_mode, "
      "business_day_boundary_local_time = excluded.business_day_boundary_local_time, active = excluded.active, "
      "updated_at = excluded.updated_at, cloud_version = excluded.cloud_version, "
      "cloud_updated_at = excluded.cloud_updated_at, cloud_deleted_at = excluded.cloud_deleted_at, "
      "last_synced_at = excluded.last_synced_at",
      {r.id, r.name, r.timezone, r.currency, r.business_day_mode, r.business_day_boundary_local_time, r.active,
       DBTime(r.created_at), DBTime(r.updated_at)},
      meta);
}

// registered_at is replaced on a repeat but created_at is not. The restaurant id is replaced too,
// so a device can move to another restaurant and keep its row.
Status MasterDataStore::UpsertMasterDevice(const Context& ctx, const device::Device& d, const Meta& meta) {
  return WriteWithSync(
      ctx,
      "INSERT INTO devices (id, restaurant_id, device_code, name, type, active, registered_at, created_at, "
      "updated_at, cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET restaurant_id = excluded.restaurant_id, device_code = excluded.device_code, "
      "name = excluded.name, type = excluded.type, active = excluded.active, "
      "registered_at = excluded.registered_at, updated_at = excluded.updated_at, "
      "cloud_version = excluded.cloud_version, cloud_updated_at = excluded.cloud_updated_at, "
      "cloud_deleted_at = excluded.cloud_deleted_at, last_synced_at = excluded.last_synced_at",
      {d.id, d.restaurant_id, d.device_code, d.name, d.type, d.active, DBTime(d.registered_at), DBTime(d.created_at),
       DBTime(d.updated_at)},
      meta);
}

// Roles carry no restaurant id, so one row serves whoever refers to it. The permissions text is
// stored as it comes, without being parsed here.
Status MasterDataStore::UpsertMasterRole(const Context& ctx, const employee::Role& role, const Meta& meta) {
  return WriteWithSync(
      ctx,
      "INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at, cloud_version, "
      "cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name, permissions_json = excluded.permissions_json, "
      "active = excluded.active, updated_at = excluded.updated_at, cloud_version = excluded.cloud_version, "
      "cloud_updated_at = excluded.cloud_updated_at, cloud_deleted_at = excluded.cloud_deleted_at, "
      "last_synced_at = excluded.last_synced_at",
      {role.id, role.name, role.permissions_json, role.active, DBTime(role.created_at), DBTime(role.updated_at)},
      meta);
}

// The active flag is overwritten along with the rest. An employee switched off by
// DeactivateMissingMasterEmployees is therefore switched on again once a record with the same id
// arrives as active.
Status MasterDataStore::UpsertMasterEmployee(const Context& ctx, const employee::Employee& e, const Meta& meta) {
  // The PIN hash is master data like any other column: the cloud sets it.
  return WriteWithSync(
      ctx,
      "INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at, "
      "cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET restaurant_id = excluded.restaurant_id, role_id = excluded.role_id, "
      "name = excluded.name, pin_hash = excluded.pin_hash, active = excluded.active, "
      "updated_at = excluded.updated_at, cloud_version = excluded.cloud_version, "
      "cloud_updated_at = excluded.cloud_updated_at, cloud_deleted_at = excluded.cloud_deleted_at, "
      "last_synced_at = excluded.last_synced_at",
      {e.id, e.restaurant_id, e.role_id, e.name, e.pin_hash, e.active, DBTime(e.created_at), DBTime(e.updated_at)},
      meta);
}

// Builds the statement to fit the list. Keeping "a" and "b" adds AND id NOT IN (?, ?) and binds
// four values: the time, the restaurant, a and b. Rows that were inactive before match as well, so
// their updated_at moves with each call.
Status MasterDataStore::DeactivateMissingMasterEmployees(const Context& ctx, std::string_view restaurant_id,
                                                         const std::vector<std::string>& keep_employee_ids,
                                                         std::string_view now) {
  std::string sql = "UPDATE employees SET active = 0, updated_at = ? WHERE restaurant_id = ?";
  // The time comes first because its placeholder stands in SET, ahead of the restaurant in WHERE.
  std::vector<Arg> args{DBTimeText(now), restaurant_id};
  // Without ids the clause is left out and the restaurant alone selects the rows, so an empty list
  // must mean that nobody stays, not that the list is unknown.
  if (!keep_employee_ids.empty()) {
    sql += " AND id NOT IN (";
    // The text and the arguments grow in the same pass, one placeholder to one id. The ids are
    // bound and never become part of the SQL text, so quotes in them do no harm.
    for (size_t i = 0; i < keep_employee_ids.size(); ++i) {
      sql += i == 0 ? "?" : ", ?";
      args.emplace_back(keep_employee_ids[i]);
    }
    sql += ")";
  }
  return Write(ctx, sql, args);
}

// A cloud_deleted_at in the meta is only recorded. Whether the hall counts as active comes from
// the record's own flag.
Status MasterDataStore::UpsertMasterHall(const Context& ctx, const floor::Hall& hall, const Meta& meta) {
  return WriteWithSync(
      ctx,
      "INSERT INTO halls (id, restaurant_id, name, active, created_at, updated_at, cloud_version, "
      "cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET restaurant_id = excluded.restaurant_id, name = excluded.name, "
      "active = excluded.active, updated_at = excluded.updated_at, cloud_version = excluded.cloud_version, "
      "cloud_updated_at = excluded.cloud_updated_at, cloud_deleted_at = excluded.cloud_deleted_at, "
      "last_synced_at = excluded.last_synced_at",
      {hall.id, hall.restaurant_id, hall.name, hall.active, DBTime(hall.created_at), DBTime(hall.updated_at)},
      meta);
}

// The NULL also reaches the update part through excluded.hall_id, so a table taken out of its hall
// loses the old reference. With 10 values of its own and 4 sync values the statement binds 14.
Status MasterDataStore::UpsertMasterTable(const Context& ctx, const floor::Table& table, const Meta& meta) {
  // A table outside any hall has NULL there; the section id is always text.
  return WriteWithSync(
      ctx,
      "INSERT INTO tables (id, restaurant_id, hall_id, section_id, name, seats, is_default, active, created_at, "
      "updated_at, cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET restaurant_id = excluded.restaurant_id, hall_id = excluded.hall_id, "
      "section_id = excluded.section_id, name = excluded.name, seats = excluded.seats, "
      "is_default = excluded.is_default, active = excluded.active, updated_at = excluded.updated_at, "
      "cloud_version = excluded.cloud_version, cloud_updated_at = excluded.cloud_updated_at, "
      "cloud_deleted_at = excluded.cloud_deleted_at, last_synced_at = excluded.last_synced_at",
      {table.id, table.restaurant_id, NullIfEmpty(table.hall_id), table.section_id, table.name, table.seats,
       table.is_default, table.active, DBTime(table.created_at), DBTime(table.updated_at)},
      meta);
}

// WriteWithSync does not fit here: it would append four values at the end, while this table takes
// two, placed before created_at and updated_at.
Status MasterDataStore::UpsertMasterSalesPoint(const Context& ctx, const floor::SalesPoint& point,
                                               const Meta& meta) {
  // The order follows the column list below, 11 values for 11 placeholders. The edge node id
  // becomes NULL when empty; the default table id is bound as it is.
  const Arg args[] = {point.id,
                      point.restaurant_id,
                      point.name,
                      point.analytics_tag,
                      point.default_table_id,
                      NullIfEmpty(point.edge_node_device_id),
                      point.is_active,
                      meta.cloud_version,
                      DBTimeText(meta.last_synced_at),
                      DBTime(point.created_at),
                      DBTime(point.updated_at)};
  return Write(
      ctx,
      "INSERT INTO sales_points (id, restaurant_id, name, analytics_tag, default_table_id, edge_node_device_id, "
      "is_active, cloud_version, synced_at, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET restaurant_id = excluded.restaurant_id, name = excluded.name, "
      "analytics_tag = excluded.analytics_tag, default_table_id = excluded.default_table_id, "
      "edge_node_device_id = excluded.edge_node_device_id, is_active = excluded.is_active, "
      "cloud_version = excluded.cloud_version, synced_at = excluded.synced_at, updated_at = excluded.updated_at",
      args);
}

// Takes the same path as the sales point, with the version and the apply time in the middle of the
// list and the record's own times last.
Status MasterDataStore::UpsertMasterRestaurantSection(const Context& ctx, const floor::RestaurantSection& section,
                                                      const Meta& meta) {
  // The hall, the warehouse and the access tag are each optional on their own. An empty one is
  // stored as NULL and, on a repeat, clears the reference held before. The last synced time goes
  // through DBTimeText here, whereas WriteWithSync binds the meta's times unchanged.
  const Arg args[] = {section.id,
                      section.restaurant_id,
                      section.name,
                      section.mode,
                      NullIfEmpty(section.hall_id),
                      NullIfEmpty(section.warehouse_id),
                      NullIfEmpty(section.access_tag_id),
                      section.is_default,
                      section.is_active,
                      meta.cloud_version,
                      DBTimeText(meta.last_synced_at),
                      DBTime(section.created_at),
                      DBTime(section.updated_at)};
  // created_at is inserted but missing from the update part, so a repeated section keeps its first
  // one.
  return Write(
      ctx,
      "INSERT INTO restaurant_sections (id, restaurant_id, name, mode, hall_id, warehouse_id, access_tag_id, "
      "is_default, is_active, cloud_version, synced_at, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET restaurant_id = excluded.restaurant_id, name = excluded.name, "
      "mode = excluded.mode, hall_id = excluded.hall_id, warehouse_id = excluded.warehouse_id, "
      "access_tag_id = excluded.access_tag_id, is_default = excluded.is_default, is_active = excluded.is_active, "
      "cloud_version = excluded.cloud_version, synced_at = excluded.synced_at, updated_at = excluded.updated_at",
      args);
}

}  // namespace tarvos::pos::infra::sqlite
