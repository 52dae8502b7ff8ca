// Catalog list against a migrated database: every item by creation time, the
// view permission and the audit lines.
#include "tarvos/internal/pos/app/catalog/service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "tarvos/internal/pos/app/testing/operator_fixture.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::catalog {
namespace {

namespace domain = ::tarvos::pos::domain;

// Each test gets its own service over the fixture's repository, transaction manager, id source and
// clock. One repository object fills both ports. Two operators are seeded: anna holds
// pos.catalog.view, while hugo holds two other view permissions and lacks it.
class CatalogServiceTest : public ::tarvos::pos::app::testing::OperatorFixture {
 protected:
  // The base set-up must run first, since repo_ and tx_ are dereferenced below. A fatal assertion
  // there only leaves the base method, so the check stops this one from going on with half-built
  // members.
  void SetUp() override {
    OperatorFixture::SetUp();
    if (HasFatalFailure()) return;
    service_ = std::make_unique<Service>(CatalogPorts{*repo_, *repo_}, *tx_, ids_, clock_);

    SeedStaff({{"anna", "waiter", R"({"pos.catalog.view":true})"},
               {"hugo", "host", R"({"pos.floor.view":true,"pos.menu.view":true})"}});
  }

  // Writes the row with plain SQL so that a test can pick created_at itself. The id is pasted into
  // the statement, so it must not contain a single quote.
  void Item(const std::string& id, const std::string& created_at, int active = 1) {
    Exec("INSERT INTO catalog_items (id, type, name, active, created_at, updated_at) VALUES ('" + id +
         "', 'dish', 'Item " + id + "', " + std::to_string(active) + ", '" + created_at + "', '" + created_at + "')");
  }

  std::unique_ptr<Service> service_;
};

// The rows go in as late, early, off and must come back as early, off, late. That differs from
// both insertion order and id order, so only sorting by created_at passes.
TEST_F(CatalogServiceTest, EveryItemByCreationTimeWithAuditLines) {
  Item("c-late", "2026-02-01T00:00:00Z");
  Item("c-early", "2026-01-01T00:00:00Z");
  Item("c-off", "2026-01-15T00:00:00Z", 0);  // inactive items are listed too
  auto items = service_->ListCatalogItemsAsOperator(ctx_, Meta("anna"));
  ASSERT_TRUE(items) << items.error().Text();
  std::vector<std::string> ids;
  for (const auto& i : *items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c-early", "c-off", "c-late"}));

  auto requested = Line("catalog items list requested");
  ASSERT_FALSE(requested.is_null());
  EXPECT_EQ(requested["level"], "TRACE");
  EXPECT_EQ(requested["operation"], "edge.catalog");
  EXPECT_EQ(requested["action"], "catalog_item.list");
  auto completed = Line("catalog items list completed");
  ASSERT_FALSE(completed.is_null());
  EXPECT_EQ(completed["result"], "success");
  EXPECT_EQ(completed["data_object"], "catalog_item");
  EXPECT_EQ(completed["item_count"], 3);
}

TEST_F(CatalogServiceTest, AnEmptyCatalogIsAnEmptyList) {
  auto items = service_->ListCatalogItemsAsOperator(ctx_, Meta("anna"));
  ASSERT_TRUE(items) << items.error().Text();
  EXPECT_TRUE(items->empty());
  // An empty result still writes the completed line, with a count of 0.
  EXPECT_EQ(Line("catalog items list completed")["item_count"], 0);
}

TEST_F(CatalogServiceTest, OperatorWithoutCatalogViewIsRefused) {
  Item("c1", "2026-01-01T00:00:00Z");
  auto items = service_->ListCatalogItemsAsOperator(ctx_, Meta("hugo"));
  ASSERT_FALSE(items);
  EXPECT_TRUE(items.error().Is(domain::ErrForbidden)) << items.error().Text();
  EXPECT_NE(items.error().Text().find("pos.catalog.view"), std::string::npos) << items.error().Text();
  EXPECT_FALSE(Line("catalog items list denied").is_null());
  // A refused call must log the denial and must not log a completion as well.
  EXPECT_TRUE(Line("catalog items list completed").is_null());

  // The ungated call finds the one row, which shows that hugo was refused by the permission and
  // not by missing data.
  auto plain = service_->ListCatalogItems(ctx_);  // no gate
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(plain->size(), 1u);
}

}  // namespace
}  // namespace tarvos::pos::app::catalog
