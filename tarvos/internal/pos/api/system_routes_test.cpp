/*
 * Walks one node from unpaired to paired over the HTTP routes, then tries to move it to another
 * restaurant. The requests run in order against one database, and none of them carries session
 * headers.
 */
#include <gtest/gtest.h>

#include "tarvos/internal/pos/api/testing/api_fixture.h"

namespace tarvos::pos::api {
namespace {

class SystemRoutesTest : public testing::ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    // ApiFixture::SetUp has already paired the node, so its identity row is removed to start from
    // a fresh one.
    Exec("DELETE FROM edge_node_identity");
    Exec("INSERT INTO restaurants (id, name, timezone, currency, created_at, updated_at) VALUES "
         "('r1', 'Cafe', 'Europe/Berlin', 'EUR', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
         "('r2', 'Bar', 'Europe/Berlin', 'EUR', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
  }
};

TEST_F(SystemRoutesTest, FreshNodePairsThenStartupStatusShowsIt) {
  auto before = Serve(Req("GET", "/api/v1/system/startup-status"));
  ASSERT_EQ(before.Code(), 200) << before.Body();
  EXPECT_EQ(Body(before)["paired"], false);
  EXPECT_EQ(Body(before)["edge_version"], "0.1.26");

  auto paired = Serve(Req("POST", "/api/v1/system/pair", R"({"pairing_code":"ZRPOS:r1:node"})"));
  ASSERT_EQ(paired.Code(), 201) << paired.Body();
  // The restaurant is the middle part of the pairing code.
  EXPECT_EQ(Body(paired)["restaurant_id"], "r1");

  auto status = Serve(Req("GET", "/api/v1/system/pairing-status"));
  ASSERT_EQ(status.Code(), 200) << status.Body();
  EXPECT_EQ(Body(status)["paired"], true);
  auto startup = Serve(Req("GET", "/api/v1/system/startup-status"));
  EXPECT_EQ(Body(startup)["paired"], true);
  // ApiFixture stores the active employee anna for r1 but adds no sales point, so these two flags
  // differ.
  EXPECT_EQ(Body(startup)["employees_ready"], true);
  EXPECT_EQ(Body(startup)["sales_point_ready"], false);

  // Moving a paired node elsewhere needs an operator who may manage the organisation.
  auto moved = Serve(Req("POST", "/api/v1/system/pair", R"({"pairing_code":"ZRPOS:r2:node"})"));
  EXPECT_EQ(moved.Code(), 403) << moved.Body();
}

}  // namespace
}  // namespace tarvos::pos::api
