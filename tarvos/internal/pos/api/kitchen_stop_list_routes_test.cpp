// The stop list over HTTP on the example café: the kitchen stops a dish, the
// till refuses it, the kitchen lifts the stop and the till sells it again.
#include <gtest/gtest.h>

#include <string>

#include "tarvos/internal/pos/api/testing/api_fixture.h"

namespace tarvos::pos::api {
namespace {

namespace http = ::tarvos::platform::http;
using Json = nlohmann::ordered_json;

class KitchenStopListRoutesTest : public testing::CafeFixture {
 protected:
  // Update dumps a Json value, so it can only send well-formed bodies. The test of bad updates
  // calls the route directly with raw text.
  http::Recorder Update(const Json& body) {
    return Call("POST", "/api/v1/kitchen/stop-list-updates", body.dump());
  }
  static std::string Code(const http::Recorder& w) {
    return Json::parse(w.Body(), nullptr, false)["error"].value("code", "");
  }
  Json StateOf(const std::string& item) {
    auto w = Call("GET", "/api/v1/kitchen/stop-list");
    EXPECT_EQ(w.Code(), 200) << w.Body();
    for (const auto& entry : Body(w)) {
      if (entry.value("catalog_item_id", "") == item) return entry;
    }
    // An item without an entry gives a null Json. Calling value() on it throws, so a missing entry
    // fails the test and does not pass on a default.
    return Json();
  }
};

TEST_F(KitchenStopListRoutesTest, TheTillRefusesAStoppedDishUntilTheStopIsLifted) {
  OpenShift();
  const std::string order_id = Created("/api/v1/orders", R"({"table_id":"table-window-1"})").value("id", "");
  const std::string lines = "/api/v1/orders/" + order_id + "/lines";
  const std::string espresso = R"({"menu_item_id":"menu-espresso","quantity":1})";

  // A limit of 2.5 keeps the dish on sale and travels as "2.500".
  auto limited = Update({{"command_id", "stop-1"}, {"catalog_item_id", "item-espresso"}, {"active", true},
                         {"available_quantity", 2.5}, {"reason", " beans low "}});
  ASSERT_EQ(limited.Code(), 201) << limited.Body();
  EXPECT_EQ(Body(limited)["warehouse_id"], "wh-back-store");
  EXPECT_EQ(Body(limited)["event_type"], "StopListUpdated");
  EXPECT_EQ(Body(limited)["replayed"], false);
  std::string event;
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT payload_json FROM pos_sync_outbox WHERE command_id = 'stop-1'", {})
                  .Scan(event));
  EXPECT_EQ(Json::parse(event)["payload"]["data"]["available_quantity"], "2.500");
  // The reason was sent with blanks around it and is stored trimmed.
  EXPECT_EQ(Json::parse(event)["payload"]["data"]["reason"], "beans low");
  // An active entry with a quantity left does not block the dish: one espresso is within the limit
  // of 2.5.
  Created(lines, espresso);

  // The same item under a new command id, now active with nothing left. This is what makes the
  // till refuse it.
  auto stopped = Update({{"command_id", "stop-2"}, {"catalog_item_id", "item-espresso"}, {"active", true},
                         {"available_quantity", 0}});
  ASSERT_EQ(stopped.Code(), 201) << stopped.Body();
  auto refused = Call("POST", lines, espresso);
  EXPECT_EQ(refused.Code(), 409) << refused.Body();
  EXPECT_EQ(Code(refused), "SALE_STOP_LIST_CONFLICT");
  // The list shows the latest update: the entry has the id that stop-2 was answered with and names
  // stop-2 as its command. It is marked pending as a local change.
  Json state = StateOf("item-espresso");
  EXPECT_EQ(state.value("id", ""), Body(stopped).value("id", ""));
  EXPECT_EQ(state.value("source", ""), "edge_overlay_requires_manager_review");
  EXPECT_EQ(state.value("sync_state", ""), "pending");
  EXPECT_EQ(state.value("outbox_command_id", ""), "stop-2");

  auto lifted = Update({{"command_id", "lift-1"}, {"catalog_item_id", "item-espresso"}, {"active", false}});
  ASSERT_EQ(lifted.Code(), 201) << lifted.Body();
  // This is the same line that was refused a moment ago, on the same order.
  Created(lines, espresso);
  // One espresso was sold under the limit and one after the lift; the refused attempt left no
  // line.
  EXPECT_EQ(Count("SELECT count(*) FROM order_lines WHERE order_id = '" + order_id + "'"), 2);
  // The default is the opposite of what is expected, so an entry without the field would fail.
  EXPECT_EQ(StateOf("item-espresso").value("active", true), false);

  // The cloud's own stop of the crumble stays in force against a local lift.
  auto cloud_lift = Update({{"command_id", "lift-2"}, {"catalog_item_id", "item-apple-crumble"},
                            {"stop_list_id", "sl-apple-crumble"}, {"active", false}});
  // The lift is accepted and recorded, as lift-2 on the entry shows, but it does not win: the
  // entry stays active and its source stays cloud. A 201 therefore does not mean that the dish is
  // on sale again.
  ASSERT_EQ(cloud_lift.Code(), 201) << cloud_lift.Body();
  state = StateOf("item-apple-crumble");
  EXPECT_EQ(state.value("active", false), true);
  EXPECT_EQ(state.value("source", ""), "cloud");
  EXPECT_EQ(state.value("outbox_command_id", ""), "lift-2");
}

TEST_F(KitchenStopListRoutesTest, BadUpdatesAreRefused) {
  // The body is raw text because an empty body can't be written as a Json value.
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  // An item that does not exist is 404, while an unknown warehouse is 400 like the malformed
  // bodies. Quantities here are JSON numbers, unlike those of the stock documents, so "1" as text
  // is refused.
  const Case cases[] = {
      {"empty body", "", 400},
      {"unknown key", R"({"command_id":"b-1","catalog_item_id":"item-espresso","active":true,"x":1})", 400},
      {"quantity as text", R"({"command_id":"b-2","catalog_item_id":"item-espresso","available_quantity":"1"})", 400},
      {"negative quantity", R"({"command_id":"b-3","catalog_item_id":"item-espresso","available_quantity":-0.5})",
       400},
      {"no command id", R"({"catalog_item_id":"item-espresso","active":true})", 400},
      {"unknown item", R"({"command_id":"b-4","catalog_item_id":"item-ghost","active":true})", 404},
      {"unknown warehouse", R"({"command_id":"b-5","catalog_item_id":"item-espresso","warehouse_id":"wh-x"})", 400},
  };
  for (const auto& c : cases) {
    auto w = Call("POST", "/api/v1/kitchen/stop-list-updates", c.body);
    EXPECT_EQ(w.Code(), c.status) << c.name << ": " << w.Body();
  }
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = 'StopListUpdated'"), 0);
  // The one row was there before the test, so no refused update touched the local table either.
  EXPECT_EQ(Count("SELECT count(*) FROM stop_lists"), 1) << "only the package's own entry";
}

}  // namespace
}  // namespace tarvos::pos::api
