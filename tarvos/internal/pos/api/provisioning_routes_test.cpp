// The provisioning routes against a loopback fake cloud through the real
// cloud device client.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tarvos/internal/pos/api/testing/api_fixture.h"
#include "tarvos/internal/pos/infra/cloudsync/fake_cloud.h"
#include "tarvos/internal/pos/infra/provisioninghttp/client.h"

namespace tarvos::pos::api {
namespace {

using ::tarvos::pos::infra::cloudsync::testing::Approval;
using ::tarvos::pos::infra::cloudsync::testing::FakeCloud;
namespace http = ::tarvos::platform::http;
using Json = nlohmann::ordered_json;

// A text that occurs nowhere else, so that searching the answers and the log for it finds the
// credential and nothing besides.
constexpr std::string_view kToken = "node-credential-5d1e";

// Reads the restaurant package from the source tree named by POS_SOURCE_DIR, or from the working
// directory when it is unset. A file that cannot be opened gives an empty string and no error
// here, so a wrong directory shows only later, as a pairing that fails.
std::string ExamplePackage() {
  const char* root = std::getenv("POS_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/testdata/master-data/example-restaurant.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProvisioningRoutesTest : public testing::ApiFixture {
 protected:
  // Both addresses point into this fixture, which keeps ownership of the cloud and the client. The
  // base URL is asked for here because the fake cloud's port is known only once the member exists.
  void Configure(::tarvos::pos::app::facade::ServiceOptions& options) override {
    options.cloud_base_url = cloud_.BaseURL();
    options.cloud_device_client = &client_;
  }
  // Without headers the request carries no session, which is how a fresh node registers. Tests for
  // an operator pass the headers in.
  http::Recorder Register(http::Pairs headers = {}) {
    return Serve(Req("POST", "/api/v1/system/provisioning/register-cloud",
                     R"({"display_name":"Bar till","app_version":"0.1.26"})", std::move(headers)));
  }
  http::Recorder Status() { return Serve(Req("GET", "/api/v1/system/provisioning-status")); }
  // For refusals only: value() throws when the answer has no error object.
  static std::string Code(const http::Recorder& w) { return Body(w)["error"].value("code", ""); }
  size_t Registrations() const {
    size_t n = 0;
    // The comparison counts as 0 or 1, so only requests to exactly this target are added, not the
    // polls or the snapshot download.
    for (const auto& r : cloud_.DeviceRequests()) n += r.target == "/api/v1/devices/register";
    return n;
  }

  FakeCloud cloud_;
  ::tarvos::pos::infra::provisioninghttp::CloudClient client_{::platform::httpclient::Client({.timeout = std::chrono::seconds(5)})};
};

TEST_F(ProvisioningRoutesTest, AFreshNodeRegistersWithoutASessionAndIsPairedOnceApproved) {
  // The fixture starts with a paired node. Removing its identity makes it a fresh one, which may
  // register without a session.
  Exec("DELETE FROM edge_node_identity");
  auto pending = Register();
  ASSERT_EQ(pending.Code(), 200) << pending.Body();
  EXPECT_EQ(Body(pending)["status"], "pending_admin_approval");
  EXPECT_EQ(Body(pending)["paired"], false);
  const std::string node = Body(pending)["node_device_id"];
  auto registered = cloud_.DeviceRequests().front();
  EXPECT_EQ(Json::parse(registered.body)["node_device_id"], node);
  EXPECT_EQ(Json::parse(registered.body)["display_name"], "Bar till");

  // Every status read while waiting asks the cloud again.
  size_t asked = cloud_.DeviceRequests().size();
  auto still = Status();
  ASSERT_EQ(still.Code(), 200) << still.Body();
  EXPECT_EQ(Body(still)["status"], "pending_admin_approval");
  EXPECT_EQ(cloud_.DeviceRequests().size(), asked + 1);

  // The approval can be given only now because the snapshot path contains the node id, which the
  // registration answer brought.
  cloud_.Approve(Approval{"rest-demo", std::string(kToken), "/api/v1/devices/" + node + "/snapshot", ExamplePackage()});
  // This one read carries the node from waiting to paired: it learns of the approval and fetches
  // the package, and the last request the cloud saw already bears the new credential.
  auto paired = Status();
  ASSERT_EQ(paired.Code(), 200) << paired.Body();
  EXPECT_EQ(Body(paired)["status"], "paired");
  EXPECT_EQ(Body(paired)["paired"], true);
  EXPECT_EQ(Body(paired)["restaurant_id"], "rest-demo");
  EXPECT_EQ(paired.Body().find(kToken), std::string::npos);
  EXPECT_EQ(cloud_.DeviceRequests().back().authorization, "Bearer " + std::string(kToken));
  auto startup = Serve(Req("GET", "/api/v1/system/startup-status"));
  EXPECT_EQ(Body(startup)["paired"], true);
  EXPECT_EQ(Body(startup)["node_device_id"], node);
  EXPECT_EQ(Body(startup)["restaurant_id"], "rest-demo");

  // Provisioned now: another registration needs an operator.
  EXPECT_EQ(Register().Code(), 403);
  for (const auto& line : log_->Lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST_F(ProvisioningRoutesTest, AProvisionedNodeRegistersAgainOnlyForAnOrganisationManager) {
  // The fixture's node is paired.
  auto anonymous = Register();
  EXPECT_EQ(anonymous.Code(), 403) << anonymous.Body();
  std::string session = Login();
  auto waiter = Register(Operator(session));
  EXPECT_EQ(waiter.Code(), 403) << waiter.Body();
  EXPECT_EQ(Code(waiter), "PERMISSION_DENIED");
  EXPECT_EQ(Registrations(), 0u) << "no refused registration reached the cloud";

  // The session stays the same and only the role's row changes, so permissions have to be read for
  // each request and not kept from the login.
  Exec("UPDATE roles SET permissions_json = '{\"organization.manage\":true}' WHERE id = 'admin'");
  auto manager = Register(Operator(session));
  ASSERT_EQ(manager.Code(), 200) << manager.Body();
  EXPECT_EQ(Body(manager)["status"], "paired") << "its poll finds the paired identity first";
  EXPECT_EQ(Registrations(), 1u);
}

TEST_F(ProvisioningRoutesTest, ASnapshotPathOntoAnotherHostIsRefusedAndThatHostHearsNothing) {
  Exec("DELETE FROM edge_node_identity");
  FakeCloud evil;
  ASSERT_EQ(Register().Code(), 200);
  // Joined to the cloud URL this would name user information and evil's port.
  cloud_.Approve(Approval{"rest-demo", std::string(kToken), "@127.0.0.1:" + std::to_string(evil.Port()) + "/x",
                          ExamplePackage()});
  auto refused = Status();
  EXPECT_EQ(refused.Code(), 500) << refused.Body();
  // The first read fails with 500, while the next one answers with the stored state and the
  // reason, so an operator can still see why pairing stopped.
  auto status = Serve(Req("GET", "/api/v1/system/provisioning-status"));
  EXPECT_EQ(Body(status)["status"], "error");
  EXPECT_EQ(Body(status)["last_error"], "snapshot_url must be a path below the cloud URL");
  EXPECT_TRUE(evil.DeviceRequests().empty());
  EXPECT_TRUE(evil.Requests().empty());
  EXPECT_EQ(cloud_.DeviceRequests().back().target.find("snapshot"), std::string::npos) << "no download at all";
}

}  // namespace
}  // namespace tarvos::pos::api
