/*
 * Pushes master data over HTTP and checks who may do so, what reaches the database and what is
 * read back. A push is admitted either by the ingest token or by a session whose role may manage
 * the organisation, and each test sets up one of these before posting. Results are checked in the
 * answer and by counting rows in the data tables and in the sync state kept for each stream. Roles
 * are changed directly in the database, before the login that depends on them.
 */
#include <gtest/gtest.h>

#include "tarvos/internal/pos/api/testing/api_fixture.h"

namespace tarvos::pos::api {
namespace {

namespace http = ::tarvos::platform::http;

// A complete JSON object on its own. Tests that need more fields add 1 to the pointer, which skips
// the opening brace, and append the rest to an object they have begun themselves.
constexpr const char* kFloor = R"({"halls":[{"id":"h1","restaurant_id":"r1","name":"Main","active":true}]})";

class MasterDataRoutesTest : public testing::ApiFixture {
 protected:
  // Built by hand: a braced pair of literals would pick the iterator-range constructor.
  static http::Pairs Bearer(std::string token, http::Pairs headers = {}) {
    headers.emplace_back("Authorization", std::move(token));
    return headers;
  }
  int64_t Count(const std::string& sql) {
    // Starts at -1 so that a failed query can't pass for a count of zero.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }
};

TEST_F(MasterDataRoutesTest, OnlyTheTokenOrAnOrganisationManagerMayPush) {
  std::string session = Login();
  // Anna is logged in, but her role does not hold organization.manage, so her session alone is not
  // enough to push.
  http::Pairs anna = Operator(session);
  // The codes show which check answered. A wrong bearer token is FORBIDDEN even beside a valid
  // session, so the session is no fallback for it. Another scheme does not count as a token at all
  // and is answered like a request without credentials.
  struct Case {
    std::string name;
    http::Pairs headers;
    std::string body;
    int status;
    std::string code;
  } cases[] = {
      {"no credential", {}, kFloor, 401, "SESSION_REQUIRED"},
      // Nothing is decoded before the check, so a broken body is refused the same way.
      {"no credential, broken body", {}, "{not json", 401, "SESSION_REQUIRED"},
      {"wrong token", Bearer("Bearer ingest-secret-2"), kFloor, 403, "FORBIDDEN"},
      {"wrong token beside a session", Bearer("Bearer nope", anna), kFloor, 403, "FORBIDDEN"},
      {"not a bearer scheme", Bearer("Basic ingest-secret-1"), kFloor, 401, "SESSION_REQUIRED"},
      {"session without organization.manage", anna, kFloor, 403, "PERMISSION_DENIED"},
  };
  for (const auto& c : cases) {
    auto w = Serve(Req("POST", "/api/v1/sync/master-data/floor", c.body, c.headers));
    EXPECT_EQ(w.Code(), c.status) << c.name << ": " << w.Body();
    EXPECT_EQ(Body(w)["error"].value("code", ""), c.code) << c.name;
  }
  // No refused push left a hall or a sync state behind.
  EXPECT_EQ(Count("SELECT count(*) FROM halls"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM cloud_master_sync_state"), 0);

  // The token never reaches the log, whatever the answer was.
  for (const auto& line : log_->Lines()) EXPECT_EQ(line.find("ingest-secret"), std::string::npos) << line;
}

TEST_F(MasterDataRoutesTest, TheTokenAppliesAsTheCloudAndThePathNamesTheStream) {
  // The body claims a terminal origin and another stream; the route decides both.
  std::string body = R"({"origin":"edge_device","node_device_id":"node","stream":"staff",)" + std::string(kFloor + 1);
  // The scheme is in lower case, with two blanks before the token and one after it, and the push
  // is still admitted.
  auto w = Serve(Req("POST", "/api/v1/sync/master-data/floor", body, Bearer("bearer  ingest-secret-1 ")));
  ASSERT_EQ(w.Code(), 200) << w.Body();
  // The body asked for staff, but only floor was applied, as the path says.
  EXPECT_EQ(Body(w)["applied_streams"], nlohmann::ordered_json::array({"floor"}));
  EXPECT_EQ(Count("SELECT count(*) FROM halls"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM cloud_master_sync_state WHERE stream_name = 'floor' AND status = 'applied'"), 1);
}

TEST_F(MasterDataRoutesTest, AnOrganisationManagerPushesASnapshotWithHisSession) {
  // The permission is granted before the login, so the session is opened with the role already
  // holding it. No token is sent, so the session alone has to admit the push.
  Exec("UPDATE roles SET permissions_json = '{\"organization.manage\":true}' WHERE id = 'admin'");
  std::string session = Login();
  auto w = Serve(Req("POST", "/api/v1/sync/master-data/snapshots",
                     R"({"restaurant_id":"r1","sync_mode":"full_snapshot","full_snapshot_reason":"terminal_restaurant_changed",)"
                     R"("cloud_version":3,"restaurants":[{"id":"r1","name":"Cafe","timezone":"Europe/Berlin",)"
                     R"("currency":"EUR","active":true}],)" + std::string(kFloor + 1),
                     Operator(session)));
  // If the push fails, the message shows the logged reason, which says more than the status.
  ASSERT_EQ(w.Code(), 200) << LogLines("api вернул безопасную ошибку").back().dump();
  // The body names no node, yet the answer does.
  EXPECT_EQ(Body(w)["node_device_id"], "node");
  // There is one state row for each applied stream. Comparing with the answer's own list avoids a
  // fixed number that would change with the set of streams.
  EXPECT_EQ(Count("SELECT count(*) FROM cloud_master_sync_state WHERE node_device_id = 'node'"),
            static_cast<int64_t>(Body(w)["applied_streams"].size()));
}

TEST_F(MasterDataRoutesTest, CatalogTimesKeepTheWholeCalendarAndTheirNanoseconds) {
  // A season pass valid "for ever" and rows stamped at the far ends of the
  // calendar: none may wrap around or lose its fraction on the way.
  const std::string body =
      R"({"catalog_items":[{"id":"pass","type":"service","name":"Season pass","sku":"PASS","base_unit":"pcs",)"
      R"("accounting_category":"tickets","qr_confirmation_enabled":true,"validity_mode":"absolute_date",)"
      R"("validity_expires_at":"9999-12-31T00:00:00Z","active":true,)"
      R"("created_at":"0001-01-01T00:00:00.000000001Z","updated_at":"2999-12-31T23:59:59.123456789Z"}]})";
  // A signed 64-bit count of nanoseconds since 1970 covers only the years 1677 to 2262. The years
  // 1, 2999 and 9999 all lie outside it, so a conversion through such a count would show up here.
  auto pushed = Serve(Req("POST", "/api/v1/sync/master-data/catalog", body,
                          Bearer(std::string("Bearer ") + testing::kIngestToken, {{"X-Node-Device-ID", "node"}})));
  ASSERT_EQ(pushed.Code(), 200) << pushed.Body();
  // Times are stored with all nine fractional digits, even when they are zero. The API leaves a
  // zero fraction out, so the same moment reads back below as 00:00:00Z.
  EXPECT_EQ(Count("SELECT count(*) FROM catalog_items WHERE validity_expires_at = '9999-12-31T00:00:00.000000000Z'"), 1);

  // The push was admitted by the token, but reading the catalogue takes a session, so the role is
  // given the view permission before the login.
  Exec("UPDATE roles SET permissions_json = '{\"pos.catalog.view\":true}' WHERE id = 'admin'");
  auto w = Serve(Req("GET", "/api/v1/catalog/items", "", Operator(Login())));
  ASSERT_EQ(w.Code(), 200) << w.Body();
  const auto items = Body(w);
  ASSERT_EQ(items.size(), 1u) << w.Body();
  // The item is compared field by field with the pushed text. The single nanosecond in year 1 and
  // the nine-digit fraction in 2999 have to survive both storing and reading.
  const auto& item = items[0];
  EXPECT_EQ(item.value("validity_expires_at", ""), "9999-12-31T00:00:00Z");
  EXPECT_EQ(item.value("created_at", ""), "0001-01-01T00:00:00.000000001Z");
  EXPECT_EQ(item.value("updated_at", ""), "2999-12-31T23:59:59.123456789Z");
}

}  // namespace
}  // namespace tarvos::pos::api
