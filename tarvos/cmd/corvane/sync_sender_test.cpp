#include "tarvos/cmd/corvane/sync_sender.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/logging/memory_sink.h"

namespace tarvos::cmd::corvane {
namespace {

using namespace std::chrono_literals;
namespace logging = ::tarvos::platform::logging;
using ::platform::Context;
using ::platform::Result;
using ::platform::Status;

Settings FromFile(std::map<std::string, std::string> file) {
  return ReadSettings(::platform::config::Source::FromValues(
                          std::move(file), [](const std::string&) -> std::optional<std::string> { return std::nullopt; }),
                      "/opt/pos/bin/corvane");
}

// The outbox side: counts claims and releases; one claim wakes the test.
class CountingOutbox final : public syncsender::OutboxService {
 public:
  Result<std::vector<syncsender::sync::OutboxMessage>> ClaimPendingOutbox(const Context&, int,
                                                                          std::string_view) override {
    std::lock_guard lock(mu_);
    ++claims_;
    cv_.notify_all();
    return std::vector<syncsender::sync::OutboxMessage>{};
  }
  Result<syncsender::sync::SyncStatus> GetSyncStatus(const Context&) override { return syncsender::sync::SyncStatus{}; }
  Status MarkOutboxRetryableFailure(const Context&, std::string_view, std::string_view) override { return {}; }
  Status MarkOutboxSent(const Context&, std::string_view) override { return {}; }
  Result<int64_t> ReclaimStaleProcessingOutbox(const Context&, ::platform::clock::TimePoint) override {
    return 0;
  }
  Result<int64_t> ReleaseProcessingOutbox(const Context&, std::string_view locked_by) override {
    std::lock_guard lock(mu_);
    released_by_ = std::string(locked_by);
    return 0;
  }
  Status SuspendOutboxMessage(const Context&, std::string_view, std::string_view) override { return {}; }

  bool WaitForClaim() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return claims_ > 0; });
  }
  std::string ReleasedBy() {
    std::lock_guard lock(mu_);
    return released_by_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int claims_ = 0;
  std::string released_by_;
};

class NoCloud final : public syncsender::Sender {
 public:
  Status Send(const Context&, const syncsender::sync::OutboxMessage&) override { return ::platform::Fail("offline"); }
};

TEST(SyncSenderStartTest, SettingsReachTheWorker) {
  Settings s = FromFile({{"POS_SYNC_SENDER_ID", "  "},
                         {"POS_SYNC_SENDER_BATCH_SIZE", "40"},
                         {"POS_SYNC_SENDER_POLL_JITTER", "0s"},
                         {"POS_SYNC_SENDER_EMERGENCY_PENDING_THRESHOLD", "0"},
                         {"POS_SYNC_SENDER_SEND_TIMEOUT", "1m30s"},
                         {"ZR_POS_VERSION", "0.2.0"}});
  syncsender::Config c = SyncSenderConfig(s);
  EXPECT_EQ(c.worker_id, "  ") << "a blank id from the file reaches the worker, which replaces it";
  EXPECT_EQ(c.batch_size, 40);
  EXPECT_EQ(c.poll_interval, 30s);
  EXPECT_EQ(c.poll_jitter, 3s);
  EXPECT_EQ(c.emergency_pending_threshold, 100);
  EXPECT_EQ(c.cloud_package_burst_threshold, 2);
  EXPECT_EQ(c.send_timeout, 90s);
  EXPECT_EQ(c.app_version, "0.2.0");
  EXPECT_EQ(SyncSenderConfig(FromFile({})).worker_id, "pos-sync-sender-main");
}

TEST(SyncSenderStartTest, StartsOnlyWhenSwitchedOnWithACloudAndAClient) {
  auto sink = std::make_shared<::platform::logging::MemorySink>();
  auto log = logging::NewTextLogger(sink, logging::Level::kInfo);
  CountingOutbox outbox;
  NoCloud cloud;
  struct Case {
    std::string name;
    std::map<std::string, std::string> file;
    std::string cloud_url;
    syncsender::Sender* sender;
    std::string logged;
  } cases[] = {
      {"no cloud URL", {{"POS_SYNC_SENDER_ENABLED", "true"}}, "", &cloud, "POS sync sender disabled"},
      {"switched off", {{"POS_SYNC_SENDER_ENABLED", "off"}}, "http://127.0.0.1:9", &cloud, "POS sync sender disabled"},
      {"no client yet", {{"POS_CLOUD_SYNC_URL", "http://127.0.0.1:9"}}, "http://127.0.0.1:9", nullptr,
       "POS sync sender not started: no cloud sync client"},
  };
  for (const auto& c : cases) {
    auto task = StartSyncSender(FromFile(c.file), c.cloud_url, outbox, nullptr, c.sender, {}, Context::Background(), log);
    EXPECT_EQ(task, nullptr) << c.name;
    ASSERT_FALSE(sink->Lines().empty());
    EXPECT_NE(sink->Lines().back().find(c.logged), std::string::npos) << c.name << ": " << sink->Lines().back();
  }
}

TEST(SyncSenderStartTest, TheTaskRunsUntilItsHandleGoesAndReleasesItsLeases) {
  auto log = logging::NewTextLogger(std::make_shared<::platform::logging::MemorySink>(), logging::Level::kInfo);
  CountingOutbox outbox;
  NoCloud cloud;
  Settings s = FromFile({{"POS_CLOUD_SYNC_URL", "http://127.0.0.1:9"}, {"POS_SYNC_SENDER_ID", "node-sender"}});
  auto task = StartSyncSender(s, "http://127.0.0.1:9", outbox, nullptr, &cloud, {}, Context::Background(), log);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(outbox.WaitForClaim());
  task.reset();  // cancels and joins; the poll wait of 30 s ends at once
  EXPECT_EQ(outbox.ReleasedBy(), "node-sender");
}

TEST(CloudSyncClientSetupTest, TheClientPostsToTheSyncEndpointOfTheCloudURL) {
  Settings s = FromFile({});
  EXPECT_EQ(NewCloudSyncClient(s, ""), nullptr);
  struct Case {
    std::string url, endpoint;
  } cases[] = {
      {"http://127.0.0.1:9", "http://127.0.0.1:9/api/v1/sync/edge-events"},
      {"https://cloud.example/api/v1/sync/exchange", "https://cloud.example/api/v1/sync/exchange"},
      {"https://cloud.example/tenant/api/v1/sync/edge-events", "https://cloud.example/tenant/api/v1/sync/edge-events"},
  };
  for (const auto& c : cases) {
    auto client = NewCloudSyncClient(s, c.url);
    ASSERT_NE(client, nullptr) << c.url;
    EXPECT_EQ(client->Endpoint(), c.endpoint);
  }
}

TEST(CloudSyncClientSetupTest, PlainHTTPToARemoteHostIsWarnedAbout) {
  struct Case {
    std::string url;
    bool in_clear;
  } cases[] = {
      {"http://cloud.example", true},
      {"http://user:pw@cloud.example:8080/base", true},
      {"http://10.0.0.5:8080", true},
      {"http://127.0.0.1:9", false},
      {"http://127.10.0.1", false},
      {"http://localhost:8080", false},
      {"http://[::1]:8080", false},
      {"http://[fe80::1]:8080", true},
      {"http://[0:0:0:0:0:0:0:1]:8080", false},
      {"http://[::ffff:127.0.0.1]:8080", false},
      {"http://127.attacker.example", true},
      {"http://127.0.0.1.attacker.example", true},
      {"http://127.0.0.256", true},
      {"https://cloud.example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CloudURLInClear(c.url), c.in_clear) << c.url;

  auto sink = std::make_shared<::platform::logging::MemorySink>();
  auto log = logging::NewTextLogger(sink, logging::Level::kInfo);
  WarnIfCloudURLInClear("https://cloud.example", *log);
  EXPECT_TRUE(sink->Lines().empty());
  WarnIfCloudURLInClear("http://user:pw-secret@cloud.example:8080/base", *log);
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_NE(sink->Lines()[0].find("level=WARN"), std::string::npos) << sink->Lines()[0];
  EXPECT_NE(sink->Lines()[0].find("cloud_host=cloud.example"), std::string::npos) << sink->Lines()[0];
  EXPECT_EQ(sink->Lines()[0].find("pw-secret"), std::string::npos) << sink->Lines()[0];
}

}  // namespace
}  // namespace tarvos::cmd::corvane
