/*
 * Exercises the cloud device client over real loopback HTTP and checks both ends of a call: the
 * decoded record or error text the caller gets, and the request as the fake cloud recorded it.
 * Each test starts its own cloud and client, so the recorded requests are its own and can be
 * counted and indexed. Where a test needs a particular answer, it sets it on the fake before
 * making the call.
 */
#include "tarvos/internal/pos/infra/provisioninghttp/client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/cloudsync/fake_cloud.h"

namespace tarvos::pos::infra::provisioninghttp {
namespace {

using namespace std::chrono_literals;
using ::tarvos::pos::infra::cloudsync::testing::Approval;
using ::tarvos::pos::infra::cloudsync::testing::FakeCloud;
using Json = nlohmann::json;

// Five seconds bounds a call that hangs, so a broken exchange fails the test instead of blocking
// it.
CloudClient ClientOf() { return CloudClient(::platform::httpclient::Client({.timeout = 5s})); }
// This context brings no deadline of its own, which leaves the client's time-out as the limit.
auto Ctx() { return ::platform::Context::Background(); }

TEST(CloudDeviceClientTest, RegistersWithTheNormalisedBaseAndItsJSONBody) {
  FakeCloud cloud;
  CloudClient client = ClientOf();
  // Host and port with a trailing slash and no scheme: "http://" in front, no slash.
  auto answer = client.RegisterDevice(Ctx(), "127.0.0.1:" + std::to_string(cloud.Port()) + "/",
                                      {"node-1", "Bar till", "0.1.26"});
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->node_device_id, "node-1");
  EXPECT_EQ(answer->status, "pending_admin_approval");

  auto requests = cloud.DeviceRequests();
  // Stops the test before the indexing below could read past the end.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/devices/register");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_FALSE(requests[0].has_authorization) << "registration carries no credential";
  // Both sides are parsed first, so key order and spacing do not matter, but a missing or
  // additional key does.
  EXPECT_EQ(Json::parse(requests[0].body),
            Json::parse(R"({"node_device_id":"node-1","display_name":"Bar till","app_version":"0.1.26"})"));
}

// The id is chosen to do harm if pasted in raw: its slashes would add segments, ".." would climb
// out of the device path and "?" would start a query.
TEST(CloudDeviceClientTest, TheNodeIdIsOnePathSegmentBelowAnyPrefix) {
  FakeCloud cloud;
  CloudClient client = ClientOf();
  auto status = client.AssignmentStatus(Ctx(), cloud.BaseURL(), "node/../../x y?");
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(status->status, "pending");
  EXPECT_EQ(status->node_device_id, "node/../../x y?") << "the cloud reads the id back whole";

  // A path prefix stays in front of the device paths; a 404 is the status text.
  auto prefixed = client.AssignmentStatus(Ctx(), cloud.BaseURL() + "/tenant/7/", "node-1");
  ASSERT_FALSE(prefixed);
  EXPECT_EQ(prefixed.error().Text(), "cloud assignment status returned 404");

  auto requests = cloud.DeviceRequests();
  ASSERT_EQ(requests.size(), 2u);
  // Each "/" became %2F, the space %20 and the "?" %3F; dots need no escape, and without raw
  // slashes around them they no longer climb.
  EXPECT_EQ(requests[0].target, "/api/v1/devices/node%2F..%2F..%2Fx%20y%3F/assignment-status");
  // The base ended in "/tenant/7/"; its last slash is dropped, so the join has one slash and not
  // two.
  EXPECT_EQ(requests[1].target, "/tenant/7/api/v1/devices/node-1/assignment-status");
  for (const auto& r : requests) EXPECT_FALSE(r.has_authorization);
}

TEST(CloudDeviceClientTest, AnswersAreReadFromTheirFirstValueWithUnknownKeysDropped) {
  FakeCloud cloud;
  CloudClient client = ClientOf();
  // The answer is a 201 and a second JSON value follows the first; neither may make the call fail.
  cloud.SetAssignmentAnswer(
      201, R"({"status":"assigned","restaurant_id":"r1","cloud_url":"https://c.example","snapshot_url":"/s/1",)"
           R"("credentials":{"type":"bearer","token":"t-1","expires_at":"later"},"region":"eu"} {"trailing":1})");
  auto assigned = client.AssignmentStatus(Ctx(), cloud.BaseURL(), "node-1");
  ASSERT_TRUE(assigned) << assigned.error().Text();
  EXPECT_EQ(assigned->status, "assigned");
  EXPECT_EQ(assigned->cloud_url, "https://c.example");
  EXPECT_EQ(assigned->snapshot_url, "/s/1");
  ASSERT_TRUE(assigned->credentials.has_value());
  EXPECT_EQ(assigned->credentials->token, "t-1");

  // Each case must fail at its own step. The 204 passes the status check and fails in parsing,
  // while the 503 has a body that would decode and so proves the status is looked at first. The
  // long body is 11 + 65536 + 2 = 65549 bytes, just over the limit.
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string text;  // the error's text starts so
  } cases[] = {
      {"no body", 204, "", "invalid domain operation: invalid JSON"},
      {"a declared key of the wrong kind", 200, R"({"status":7})", "invalid domain operation: json: cannot unmarshal"},
      {"refused", 503, R"({"status":"assigned"})", "cloud assignment status returned 503"},
      {"too long", 200, R"({"status":")" + std::string(kDeviceAnswerLimit, 'x') + R"("})",
       "cloud answer exceeds 65536 bytes"},
  };
  for (const auto& c : cases) {
    cloud.SetAssignmentAnswer(c.status, c.body);
    auto got = client.AssignmentStatus(Ctx(), cloud.BaseURL(), "node-1");
    ASSERT_FALSE(got) << c.name;
    // Only the start is compared, as the rest of a decoder's message is its own wording.
    EXPECT_TRUE(got.error().Text().starts_with(c.text)) << c.name << ": " << got.error().Text();
  }
}

TEST(CloudDeviceClientTest, ABaseURLOfAnotherSchemeFailsBeforeAnyRequest) {
  FakeCloud cloud;
  CloudClient client = ClientOf();
  // The address points at the running fake's own port, so a request sent despite the scheme would
  // reach it and be counted below.
  auto registered = client.RegisterDevice(Ctx(), "ftp://127.0.0.1:" + std::to_string(cloud.Port()), {});
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().Text(), "unsupported http endpoint scheme \"ftp\"");
  auto status = client.AssignmentStatus(Ctx(), "ftp://127.0.0.1", "node-1");
  ASSERT_FALSE(status);
  EXPECT_EQ(cloud.DeviceRequests().size(), 0u);
}

TEST(CloudDeviceClientTest, TheSnapshotCarriesTheTrimmedBearerTokenAndNeverLeaksIt) {
  FakeCloud cloud;
  CloudClient client = ClientOf();
  cloud.Approve(Approval{"r1", "s3cret-token", "/api/v1/devices/node-1/snapshot",
                         R"({"restaurant_id":"r1","sync_mode":"full_snapshot","cloud_version":3,"schema":"v2",)"
                         R"("restaurants":[{"id":"r1","name":"Cafe"}]})"});
  // The token is passed with a space before it and a newline after it, while the fake was given
  // the bare one.
  auto package = client.DownloadSnapshot(Ctx(), cloud.BaseURL() + "/api/v1/devices/node-1/snapshot", " s3cret-token\n");
  ASSERT_TRUE(package) << package.error().Text();
  EXPECT_EQ(package->restaurant_id, "r1");
  EXPECT_EQ(package->cloud_version, 3);
  ASSERT_EQ(package->restaurants.size(), 1u);
  // The last recorded request is the download just made; its header must hold the token without
  // the white space.
  EXPECT_EQ(cloud.DeviceRequests().back().authorization, "Bearer s3cret-token");

  auto refused = client.DownloadSnapshot(Ctx(), cloud.BaseURL() + "/api/v1/devices/node-1/snapshot", "wrong");
  ASSERT_FALSE(refused);
  // The fake turns the wrong token away, and the error gives the status alone.
  EXPECT_EQ(refused.error().Text(), "cloud snapshot download returned 401");

  // A broken body that echoes the token: the decoder's message quotes it.
  cloud.Approve(Approval{"r1", "s3cret-token", "/snap", R"({"restaurant_id": s3cret-token)"});
  auto broken = client.DownloadSnapshot(Ctx(), cloud.BaseURL() + "/snap", "s3cret-token");
  ASSERT_FALSE(broken);
  // Searching for a piece of the token also catches one that was only partly masked.
  EXPECT_EQ(broken.error().Text().find("s3cret"), std::string::npos) << broken.error().Text();

  // Address and token are the ones just accepted, so the 404 comes from this switch and not from a
  // mismatch.
  cloud.FailSnapshots(404);
  auto missing = client.DownloadSnapshot(Ctx(), cloud.BaseURL() + "/snap", "s3cret-token");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "cloud snapshot download returned 404");
}

}  // namespace
}  // namespace tarvos::pos::infra::provisioninghttp
