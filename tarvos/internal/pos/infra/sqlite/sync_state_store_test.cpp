// Sync-state store against a migrated database: the node-and-stream key of
// the upsert, the columns it keeps and clears, and the reads.
#include "tarvos/internal/pos/infra/sqlite/sync_state_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using domain::sync::MasterDataSyncState;

// Each test gets its own migrated database and a store over it, so rows from one test never reach
// another.
class SyncStateStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function; going on here could dereference
    // a db_ that was never opened.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<SyncStateStore>(*db_);
  }

  // A complete row apart from last_error, which stays absent. Tests vary the three key parts and
  // change single fields afterwards, so the values set here are also what later reads are compared
  // with.
  static MasterDataSyncState State(std::string id, std::string node, std::string stream) {
    MasterDataSyncState s;
    s.id = std::move(id);
    s.restaurant_id = "rest-1";
    s.node_device_id = std::move(node);
    s.stream_name = std::move(stream);
    s.direction = "cloud_to_edge";
    s.sync_mode = "full_snapshot";
    s.checkpoint_token = "cp-1";
    s.last_cloud_version = 7;
    s.last_cloud_updated_at = "2025-03-01T09:00:00Z";
    s.last_applied_at = "2025-03-01T10:00:00Z";
    s.status = "applied";
    s.created_at = "2025-03-01T10:00:00Z";
    s.updated_at = "2025-03-01T10:00:00Z";
    return s;
  }

  void Upsert(const MasterDataSyncState& s) {
    auto done = store_->UpsertMasterDataSyncState(ctx_, s);
    // Ends only this helper on failure; the calling test runs on, though it is already marked as
    // failed.
    ASSERT_TRUE(done) << done.error().Text();
  }

  // Reduces a node's rows to their stream names in the order the store returned them, so one
  // comparison checks both content and sorting.
  std::vector<std::string> Streams(std::string_view node) {
    auto got = store_->ListMasterDataSyncStates(ctx_, node);
    EXPECT_TRUE(got) << got.error().Text();
    std::vector<std::string> out;
    // After a failed read the loop runs over an empty list, so the test reports the failure
    // instead of reading a value that is not there.
    for (const auto& s : got.value_or(std::vector<MasterDataSyncState>{})) out.push_back(s.stream_name);
    return out;
  }

  std::unique_ptr<SyncStateStore> store_;
};

TEST_F(SyncStateStoreTest, SecondWriteKeepsIdentityAndReplacesTheRest) {
  Upsert(State("s-first", "node-1", "staff"));

  // Same node and stream but another id: the pair alone must decide that this is an update. The
  // optionals are reset to show that absence is written as well, not skipped.
  MasterDataSyncState later = State("s-second", "node-1", "staff");
  later.restaurant_id.reset();
  later.sync_mode = "incremental";
  later.checkpoint_token.reset();
  later.last_cloud_version = 12;
  later.last_cloud_updated_at.reset();
  later.last_applied_at.reset();
  later.status = "failed";
  later.last_error = "package refused";
  later.created_at = "2025-03-02T08:00:00Z";
  later.updated_at = "2025-03-02T08:00:00Z";
  Upsert(later);

  auto got = store_->GetMasterDataSyncState(ctx_, "node-1", "staff");
  ASSERT_TRUE(got) << got.error().Text();
  // The id and created_at come from the first write, although the second supplied its own for
  // both.
  EXPECT_EQ(got->id, "s-first");
  EXPECT_EQ(got->created_at, "2025-03-01T10:00:00Z");
  EXPECT_EQ(got->updated_at, "2025-03-02T08:00:00Z");
  EXPECT_EQ(got->sync_mode, "incremental");
  EXPECT_EQ(got->last_cloud_version, 12);
  EXPECT_EQ(got->status, "failed");
  EXPECT_EQ(got->last_error, "package refused");
  EXPECT_FALSE(got->restaurant_id) << "an absent optional clears the stored one";
  EXPECT_FALSE(got->checkpoint_token);
  EXPECT_FALSE(got->last_cloud_updated_at);
  EXPECT_FALSE(got->last_applied_at);
  // Still a single row, so the second write did not insert one beside the first.
  EXPECT_EQ(Streams("node-1"), std::vector<std::string>{"staff"});
}

// The rows go in out of order, and both nodes have a "catalog" stream, so neither insertion order
// nor the stream name alone would give the expected lists.
TEST_F(SyncStateStoreTest, RowsAreKeyedByNodeAndListedInStreamOrder) {
  Upsert(State("a", "node-1", "devices"));
  Upsert(State("b", "node-1", "catalog"));
  Upsert(State("c", "node-1", "currencies"));
  Upsert(State("d", "node-2", "catalog"));

  // Text order puts "catalog" before "currencies" because "a" sorts before "u".
  EXPECT_EQ(Streams("node-1"), (std::vector<std::string>{"catalog", "currencies", "devices"}));
  EXPECT_EQ(Streams("node-2"), std::vector<std::string>{"catalog"});
  // A node without rows gives an empty list, whereas the single read further down reports
  // ErrNotFound.
  EXPECT_TRUE(Streams("node-3").empty());

  auto full = store_->GetMasterDataSyncState(ctx_, "node-2", "catalog");
  ASSERT_TRUE(full) << full.error().Text();
  // Finding "d" and not "b" shows that the node is part of the lookup.
  EXPECT_EQ(full->id, "d");
  EXPECT_EQ(full->restaurant_id, "rest-1");
  EXPECT_EQ(full->checkpoint_token, "cp-1");
  EXPECT_EQ(full->last_cloud_updated_at, "2025-03-01T09:00:00Z");
  EXPECT_EQ(full->last_applied_at, "2025-03-01T10:00:00Z");
  EXPECT_FALSE(full->last_error);

  // The node and the stream each exist, but not as a pair.
  auto missing = store_->GetMasterDataSyncState(ctx_, "node-2", "devices");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(domain::ErrNotFound)) << missing.error().Text();
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
