// Test fixture: the kitchen service over a migrated database with the cook
// "kai" (moves tickets) and "vera" (views only) of restaurant "R1", each with
// an active session on kitchen screen "kds-1" of node "N1".
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/app/kitchen/service.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"
#include "tarvos/internal/pos/app/testing/session_meta.h"

namespace tarvos::pos::app::kitchen::testing {

namespace clock = ::platform::clock;
using ::tarvos::pos::domain::kitchen::Ticket;
using Json = nlohmann::json;

// The single quotes are part of the value, so it goes into SQL text without further quoting.
inline constexpr const char* kT = "'2026-01-01T00:00:00Z'";

// Tests act through service_ and check the outcome with direct SQL on the same database. Time
// stands still unless a helper or a test advances clock_, so expected timestamps can be written
// out in full.
class KitchenFixture : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  // The base SetUp must come first: the repository, the transaction runner and the database used
  // below are its members.
  void SetUp() override {
    RepositoryFixture::SetUp();
    if (HasFatalFailure()) return;
    clock_.Set(*clock::ParseRFC3339("2026-12-15T10:00:00Z"));
    // One repository stands behind all six ports, so the service sees the rows that the helpers
    // insert.
    service_ = std::make_unique<Service>(KitchenPorts{*repo_, *repo_, *repo_, *repo_, *repo_, *repo_}, *tx_, ids_, clock_, Options{});
    const std::string t = kT;
    // The cook holds the rights the tests need and the viewer only the basic view right. An
    // operation that asks for a new right needs it added to the cook here, or its tests are
    // refused.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('cook', 'Cook', '{\"pos.kitchen.view\":true,\"pos.kitchen.status.change\":true,"
         "\"pos.kitchen.recipe.view\":true,\"pos.kitchen.stock.receipt\":true,\"pos.kitchen.stock.write_off\":true,"
         "\"pos.kitchen.stock.inventory_count\":true,\"pos.kitchen.production.complete\":true,"
         "\"pos.kitchen.stop_list.view\":true,\"pos.kitchen.stop_list.update\":true,"
         "\"pos.kitchen.catalog.suggest\":true,\"pos.kitchen.recipe.suggest\":true}', 1, " + t + ", " + t +
         "), ('viewer', 'Viewer', '{\"pos.kitchen.view\":true}', 1, " + t + ", " + t + ")");
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
         "('kai', 'R1', 'cook', 'Kai', '', 1, " + t + ", " + t + "), "
         "('vera', 'R1', 'viewer', 'Vera', '', 1, " + t + ", " + t + ")");
    // The client device must be the screen that Meta passes on. Another employee used with Meta
    // needs a session row here too.
    Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
         "status, started_at, last_seen_at, created_at, updated_at) VALUES "
         "('s-kai', 'R1', 'N1', 'N1', 'kds-1', 'kai', 'active', " + t + ", " + t + ", " + t + ", " + t + "), "
         "('s-vera', 'R1', 'N1', 'N1', 'kds-1', 'vera', 'active', " + t + ", " + t + ", " + t + ", " + t + ")");
  }

  // Static, so that lambdas without a capture can call it from test case tables. Leaving out the
  // command id suits reads; a stop-list update refuses a blank one.
  static shared::CommandMeta Meta(const std::string& employee = "kai", std::string command_id = "") {
    auto meta = ::tarvos::pos::app::testing::SessionMeta(employee, "kds-1");
    meta.command_id = std::move(command_id);
    return meta;
  }

  // A ticket of order (one row per order in "orders") in R1 unless told.
  Ticket AddTicket(const std::string& id, const std::string& order, const std::string& status = "new",
                   const std::string& restaurant = "R1", const std::string& created = "2026-12-15T09:00:00Z") {
    // Several tickets may share an order, and the insert is skipped when the order exists. The
    // order then keeps the restaurant of the first call, even if a later ticket names another.
    Exec("INSERT OR IGNORE INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, opened_at, "
         "created_at, updated_at) VALUES ('" + order + "', 'E-" + order + "', '" + restaurant + "', 'N1', 'sh-1', "
         "'open', " + kT + ", " + kT + ", " + kT + ")");
    Ticket t;
    t.id = id;
    t.restaurant_id = restaurant;
    t.device_id = "N1";
    t.shift_id = "sh-1";
    t.order_id = order;
    t.order_line_id = "line-" + id;
    t.table_name = "Window 1";
    t.menu_item_id = "menu-soup";
    t.catalog_item_id = "item-soup";
    t.name = "Soup";
    t.quantity = 2;
    t.unit_code = "pcs";
    t.status = status;
    // The text must be a valid RFC 3339 time, as the parse result is used without a check. The
    // default lies an hour before the fixture's clock.
    t.created_at = t.updated_at = *clock::ParseRFC3339(created);
    auto done = repo_->CreateKitchenTicket(ctx_, t);
    EXPECT_TRUE(done) << done.error().Text();
    return t;
  }

  ::platform::Result<Ticket> Move(const std::string& ticket, const std::string& action, std::string command_id = "",
                                  const std::string& employee = "kai") {
    // One second passes before each move, so successive moves have distinct times. The result is
    // handed back unchecked, which lets a test expect a refusal.
    clock_.Advance(std::chrono::seconds(1));
    return service_->ChangeTicketStatus(ctx_, {Meta(employee, std::move(command_id)), ticket, action});
  }
  // A fatal assertion needs a function that returns void, and it ends only this helper; the
  // calling test goes on after the failure.
  void MustMove(const std::string& ticket, const std::string& action, std::string command_id = "") {
    auto moved = Move(ticket, action, std::move(command_id));
    ASSERT_TRUE(moved) << action << ": " << moved.error().Text();
  }

  // Stock references: a catalog item, a warehouse of a restaurant, an active
  // recipe version of an item.
  void AddItem(const std::string& id, const std::string& type, bool active = true) {
    Exec("INSERT INTO catalog_items (id, type, name, base_unit, active, created_at, updated_at) VALUES ('" + id +
         "', '" + type + "', 'Item " + id + "', 'kg', " + (active ? "1" : "0") + ", " + kT + ", " + kT + ")");
  }
  // The default flag matters: a command that names no warehouse gets its restaurant's default one.
  void AddWarehouse(const std::string& id, const std::string& restaurant, bool is_default, bool active = true) {
    Exec("INSERT INTO warehouse_reference (id, restaurant_id, name, kind, is_default, active, updated_at) VALUES ('" +
         id + "', '" + restaurant + "', 'Store', 'store', " + (is_default ? "1" : "0") + ", " +
         (active ? "1" : "0") + ", " + kT + ")");
  }
  void AddRecipe(const std::string& id, const std::string& item) {
    Exec("INSERT INTO recipe_versions (id, dish_catalog_item_id, version, name, status, yield_unit, created_at, "
         "updated_at) VALUES ('" + id + "', '" + item + "', 1, 'Recipe', 'active', 'kg', " + kT + ", " + kT + ")");
  }

  int64_t Count(const std::string& sql) {
    // No count can be -1, so a query that fails cannot pass for an expected zero.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n)) << sql;
    return n;
  }
  // The data of every outbox event of the type, oldest first.
  std::vector<Json> EventData(const std::string& type) {
    // The order by sequence number lets tests take back() as the latest event and use an index as
    // the order of writing.
    std::vector<Json> out;
    auto rows = db_->Query(ctx_, "SELECT payload_json FROM pos_sync_outbox WHERE command_type = ? ORDER BY sequence_no",
                           {type});
    EXPECT_TRUE(rows);
    if (!rows) return out;
    while (rows->Next()) {
      std::string text;
      EXPECT_TRUE(rows->Scan(text));
      // Only the inner data is kept, without the envelope around it. A missing key gives a null
      // value here, while text that is not JSON throws.
      out.push_back(Json::parse(text)["payload"]["data"]);
    }
    return out;
  }
  // Adds up outbox rows and ticket events, so comparing the sum before and after a call shows
  // whether it wrote to either table.
  int64_t Writes() {
    return Count("SELECT (SELECT count(*) FROM pos_sync_outbox) + (SELECT count(*) FROM kitchen_ticket_events)");
  }

  clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  // Declared after the clock and the id generator it is built with, so it is destroyed before
  // them.
  std::unique_ptr<Service> service_;
};

}  // namespace tarvos::pos::app::kitchen::testing
