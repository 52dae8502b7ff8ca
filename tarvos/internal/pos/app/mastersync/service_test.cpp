/*
 * Runs the master-data service against the fixture's SQLite repository and checks what comes back
 * as well as what is left in the tables. A test builds a package with Blank() or Snapshot(),
 * changes the fields it is about and hands it to ApplyMasterData on a service from MakeService.
 * Refusals are compared by their full error text, followed by row counts that must stay at zero,
 * so both the order of the checks and the rollback are pinned. Time comes from a fake clock that
 * stands still until a test sets it, which makes the stored timestamps predictable.
 */
#include "tarvos/internal/pos/app/mastersync/service.h"

#include <gtest/gtest.h>

#include "platform/clock/fake_clock.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::mastersync {
namespace {

namespace domain = ::tarvos::pos::domain;

// Sets the clock and is also the expected output text, so it has to be written exactly as the
// service formats a time: UTC with a Z and no fraction.
constexpr const char* kAppliedAtText = "2026-12-15T10:00:00Z";

class MasterDataServiceTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    RepositoryFixture::SetUp();
    // The parse result is dereferenced without a check, so the literal must stay valid RFC 3339.
    clock_.Set(*::platform::clock::ParseRFC3339(kAppliedAtText));
  }

  // The repository is passed twice because it fills two constructor parameters. With no backup
  // function the service still applies a full snapshot, which the incremental staff test relies on
  // for its first step.
  Service MakeService(BackupFunc backup = {}) { return Service(*repo_, *repo_, *tx_, ids_, clock_, std::move(backup)); }

  // A cloud package for node-1 with no rows and an incremental mode.
  static ApplyMasterDataCommand Blank() {
    ApplyMasterDataCommand p;
    // Padded on purpose: results and sync states are expected to hold "node-1".
    p.meta.node_device_id = " node-1 ";
    p.meta.origin = "cloud_sync";
    return p;
  }
  // Takes the texts as given, without trimming, so a case can pass padded or blank values through
  // to the service.
  static ProposalFeedback Feedback(std::string id, std::string suggestion_id, std::string status) {
    ProposalFeedback f;
    f.id = std::move(id);
    f.suggestion_id = std::move(suggestion_id);
    f.status = std::move(status);
    return f;
  }

  // A full snapshot of one restaurant: a role, an employee, a hall and a table.
  static ApplyMasterDataCommand Snapshot() {
    // Leaves stream unset, so the service derives the streams from the rows present: restaurants,
    // staff and floor. Several values are padded or in the wrong case to show that they get
    // normalised. The ids must agree with each other when edited: anna points at role waiter, t1
    // at hall-1, and the rows belong to r1.
    ApplyMasterDataCommand p = Blank();
    p.restaurant_id = " r1 ";
    p.sync_mode = "full_snapshot";
    // Trimmed and lower-cased by the service, unlike sync_mode above, which has to match exactly.
    p.full_snapshot_reason = " Node_Role_Changed ";
    p.checkpoint_token = "cp-7";
    p.cloud_version = 7;
    domain::restaurant::Restaurant r;
    r.id = "r1";
    r.name = "Main";
    r.timezone = "Europe/Berlin";
    r.currency = "eur";
    r.active = true;
    p.restaurants.push_back(r);
    domain::employee::Role role;
    role.id = "waiter";
    role.name = "Waiter";
    role.active = true;
    p.roles.push_back(role);
    domain::employee::Employee e;
    e.id = "anna";
    e.restaurant_id = "r1";
    e.role_id = "waiter";
    e.name = "Anna";
    e.pin_hash = "hash";
    e.active = true;
    p.employees.push_back(e);
    domain::floor::Hall h;
    h.id = "hall-1";
    h.restaurant_id = "r1";
    h.name = "Hall";
    h.active = true;
    p.halls.push_back(h);
    domain::floor::Table t;
    t.id = "t1";
    t.restaurant_id = "r1";
    t.hall_id = "hall-1";
    // No section row for s1 is in the package. The table is accepted all the same, but a section
    // id has to be given.
    t.section_id = "s1";
    t.name = "T1";
    t.seats = 4;
    t.active = true;
    p.tables.push_back(t);
    return p;
  }

  int64_t Count(const std::string& sql) {
    // Starts at -1 so that a failed query cannot pass for a count of zero. EXPECT is used because
    // gtest's ASSERT macros need a function returning void.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }
  // Sums the five tables that Snapshot() fills, so one complete snapshot gives 5 and a refused one
  // 0. A new record kind in Snapshot() needs its table added here.
  int64_t MasterRows() {
    return Count("SELECT (SELECT count(*) FROM restaurants) + (SELECT count(*) FROM roles) + "
                 "(SELECT count(*) FROM employees) + (SELECT count(*) FROM halls) + (SELECT count(*) FROM tables)");
  }
  int64_t SyncStateRows() { return Count("SELECT count(*) FROM cloud_master_sync_state"); }

  ::platform::clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
};

TEST_F(MasterDataServiceTest, FullSnapshotWritesEveryStreamAndItsSyncState) {
  std::vector<BackupRequest> backups;
  auto service = MakeService([&](const ::platform::Context&, const BackupRequest& r) -> ::platform::Status {
    // Copies the request, since the reference is good for the duration of the callback and the
    // checks come after the apply.
    backups.push_back(r);
    return {};
  });
  auto result = service.ApplyMasterData(ctx_, Snapshot());
  ASSERT_TRUE(result) << result.error().Text();

  // The order matters here: applied_streams, sync_states and the backup request are all compared
  // with this list position by position.
  const std::vector<std::string> streams = {"restaurants", "staff", "floor"};
  EXPECT_EQ(result->node_device_id, "node-1");
  EXPECT_EQ(result->applied_at, kAppliedAtText);
  EXPECT_EQ(result->applied_streams, streams);
  // Counts are per stream, not per table: staff is one role plus one employee, floor is one hall
  // plus one table.
  EXPECT_EQ(result->counts, (std::map<std::string, int64_t>{{"restaurants", 1}, {"staff", 2}, {"floor", 2}}));
  // Stops the test on a wrong size, because the loop below indexes sync_states by the positions of
  // streams.
  ASSERT_EQ(result->sync_states.size(), 3u);
  for (size_t i = 0; i < streams.size(); ++i) {
    const auto& s = result->sync_states[i];
    EXPECT_EQ(s.stream_name, streams[i]);
    EXPECT_EQ(s.status, "applied");
    EXPECT_EQ(s.direction, "cloud_to_edge");
    EXPECT_EQ(s.restaurant_id, "r1");
    EXPECT_EQ(s.checkpoint_token, "cp-7");
    EXPECT_EQ(s.last_cloud_version, 7);
    EXPECT_EQ(s.last_cloud_updated_at, kAppliedAtText);  // no cloud time: the apply time
  }

  EXPECT_EQ(MasterRows(), 5);
  // The restaurant was sent with "eur" and no version of its own; the row holds the upper-cased
  // code and the package's version 7.
  EXPECT_EQ(Count("SELECT count(*) FROM restaurants WHERE currency = 'EUR' AND cloud_version = 7"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM cloud_master_sync_state WHERE node_device_id = 'node-1' AND status = "
                  "'applied' AND last_cloud_version = 7"),
            3);

  // One backup covers the whole package, not one per stream.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].node_device_id, "node-1");
  EXPECT_EQ(backups[0].restaurant_id, "r1");
  EXPECT_EQ(backups[0].streams, streams);
  EXPECT_EQ(backups[0].full_snapshot_reason, "node_role_changed");
  EXPECT_EQ(backups[0].cloud_updated_at, kAppliedAtText);
}

// Each case spoils an otherwise valid snapshot and names the message that must win. Where a case
// has two faults, the expected text fixes which check comes first.
TEST_F(MasterDataServiceTest, HeaderChecksRunInOrderAndWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(ApplyMasterDataCommand&)> edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"blank node id wins over a bad origin",
       [](auto& p) {
         // Two faults at once: the node id is checked before the origin, so its message is
         // expected.
         p.meta.node_device_id = " ";
         p.meta.origin = "";
       },
       "node_device_id is required"},
      {"empty origin counts as edge_device", [](auto& p) { p.meta.origin = ""; },
       "master-data ingest origin must be cloud_sync"},
      {"negative version", [](auto& p) { p.cloud_version = -1; }, "cloud_version must be non-negative"},
      {"sync mode compared exactly", [](auto& p) { p.sync_mode = "Full_Snapshot"; },
       "sync_mode must be full_snapshot or incremental"},
      {"full snapshot without a known reason", [](auto& p) { p.full_snapshot_reason = "manual"; },
       "full_snapshot_reason must be terminal_restaurant_changed or node_role_changed"},
      {"incremental with a reason",
       [](auto& p) {
         // An empty sync_mode is treated as incremental, so the complaint is about giving a reason
         // at all and not about the reason's value.
         p.sync_mode = "";
         p.full_snapshot_reason = "manual";
       },
       "full_snapshot_reason is allowed only for full_snapshot"},
      {"unknown stream, untrimmed", [](auto& p) { p.stream = "floor "; },
       "unsupported master data stream \"floor \""},
      {"no stream and no rows",
       [](auto& p) {
         // Replaces the whole snapshot, which drops its rows. With neither a stream name nor rows
         // there is nothing to derive a stream from. In the "menu" case further down rows do
         // exist, but they belong to other streams and do not count.
         p = Blank();
         p.sync_mode = "incremental";
       },
       "at least one supported master data stream is required"},
      {"full snapshot of a named stream without rows", [](auto& p) { p.stream = "menu"; },
       "full_snapshot requires at least one master row"},
      {"bad proposal status",
       [](auto& p) {
         p.stream = "proposal_feedback";
         // The message quotes the status as sent, leading blank included.
         p.catalog_suggestions.push_back(Feedback("", "s1", " maybe"));
       },
       "unsupported proposal_feedback status \" maybe\""},
      {"proposal without an id",
       [](auto& p) {
         p.stream = "proposal_feedback";
         // Uses the other suggestion list, so both lists are shown to be checked. Both ids are
         // blank, and the error names suggestion_id.
         p.recipe_suggestions.push_back(Feedback(" ", "", " pending "));
       },
       "proposal_feedback suggestion_id is required"},
  };
  auto service = MakeService();
  for (const auto& c : cases) {
    // A fresh snapshot per case keeps one case's edit out of the next.
    auto p = Snapshot();
    c.edit(p);
    auto result = service.ApplyMasterData(ctx_, p);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().Is(domain::ErrInvalidOperation)) << c.name;
    EXPECT_EQ(result.error().Text(), "invalid domain operation: " + c.want) << c.name;
  }
  // Counted once after the loop, which covers all cases because they share one database.
  EXPECT_EQ(MasterRows(), 0);
  EXPECT_EQ(SyncStateRows(), 0);
}

TEST_F(MasterDataServiceTest, ABadRowInTheLastStreamLeavesNothing) {
  struct Case {
    const char* name;
    std::function<void(ApplyMasterDataCommand&)> edit;
    std::string want;
  };
  // A bad table reports the plain rule, while a bad staff row is wrapped with its stream, kind,
  // index and masked id. The wrapped form therefore carries the "invalid domain operation" text
  // twice, once in front and once with the cause.
  const std::vector<Case> cases = {
      {"table without a name", [](auto& p) { p.tables[0].name = " "; },
       "table id, restaurant_id, section_id, name and non-negative seats are required"},
      {"second employee, named by its row",
       [](auto& p) {
         // Duplicates row 0 so that the new row is complete until its pin_hash is cleared. Indexes
         // count from 0, hence row_index=1.
         p.employees.push_back(p.employees[0]);
         // Longer than the part the error shows: the first eight characters are kept, giving
         // "bob-the-...".
         p.employees[1].id = "bob-the-second";
         p.employees[1].pin_hash = "";
       },
       "master-data validation failed: stream=staff row_kind=employee row_index=1 row_id=bob-the-...: invalid "
       "domain operation: employee id, restaurant_id, role_id, name and pin_hash are required"},
  };
  int backups = 0;
  auto service = MakeService([&](const ::platform::Context&, const BackupRequest&) -> ::platform::Status {
    ++backups;
    return {};
  });
  for (const auto& c : cases) {
    auto p = Snapshot();
    c.edit(p);
    auto result = service.ApplyMasterData(ctx_, p);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().Text(), "invalid domain operation: " + c.want) << c.name;
  }
  EXPECT_EQ(backups, 0);  // refused before the backup
  EXPECT_EQ(MasterRows(), 0);
  EXPECT_EQ(SyncStateRows(), 0);
}

TEST_F(MasterDataServiceTest, AFailingWriteRollsBackWhatTheStreamAlreadyWrote) {
  // Under a named "menu" stream the validation pass skips the menu-item links,
  // so a bad link fails only while writing, after the menu item was written.
  auto p = Blank();
  p.stream = "menu";
  p.restaurant_id = "r1";
  domain::menu::MenuItem m;
  m.id = "m1";
  m.catalog_item_id = "c1";
  m.name = "Soup";
  m.currency = "EUR";
  p.menu_items.push_back(m);
  // A default link has two blank ids, which is the rule it breaks.
  p.menu_item_modifier_groups.push_back(domain::catalog::MenuItemModifierGroup{});
  auto result = MakeService().ApplyMasterData(ctx_, p);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "invalid domain operation: menu item modifier group ids are required");
  // The item is gone although it was written first, so the write and its failure share one
  // transaction.
  EXPECT_EQ(Count("SELECT count(*) FROM menu_items"), 0);
  EXPECT_EQ(SyncStateRows(), 0);
}

TEST_F(MasterDataServiceTest, AFailedBackupRefusesTheSnapshot) {
  auto service = MakeService([](const ::platform::Context&, const BackupRequest&) -> ::platform::Status {
    return std::unexpected(::platform::Error("disk full"));
  });
  auto result = service.ApplyMasterData(ctx_, Snapshot());
  ASSERT_FALSE(result);
  // The callback's own text is kept behind a prefix that names the step.
  EXPECT_EQ(result.error().Text(), "master-data ingest: backup before full_snapshot: disk full");
  // A failed backup says nothing against the package, so callers can tell it from a refused one by
  // the sentinel.
  EXPECT_FALSE(result.error().Is(domain::ErrInvalidOperation));
  EXPECT_EQ(MasterRows(), 0);
  EXPECT_EQ(SyncStateRows(), 0);
}

TEST_F(MasterDataServiceTest, IncrementalStaffDeactivatesTheMissingAndKeepsOneSyncStateRow) {
  auto service = MakeService();
  ASSERT_TRUE(service.ApplyMasterData(ctx_, Snapshot()));
  // Kept to compare the row id after the second apply.
  auto first_state = repo_->GetMasterDataSyncState(ctx_, "node-1", "staff");
  ASSERT_TRUE(first_state) << first_state.error().Text();

  ApplyMasterDataCommand p = Blank();
  p.restaurant_id = "r1";
  // Naming the stream makes a package without rows acceptable; for r1 it then means that no staff
  // is left. Without the name it would be refused for having no stream.
  p.stream = "staff";
  p.checkpoint_token = "cp-8";
  p.cloud_version = 8;
  p.cloud_updated_at = " 2026-12-15T09:00:00Z ";
  // The apply time moves to 11:00 while the package says 09:00, so the last check can tell which
  // of the two was stored.
  clock_.Set(*::platform::clock::ParseRFC3339("2026-12-15T11:00:00Z"));
  auto result = service.ApplyMasterData(ctx_, p);
  ASSERT_TRUE(result) << result.error().Text();
  // Counts the rows received, so deactivating anna does not show up here. Her row stays in the
  // table with active = 0.
  EXPECT_EQ(result->counts, (std::map<std::string, int64_t>{{"staff", 0}}));
  EXPECT_EQ(Count("SELECT count(*) FROM employees WHERE id = 'anna' AND active = 0"), 1);

  EXPECT_EQ(Count("SELECT count(*) FROM cloud_master_sync_state WHERE stream_name = 'staff'"), 1);
  auto state = repo_->GetMasterDataSyncState(ctx_, "node-1", "staff");
  ASSERT_TRUE(state);
  // The same id means the existing row was updated, not replaced by one with a new id.
  EXPECT_EQ(state->id, first_state->id);
  EXPECT_EQ(state->last_cloud_version, 8);
  EXPECT_EQ(state->checkpoint_token, "cp-8");
  // Blank() sets no sync_mode; the state stores the mode by name.
  EXPECT_EQ(state->sync_mode, "incremental");
  EXPECT_EQ(state->last_cloud_updated_at, "2026-12-15T09:00:00Z");
}

}  // namespace
}  // namespace tarvos::pos::app::mastersync
