// Floor lists against a migrated database: the restaurant and hall filters,
// the required restaurant id, the view permission and the audit lines.
#include "tarvos/internal/pos/app/floor/service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "tarvos/internal/pos/app/testing/operator_fixture.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::floor {
namespace {

namespace domain = ::tarvos::pos::domain;
using ::tarvos::pos::infra::sqlite::testing::Ids;

// Seeds R1 with two halls and four tables, one of them in no hall, and R2 with one hall and one
// table, so a lost restaurant filter shows up as an extra id.
class FloorServiceTest : public ::tarvos::pos::app::testing::OperatorFixture {
 protected:
  void SetUp() override {
    OperatorFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function. Without this check the
    // lines below would go on with a fixture that is half built.
    if (HasFatalFailure()) return;
    // One repository fills both ports, so the gate and the lists read the same database.
    service_ = std::make_unique<Service>(FloorPorts{*repo_, *repo_}, *tx_, ids_, clock_);

    // Spliced into the SQL without added quotes, so the constant has to be a complete SQL value by
    // itself.
    const std::string t = kT;
    // "waiter" may view the floor; "cook" holds another permission only.
    SeedStaff({{"anna", "waiter", R"({"pos.floor.view":true})"}, {"carl", "cook", R"({"pos.menu.view":true})"}});
    // Inserted out of name order so the ordering is the store's, not the insert's.
    Exec("INSERT INTO halls (id, restaurant_id, name, created_at, updated_at) VALUES "
         "('H2', 'R1', 'Terrace', " + t + ", " + t + "), ('H1', 'R1', 'Main', " + t + ", " + t + "), "
         "('H9', 'R2', 'Other', " + t + ", " + t + ")");
    // The name B occurs in both H1 and H2, which shows that the hall id sorts before the name.
    // T-bar has a NULL hall to cover tables outside any hall.
    Exec("INSERT INTO tables (id, restaurant_id, hall_id, name, seats, created_at, updated_at) VALUES "
         "('T-h2-b', 'R1', 'H2', 'B', 2, " + t + ", " + t + "), ('T-h1-b', 'R1', 'H1', 'B', 4, " + t + ", " + t +
         "), ('T-h1-a', 'R1', 'H1', 'A', 4, " + t + ", " + t + "), ('T-bar', 'R1', NULL, 'Bar', 1, " + t + ", " +
         t + "), ('T-r2', 'R2', 'H9', 'A', 2, " + t + ", " + t + ")");
  }

  // Held by pointer because Service has reference members and no default constructor, so it can be
  // built only once SetUp has the repository.
  std::unique_ptr<Service> service_;
};

// The blanks around R1 check the trimming twice: in the comparison with the operator's restaurant
// and in the read itself.
TEST_F(FloorServiceTest, HallsOfTheAskedRestaurantByNameWithAuditLines) {
  auto halls = service_->ListHallsAsOperator(ctx_, " R1 ", Meta("anna"));
  ASSERT_TRUE(halls) << halls.error().Text();
  EXPECT_EQ(Ids(*halls), (std::vector<std::string>{"H1", "H2"}));  // R2's hall left out

  // Line finds a log line by its message and gives null when there is none, so the null check
  // guards the lookups that follow.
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

// H9 does belong to R2, so the refusal comes from the restaurant comparison and not from ids that
// match nothing.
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
    EXPECT_EQ(Ids(*tables), c.want);
    // Every pass logs the same message again, so this needs the line of the current pass: the
    // counts run 4, 4, 2, 1, 0.
    EXPECT_EQ(Line("tables list completed")["table_count"], c.want.size());
  }
  auto tables = service_->ListTablesAsOperator(ctx_, "R1", "", Meta("anna"));
  ASSERT_TRUE(tables);
  // The front table is T-bar, as tables in no hall lead the list.
  EXPECT_EQ(tables->front().ToJSON().contains("hall_id"), false) << "a table in no hall omits the key";
}

// The waiter passes the gate, and a blank id is not compared with the operator's restaurant, so
// the failure arises inside the read. That is why the line says completed, with the result
// rejected.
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
    // A failed read has no rows, so the count must be absent rather than 0.
    EXPECT_FALSE(completed.contains("table_count"));
    EXPECT_TRUE(Line("halls list denied").is_null());
  }
}

// The cook asks with a blank restaurant id and still gets ErrForbidden, not ErrInvalidOperation.
// This pins the order of the two checks; swapping them would change the error.
TEST_F(FloorServiceTest, OperatorWithoutFloorViewIsRefusedBeforeTheRestaurantCheck) {
  auto halls = service_->ListHallsAsOperator(ctx_, "", Meta("carl"));
  ASSERT_FALSE(halls);
  EXPECT_TRUE(halls.error().Is(domain::ErrForbidden)) << halls.error().Text();
  EXPECT_NE(halls.error().Text().find("pos.floor.view"), std::string::npos) << halls.error().Text();
  EXPECT_FALSE(Line("halls list denied").is_null());
  EXPECT_TRUE(Line("halls list completed").is_null());

  // Here the restaurant is the right one, so the missing permission alone causes the refusal.
  auto tables = service_->ListTablesAsOperator(ctx_, "R1", "", Meta("carl"));
  ASSERT_FALSE(tables);
  EXPECT_TRUE(tables.error().Is(domain::ErrForbidden));
  EXPECT_FALSE(Line("tables list denied").is_null());

  auto stranger = Meta("anna");
  stranger.session_id = "s-carl";  // someone else's session
  // R1 passes the restaurant comparison, so the refusal can only come from the gate.
  EXPECT_TRUE(service_->ListHallsAsOperator(ctx_, "R1", stranger).error().Is(domain::ErrForbidden));
}

// R2 is readable here because the plain forms compare the restaurant with nobody's session.
TEST_F(FloorServiceTest, PlainFormsNeedNoOperatorAndLogNothing) {
  auto halls = service_->ListHalls(ctx_, "R2");
  ASSERT_TRUE(halls) << halls.error().Text();
  EXPECT_EQ(Ids(*halls), (std::vector<std::string>{"H9"}));
  auto tables = service_->ListTables(ctx_, " R1 ", " H1 ");
  ASSERT_TRUE(tables) << tables.error().Text();
  EXPECT_EQ(Ids(*tables), (std::vector<std::string>{"T-h1-a", "T-h1-b"}));
  EXPECT_TRUE(service_->ListTables(ctx_, " ", "").error().Is(domain::ErrInvalidOperation));
  // An unknown restaurant is an empty list, not an error; only a blank id fails.
  auto none = service_->ListHalls(ctx_, "R404");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Checked last, so it covers the failed call with the blank id as well as the successful reads.
  EXPECT_TRUE(sink_->Lines().empty());
}

}  // namespace
}  // namespace tarvos::pos::app::floor
