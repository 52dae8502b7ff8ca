// Menu list against a migrated database: catalog type, modifiers with their
// options, stop-list state, the runtime status default, the view permission
// and the audit lines.
#include "tarvos/internal/pos/app/menu/service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvos/internal/pos/app/testing/operator_fixture.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::menu {
namespace {

namespace domain = ::tarvos::pos::domain;

class MenuServiceTest : public ::tarvos::pos::app::testing::OperatorFixture {
 protected:
  void SetUp() override {
    OperatorFixture::SetUp();
    if (HasFatalFailure()) return;
    service_ = std::make_unique<Service>(MenuPorts{*repo_, *repo_}, *tx_, ids_, clock_);

    const std::string t = kT;
    SeedStaff({{"anna", "waiter", R"({"pos.menu.view":true})"}, {"hugo", "host", R"({"pos.catalog.view":true})"}});
    Exec("INSERT INTO catalog_items (id, type, name, single_unit_per_line, created_at, updated_at) VALUES "
         "('c-soup', 'dish', 'Soup', 1, " + t + ", " + t + "), ('c-tea', 'good', 'Tea', 0, " + t + ", " + t + ")");
  }

  // runtime_status is SQL: NULL leaves it unstored.
  void Item(const std::string& id, const std::string& catalog_item_id, const std::string& created_at,
            const std::string& runtime_status = "NULL") {
    Exec("INSERT INTO menu_items (id, catalog_item_id, name, price, currency, runtime_status, created_at, "
         "updated_at) VALUES ('" + id + "', '" + catalog_item_id + "', 'Menu " + id + "', 450, 'EUR', " +
         runtime_status + ", '" + created_at + "', '" + created_at + "')");
  }
  void Stop(const std::string& catalog_item_id, int active, const std::string& quantity,
            const std::string& deleted = "NULL") {
    Exec("INSERT INTO stop_lists (id, restaurant_id, catalog_item_id, available_quantity, source, active, "
         "cloud_deleted_at, updated_at) VALUES ('stop-" + catalog_item_id + "', 'R1', '" + catalog_item_id + "', " +
         quantity + ", 'cloud', " + std::to_string(active) + ", " + deleted + ", " + kT + ")");
  }

  std::unique_ptr<Service> service_;
};

TEST_F(MenuServiceTest, ItemCarriesCatalogTypeModifiersAndABlockingStop) {
  Item("m-tea", "c-tea", "2026-02-01T00:00:00Z", "'hidden'");
  Item("m-soup", "c-soup", "2026-01-01T00:00:00Z");
  Exec("INSERT INTO modifier_groups (id, restaurant_id, name, required, min_count, max_count) VALUES "
       "('g-size', 'R1', 'Size', 1, 1, 1)");
  Exec("INSERT INTO menu_item_modifier_groups (menu_item_id, modifier_group_id) VALUES ('m-soup', 'g-size')");
  Exec("INSERT INTO modifier_options (id, restaurant_id, modifier_group_id, name, price_minor) VALUES "
       "('o-big', 'R1', 'g-size', 'Big', 100), ('o-cup', 'R1', 'g-size', 'Cup', 0)");
  Stop("c-soup", 1, "NULL");

  auto items = service_->ListMenuItemsAsOperator(ctx_, Meta("anna"));
  ASSERT_TRUE(items) << items.error().Text();
  ASSERT_EQ(items->size(), 2u);
  const auto& soup = (*items)[0];  // oldest first
  EXPECT_EQ(soup.id, "m-soup");
  EXPECT_EQ(soup.item_type, "dish");
  EXPECT_TRUE(soup.single_unit_per_line);
  EXPECT_EQ(soup.runtime_status, "available");
  ASSERT_EQ(soup.modifier_groups.size(), 1u);
  EXPECT_EQ(soup.modifier_groups[0].id, "g-size");
  ASSERT_EQ(soup.modifier_groups[0].options.size(), 2u);
  EXPECT_EQ(soup.modifier_groups[0].options[0].id, "o-big");
  EXPECT_EQ(soup.modifier_groups[0].options[1].id, "o-cup");
  EXPECT_TRUE(soup.stop_list_active);
  EXPECT_TRUE(soup.stop_list_blocked);
  EXPECT_FALSE(soup.stop_list_available_quantity);

  const auto& tea = (*items)[1];
  EXPECT_EQ(tea.item_type, "good");
  EXPECT_FALSE(tea.single_unit_per_line);
  EXPECT_EQ(tea.runtime_status, "hidden");
  EXPECT_TRUE(tea.modifier_groups.empty());
  EXPECT_FALSE(tea.stop_list_active);

  // The wire form the route answers.
  auto json = soup.ToJSON();
  EXPECT_EQ(json["item_type"], "dish");
  EXPECT_EQ(json["runtime_status"], "available");
  EXPECT_EQ(json["stop_list_blocked"], true);
  EXPECT_EQ(json["modifier_groups"][0]["options"].size(), 2u);

  auto requested = Line("menu items list requested");
  ASSERT_FALSE(requested.is_null());
  EXPECT_EQ(requested["level"], "TRACE");
  EXPECT_EQ(requested["operation"], "edge.menu");
  EXPECT_EQ(requested["action"], "menu_item.list");
  auto completed = Line("menu items list completed");
  ASSERT_FALSE(completed.is_null());
  EXPECT_EQ(completed["data_object"], "menu_item");
  EXPECT_EQ(completed["item_count"], 2);
}

TEST_F(MenuServiceTest, StopListStateOfTheCatalogItem) {
  struct Case {
    const char* name;
    std::optional<int> active;  // nullopt: no entry at all
    const char* quantity;
    const char* deleted;
    bool want_active, want_blocked;
    std::optional<double> want_quantity;
  } cases[] = {
      {"no entry", std::nullopt, "NULL", "NULL", false, false, std::nullopt},
      {"active without quantity", 1, "NULL", "NULL", true, true, std::nullopt},
      {"active with 2 left", 1, "2", "NULL", true, false, 2.0},
      {"active at 0", 1, "0", "NULL", true, true, 0.0},
      {"inactive", 0, "NULL", "NULL", false, false, std::nullopt},
      {"deleted in the cloud", 1, "NULL", "'2026-01-02T00:00:00Z'", false, false, std::nullopt},
  };
  Item("m-soup", "c-soup", "2026-01-01T00:00:00Z");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM stop_lists");
    if (c.active) Stop("c-soup", *c.active, c.quantity, c.deleted);
    auto items = service_->ListMenuItems(ctx_);
    ASSERT_TRUE(items) << items.error().Text();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].stop_list_active, c.want_active);
    EXPECT_EQ((*items)[0].stop_list_blocked, c.want_blocked);
    EXPECT_EQ((*items)[0].stop_list_available_quantity, c.want_quantity);
  }
}

TEST_F(MenuServiceTest, RuntimeStatusIsAvailableUnlessOneIsStored) {
  struct Case {
    const char* stored;
    const char* want;
  } cases[] = {{"NULL", "available"}, {"''", "available"}, {"'  '", "available"}, {"'unavailable'", "unavailable"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Exec("DELETE FROM menu_items");
    Item("m1", "c-tea", "2026-01-01T00:00:00Z", c.stored);
    auto items = service_->ListMenuItemsAsOperator(ctx_, Meta("anna"));
    ASSERT_TRUE(items) << items.error().Text();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].runtime_status, c.want);
  }
}

TEST_F(MenuServiceTest, OperatorWithoutMenuViewIsRefused) {
  Item("m1", "c-tea", "2026-01-01T00:00:00Z");
  auto items = service_->ListMenuItemsAsOperator(ctx_, Meta("hugo"));
  ASSERT_FALSE(items);
  EXPECT_TRUE(items.error().Is(domain::ErrForbidden)) << items.error().Text();
  EXPECT_NE(items.error().Text().find("pos.menu.view"), std::string::npos) << items.error().Text();
  EXPECT_FALSE(Line("menu items list denied").is_null());
  EXPECT_TRUE(Line("menu items list completed").is_null());

  Exec("UPDATE auth_sessions SET status = 'closed' WHERE id = 's-anna'");
  EXPECT_TRUE(service_->ListMenuItemsAsOperator(ctx_, Meta("anna")).error().Is(domain::ErrForbidden));
}

}  // namespace
}  // namespace tarvos::pos::app::menu
