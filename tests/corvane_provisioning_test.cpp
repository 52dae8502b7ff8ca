// A fresh corvane provisions itself from a loopback fake cloud: it registers
// with its node id, display name and version, waits for approval, downloads
// the assigned snapshot with the credentials the approval carries, applies
// it and ends paired. The token is in no answer, no log and no file of the
// node in the clear.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/pos/infra/cloudsync/fake_cloud.h"
#include "tests/cafe.h"
#include "tests/process.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using ::tarvos::pos::infra::cloudsync::testing::Approval;
using ::tarvos::pos::infra::cloudsync::testing::FakeCloud;
using ::tarvos::pos::infra::cloudsync::testing::ReceivedRequest;

constexpr std::string_view kToken = "cloud-node-token-8c41f2";

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CorvaneProvisioningTest : public ::testing::Test {
 protected:
  void Start() {
    auto env = tests::CafeEnv(port_);
    env["POS_CLOUD_SYNC_URL"] = cloud_.BaseURL() + "/api/v1/sync/edge-events";
    env["POS_PROVISIONING_POLL_INTERVAL"] = "50ms";
    env["CORVANE_DISPLAY_NAME"] = "Bar till";
    ASSERT_TRUE(tests::StartAndWait(corvane_, env, dir_.path().string(), port_)) << corvane_->Stdout();
  }
  // The device requests whose path is path, in order.
  std::vector<ReceivedRequest> Requests(std::string_view target) const {
    std::vector<ReceivedRequest> out;
    for (const auto& r : cloud_.DeviceRequests()) {
      if (r.target == target) out.push_back(r);
    }
    return out;
  }
  // Waits until the node's status read says want; the last answer.
  Json WaitForStatus(std::string_view want) {
    httplib::Client client("127.0.0.1", port_);
    Json last;
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (auto got = client.Get("/api/v1/system/provisioning-status"); got && got->status == 200) {
        EXPECT_EQ(got->body.find(kToken), std::string::npos) << got->body;
        last = Json::parse(got->body);
        if (last.value("status", "") == want) return last;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "status never became " << want << ", last " << last.dump() << "\n" << corvane_->Stdout();
    return last;
  }
  // The index of the first device request from `from` on whose target is target.
  size_t IndexOf(std::string_view target, size_t from) const {
    auto requests = cloud_.DeviceRequests();
    for (size_t i = from; i < requests.size(); ++i) {
      if (requests[i].target == target) return i;
    }
    return requests.size();
  }

  FakeCloud cloud_;
  platform::testing::TempDir dir_;
  const int port_ = tests::FreePort();
  std::optional<tests::Process> corvane_;
};

TEST_F(CorvaneProvisioningTest, AFreshNodeRegistersIsApprovedAndBecomesPairedWithItsSnapshot) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(cloud_.WaitForDeviceRequests(1, 20s)) << corvane_->Stdout();
  auto registration = Requests("/api/v1/devices/register");
  ASSERT_FALSE(registration.empty());
  Json body = Json::parse(registration[0].body);
  const std::string node = body.value("node_device_id", "");
  EXPECT_FALSE(node.empty());
  EXPECT_EQ(body.value("display_name", ""), "Bar till");
  EXPECT_EQ(body.value("app_version", ""), "0.1.26");
  EXPECT_FALSE(registration[0].has_authorization);
  Json waiting = WaitForStatus("pending_admin_approval");
  EXPECT_EQ(waiting.value("node_device_id", ""), node);

  // A snapshot the cloud cannot serve sends the node back to registering.
  const std::string snapshot = "/api/v1/devices/" + node + "/snapshot";
  cloud_.FailSnapshots(404);
  cloud_.Approve(Approval{"rest-demo", std::string(kToken), snapshot, tests::CafePackage()});
  size_t failed = cloud_.DeviceRequests().size();
  for (auto until = std::chrono::steady_clock::now() + 20s;
       IndexOf("/api/v1/devices/register", IndexOf(snapshot, failed)) == cloud_.DeviceRequests().size() &&
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_LT(IndexOf("/api/v1/devices/register", IndexOf(snapshot, failed)), cloud_.DeviceRequests().size())
      << "a registration follows the failed download";

  cloud_.FailSnapshots(0);
  Json paired = WaitForStatus("paired");
  EXPECT_EQ(paired.value("paired", false), true);
  EXPECT_EQ(paired.value("restaurant_id", ""), "rest-demo");
  EXPECT_EQ(paired.value("node_device_id", ""), node);
  for (const auto& download : Requests(snapshot)) EXPECT_EQ(download.authorization, "Bearer " + std::string(kToken));

  // The snapshot is the node's master data now and its identity is paired.
  httplib::Client client("127.0.0.1", port_);
  auto startup = client.Get("/api/v1/system/startup-status");
  ASSERT_TRUE(startup && startup->status == 200);
  Json status = Json::parse(startup->body);
  EXPECT_EQ(status.value("paired", false), true);
  EXPECT_EQ(status.value("node_device_id", ""), node);
  EXPECT_EQ(status.value("employees_ready", false), true);
  auto login = client.Post("/api/v1/auth/pin-login",
                           R"({"node_device_id":")" + node + R"(","client_device_id":"till-1","pin":"1234"})",
                           "application/json");
  ASSERT_TRUE(login) << "no answer";
  EXPECT_EQ(login->status, 201) << login->body;

  // No file of the node holds the token in the clear: the database and its
  // WAL while it runs, the backup before the snapshot, the log file.
  auto scan = [&](std::string_view when) {
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.Join("data"))) {
      if (!entry.is_regular_file()) continue;
      ++files;
      EXPECT_EQ(ReadAll(entry.path()).find(kToken), std::string::npos) << when << ": " << entry.path();
    }
    return files;
  };
  EXPECT_TRUE(std::filesystem::exists(dir_.Join("data/corvane.db-wal")));
  EXPECT_GE(scan("running"), 4);
  corvane_->Signal(SIGTERM);
  EXPECT_EQ(corvane_->Wait(30s).value_or(-1), 0);
  scan("stopped");
  EXPECT_EQ(corvane_->Stdout().find(kToken), std::string::npos) << "the token is never logged";
  EXPECT_NE(corvane_->Stdout().find("edge provisioning paired"), std::string::npos);
  EXPECT_NE(tests::QueryText(dir_.Join("data/corvane.db"), "SELECT credentials_token FROM edge_provisioning_state"),
            "");
}

}  // namespace
