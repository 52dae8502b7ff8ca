/*
 * Drives the provisioning service through registration, polling, download, apply and pairing
 * against a migrated SQLite store, with only the cloud client replaced by an in-memory one. A test
 * first scripts the cloud's answers, then calls the service, then compares three things: the
 * returned view, the stored provisioning row and the calls the cloud recorded. Master data and
 * pairing run through the real services, so a paired result also means that restaurant and node
 * identity were written. The process-wide logger is swapped for a memory sink during each fixture
 * test, which lets tests count warnings and search the log for the token. Two tests use threads to
 * force overlapping polls and simultaneous first reads.
 */
#include "tarvos/internal/pos/app/provisioning/service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "platform/logging/memory_sink.h"
#include "tarvos/internal/platform/secret/secret.h"
#include "tarvos/internal/pos/app/device/service.h"
#include "tarvos/internal/pos/app/mastersync/cafe_package.h"
#include "tarvos/internal/pos/app/mastersync/service.h"
#include "tarvos/internal/pos/app/provisioning/snapshot_address.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::provisioning {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace logging = ::tarvos::platform::logging;
using ::platform::Error;

// Has no trailing slash, because expected addresses are built by appending a path to it directly.
constexpr std::string_view kCloud = "https://cloud.test";
// A distinctive text, so that a plain substring search finds it in a log line, a JSON answer or
// the stored column if it ever gets there.
constexpr std::string_view kToken = "tok-7f3a9c-secret";

// The cloud's device API in memory: answers as scripted, records every call.
class ScriptedCloud final : public CloudClient {
 public:
  // Keeps the address together with the token sent to it, so a test can tell where the token went.
  struct Download {
    std::string address, token;
  };

  Result<CloudAssignmentStatus> AssignmentStatus(const Context&, std::string_view cloud_url,
                                                 std::string_view node_device_id) override {
    // Stored as the URL, one space and the node id, the form the expectations rebuild.
    polls.push_back(std::string(cloud_url) + " " + std::string(node_device_id));
    // An empty script means nobody has assigned the node yet, so a test that sets no answers sees
    // it wait.
    if (assignments.empty()) return CloudAssignmentStatus{.status = "pending"};
    auto next = assignments.front();
    // The last answer is never removed. With two entries the first poll gets the first and each
    // later poll the second; with one entry every poll gets the same answer.
    if (assignments.size() > 1) assignments.pop_front();
    return next;
  }
  Result<mastersync::ApplyMasterDataCommand> DownloadSnapshot(const Context&, std::string_view address,
                                                              std::string_view token) override {
    downloads.push_back({std::string(address), std::string(token)});
    return snapshot;
  }
  Result<CloudRegisterResponse> RegisterDevice(const Context&, std::string_view cloud_url,
                                               const CloudRegisterRequest& request) override {
    // Recorded before the scripted error is returned, so a refused registration still shows which
    // URL was called.
    registrations.push_back(request);
    registered_at.push_back(std::string(cloud_url));
    if (register_error) return std::unexpected(*register_error);
    return CloudRegisterResponse{request.node_device_id, "pending_admin_approval", ""};
  }

  std::deque<Result<CloudAssignmentStatus>> assignments;
  Result<mastersync::ApplyMasterDataCommand> snapshot = mastersync::ApplyMasterDataCommand{};
  std::optional<Error> register_error;
  std::vector<CloudRegisterRequest> registrations;
  std::vector<std::string> registered_at;
  std::vector<std::string> polls;
  std::vector<Download> downloads;
};

// The blanks around the restaurant id are deliberate: tests expect "rest-demo" back, which holds
// only if the service trims the cloud's value. The default snapshot address is a bare path, to be
// joined to the cloud URL.
CloudAssignmentStatus Assigned(std::string snapshot_url = "/api/v1/devices/snapshot") {
  return CloudAssignmentStatus{.status = "assigned",
                               .restaurant_id = " rest-demo ",
                               .snapshot_url = std::move(snapshot_url),
                               .credentials = Credentials{"bearer", std::string(kToken)}};
}

mastersync::ApplyMasterDataCommand ExamplePackage() { return mastersync::testing::CafePackage(); }

// The real master-data apply and pairing over a migrated store, the cloud
// scripted, the process log kept.
class ProvisioningServiceTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  // The logger is replaced before the base fixture sets up, so lines logged while the store is
  // opened are captured too. The old logger must be saved first, since TearDown puts it back even
  // when set-up stops early.
  void SetUp() override {
    previous_ = logging::Default();
    logging::SetDefault(logging::NewConsoleLogger(log_, logging::Level::kTrace));
    RepositoryFixture::SetUp();
    // A fatal failure in the base only returns from the base function. Without this check the
    // lines below would dereference store pointers that may not have been set.
    if (HasFatalFailure()) return;
    clock_.Set(*::platform::clock::ParseRFC3339("2026-12-15T10:00:00Z"));
    master_ = std::make_unique<mastersync::Service>(*repo_, *repo_, *tx_, ids_, clock_);
    devices_ = std::make_unique<device::Service>(device::DevicePorts{*repo_, *repo_, *repo_, *repo_, *repo_}, *tx_,
                                                 ids_, clock_);
    service_ = Build(kCloud);
    // Each test starts with a snapshot the apply accepts; tests of failures overwrite it.
    cloud_.snapshot = ExamplePackage();
  }
  // The default logger is shared by the whole process; left in place, later tests would write into
  // this test's sink.
  void TearDown() override { logging::SetDefault(previous_); }

  // Both callbacks capture the fixture and look up master_ and devices_ when called, so a built
  // service must not outlive the fixture. A null cloud selects the scripted one, so this helper
  // cannot build a service that has no cloud client.
  std::unique_ptr<Service> Build(std::string_view cloud_url, CloudClient* cloud = nullptr) {
    return std::make_unique<Service>(
        ProvisioningPorts{*repo_, *repo_}, *tx_, ids_, clock_, cloud_url, cloud ? cloud : &cloud_,
        [this](const Context& ctx, mastersync::ApplyMasterDataCommand c) {
          // The meta is copied before the command is moved into the apply; after the move its
          // content could not be relied on.
          applied_.push_back(c.meta);
          return master_->ApplyMasterData(ctx, std::move(c));
        },
        [this](const Context& ctx, device::PairEdgeNodeCommand c) { return devices_->PairEdgeNode(ctx, std::move(c)); });
  }

  // Reads through the repository, which gives the token in the clear. A failed read is recorded as
  // a test failure and yields an empty state, so the caller's own expectations still run.
  EdgeProvisioningState Row() {
    auto row = repo_->GetEdgeProvisioningState(ctx_);
    EXPECT_TRUE(row) << row.error().Text();
    return row ? *row : EdgeProvisioningState{};
  }
  // Goes round the repository to see the column as it is on disk; a NULL reads as an empty string.
  std::string StoredToken() {
    std::optional<std::string> token;
    EXPECT_TRUE(db_->QueryRow(ctx_, "SELECT credentials_token FROM edge_provisioning_state", {}).Scan(token));
    return token.value_or("");
  }
  bool Logged(std::string_view text) const {
    for (const auto& line : log_->Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<::platform::logging::MemorySink> log_ = std::make_shared<::platform::logging::MemorySink>();
  std::shared_ptr<logging::Logger> previous_;
  ::platform::clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  std::unique_ptr<mastersync::Service> master_;
  std::unique_ptr<device::Service> devices_;
  ScriptedCloud cloud_;
  std::vector<shared::CommandMeta> applied_;
  // Declared last so that it is destroyed first: it holds references and a pointer to members
  // above it, the clock, the id generator and cloud_ among them.
  std::unique_ptr<Service> service_;
};

// Walks the whole normal path. The first status read creates the node id, and the registration,
// the polls, the apply and the pairing must all carry that same id.
TEST_F(ProvisioningServiceTest, RegistersWaitsAndBecomesPairedWithTheAssignedSnapshot) {
  auto first = service_->GetStatus(ctx_);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->status, "not_configured");
  const std::string node = first->node_device_id;
  EXPECT_FALSE(node.empty());

  // A blank display name registers as the default; a word other than
  // "assigned", even in another letter case, keeps the node waiting.
  cloud_.assignments = {CloudAssignmentStatus{.status = "Assigned"}};
  // The empty URL argument leaves the configured one in force, and the blanks around the version
  // must be gone in the request the cloud receives.
  auto waiting = service_->RegisterCloud(ctx_, "", "  ", " 0.1.26 ");
  ASSERT_TRUE(waiting) << waiting.error().Text();
  EXPECT_EQ(waiting->status, "pending_admin_approval");
  EXPECT_FALSE(waiting->paired);
  ASSERT_EQ(cloud_.registrations.size(), 1u);
  EXPECT_EQ(cloud_.registrations[0].node_device_id, node);
  EXPECT_EQ(cloud_.registrations[0].display_name, "POS Terminal");
  EXPECT_EQ(cloud_.registrations[0].app_version, "0.1.26");
  EXPECT_EQ(cloud_.registered_at[0], kCloud);
  ASSERT_EQ(cloud_.polls.size(), 1u) << "one poll at once after the registration";
  EXPECT_EQ(cloud_.polls[0], std::string(kCloud) + " " + node);

  cloud_.assignments = {Assigned()};
  auto paired = service_->PollAssignment(ctx_);
  ASSERT_TRUE(paired) << paired.error().Text();
  EXPECT_EQ(paired->status, "paired");
  EXPECT_TRUE(paired->paired);
  EXPECT_EQ(paired->restaurant_id, "rest-demo");
  EXPECT_TRUE(paired->last_error.empty());
  ASSERT_EQ(cloud_.downloads.size(), 1u);
  EXPECT_EQ(cloud_.downloads[0].address, std::string(kCloud) + "/api/v1/devices/snapshot");
  EXPECT_EQ(cloud_.downloads[0].token, kToken);
  // Applied as the cloud's, under this node's id.
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].origin, "cloud_sync");
  EXPECT_EQ(applied_[0].node_device_id, node);
  EXPECT_TRUE(applied_[0].command_id.empty());
  auto restaurants = repo_->ListRestaurants(ctx_);
  ASSERT_TRUE(restaurants);
  EXPECT_EQ(restaurants->size(), 1u);
  auto identity = repo_->GetEdgeNodeIdentity(ctx_);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->node_device_id, node);
  EXPECT_EQ(identity->restaurant_id, "rest-demo");

  // The token: in the clear for the services, protected in the column,
  // absent from every answer and every log line.
  EXPECT_EQ(Row().credentials_token, kToken);
  EXPECT_EQ(Row().credentials_type, "bearer");
  // Two separate checks: the column carries the protected form, and the clear text does not appear
  // anywhere inside it.
  EXPECT_TRUE(::tarvos::platform::secret::IsProtected(StoredToken()));
  EXPECT_EQ(StoredToken().find(kToken), std::string::npos);
  EXPECT_EQ(::tarvos::pos::domain::wire::Marshal(paired->ToJSON()).find(kToken), std::string::npos);
  EXPECT_TRUE(Logged("edge provisioning paired"));
  EXPECT_FALSE(Logged(kToken));

  // A paired node is left alone: no further poll reaches the cloud.
  auto again = service_->PollAssignment(ctx_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, "paired");
  // One poll came from the registration and one from the first PollAssignment. The last call
  // answered from the paired identity, so the count stays at two.
  EXPECT_EQ(cloud_.polls.size(), 2u);
}

// The sync sender reads the status after every batch: a paired node whose
// row already says so is not written again; a row that fell behind is.
TEST_F(ProvisioningServiceTest, TheStatusOfAPairedNodeIsWrittenOnlyWhenItChanged) {
  // With an assigned answer ready, the registration's own poll runs through download, apply and
  // pairing, so this single call leaves the node paired.
  cloud_.assignments = {Assigned()};
  ASSERT_TRUE(service_->RegisterCloud(ctx_, "", "Bar", "0.1.26"));
  ASSERT_EQ(Row().status, "paired");
  // SQLite keeps total_changes() per connection, so the count has to be read on the connection
  // that writes. The handle is local to the lambda and is given back before the service runs
  // again.
  auto writes = [&] {
    auto writer = db_->Acquire(ctx_);
    int64_t changes = -1;
    EXPECT_TRUE(writer && writer->QueryRow(ctx_, "SELECT total_changes()", {}).Scan(changes));
    return changes;
  };

  const int64_t before = writes();
  auto unchanged = service_->GetStatus(ctx_);
  ASSERT_TRUE(unchanged) << unchanged.error().Text();
  EXPECT_EQ(unchanged->status, "paired");
  EXPECT_EQ(writes(), before) << "nothing changed, nothing written";

  // Puts the row behind the node identity, which stays paired. The next status read must notice
  // the difference and restore both status and restaurant from the identity.
  ASSERT_TRUE(repo_->UpdateEdgeProvisioningState(ctx_, {.status = "assigned_downloading_snapshot", .restaurant_id = ""}));
  auto caught_up = service_->GetStatus(ctx_);
  ASSERT_TRUE(caught_up) << caught_up.error().Text();
  EXPECT_EQ(caught_up->status, "paired");
  EXPECT_EQ(Row().status, "paired");
  EXPECT_EQ(Row().restaurant_id, "rest-demo");
}

// A download failure sets the status to "error", unlike a failed apply, which leaves the node
// downloading. The next registration clears the error and returns the node to waiting.
TEST_F(ProvisioningServiceTest, AFailedDownloadIsAnErrorUntilTheNextRegistration) {
  cloud_.snapshot = std::unexpected(Error("cloud snapshot download returned 404"));
  cloud_.assignments = {Assigned()};
  auto failed = service_->RegisterCloud(ctx_, "", "Bar", "0.1.26");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "cloud snapshot download returned 404");
  EXPECT_EQ(Row().status, "error");
  EXPECT_EQ(Row().last_error, "cloud snapshot download returned 404");
  // This holds because the assignment's token is written to the row before the download is tried.
  EXPECT_EQ(Row().credentials_token, kToken) << "the assignment's token is kept";

  cloud_.assignments = {CloudAssignmentStatus{.status = "pending"}};
  auto retried = service_->RegisterCloud(ctx_, "", "Bar", "0.1.26");
  ASSERT_TRUE(retried) << retried.error().Text();
  EXPECT_EQ(retried->status, "pending_admin_approval");
  EXPECT_TRUE(retried->last_error.empty());
}

TEST_F(ProvisioningServiceTest, ASnapshotPathThatLeavesTheCloudIsRefusedWithoutADownload) {
  for (std::string bad : {"@evil.example/x", ".evil.example/x", "evil.example/x", ":8443/x", "?/x"}) {
    cloud_.assignments = {Assigned(bad)};
    auto refused = service_->RegisterCloud(ctx_, "", "Bar", "0.1.26");
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(Row().status, "error") << bad;
    EXPECT_EQ(Row().last_error, "snapshot_url must be a path below the cloud URL") << bad;
  }
  // Checked once after the loop, so it covers every refused value.
  EXPECT_TRUE(cloud_.downloads.empty()) << "the token went nowhere";
  EXPECT_FALSE(Logged(kToken));
}

// The snapshot value is appended to the cloud URL, not resolved as a relative link. Hence
// "/snapshot" keeps the "/tenant/7" prefix, and "//evil.example/x" stays a path on c.example. An
// empty snapshot yields the cloud URL itself, while a control character or an empty cloud URL is
// refused.
TEST(SnapshotAddressTest, KeepsTheCloudsSchemeHostAndPort) {
  struct Case {
    std::string cloud, snapshot, want;  // want empty: refused
  } cases[] = {
      {"http://127.0.0.1:8080", "", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080", "/s/1?v=2", "http://127.0.0.1:8080/s/1?v=2"},
      {"https://c.example/tenant/7", "/snapshot", "https://c.example/tenant/7/snapshot"},
      {"https://c.example", "//evil.example/x", "https://c.example//evil.example/x"},
      {"https://c.example", "@evil.example/x", ""},
      {"https://c.example", ".evil.example/x", ""},
      {"https://c.example", ":1/x", ""},
      {"https://c.example", "/x\x01", ""},
      {"", "/x", ""},
  };
  for (const auto& c : cases) {
    auto got = SnapshotAddress(c.cloud, c.snapshot);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.cloud << " + " << c.snapshot << " = " << got.value_or("");
    } else {
      ASSERT_TRUE(got) << c.cloud << " + " << c.snapshot << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// The download succeeds here and the apply rejects the package, so the row keeps its downloading
// status and its token, and only the last error is added.
TEST_F(ProvisioningServiceTest, AFailedApplyLeavesTheNodeDownloadingWithItsTokenUntilItRegistersAgain) {
  auto package = ExamplePackage();
  package.full_snapshot_reason = "";  // a full snapshot without a reason the apply accepts
  cloud_.snapshot = package;
  cloud_.assignments = {Assigned()};
  auto failed = service_->RegisterCloud(ctx_, "", "Bar", "0.1.26");
  ASSERT_FALSE(failed);
  EXPECT_EQ(Row().status, "assigned_downloading_snapshot");
  EXPECT_EQ(Row().credentials_token, kToken);
  // Compared through SafeError because the row holds the shortened text, which may differ from the
  // returned error when that is long.
  EXPECT_EQ(Row().last_error, SafeError(failed.error())) << "the operator sees why";
  EXPECT_FALSE(Row().last_error.empty());
  auto restaurants = repo_->ListRestaurants(ctx_);
  ASSERT_TRUE(restaurants);
  EXPECT_TRUE(restaurants->empty()) << "nothing of the package was written";

  // Unpaired, so the route registers it again without a session, token or not.
  cloud_.snapshot = ExamplePackage();
  // The extra argument selects the overload with the permission gate. An empty requester names no
  // session, so success shows that the gate lets an unpaired node through.
  auto again = service_->RegisterCloud(ctx_, "", "Bar", "0.1.26", shared::CommandMeta{});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->status, "paired");
  EXPECT_TRUE(again->last_error.empty());
}

// Two polls overlap: the one that read the row first answers last, after the
// other stored the assignment's token; its write must not take it away.
TEST_F(ProvisioningServiceTest, OverlappingPollsKeepTheTokenTheOtherOneStored) {
  // The first poll to arrive is held until the test releases it and then answers "pending"; any
  // later poll is answered "assigned" at once. This fixes the order of the two answers without
  // sleeping.
  class GatedCloud final : public CloudClient {
   public:
    Result<CloudAssignmentStatus> AssignmentStatus(const Context&, std::string_view, std::string_view) override {
      std::unique_lock lock(mu);
      int call = calls++;
      // Tells the test that the first poll has arrived, which also means that its service call has
      // already read the row.
      cv.notify_all();
      if (call > 0) return Assigned();
      cv.wait(lock, [&] { return released; });
      return CloudAssignmentStatus{.status = "pending"};
    }
    Result<mastersync::ApplyMasterDataCommand> DownloadSnapshot(const Context&, std::string_view,
                                                                std::string_view) override {
      return ExamplePackage();
    }
    Result<CloudRegisterResponse> RegisterDevice(const Context&, std::string_view,
                                                 const CloudRegisterRequest&) override {
      return CloudRegisterResponse{};
    }
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    bool released = false;
  } cloud;
  auto service = Build(kCloud, &cloud);
  // Creates the row up front, so that both polls start from the same stored state, which the next
  // line sets to waiting.
  ASSERT_TRUE(service->GetStatus(ctx_));
  ASSERT_TRUE(repo_->UpdateEdgeProvisioningState(ctx_, {.status = "pending_admin_approval"}));

  // Both start as errors, so a result that was never assigned fails the assertions below.
  Result<ProvisioningStatusView> slow = std::unexpected(Error("not run")), fast = slow;
  std::thread first([&] { slow = service->PollAssignment(ctx_); });
  {
    std::unique_lock lock(cloud.mu);
    // The second poll may start only once the first has been counted. Otherwise it could become
    // call 0 itself, and joining it before the release would wait forever.
    cloud.cv.wait(lock, [&] { return cloud.calls == 1; });
  }
  std::thread second([&] { fast = service->PollAssignment(ctx_); });
  // Joined before the release, so the token is already stored and the node paired when the first
  // poll's "pending" answer arrives.
  second.join();
  {
    std::lock_guard lock(cloud.mu);
    // Set under the mutex the waiting poll uses, so the change cannot fall between its check of
    // the flag and its going to sleep.
    cloud.released = true;
  }
  cloud.cv.notify_all();
  first.join();

  ASSERT_TRUE(fast) << fast.error().Text();
  EXPECT_EQ(fast->status, "paired");
  // Only success is required of the late poll; what matters is that its write, based on the older
  // row, left token and status alone.
  ASSERT_TRUE(slow) << slow.error().Text();
  EXPECT_EQ(Row().credentials_token, kToken);
  EXPECT_EQ(Row().status, "paired");
}

// The loop's registration and a terminal's status read may both be the first
// to look at a fresh node: whichever creates the state, every caller gets the
// one node id that stays stored (a second id would leave the cloud pairing a
// node that no longer exists, and its PIN logins refused).
TEST_F(ProvisioningServiceTest, CallersRacingOnAFreshNodeAllGetTheOneStoredNodeId) {
  constexpr int kCallers = 6;
  // A race is not hit on every run, so the start is repeated many times, each round from an empty
  // table.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(db_->Exec(ctx_, "DELETE FROM edge_provisioning_state", {}));
    // Each thread writes only its own element, so no lock is needed, and the vector is read after
    // all threads have joined. A failed status read leaves an empty string, which then fails the
    // comparison with the stored id.
    std::vector<std::string> seen(kCallers);
    std::mutex mu;
    std::condition_variable cv;
    int ready = 0;
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        {
          std::unique_lock lock(mu);
          ++ready;
          cv.notify_all();
          // A start barrier: callers wait until the sixth has arrived, and its notification lets
          // them all go on to GetStatus at nearly the same time.
          cv.wait(lock, [&] { return ready == kCallers; });
        }
        auto status = service_->GetStatus(ctx_);
        if (status) seen[i] = status->node_device_id;
      });
    }
    for (auto& caller : callers) caller.join();
    const std::string stored = Row().node_device_id;
    ASSERT_FALSE(stored.empty());
    for (const auto& id : seen) EXPECT_EQ(id, stored);
  }
}

// Scheme, host and port must match the configured cloud, with letter case in the host ignored;
// only the path may differ. A refused URL does not fail the assignment: the download goes to the
// kept URL and one warning is logged.
TEST_F(ProvisioningServiceTest, AnAssignmentMovesTheCloudURLOnlyWithinTheConfiguredCloud) {
  struct Case {
    std::string named;
    std::string download_base;
  } cases[] = {
      {"https://cloud.test/tenant-2", "https://cloud.test/tenant-2"},
      {"https://CLOUD.test/tenant-3/", "https://CLOUD.test/tenant-3"},
      {"https://evil.test", std::string(kCloud)},
      {"http://cloud.test", std::string(kCloud)},
      {"https://cloud.test:8443", std::string(kCloud)},
      {"https://cloud.test.evil.test", std::string(kCloud)},
  };
  // The failing download keeps the node unpaired. Once paired it would take only the token from an
  // assignment, and the later cases would see no download.
  cloud_.snapshot = std::unexpected(Error("cloud snapshot download returned 503"));
  for (const auto& c : cases) {
    CloudAssignmentStatus assignment = Assigned();
    assignment.cloud_url = c.named;
    cloud_.assignments = {assignment};
    // The sink collects lines across all cases, so the count is taken before each one and only the
    // difference is compared.
    size_t warned = log_->Count("the stored cloud URL is kept");
    ASSERT_FALSE(service_->RegisterCloud(ctx_, "", "Bar", "0.1.26")) << c.named;
    ASSERT_FALSE(cloud_.downloads.empty());
    EXPECT_EQ(cloud_.downloads.back().address, c.download_base + "/api/v1/devices/snapshot") << c.named;
    // Refusal is derived from the table: a download base equal to kCloud counts as refused. A new
    // case that names exactly kCloud would therefore be expected to warn.
    bool refused = c.download_base == kCloud;
    EXPECT_EQ(log_->Count("the stored cloud URL is kept") - warned, refused ? 1u : 0u) << c.named;
  }
}

// A token that cannot be opened must not break the status read or undo the pairing. It counts as
// missing, the reason appears as the last error, and a registration fetches a new one.
TEST_F(ProvisioningServiceTest, AStoredTokenThatNoLongerOpensCountsAsNoneUntilARegistrationReplacesIt) {
  cloud_.assignments = {Assigned()};
  ASSERT_TRUE(service_->RegisterCloud(ctx_, "", "Bar", "0.1.26"));
  ASSERT_EQ(Row().credentials_token, kToken);
  // The key file was replaced: the stored value was sealed under another key.
  auto other_key = ::tarvos::platform::secret::OpenKeyFileProtector(dir_.Join("other.key"));
  ASSERT_TRUE(other_key);
  // The table holds a single row, so the update needs no condition. It writes past the repository,
  // which would protect the value under the current key.
  ASSERT_TRUE(db_->Exec(ctx_, "UPDATE edge_provisioning_state SET credentials_token = ?",
                        {(*other_key)->Protect(kToken).value()}));

  // Read several times because the problem must show in each answer but be logged only once.
  for (int read = 0; read < 3; ++read) {
    auto status = service_->GetStatus(ctx_);
    ASSERT_TRUE(status) << status.error().Text();
    EXPECT_EQ(status->status, "paired");
    EXPECT_TRUE(status->last_error.starts_with("stored credentials token cannot be opened")) << status->last_error;
  }
  EXPECT_TRUE(Row().credentials_token.empty());
  EXPECT_EQ(log_->Count("credentials token cannot be opened; treated as absent"), 1u) << "one warning, not one per read";

  // The registration polls the paired node's assignment for a new token.
  const std::string fresh = "tok-after-new-key";
  CloudAssignmentStatus renewed = Assigned();
  renewed.credentials = Credentials{"bearer", fresh};
  cloud_.assignments = {renewed};
  // The node is still paired, so this takes the renewal path: the assignment's credentials are
  // stored, and the stored problem and the last error go with the old token.
  auto registered = service_->RegisterCloud(ctx_, "", "Bar", "0.1.26");
  ASSERT_TRUE(registered) << registered.error().Text();
  EXPECT_EQ(registered->status, "paired");
  EXPECT_TRUE(registered->last_error.empty()) << registered->last_error;
  EXPECT_EQ(Row().credentials_token, fresh);
  EXPECT_TRUE(Row().credentials_problem.empty());
  EXPECT_EQ(cloud_.downloads.size(), 1u) << "a paired node takes the token, not the snapshot again";
  EXPECT_FALSE(Logged(fresh));
}

TEST_F(ProvisioningServiceTest, TheLastErrorIsCutAtACharacterBoundary) {
  // 239 ASCII bytes, then a two-byte character across byte 240.
  std::string text = std::string(239, 'x') + "\xd0\x96" + std::string(50, 'y');
  cloud_.register_error = Error(text);
  ASSERT_FALSE(service_->RegisterCloud(ctx_, "", "Bar", "0.1.26"));
  EXPECT_EQ(Row().status, "error");
  // The limit is 240 bytes, but byte 240 is the first half of the two-byte character, so the cut
  // moves back to 239 instead of storing half a character.
  EXPECT_EQ(Row().last_error, std::string(239, 'x'));
}

// Runs two services over the same row, one without a configured URL and one with it, to show which
// URL applies in each case.
TEST_F(ProvisioningServiceTest, TheConfiguredCloudURLWinsOverTheStoredOne) {
  auto unconfigured = Build("");
  cloud_.register_error = Error("cloud request returned 502");
  ASSERT_FALSE(unconfigured->RegisterCloud(ctx_, "http://other.test/", "Bar", "0.1.26"));
  // With nothing configured the given URL is used, and its trailing slash is dropped before the
  // cloud is called.
  EXPECT_EQ(cloud_.registered_at.back(), "http://other.test");
  EXPECT_EQ(Row().status, "error");

  // Without a configured URL and without one given there is nothing to register at.
  EdgeProvisioningState row = Row();
  // The failed registration left its URL in the row. It has to be emptied, or the next call could
  // fall back on it; the blank argument there counts as no URL.
  row.cloud_url.clear();
  ASSERT_TRUE(repo_->UpsertEdgeProvisioningState(ctx_, row));
  auto missing = unconfigured->RegisterCloud(ctx_, " ", "Bar", "0.1.26");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(domain::ErrInvalidOperation));
  EXPECT_EQ(missing.error().Text(), "invalid domain operation: cloud_url is required");

  // This service has kCloud configured, so a mere status read puts that URL in force over the row
  // the other service left behind.
  auto status = service_->GetStatus(ctx_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->cloud_url, kCloud);
  EXPECT_EQ(status->status, "not_configured") << "an error is cleared with the new URL";
  EXPECT_TRUE(status->last_error.empty());
}

}  // namespace
}  // namespace tarvos::pos::app::provisioning
