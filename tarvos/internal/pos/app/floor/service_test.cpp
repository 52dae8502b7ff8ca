// Floor lists against a migrated database: the restaurant and hall filters,
// the required restaurant id, the view permission and the audit lines.
#include "tarvos/internal/pos/app/floor/service.h"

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

namespace tarvos::pos::app::floor {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace logging = ::tarvos::platform::logging;

constexpr const char* kT = "'2026-01-01T00:00:00Z'";

class FloorServiceTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    RepositoryFixture::SetUp();
    if (HasFatalFailure()) return;
    service_ = std::make_unique<Service>(FloorPorts{*repo_, *repo_}, *tx_, ids_, clock_);
    sink_ = std::make_shared<logging::MemorySink>();
    previous_ = logging::Default();
    logging::SetDefault(logging::NewConsoleLogger(sink_, logging::Level::kTrace));

    const std::string t = kT;
    // "waiter" may view the floor; "cook" holds another permission only.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('waiter', 'Waiter', '{\"pos.floor.view\":true}', 1, " + t + ", " + t + "), "
         "('cook', 'Cook', '{\"pos.menu.view\":true}', 1, " + t + ", " + t + ")");
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
         "('anna', 'R1', 'waiter', 'Anna', '', 1, " + t + ", " + t + "), "
         "('carl', 'R1', 'cook', 'Carl', '', 1, " + t + ", " + t + ")");
    Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
         "status, started_at, last_seen_at, created_at, updated_at) VALUES "
         "('s-anna', 'R1', 'N1', 'N1', 'pos-1', 'anna', 'active', " + t + ", " + t + ", " + t + ", " + t + "), "
         "('s-carl', 'R1', 'N1', 'N1', 'pos-1', 'carl', 'active', " + t + ", " + t + ", " + t + ", " + t + ")");
    // Inserted out of name order so the ordering is the store's, not the insert's.
    Exec("INSERT INTO halls (id, restaurant_id, name, created_at, updated_at) VALUES "
         "('H2', 'R1', 'Terrace', " + t + ", " + t + "), ('H1', 'R1', 'Main', " + t + ", " + t + "), "
         "('H9', 'R2', 'Other', " + t + ", " + t + ")");
    Exec("INSERT INTO tables (id, restaurant_id, hall_id, name, seats, created_at, updated_at) VALUES "
         "('T-h2-b', 'R1', 'H2', 'B', 2, " + t + ", " + t + "), ('T-h1-b', 'R1', 'H1', 'B', 4, " + t + ", " + t +
         "), ('T-h1-a', 'R1', 'H1', 'A', 4, " + t + ", " + t + "), ('T-bar', 'R1', NULL, 'Bar', 1, " + t + ", " +
         t + "), ('T-r2', 'R2', 'H9', 'A', 2, " + t + ", " + t + ")");
  }
  void TearDown() override { logging::SetDefault(previous_); }

  static shared::CommandMeta Meta(const std::string& employee) {
    shared::CommandMeta meta;
    meta.node_device_id = "N1";
    meta.client_device_id = "pos-1";
    meta.actor_employee_id = employee;
    meta.session_id = "s-" + employee;
    meta.origin = std::string(shared::kOriginEdgeDevice);
    return meta;
  }
  // The last log line with this message, or null.
  nlohmann::json Line(const std::string& msg) const {
    nlohmann::json found;
    for (const auto& raw : sink_->Lines()) {
      auto line = nlohmann::json::parse(raw);
      if (line["msg"] == msg) found = line;
    }
    return found;
  }
  template <class Row>
  static std::vector<std::string> IDs(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }

  ::tarvos::platform::clock::FakeClock clock_;
  ::tarvos::platform::idgen::UUIDGenerator ids_;
  std::unique_ptr<Service> service_;
  std::shared_ptr<logging::MemorySink> sink_;
  std::shared_ptr<logging::Logger> previous_;
};

TEST_F(FloorServiceTest, HallsOfTheAskedRestaurantByNameWithAuditLines) {
  auto halls = service_->ListHallsAsOperator(ctx_, " R1 ", Meta("anna"));
  ASSERT_TRUE(halls) << halls.error().Text();
  EXPECT_EQ(IDs(*halls), (std::vector<std::string>{"H1", "H2"}));  // R2's hall left out

  auto requested = Line("halls list requested");
  ASSERT_FALSE(requested.is_null());
  EXPECT_EQ(requested["level"], "TRACE");
  EXPECT_EQ(requested["operation"], "edge.floor");
  EXPECT_EQ(requested["action"], "hall.list");
  EXPECT_TRUE(requested.contains("restaurant_id"));
  auto completed = Line("halls list completed");
  ASSERT_FALSE(completed.is_null());
  EXPECT_EQ(completed["result"], "success");
  EXPECT_EQ(completed["data_object"], "hall");
  EXPECT_EQ(completed["hall_count"], 2);
}

TEST_F(FloorServiceTest, AnotherRestaurantsFloorIsForbidden) {
  auto halls = service_->ListHallsAsOperator(ctx_, "R2", Meta("anna"));
  ASSERT_FALSE(halls);
  EXPECT_TRUE(halls.error().Is(domain::ErrForbidden)) << halls.error().Text();
  auto tables = service_->ListTablesAsOperator(ctx_, "R2", "H9", Meta("anna"));
  ASSERT_FALSE(tables);
  EXPECT_TRUE(tables.error().Is(domain::ErrForbidden)) << tables.error().Text();
  EXPECT_FALSE(Line("tables list denied").is_null());
}

TEST_F(FloorServiceTest, TablesOfOneHallOrOfEveryHall) {
  struct Case {
    std::string hall_id;
    std::vector<std::string> want;
  } cases[] = {
      // Tables in no hall lead, then by hall id, then by name.
      {"", {"T-bar", "T-h1-a", "T-h1-b", "T-h2-b"}},
      {"   ", {"T-bar", "T-h1-a", "T-h1-b", "T-h2-b"}},
      {"H1", {"T-h1-a", "T-h1-b"}},
      {" H2 ", {"T-h2-b"}},
      {"H9", {}},  // another restaurant's hall
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("hall_id '" + c.hall_id + "'");
    auto tables = service_->ListTablesAsOperator(ctx_, "R1", c.hall_id, Meta("anna"));
    ASSERT_TRUE(tables) << tables.error().Text();
    EXPECT_EQ(IDs(*tables), c.want);
    EXPECT_EQ(Line("tables list completed")["table_count"], c.want.size());
  }
  auto tables = service_->ListTablesAsOperator(ctx_, "R1", "", Meta("anna"));
  ASSERT_TRUE(tables);
  EXPECT_EQ(tables->front().ToJSON().contains("hall_id"), false) << "a table in no hall omits the key";
}

TEST_F(FloorServiceTest, BlankRestaurantFailsAfterTheGateAndIsLoggedAsCompleted) {
  for (std::string restaurant : {"", "  "}) {
    SCOPED_TRACE("restaurant '" + restaurant + "'");
    auto halls = service_->ListHallsAsOperator(ctx_, restaurant, Meta("anna"));
    ASSERT_FALSE(halls);
    EXPECT_TRUE(halls.error().Is(domain::ErrInvalidOperation));
    EXPECT_NE(halls.error().Text().find("restaurant_id is required"), std::string::npos) << halls.error().Text();
    auto tables = service_->ListTablesAsOperator(ctx_, restaurant, "H1", Meta("anna"));
    ASSERT_FALSE(tables);
    EXPECT_TRUE(tables.error().Is(domain::ErrInvalidOperation));

    auto completed = Line("tables list completed");
    ASSERT_FALSE(completed.is_null());
    EXPECT_EQ(completed["result"], "rejected");
    EXPECT_FALSE(completed.contains("table_count"));
    EXPECT_TRUE(Line("halls list denied").is_null());
  }
}

TEST_F(FloorServiceTest, OperatorWithoutFloorViewIsRefusedBeforeTheRestaurantCheck) {
  auto halls = service_->ListHallsAsOperator(ctx_, "", Meta("carl"));
  ASSERT_FALSE(halls);
  EXPECT_TRUE(halls.error().Is(domain::ErrForbidden)) << halls.error().Text();
  EXPECT_NE(halls.error().Text().find("pos.floor.view"), std::string::npos) << halls.error().Text();
  EXPECT_FALSE(Line("halls list denied").is_null());
  EXPECT_TRUE(Line("halls list completed").is_null());

  auto tables = service_->ListTablesAsOperator(ctx_, "R1", "", Meta("carl"));
  ASSERT_FALSE(tables);
  EXPECT_TRUE(tables.error().Is(domain::ErrForbidden));
  EXPECT_FALSE(Line("tables list denied").is_null());

  auto stranger = Meta("anna");
  stranger.session_id = "s-carl";  // someone else's session
  EXPECT_TRUE(service_->ListHallsAsOperator(ctx_, "R1", stranger).error().Is(domain::ErrForbidden));
}

TEST_F(FloorServiceTest, PlainFormsNeedNoOperatorAndLogNothing) {
  auto halls = service_->ListHalls(ctx_, "R2");
  ASSERT_TRUE(halls) << halls.error().Text();
  EXPECT_EQ(IDs(*halls), (std::vector<std::string>{"H9"}));
  auto tables = service_->ListTables(ctx_, " R1 ", " H1 ");
  ASSERT_TRUE(tables) << tables.error().Text();
  EXPECT_EQ(IDs(*tables), (std::vector<std::string>{"T-h1-a", "T-h1-b"}));
  EXPECT_TRUE(service_->ListTables(ctx_, " ", "").error().Is(domain::ErrInvalidOperation));
  auto none = service_->ListHalls(ctx_, "R404");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(sink_->Lines().empty());
}

}  // namespace
}  // namespace tarvos::pos::app::floor
