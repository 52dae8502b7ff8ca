// Catalog and recipe proposals over HTTP on the example café: the limits a
// screen meets, and the cloud's review arriving as master data.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tarvos/internal/pos/api/testing/api_fixture.h"

namespace tarvos::pos::api {
namespace {

namespace http = ::tarvos::platform::http;
using Json = nlohmann::ordered_json;

// Sends catalog and recipe proposals through the HTTP routes and reads them back through the list
// route. The helpers build request bodies that are valid as they stand, and a test then changes
// one detail, so that a refusal can be put down to that detail. Feedback plays the cloud's part by
// posting master data with the ingest token, after which the same list shows the new statuses. The
// tests run on the example café's data, which supplies the recipe they refer to.
class KitchenProposalRoutesTest : public testing::CafeFixture {
 protected:
  // Only the command id and the delta vary, so a refusal with the limit code can come only from
  // the delta.
  static Json Recipe(const std::string& command_id, int64_t delta) {
    return Json{{"command_id", command_id},
                {"recipe_version_id", "rv-cappuccino-1"},
                {"action", "change_prep_time"},
                {"prep_time_delta_minutes", delta},
                {"reason", "new machine"}};
  }
  // A complete, acceptable creation; the refusal cases below overwrite or add a single key each.
  static Json Catalog(const std::string& command_id) {
    return Json{{"command_id", command_id}, {"action", "create"},     {"kind", "dish"},
                {"name", "Pumpkin pie"},    {"base_unit", "pcs"},     {"reason", "autumn"}};
  }
  http::Recorder Post(const std::string& route, const Json& body) {
    return Call("POST", "/api/v1/kitchen/" + route, body.dump());
  }
  static std::string Code(const http::Recorder& w) {
    return Json::parse(w.Body(), nullptr, false)["error"].value("code", "");
  }
  // The proposal ids of a list query, newest first.
  std::vector<std::string> Listed(const std::string& query) {
    // Uses EXPECT because ASSERT returns without a value and would not compile in a function that
    // returns a vector.
    auto w = Call("GET", "/api/v1/kitchen/proposals" + query);
    EXPECT_EQ(w.Code(), 200) << query << ": " << w.Body();
    std::vector<std::string> ids;
    // An entry without an id is kept as an empty string, so it shows up in the comparison instead
    // of being dropped.
    for (const auto& p : Body(w)) ids.push_back(p.value("id", ""));
    return ids;
  }
  // Authenticates with the ingest token and a node id, not with an operator's session. It must run
  // after the proposals it names have been stored.
  void Feedback(const std::string& body) {
    auto w = Serve(Req("POST", "/api/v1/sync/master-data/proposal_feedback", body,
                       {{"Authorization", std::string("Bearer ") + testing::kIngestToken},
                        {"X-Node-Device-ID", "edge-demo-01"}}));
    ASSERT_EQ(w.Code(), 200) << w.Body();
  }
};

TEST_F(KitchenProposalRoutesTest, RefusalsCarryTheirCodes) {
  // Exactly on the limit, so it must be accepted; the loop below starts one minute past it, on the
  // negative side.
  auto at_limit = Post("recipe-suggestions", Recipe("rcp-1", 120));
  ASSERT_EQ(at_limit.Code(), 201) << at_limit.Body();
  // The request names only the recipe version, so the owning catalog item has to be looked up by
  // the server.
  EXPECT_EQ(Body(at_limit)["owner_catalog_item_id"], "item-cappuccino");
  EXPECT_EQ(Body(at_limit)["status"], "pending_sync");

  // The extremes of the integer too: the most negative one has no absolute value.
  for (int64_t delta : {int64_t{-121}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    // The three attempts share one command id, and each is still judged on its own: a refusal is
    // not remembered as the result of that command.
    auto over = Post("recipe-suggestions", Recipe("rcp-over", delta));
    EXPECT_EQ(over.Code(), 400) << delta << ": " << over.Body();
    EXPECT_EQ(Code(over), "KITCHEN_RECIPE_SUGGESTION_LIMIT_EXCEEDED") << delta;
  }

  struct Case {
    const char* name;
    std::string route;
    Json body;
    int status;
  };
  Json bad_change = Recipe("rcp-3", 0);
  bad_change["action"] = "add_ingredient";
  // The outer action is valid here; it is the action inside the change list that is refused.
  bad_change["changes"] = Json::array({Json{{"action", "delete"}, {"line_id", "rl-1"}}});
  Json bad_action = Catalog("cat-1");
  bad_action["action"] = "rename";
  Json bad_kind = Catalog("cat-2");
  bad_kind["kind"] = "drink";
  Json unknown_key = Catalog("cat-3");
  // An undeclared key must lead to a refusal, so that a misspelt field is noticed and not silently
  // dropped.
  unknown_key["colour"] = "red";
  const Case cases[] = {
      {"unsupported change action", "recipe-suggestions", bad_change, 400},
      {"unsupported catalog action", "catalog-suggestions", bad_action, 400},
      {"unsupported kind", "catalog-suggestions", bad_kind, 400},
      {"undeclared key", "catalog-suggestions", unknown_key, 400},
  };
  for (const auto& c : cases) {
    auto w = Post(c.route, c.body);
    EXPECT_EQ(w.Code(), c.status) << c.name << ": " << w.Body();
  }
  // Differs from an accepted kind only in its capital letter.
  EXPECT_EQ(Call("GET", "/api/v1/kitchen/proposals?kind=Catalog").Code(), 400);
  EXPECT_EQ(Call("GET", "/api/v1/kitchen/proposals?status=open").Code(), 400);
  EXPECT_EQ(Call("GET", "/api/v1/kitchen/proposals?limit=-1").Code(), 400);
  // Only the proposal at the limit was stored, so the refusals above left no row behind.
  EXPECT_EQ(Count("SELECT count(*) FROM kitchen_proposals"), 1);
}

TEST_F(KitchenProposalRoutesTest, CloudFeedbackMovesTheStatus) {
  Json pie = Catalog("cat-1");
  // The test chooses the proposal's id itself, so that the feedback below can name it.
  pie["suggestion_id"] = "sug-pie";
  ASSERT_EQ(Post("catalog-suggestions", pie).Code(), 201);
  // Gives the two proposals different creation times; with equal times, newest first would not
  // determine their order.
  clock_.Advance(std::chrono::seconds(1));
  Json crema = Recipe("rcp-1", 5);
  crema["suggestion_id"] = "sug-crema";
  ASSERT_EQ(Post("recipe-suggestions", crema).Code(), 201);
  EXPECT_EQ(Listed(""), (std::vector<std::string>{"sug-crema", "sug-pie"}));

  // The two entries use different key names on purpose, suggestion_id and id, and both must find
  // their proposal. The spaces around "pending" must be trimmed.
  Feedback(R"({"catalog_suggestions":[{"suggestion_id":"sug-pie","status":"approved"}],)"
           R"("recipe_suggestions":[{"id":"sug-crema","status":" pending "}]})");
  EXPECT_EQ(Listed(""), (std::vector<std::string>{"sug-crema"})) << "the approved proposal drops out";
  EXPECT_EQ(Listed("?status=approved"), (std::vector<std::string>{"sug-pie"}));
  // The cloud's "pending" is stored as synced: the proposal has reached the cloud and still awaits
  // its decision, so it stays in the default list.
  EXPECT_EQ(Listed("?status=synced&kind=recipe"), (std::vector<std::string>{"sug-crema"}));

  // A repeat of the first command answers its proposal as it stands now.
  auto again = Post("catalog-suggestions", pie);
  ASSERT_EQ(again.Code(), 201) << again.Body();
  // The answer shows the status after the feedback, not the pending_sync a new proposal starts
  // with.
  EXPECT_EQ(Body(again)["status"], "approved");
  // The status code is 201 both times, so this flag is what tells a repeat from a first
  // submission.
  EXPECT_EQ(Body(again)["replayed"], true);
}

}  // namespace
}  // namespace tarvos::pos::api
