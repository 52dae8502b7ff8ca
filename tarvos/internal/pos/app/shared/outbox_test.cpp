/*
 * Exercises the outbox against a SQLite repository, from the write inside a transaction to claim,
 * failure, retry, reclaim and sent. The fixture tests create their rows through Write and Commit,
 * so each row has passed through WriteOutbox, and then drive OutboxService and read the stored
 * state back through repo_. The writer and the service share one fake clock, so retry times and
 * leases fall due only when a test advances it.
 */
#include <gtest/gtest.h>

#include "platform/clock/fake_clock.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/app/shared/outbox_service.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::shared {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using namespace std::chrono_literals;

TEST(OutboxRetryDelayTest, DoublesFromAMinuteToHalfAnHour) {
  // The delay is 60 s doubled for each further failure and capped at 1800 s: failure 5 gives 60 *
  // 16 = 960, failure 6 would give 1920 and is cut to 1800. The entries for 10 and 21 check that
  // the cap still holds for large counts.
  std::pair<int, int> cases[] = {{1, 60}, {2, 120}, {3, 240}, {4, 480}, {5, 960}, {6, 1800}, {10, 1800}, {21, 1800}};
  for (auto [failure, seconds] : cases) EXPECT_EQ(OutboxRetryDelay(failure).count(), seconds) << failure;
}

class OutboxTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  // The base SetUp must run first, because building the service dereferences repo_ and tx_. The
  // clock gets a fixed instant so that the envelope test can spell out occurred_at literally.
  void SetUp() override {
    RepositoryFixture::SetUp();
    clock_.Set(*clock::ParseRFC3339("2026-12-15T10:00:00Z"));
    // The same repository object fills both repository parameters, so the service sees exactly the
    // rows that Commit wrote.
    service_ = std::make_unique<OutboxService>(*repo_, *repo_, *tx_, clock_);
  }

  // The device id is padded and the note holds HTML characters on purpose: the envelope test
  // checks that the first is trimmed and the second escaped. The command id stays unset, so each
  // committed write counts as a new command unless a test fills it in.
  OutboxWrite Write(std::string event_type, std::string aggregate = "Order") {
    OutboxWrite write;
    write.meta.device_id = " node ";
    write.meta.client_device_id = "pos-1";
    write.aggregate_type = std::move(aggregate);
    write.aggregate_id = "o1";
    write.event_type = std::move(event_type);
    write.payload = wire::Json::object();
    write.payload["note"] = "<b>&";
    return write;
  }
  ::platform::Status Commit(OutboxWrite write) {
    // Each call is a transaction of its own. WriteOutbox takes the write by value and normalises
    // its copy, so a test can go on using the original.
    return tx_->WithinTx(ctx_, [&](const ::platform::Context& c) {
      return WriteOutbox(c, *repo_, *repo_, ids_, clock_, write);
    });
  }

  clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  // Held by pointer so that it can be built in SetUp, after the base fixture is ready, and not at
  // construction.
  std::unique_ptr<OutboxService> service_;
};

TEST_F(OutboxTest, EnvelopeIsStoredTwiceWithTheSameBytes) {
  ASSERT_TRUE(Commit(Write("OrderCreated")));
  auto events = repo_->ListLocalEvents(ctx_, 10, "");
  auto rows = repo_->ListOutbox(ctx_, 10);
  ASSERT_TRUE(events && rows);
  ASSERT_EQ(events->size(), 1u);
  ASSERT_EQ(rows->size(), 1u);
  const auto& event = (*events)[0];
  const auto& row = (*rows)[0];
  EXPECT_EQ(row.payload_json, event.payload_json);
  // The whole text is written out by hand to pin the key order, the trimmed node id in both device
  // fields, the escapes for <, > and &, and the omission of the ids that were left blank. Only the
  // two generated ids are taken from the stored rows.
  std::string want = "{\"version\":\"1\",\"event_id\":\"" + event.event_id + "\",\"command_id\":\"" + row.command_id +
                     "\",\"event_type\":\"OrderCreated\",\"aggregate_type\":\"Order\",\"aggregate_id\":\"o1\","
                     "\"device_id\":\"node\",\"node_device_id\":\"node\",\"client_device_id\":\"pos-1\","
                     "\"occurred_at\":\"2026-12-15T10:00:00Z\",\"payload\":{\"origin\":\"edge_device\",\"data\":"
                     "{\"note\":\"\\u003cb\\u003e\\u0026\"}}}";
  EXPECT_EQ(event.payload_json, want);
  // A blank id is stored as absent, not as an empty string.
  EXPECT_FALSE(event.restaurant_id.has_value());
  EXPECT_FALSE(row.actor_employee_id.has_value());
  EXPECT_EQ(row.status, "pending");
  EXPECT_EQ(row.sync_direction, "edge_to_cloud");
  // A UUID in text form is 32 hex digits and 4 hyphens, hence 36.
  EXPECT_EQ(row.command_id.size(), 36u) << "a blank command id is generated";
}

TEST_F(OutboxTest, DirectionAndRollback) {
  auto cloud = Write("OrderCreated");
  // The origin alone changes the direction here: the same OrderCreated event from the edge is
  // edge_to_cloud in the test above. OrderCancelled from the edge gives the third value,
  // local_only.
  cloud.meta.origin = "cloud_sync";
  ASSERT_TRUE(Commit(cloud));
  ASSERT_TRUE(Commit(Write("OrderCancelled")));
  // The clock has not moved, so both rows carry the same created_at, yet the checks below rely on
  // getting them in commit order.
  auto rows = repo_->ListOutbox(ctx_, 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].sync_direction, "cloud_to_edge");
  EXPECT_NE((*rows)[0].payload_json.find("\"origin\":\"cloud_sync\""), std::string::npos);
  EXPECT_EQ((*rows)[1].sync_direction, "local_only");

  // The write itself succeeds; the error returned after it is what makes WithinTx roll back. Both
  // tables must still hold just the two earlier rows, so neither insert may outlive the
  // transaction.
  auto failed = tx_->WithinTx(ctx_, [&](const ::platform::Context& c) -> ::platform::Status {
    if (auto st = WriteOutbox(c, *repo_, *repo_, ids_, clock_, Write("OrderCreated")); !st) return st;
    return std::unexpected(domain::Errorf(domain::ErrInvariantViolation, "later step failed"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(repo_->CountLocalEvents(ctx_).value(), 2) << "a rolled-back command leaves no event";
  EXPECT_EQ(repo_->ListOutbox(ctx_, 10)->size(), 2u);
}

TEST_F(OutboxTest, RepeatedCommandIdIsRefusedBeforeAnyWrite) {
  auto write = Write("OrderCreated");
  // The padding differs from that of the later lookup " cmd-7", so the match shows that the id is
  // trimmed both when stored and when looked up.
  write.meta.command_id = " cmd-7 ";
  ASSERT_TRUE(Commit(write));
  EXPECT_TRUE(EnsureCommandNotProcessed(ctx_, *repo_, "   "));
  EXPECT_TRUE(EnsureCommandNotProcessed(ctx_, *repo_, "cmd-8"));
  auto repeated = EnsureCommandNotProcessed(ctx_, *repo_, " cmd-7");
  ASSERT_FALSE(repeated);
  EXPECT_TRUE(repeated.error().Is(domain::ErrDuplicateCommand));
  EXPECT_EQ(repeated.error().Text(), "duplicate command: cmd-7");
}

TEST_F(OutboxTest, FailuresBackOffAndSuspendPastTheLimit) {
  ASSERT_TRUE(Commit(Write("OrderCreated")));
  // The worker name is trimmed before it is stored as the lock owner.
  auto claimed = service_->ClaimPendingOutbox(ctx_, 10, " worker-a ");
  ASSERT_TRUE(claimed);
  ASSERT_EQ(claimed->size(), 1u);
  std::string id = (*claimed)[0].id;
  EXPECT_EQ((*claimed)[0].locked_by, "worker-a");

  ASSERT_TRUE(service_->MarkOutboxRetryableFailure(ctx_, id, "cloud said 503"));
  auto row = repo_->GetOutboxByID(ctx_, id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "pending");
  EXPECT_EQ(row->attempts, 1);
  // The first failure waits 60 s from the fake clock's now, so the claim at the same instant finds
  // nothing and the one 61 s later finds the row again.
  EXPECT_EQ(row->next_retry_at, clock_.Now() + 60s);
  EXPECT_TRUE(service_->ClaimPendingOutbox(ctx_, 10, "worker-a")->empty()) << "not due before its retry time";
  clock_.Advance(61s);
  EXPECT_EQ(service_->ClaimPendingOutbox(ctx_, 10, "worker-a")->size(), 1u);

  // Setting the count directly saves twenty rounds of claim and failure. The row was just claimed
  // again, so the next failure is its 21st, which suspends it and leaves no retry time.
  Exec("UPDATE pos_sync_outbox SET attempts = 20");
  ASSERT_TRUE(service_->MarkOutboxRetryableFailure(ctx_, id, "still down"));
  row = repo_->GetOutboxByID(ctx_, id);
  EXPECT_EQ(row->status, "suspended");
  EXPECT_EQ(row->attempts, 21);
  EXPECT_FALSE(row->next_retry_at.has_value());

  // The result is the number of rows put back. The attempts return to 0, so the row starts its
  // back-off afresh, and it can be claimed without advancing the clock.
  EXPECT_EQ(service_->RetryFailedOutbox(ctx_).value(), 1);
  EXPECT_EQ(repo_->GetOutboxByID(ctx_, id)->attempts, 0);
  // A limit of 0 does not mean "no rows" for a claim, unlike for CountPendingOutbox, where a bound
  // of 0 counts 0.
  ASSERT_EQ(service_->ClaimPendingOutbox(ctx_, 0, "worker-a")->size(), 1u);
  ASSERT_TRUE(service_->MarkOutboxSent(ctx_, id));
  EXPECT_EQ(repo_->GetOutboxByID(ctx_, id)->status, "sent");
}

// An acknowledged batch is marked all or nothing: one unknown row leaves every
// row of it processing, to be reclaimed and sent again.
TEST_F(OutboxTest, ABatchIsMarkedSentAllOrNone) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Commit(Write("OrderCreated")));
  auto claimed = service_->ClaimPendingOutbox(ctx_, 10, "worker-a");
  ASSERT_TRUE(claimed);
  ASSERT_EQ(claimed->size(), 3u);
  std::vector<std::string> ids;
  for (const auto& row : *claimed) ids.push_back(row.id);

  auto with_unknown = ids;
  // The unknown id goes second, after a valid one, so an implementation that marked rows one by
  // one without undoing them would leave ids[0] sent and fail the check below.
  with_unknown.insert(with_unknown.begin() + 1, "no-such-row");
  auto refused = service_->MarkOutboxSentMany(ctx_, with_unknown);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(domain::ErrNotFound));
  for (const auto& id : ids) EXPECT_EQ(repo_->GetOutboxByID(ctx_, id)->status, "processing") << id;
  // A blank id next to a valid one refuses the whole call too, with an argument error and not "not
  // found".
  auto blank = service_->MarkOutboxSentMany(ctx_, {ids[0], " "});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Text(), "invalid domain operation: outbox id is required");
  EXPECT_EQ(repo_->GetOutboxByID(ctx_, ids[0])->status, "processing");

  // The refused calls left the rows claimed, so the same batch can be marked without a new claim.
  ASSERT_TRUE(service_->MarkOutboxSentMany(ctx_, ids));
  for (const auto& id : ids) EXPECT_EQ(repo_->GetOutboxByID(ctx_, id)->status, "sent") << id;
}

// The reclaim asks a reader first: with no stale lease it answers while a
// long transaction holds the writer; a stale lease is still given back.
TEST_F(OutboxTest, AReclaimWithNothingStaleTakesNoTurnOfTheWriter) {
  ASSERT_TRUE(Commit(Write("OrderCreated")));
  auto claimed = service_->ClaimPendingOutbox(ctx_, 10, "worker-a");
  ASSERT_TRUE(claimed);
  ASSERT_EQ(claimed->size(), 1u);
  const std::string id = (*claimed)[0].id;
  {
    auto writer = db_->Acquire(ctx_);
    ASSERT_TRUE(writer);
    // The timeout turns a regression into a failure: a reclaim that needed the writer held above
    // would run out of its 2 s and not hang the test.
    auto [short_ctx, done] = ::platform::Context::WithTimeout(ctx_, 2s);
    // The lease was taken at the current fake time, so a cutoff one minute earlier finds nothing
    // stale.
    auto none = service_->ReclaimStaleProcessingOutbox(short_ctx, clock_.Now() - 1min);
    done();
    ASSERT_TRUE(none) << none.error().Text();
    EXPECT_EQ(*none, 0);
  }
  EXPECT_EQ(repo_->GetOutboxByID(ctx_, id)->status, "processing");

  // The lease dates from 10:00, the clock now reads 10:10 and the cutoff is 10:05, so the lease is
  // stale. The writer was released at the end of the block above, which this reclaim needs to
  // update the row.
  clock_.Advance(10min);
  auto reclaimed = service_->ReclaimStaleProcessingOutbox(ctx_, clock_.Now() - 5min);
  ASSERT_TRUE(reclaimed) << reclaimed.error().Text();
  EXPECT_EQ(*reclaimed, 1);
  auto row = repo_->GetOutboxByID(ctx_, id);
  EXPECT_EQ(row->status, "pending");
  EXPECT_FALSE(row->locked_by);
}

// The emergency rule's count: pending rows, a row waiting for its retry
// included, sent rows not, and never more than asked for.
TEST_F(OutboxTest, PendingRowsAreCountedUpToTheBound) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Commit(Write("OrderCreated")));
  auto claimed = service_->ClaimPendingOutbox(ctx_, 2, "worker-a");
  ASSERT_TRUE(claimed);
  ASSERT_EQ(claimed->size(), 2u);
  ASSERT_TRUE(service_->MarkOutboxSent(ctx_, (*claimed)[0].id));
  ASSERT_TRUE(service_->MarkOutboxRetryableFailure(ctx_, (*claimed)[1].id, "cloud said 503"));
  // Of four rows one is sent, one waits for its retry and two were never claimed, so 3 are
  // pending. A bound of 2 cuts that to 2, while the sync status below reports the full 3.
  EXPECT_EQ(service_->CountPendingOutbox(ctx_, 10).value(), 3);
  EXPECT_EQ(service_->CountPendingOutbox(ctx_, 2).value(), 2);
  EXPECT_EQ(service_->CountPendingOutbox(ctx_, 0).value(), 0);
  EXPECT_EQ(service_->GetSyncStatus(ctx_)->pending, 3);
}

TEST_F(OutboxTest, ServiceRefusesBlankInputsAndUnknownRows) {
  // The service calls return results with different value types; dropping the value on success
  // lets them share one table.
  auto status_of = [](const auto& result) -> ::platform::Status {
    if (result) return {};
    return std::unexpected(result.error());
  };
  // The calls run while the table is being built; the loop only compares their outcomes. In the
  // "failure" case the id "x" does not exist either, yet the blank error text is what gets
  // reported, so arguments are checked before the row is looked up.
  struct Case {
    std::string name;
    ::platform::Status got;
    std::string want;
  } cases[] = {
      {"claim", status_of(service_->ClaimPendingOutbox(ctx_, 1, "  ")), "invalid domain operation: locked_by is required"},
      {"release", status_of(service_->ReleaseProcessingOutbox(ctx_, "")), "invalid domain operation: locked_by is required"},
      {"sent", service_->MarkOutboxSent(ctx_, " "), "invalid domain operation: outbox id is required"},
      {"failure", service_->MarkOutboxRetryableFailure(ctx_, "x", " "),
       "invalid domain operation: outbox id and error are required"},
      {"suspend", service_->SuspendOutboxMessage(ctx_, " ", "why"),
       "invalid domain operation: outbox id and reason are required"},
      {"unknown", service_->MarkOutboxSent(ctx_, "no-such-row"), "not found"},
      {"unknown failure", service_->MarkOutboxRetryableFailure(ctx_, "no-such-row", "e"), "not found"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_EQ(c.got.error().Text(), c.want) << c.name;
  }
  // The zero time counts as a missing cutoff and is refused, not read as "nothing is that old".
  auto reclaim = service_->ReclaimStaleProcessingOutbox(ctx_, clock::kZeroTime);
  ASSERT_FALSE(reclaim);
  EXPECT_EQ(reclaim.error().Text(), "invalid domain operation: stale_before is required");
}

}  // namespace
}  // namespace tarvos::pos::app::shared
