/*
 * Runs the exchange service against a real repository and a real master data service, with a stub
 * for the cloud and a clock the tests set. A typical test applies the café snapshot, sends
 * packages made by MenuPackage and reads back the espresso price, the stored stream row and the
 * log. The price shows whether master data took a package, and the row shows which point the next
 * exchange would offer. Tests that read either one need ApplyCafe first, since the fixture itself
 * applies nothing.
 */
#include "tarvos/internal/pos/app/syncexchange/service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "platform/logging/memory_sink.h"
#include "tarvos/internal/pos/app/mastersync/cafe_package.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::syncexchange {
namespace {

namespace logging = ::tarvos::platform::logging;
namespace device = ::tarvos::pos::domain::device;
using Json = nlohmann::json;

// The café snapshot's rows are stored under this node. With another value here, Stored(kNode, ...)
// would find none of them.
constexpr std::string_view kNode = "edge-demo-01";
constexpr std::string_view kToken = "node-token-51c2";
// What the café snapshot leaves in every stream's row.
constexpr std::string_view kSnapshotCheckpoint = "rest-demo:snapshot:1";

// The device API while the node waits for approval: every poll still pending.
class PendingCloud final : public provisioning::CloudClient {
 public:
  // Never leaves the pending state, so a refresh can poll but cannot move on to a snapshot. The
  // counter is what the refresh test reads.
  Result<provisioning::CloudAssignmentStatus> AssignmentStatus(const Context&, std::string_view,
                                                               std::string_view) override {
    ++polls;
    return provisioning::CloudAssignmentStatus{.status = "pending"};
  }
  Result<mastersync::ApplyMasterDataCommand> DownloadSnapshot(const Context&, std::string_view,
                                                              std::string_view) override {
    // Fails on purpose: a test that got as far as a download or a registration would see an error
    // and not an invented success.
    return ::platform::Fail("no snapshot here");
  }
  Result<provisioning::CloudRegisterResponse> RegisterDevice(const Context&, std::string_view,
                                                             const provisioning::CloudRegisterRequest&) override {
    return ::platform::Fail("no registration here");
  }
  int polls = 0;
};

// A menu package of the café's espresso at a price, as the cloud sends it.
sync::CloudPackage MenuPackage(int64_t version, std::string checkpoint, int64_t price) {
  // The record is complete because master data refuses one with fields missing, which other tests
  // use to provoke a refusal. A test that wants a broken package spoils one part of this good one.
  Json espresso = {{"id", "menu-espresso"},   {"catalog_item_id", "item-espresso"},
                   {"name", "Espresso"},      {"price", price},
                   {"currency", "EUR"},       {"tax_profile_id", "tax-vat-standard"},
                   {"runtime_status", "available"}, {"active", true}};
  sync::CloudPackage package;
  package.stream_name = "menu";
  package.node_device_id = std::string(kNode);
  package.restaurant_id = "rest-demo";
  package.sync_mode = "incremental";
  package.cloud_version = version;
  package.checkpoint_token = std::move(checkpoint);
  package.cloud_updated_at = "2026-12-15T09:00:00Z";
  package.payload_json.text = Json{{"menu_items", Json::array({espresso})}}.dump();
  return package;
}

// The café applied as its snapshot, the node provisioned with its token, the
// process log kept.
class SyncExchangeTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    // The default logger belongs to the whole process. It is saved before anything in SetUp can
    // fail, so TearDown has the right one to put back even after an early return.
    previous_ = logging::Default();
    logging::SetDefault(logging::NewTextLogger(log_, logging::Level::kTrace));
    RepositoryFixture::SetUp();
    if (HasFatalFailure()) return;
    // One hour after the cloud time of the packages, and fixed, so that timestamps in stored rows
    // can be compared exactly.
    clock_.Set(*::platform::clock::ParseRFC3339("2026-12-15T10:00:00Z"));
    master_ = std::make_unique<mastersync::Service>(*repo_, *repo_, *tx_, ids_, clock_);
    // The snapshot callback only fails. The refresh test never needs it, because the stub cloud
    // keeps the node pending.
    provisioning_ = std::make_unique<provisioning::Service>(
        provisioning::ProvisioningPorts{*repo_, *repo_}, *tx_, ids_, clock_, "https://cloud.test", &cloud_,
        [](const Context&, mastersync::ApplyMasterDataCommand) -> Result<mastersync::ApplyMasterDataResult> {
          return ::platform::Fail("not in these tests");
        },
        nullptr);
    service_ = std::make_unique<Service>(ExchangePorts{*repo_, *repo_}, *master_, *provisioning_, ids_, clock_);
  }
  void TearDown() override { logging::SetDefault(previous_); }

  // The assertion leaves only this helper, so the tests wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  void ApplyCafe() {
    auto applied = master_->ApplyMasterData(ctx_, mastersync::testing::CafePackage());
    ASSERT_TRUE(applied) << applied.error().Text();
  }
  // Writes under one fixed id, so calling it again in the same test replaces the provisioning row.
  void Provision(std::string node, std::string token, std::string_view status = device::kProvisioningPaired) {
    device::EdgeProvisioningState row;
    row.id = std::string(device::kProvisioningStateID);
    row.node_device_id = std::move(node);
    row.cloud_url = "https://cloud.test";
    // The blanks are deliberate: the state read has to trim them, and a test expects "rest-demo".
    row.restaurant_id = " rest-demo ";
    row.status = std::string(status);
    row.credentials_token = std::move(token);
    row.created_at = row.updated_at = clock_.Now();
    ASSERT_TRUE(repo_->UpsertEdgeProvisioningState(ctx_, row));
  }
  // A failed read and a missing row both come back as nullopt.
  std::optional<sync::MasterDataSyncState> Stored(std::string_view node, std::string_view stream) {
    auto row = repo_->GetMasterDataSyncState(ctx_, node, stream);
    if (!row) return std::nullopt;
    return *row;
  }
  int64_t EspressoPrice() {
    auto item = repo_->GetMenuItem(ctx_, "menu-espresso");
    EXPECT_TRUE(item) << item.error().Text();
    return item ? item->price : -1;
  }
  // Starts at -1, so a query that failed cannot be taken for an empty table.
  int64_t RowCount() {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, "SELECT COUNT(*) FROM cloud_master_sync_state", {}).Scan(n));
    return n;
  }
  // Gives the first line that contains the text, or "" when there is none, so comparing with ""
  // tests for presence.
  std::string LogLine(std::string_view text) const {
    for (const auto& line : log_->Lines()) {
      if (line.find(text) != std::string::npos) return line;
    }
    return "";
  }

  std::shared_ptr<::platform::logging::MemorySink> log_ = std::make_shared<::platform::logging::MemorySink>();
  std::shared_ptr<logging::Logger> previous_;
  ::platform::clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  PendingCloud cloud_;
  std::unique_ptr<mastersync::Service> master_;
  std::unique_ptr<provisioning::Service> provisioning_;
  // Declared last and so destroyed first: it holds references to the two services above, which in
  // turn refer to the clock, the ids and the cloud.
  std::unique_ptr<Service> service_;
};

TEST_F(SyncExchangeTest, TheStateIsEmptyUntilTheNodeHoldsItsIdAndToken) {
  auto none = service_->GetSyncExchangeState(ctx_);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->node_device_id.empty());
  EXPECT_TRUE(none->streams.empty());

  // One credential is missing or blank in each pair. The three cases reuse one provisioning row,
  // each call replacing the last.
  for (auto [node, token] : {std::pair{"edge-1", ""}, {"  ", "tok"}, {"edge-1", "   "}}) {
    Provision(node, token);
    auto state = service_->GetSyncExchangeState(ctx_);
    ASSERT_TRUE(state) << state.error().Text();
    // The state has to be empty as a whole. An answer that kept the node id but lacked the token
    // would fail here.
    EXPECT_TRUE(state->node_device_id.empty() && state->auth_token.empty() && state->streams.empty())
        << "node '" << node << "', token '" << token << "'";
  }

  // Still waiting for its snapshot: the credentials alone decide.
  Provision(" edge-1 ", " tok ", device::kProvisioningAssignedDownloadingSnapshot);
  auto state = service_->GetSyncExchangeState(ctx_);
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_EQ(state->node_device_id, "edge-1");
  EXPECT_EQ(state->restaurant_id, "rest-demo");
  EXPECT_EQ(state->auth_token, "tok");
  // No stream row was stored for edge-1, so the full list still comes back, with version 0 and no
  // checkpoint in each entry.
  ASSERT_EQ(state->streams.size(), sync::kMasterDataStreams.size());
  for (size_t i = 0; i < state->streams.size(); ++i) {
    EXPECT_EQ(state->streams[i].stream_name, sync::kMasterDataStreams[i]);
    EXPECT_EQ(state->streams[i].last_cloud_version, 0);
    EXPECT_EQ(state->streams[i].checkpoint_token, "");
  }
}

TEST_F(SyncExchangeTest, TheStateOffersEachStreamsStoredPointInTheExchangeOrder) {
  ASSERT_NO_FATAL_FAILURE(ApplyCafe());
  Provision(std::string(kNode), std::string(kToken));
  // A menu package that master data refuses leaves a failed row at the
  // snapshot's point; an unknown stream's row is not offered.
  sync::CloudPackage broken = MenuPackage(5, "menu:5", 270);
  // Still valid JSON of the right shape, but the item lacks its other fields. The refusal
  // therefore comes from master data and not from decoding.
  broken.payload_json.text = R"({"menu_items":[{"id":"menu-espresso"}]})";
  sync::CloudPackage unknown = MenuPackage(9, "x:9", 270);
  unknown.stream_name = "Catalog";
  // Both are quarantined for different reasons: the first by master data, the second by its stream
  // name. The counts read applied, skipped, quarantined.
  EXPECT_EQ(service_->ApplySyncExchangeCloudPackages(ctx_, {broken, unknown}), (ApplyCounts{0, 0, 2}));
  // Makes sure the menu row really is a failed one, so the checks below cover a failed row that is
  // still offered.
  ASSERT_EQ(Stored(kNode, "menu")->status, "failed");

  auto state = service_->GetSyncExchangeState(ctx_);
  ASSERT_TRUE(state) << state.error().Text();
  ASSERT_EQ(state->streams.size(), 16u);
  EXPECT_EQ(state->streams.front().stream_name, "currencies");
  EXPECT_EQ(state->streams.back().stream_name, "payment_methods");
  int without_row = 0;
  for (size_t i = 0; i < state->streams.size(); ++i) {
    const auto& entry = state->streams[i];
    EXPECT_EQ(entry.stream_name, sync::kMasterDataStreams[i]);
    // The snapshot's point, or nothing for a stream the café carries no rows of.
    const bool stored = Stored(kNode, entry.stream_name).has_value();
    without_row += stored ? 0 : 1;
    // For menu this means 1, the snapshot's version, and not 5 from the refused package.
    EXPECT_EQ(entry.last_cloud_version, stored ? 1 : 0) << entry.stream_name;
    EXPECT_EQ(entry.checkpoint_token, stored ? std::string(kSnapshotCheckpoint) : "") << entry.stream_name;
  }
  // Guards the loop above: if no stream had a row, its checks would pass without testing any
  // stored point.
  EXPECT_LT(without_row, 16);
  EXPECT_EQ(state->auth_token, kToken);
}

// The node's menu row stands at the café snapshot's point (version 1 and its
// checkpoint) before every case; each case brings the espresso at a price of
// its own, so the price shows whether master data took the package.
TEST_F(SyncExchangeTest, VersionAndCheckpointDecideBetweenApplySkipAndConflict) {
  ASSERT_NO_FATAL_FAILURE(ApplyCafe());
  // A copy taken before the first case. It seeds the row again for each case and is the reference
  // for what must not change.
  const sync::MasterDataSyncState snapshot_row = *Stored(kNode, "menu");
  struct Case {
    std::string name;
    bool stored_token = true;  // false: the stored row holds no checkpoint
    int64_t version;
    std::string checkpoint;
    ApplyCounts counts;
    std::string status;      // of the menu row afterwards
    int64_t stored_version;  // of the menu row afterwards
    std::optional<std::string> stored_checkpoint;
    std::string last_error;
  };
  // The stored text names the stream, whereas the audited one does not.
  const std::string conflict = "domain invariant violation: local stream menu checkpoint conflicts with cloud package";
  const std::string snapshot(kSnapshotCheckpoint);
  // With version 1 stored, version 0 is quarantined but leaves the row applied, and version 2 is
  // applied. At version 1 the checkpoint decides. Blanks around an otherwise equal checkpoint make
  // a conflict, because the comparison uses the text as received. A row without a checkpoint takes
  // the one the package brings.
  std::vector<Case> cases = {
      {"older version", true, 0, "menu:0", {0, 0, 1}, "applied", 1, snapshot, ""},
      {"same version and checkpoint", true, 1, snapshot, {0, 1, 0}, "applied", 1, snapshot, ""},
      {"same version, no checkpoint", true, 1, "", {0, 1, 0}, "applied", 1, snapshot, ""},
      {"same version, both without checkpoint", false, 1, "", {0, 1, 0}, "applied", 1, std::nullopt, ""},
      {"same version, other checkpoint", true, 1, "menu:other", {0, 0, 1}, "failed", 1, snapshot, conflict},
      {"same version, blanks around the checkpoint", true, 1, " " + snapshot + " ", {0, 0, 1}, "failed", 1, snapshot,
       conflict},
      {"same version, the stored row without checkpoint", false, 1, "menu:1b", {1, 0, 0}, "applied", 1, "menu:1b", ""},
      {"higher version", true, 2, "menu:2", {1, 0, 0}, "applied", 2, "menu:2", ""},
  };
  // The price is not reset between cases, so the last accepted one is tracked here.
  int64_t price = EspressoPrice();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Puts the menu row back to the snapshot's point, which undoes what the previous case left in
    // it.
    sync::MasterDataSyncState seed = snapshot_row;
    if (!c.stored_token) seed.checkpoint_token.reset();
    ASSERT_TRUE(repo_->UpsertMasterDataSyncState(ctx_, seed));
    // Cases 0 to 7 offer 300 to 307. Only cases 6 and 7 are applied, so the price stays at the
    // snapshot's until 306 and then becomes 307.
    const int64_t offered = 300 + static_cast<int64_t>(i);
    // Moves time on so that a write would carry a new updated_at. Without this the "nothing
    // written" check below could not notice one.
    clock_.Advance(std::chrono::minutes(1));

    EXPECT_EQ(service_->ApplySyncExchangeCloudPackages(ctx_, {MenuPackage(c.version, c.checkpoint, offered)}),
              c.counts)
        << c.name;
    if (c.counts.applied == 1) price = offered;
    EXPECT_EQ(EspressoPrice(), price) << c.name;
    auto row = Stored(kNode, "menu");
    ASSERT_TRUE(row) << c.name;
    EXPECT_EQ(row->status, c.status) << c.name;
    EXPECT_EQ(row->last_cloud_version, c.stored_version) << c.name;
    EXPECT_EQ(row->checkpoint_token, c.stored_checkpoint) << c.name;
    EXPECT_EQ(row->last_error.value_or(""), c.last_error) << c.name;
    EXPECT_EQ(row->id, snapshot_row.id) << c.name << ": the row keeps its id";
    if (c.status == "failed") {
      // The refused package's cloud time must not replace the one that belongs to the applied
      // point.
      EXPECT_EQ(row->last_cloud_updated_at, snapshot_row.last_cloud_updated_at) << c.name;
      EXPECT_FALSE(row->last_applied_at) << c.name;
    } else if (c.counts.applied == 0) {
      // Reached by the skips and by the older version, the cases in which the row must stay as it
      // was seeded.
      EXPECT_EQ(row->updated_at, snapshot_row.updated_at) << c.name << ": nothing written";
    }
  }
}

TEST_F(SyncExchangeTest, UnknownStreamsAndUnreadablePackagesAreQuarantinedAsFailedRows) {
  ASSERT_NO_FATAL_FAILURE(ApplyCafe());
  // The expected key may differ from the package's own values, since names are trimmed and blank
  // ones become "unknown". The version is 1 where the failure lands on the café's menu row and 0
  // where the key has no applied point.
  struct Case {
    std::string name;
    std::function<void(sync::CloudPackage&)> edit;
    std::string node, stream;  // the failed row's key
    std::string last_error;
    int64_t version;  // kept in the failed row
  };
  const std::string invalid_json = "invalid domain operation: exchange package payload is invalid JSON";
  // A JSON string that contains an object's text is not an object and is refused. The package
  // without a node lands under node "unknown" but keeps stream "menu". The last case leaves
  // last_error empty because its wording belongs to master data.
  std::vector<Case> cases = {
      {"a stream differing in case", [](auto& p) { p.stream_name = "Menu"; }, std::string(kNode), "Menu",
       R"(invalid domain operation: unsupported exchange stream "Menu")", 0},
      {"a stream outside the list", [](auto& p) { p.stream_name = " stock\n"; }, std::string(kNode), "stock",
       "invalid domain operation: unsupported exchange stream \" stock\\n\"", 0},
      {"no stream", [](auto& p) { p.stream_name = "  "; }, std::string(kNode), "unknown",
       R"(invalid domain operation: unsupported exchange stream "  ")", 0},
      {"a payload that is a string", [](auto& p) { p.payload_json.text = R"("{\"menu_items\":[]}")"; },
       std::string(kNode), "menu", invalid_json, 1},
      {"no payload", [](auto& p) { p.payload_json.text.clear(); }, std::string(kNode), "menu", invalid_json, 1},
      {"a payload array of the wrong kind", [](auto& p) { p.payload_json.text = R"({"menu_items":{}})"; },
       std::string(kNode), "menu", invalid_json, 1},
      {"no node device id", [](auto& p) { p.node_device_id = " "; }, "unknown", "menu",
       "invalid domain operation: node_device_id is required", 0},
      {"a record master data refuses",
       [](auto& p) { p.payload_json.text = R"({"menu_items":[{"id":"menu-espresso","price":1}]})"; },
       std::string(kNode), "menu", "", 1},
  };
  for (const Case& c : cases) {
    // Version 3 is above the stored 1 and the package is otherwise good, so the edit alone causes
    // the refusal. A price of 999 in the menu would mean the package got through.
    sync::CloudPackage package = MenuPackage(3, "menu:3", 999);
    c.edit(package);
    EXPECT_EQ(service_->ApplySyncExchangeCloudPackages(ctx_, {package}), (ApplyCounts{0, 0, 1})) << c.name;
    EXPECT_EQ(EspressoPrice(), 250) << c.name;
    auto row = Stored(c.node, c.stream);
    ASSERT_TRUE(row) << c.name;
    EXPECT_EQ(row->status, "failed") << c.name;
    EXPECT_EQ(row->last_cloud_version, c.version) << c.name;
    // Where no exact text is given, the check after this block still demands that some reason was
    // stored.
    if (!c.last_error.empty()) {
      EXPECT_EQ(row->last_error, c.last_error) << c.name;
    }
    EXPECT_FALSE(row->last_error.value_or("").empty()) << c.name;
    EXPECT_EQ(row->direction, "cloud_to_edge") << c.name;
    EXPECT_EQ(row->sync_mode, "incremental") << c.name;
    // Splits the keys without an applied point, which must show neither a checkpoint nor a cloud
    // time, from the menu row, which must keep the snapshot's checkpoint.
    if (c.version == 0) {
      EXPECT_FALSE(row->checkpoint_token) << c.name;
      EXPECT_FALSE(row->last_cloud_updated_at) << c.name << ": nothing was ever applied";
    } else {
      EXPECT_EQ(row->checkpoint_token, std::string(kSnapshotCheckpoint)) << c.name;
    }
  }
  // After all that the menu row still offers the snapshot's point.
  Provision(std::string(kNode), std::string(kToken));
  auto state = service_->GetSyncExchangeState(ctx_);
  ASSERT_TRUE(state);
  // Menu stands at index 6 of the exchange order. The refusals that landed on its row have not
  // moved its version from 1.
  EXPECT_EQ(state->streams[6].stream_name, "menu");
  EXPECT_EQ(state->streams[6].last_cloud_version, 1);
  EXPECT_EQ(state->streams[6].checkpoint_token, kSnapshotCheckpoint);
}

TEST_F(SyncExchangeTest, TheEnvelopeReplacesWhatThePayloadSaysAboutItself) {
  ASSERT_NO_FATAL_FAILURE(ApplyCafe());
  // The blanks around the checkpoint are trimmed on applying, so "menu:4" is stored. Only the
  // comparison at an equal version looks at the untrimmed text.
  sync::CloudPackage package = MenuPackage(4, " menu:4 ", 275);
  package.stream_name = "  menu ";
  Json payload = Json::parse(package.payload_json.text);
  // Each known key contradicts the envelope, so a value taken from the payload would show in the
  // checks below. The unknown key stands for a field added later and must be ignored, not refused.
  payload.update(Json{{"stream", "catalog"},
                      {"node_device_id", "someone-else"},
                      {"origin", "edge_device"},
                      {"sync_mode", "full_snapshot"},
                      {"full_snapshot_reason", "node_role_changed"},
                      {"cloud_version", 99},
                      {"checkpoint_token", "payload:99"},
                      {"restaurant_id", "rest-other"},
                      {"added_by_a_newer_cloud", {{"x", 1}}}});
  // The same tolerance is needed inside a record, not only at the top level.
  payload["menu_items"][0]["allergens_added_later"] = Json::array({"milk"});
  package.payload_json.text = payload.dump();
  EXPECT_EQ(service_->ApplySyncExchangeCloudPackages(ctx_, {package}), (ApplyCounts{1, 0, 0}));
  EXPECT_EQ(EspressoPrice(), 275);
  auto row = Stored(kNode, "menu");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "applied");
  EXPECT_EQ(row->last_cloud_version, 4);
  EXPECT_EQ(row->checkpoint_token, "menu:4");
  EXPECT_EQ(row->sync_mode, "incremental");
  EXPECT_EQ(row->restaurant_id, "rest-demo");
  // The payload named catalog and version 99. The catalog row still stands at the snapshot's 1.
  EXPECT_EQ(Stored(kNode, "catalog")->last_cloud_version, 1) << "only the envelope's stream moved";
  EXPECT_FALSE(Stored("someone-else", "menu"));
}

TEST_F(SyncExchangeTest, PackagesAreHandledInOrderAndEveryOneIsCounted) {
  ASSERT_NO_FATAL_FAILURE(ApplyCafe());
  const int64_t rows = RowCount();
  EXPECT_EQ(service_->ApplySyncExchangeCloudPackages(ctx_, {}), (ApplyCounts{}));
  // An empty list must not touch the table, although the completion line is still logged with zero
  // counts.
  EXPECT_EQ(RowCount(), rows);
  EXPECT_NE(LogLine("package_count=0 applied_count=0 skipped_count=0 quarantined_count=0"), "");

  // The second package meets the row the first one wrote.
  sync::CloudPackage unknown = MenuPackage(2, "menu:2", 1);
  unknown.stream_name = "menus";
  // Starting from version 1, the first package is applied at 260. The second finds version 2 with
  // the same checkpoint and is skipped, so 261 never shows. "menus" is not a known stream and is
  // quarantined without stopping the rest, and version 3 is applied at 262.
  EXPECT_EQ(service_->ApplySyncExchangeCloudPackages(
                ctx_, {MenuPackage(2, "menu:2", 260), MenuPackage(2, "menu:2", 261), unknown, MenuPackage(3, "", 262)}),
            (ApplyCounts{2, 1, 1}));
  EXPECT_EQ(EspressoPrice(), 262);
  EXPECT_EQ(Stored(kNode, "menu")->last_cloud_version, 3);
  // The last package had no checkpoint, and applying it clears the stored one. Keeping "menu:2"
  // beside version 3 would pair a checkpoint with the wrong version.
  EXPECT_EQ(Stored(kNode, "menu")->checkpoint_token, std::nullopt);
  std::string done = LogLine("package_count=4 applied_count=2 skipped_count=1 quarantined_count=1");
  // The completion is logged at INFO even though one of the packages was quarantined; the refusal
  // has a line of its own.
  EXPECT_NE(done.find("level=INFO msg=\"sync exchange cloud packages apply completed\""), std::string::npos) << done;
  EXPECT_NE(LogLine("sync exchange cloud package rejected").find("result=rejected"), std::string::npos);
}

TEST_F(SyncExchangeTest, TheRefreshPollsOnlyWhileTheNodeWaitsForApproval) {
  ASSERT_TRUE(service_->RefreshSyncExchangeState(ctx_));
  // No provisioning row exists yet, and the refresh still succeeds.
  EXPECT_EQ(cloud_.polls, 0) << "a fresh node is not configured yet";
  // The token is empty while approval is pending, and the poll has to happen all the same.
  Provision("edge-1", "", device::kProvisioningPendingAdminApproval);
  ASSERT_TRUE(service_->RefreshSyncExchangeState(ctx_));
  EXPECT_EQ(cloud_.polls, 1);
  EXPECT_NE(LogLine("polled_assignment=true"), "");
  Provision("edge-1", std::string(kToken), device::kProvisioningPaired);
  ASSERT_TRUE(service_->RefreshSyncExchangeState(ctx_));
  // The counter runs over the whole test, so staying at 1 means that the paired node caused no
  // further poll.
  EXPECT_EQ(cloud_.polls, 1);
}

}  // namespace
}  // namespace tarvos::pos::app::syncexchange
