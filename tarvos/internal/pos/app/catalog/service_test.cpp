// Catalog list against a migrated database: every item by creation time, the
// view permission and the audit lines.
#include "tarvos/internal/pos/app/catalog/service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "tarvos/internal/platform/clock/fake_clock.h"
#include "tarvos/internal/platform/idgen/uuid_generator.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/logging/memory_sink.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/repository_fixture.h"

namespace tarvos::pos::app::catalog {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace logging = ::tarvos::platform::logging;

constexpr const char* kT = "'2026-01-01T00:00:00Z'";

class CatalogServiceTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    RepositoryFixture::SetUp();
    if (HasFatalFailure()) return;
    service_ = std::make_unique<Service>(CatalogPorts{*repo_, *repo_}, *tx_, ids_, clock_);
    sink_ = std::make_shared<logging::MemorySink>();
    previous_ = logging::Default();
    logging::SetDefault(logging::NewConsoleLogger(sink_, logging::Level::kTrace));

    const std::string t = kT;
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('waiter', 'Waiter', '{\"pos.catalog.view\":true}', 1, " + t + ", " + t + "), "
         "('host', 'Host', '{\"pos.floor.view\":true,\"pos.menu.view\":true}', 1, " + t + ", " + t + ")");
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
         "('anna', 'R1', 'waiter', 'Anna', '', 1, " + t + ", " + t + "), "
         "('hugo', 'R1', 'host', 'Hugo', '', 1, " + t + ", " + t + ")");
    Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
         "status, started_at, last_seen_at, created_at, updated_at) VALUES "
         "('s-anna', 'R1', 'N1', 'N1', 'pos-1', 'anna', 'active', " + t + ", " + t + ", " + t + ", " + t + "), "
         "('s-hugo', 'R1', 'N1', 'N1', 'pos-1', 'hugo', 'active', " + t + ", " + t + ", " + t + ", " + t + ")");
  }
  void TearDown() override { logging::SetDefault(previous_); }

  void Item(const std::string& id, const std::string& created_at, int active = 1) {
    Exec("INSERT INTO catalog_items (id, type, name, active, created_at, updated_at) VALUES ('" + id +
         "', 'dish', 'Item " + id + "', " + std::to_string(active) + ", '" + created_at + "', '" + created_at + "')");
  }
  static shared::CommandMeta Meta(const std::string& employee) {
    shared::CommandMeta meta;
    meta.node_device_id = "N1";
    meta.client_device_id = "pos-1";
    meta.actor_employee_id = employee;
    meta.session_id = "s-" + employee;
    meta.origin = std::string(shared::kOriginEdgeDevice);
    return meta;
  }
  nlohmann::json Line(const std::string& msg) const {
    nlohmann::json found;
    for (const auto& raw : sink_->Lines()) {
      auto line = nlohmann::json::parse(raw);
      if (line["msg"] == msg) found = line;
    }
    return found;
  }

  ::tarvos::platform::clock::FakeClock clock_;
  ::tarvos::platform::idgen::UUIDGenerator ids_;
  std::unique_ptr<Service> service_;
  std::shared_ptr<logging::MemorySink> sink_;
  std::shared_ptr<logging::Logger> previous_;
};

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
  EXPECT_EQ(Line("catalog items list completed")["item_count"], 0);
}

TEST_F(CatalogServiceTest, OperatorWithoutCatalogViewIsRefused) {
  Item("c1", "2026-01-01T00:00:00Z");
  auto items = service_->ListCatalogItemsAsOperator(ctx_, Meta("hugo"));
  ASSERT_FALSE(items);
  EXPECT_TRUE(items.error().Is(domain::ErrForbidden)) << items.error().Text();
  EXPECT_NE(items.error().Text().find("pos.catalog.view"), std::string::npos) << items.error().Text();
  EXPECT_FALSE(Line("catalog items list denied").is_null());
  EXPECT_TRUE(Line("catalog items list completed").is_null());

  auto plain = service_->ListCatalogItems(ctx_);  // no gate
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(plain->size(), 1u);
}

}  // namespace
}  // namespace tarvos::pos::app::catalog
