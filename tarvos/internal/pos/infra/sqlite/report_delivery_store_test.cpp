/*
 * Runs the delivery store against the fixture's database and checks the resulting rows with plain
 * SQL, since the store itself has no read method. SampleDelivery builds a minimal input, the store
 * enqueues it, and Stored or Count reads the table back past the store. The cases cover column
 * mapping with NULLs, the silent skip of duplicates, and rollback with the surrounding
 * transaction.
 */
#include "tarvos/internal/pos/infra/sqlite/report_delivery_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace chrono = std::chrono;
using ::platform::Status;
using ::tarvos::pos::domain::reportdelivery::ReportDelivery;

using testing::At;

// The close event id derives from the id, so rd-1 gets cmd-rd-1 and a row can be traced to the
// call that wrote it. Two samples with the default session clash on the session index, so tests
// that need both rows pass another session. The recipient, last error, next attempt and sent time
// stay unset.
ReportDelivery SampleDelivery(const std::string& id, const std::string& cash_session_id = "cs-1") {
  ReportDelivery d;
  d.id = id;
  d.restaurant_id = "rest-1";
  d.cash_session_id = cash_session_id;
  d.report_kind = "cash_session_close";
  d.close_event_id = "cmd-" + id;
  d.status = "pending";
  d.attempts = 0;
  d.max_attempts = 5;
  d.created_at = At(5, 0, 0);
  d.updated_at = At(5, 0, 0, 500000000);
  return d;
}

// One row as the database holds it: times stay text so that the exact stored format can be
// compared, and the optional members tell NULL from an empty text.
struct StoredRow {
  std::string restaurant_id, cash_session_id, report_kind, close_event_id, status;
  // Starting at -1 keeps a stored 0 distinguishable from a value that was not read.
  int64_t attempts = -1, max_attempts = -1;
  std::optional<std::string> recipient_chat_id, last_error, next_attempt_at;
  std::string created_at, updated_at;
  std::optional<std::string> sent_at;
};

class ReportDeliveryStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // next line could dereference a database that was not opened.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<ReportDeliveryStore>(*db_);
  }

  // Selected columns and Scan targets pair by position. A missing row and a failed scan both give
  // nullopt, so callers assert on the result before using it.
  std::optional<StoredRow> Stored(const std::string& id) {
    StoredRow r;
    auto st = db_->QueryRow(ctx_,
                            "SELECT restaurant_id, cash_session_id, report_kind, close_event_id, status, attempts, "
                            "max_attempts, recipient_chat_id, last_error, next_attempt_at, created_at, updated_at, "
                            "sent_at FROM telegram_report_deliveries WHERE id = ?",
                            {id})
                  .Scan(r.restaurant_id, r.cash_session_id, r.report_kind, r.close_event_id, r.status, r.attempts,
                        r.max_attempts, r.recipient_chat_id, r.last_error, r.next_attempt_at, r.created_at,
                        r.updated_at, r.sent_at);
    if (!st) return std::nullopt;
    return r;
  }

  int64_t Count() {
    // If the query fails, -1 is returned as well as the failure being recorded, so it cannot pass
    // for an empty table.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, "SELECT count(*) FROM telegram_report_deliveries", {}).Scan(n));
    return n;
  }

  std::unique_ptr<ReportDeliveryStore> store_;
};

TEST_F(ReportDeliveryStoreTest, EnqueueWritesEveryColumnWithAbsentOnesNull) {
  ASSERT_TRUE(store_->EnqueueReportDelivery(ctx_, SampleDelivery("rd-bare")));
  ReportDelivery full = SampleDelivery("rd-full", "cs-2");
  full.recipient_chat_id = "-100200";
  // Set but empty, unlike the bare sample where it is unset; the two must be stored differently.
  full.last_error = "";
  full.next_attempt_at = At(6, 0, 0);
  full.sent_at = At(6, 0, 1, 250000000);
  full.attempts = 2;
  ASSERT_TRUE(store_->EnqueueReportDelivery(ctx_, full));

  auto bare = Stored("rd-bare");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->restaurant_id, "rest-1");
  EXPECT_EQ(bare->cash_session_id, "cs-1");
  EXPECT_EQ(bare->report_kind, "cash_session_close");
  EXPECT_EQ(bare->close_event_id, "cmd-rd-bare");
  EXPECT_EQ(bare->status, "pending");
  EXPECT_EQ(bare->attempts, 0);
  EXPECT_EQ(bare->max_attempts, 5);
  // One check for all four: it fails as soon as any of these columns is not NULL.
  EXPECT_FALSE(bare->recipient_chat_id || bare->last_error || bare->next_attempt_at || bare->sent_at);
  EXPECT_EQ(bare->created_at, "2025-03-01T05:00:00.000000000Z");
  // The half second, given as 500000000 nanoseconds, is written with all nine fraction digits.
  EXPECT_EQ(bare->updated_at, "2025-03-01T05:00:00.500000000Z");

  auto stored = Stored("rd-full");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->recipient_chat_id, std::optional<std::string>("-100200"));
  EXPECT_EQ(stored->last_error, std::optional<std::string>("")) << "a present empty text is not NULL";
  EXPECT_EQ(stored->next_attempt_at, std::optional<std::string>("2025-03-01T06:00:00.000000000Z"));
  EXPECT_EQ(stored->sent_at, std::optional<std::string>("2025-03-01T06:00:01.250000000Z"));
  EXPECT_EQ(stored->attempts, 2);
}

TEST_F(ReportDeliveryStoreTest, ARepeatedDeliveryIsSkippedWithoutError) {
  ASSERT_TRUE(store_->EnqueueReportDelivery(ctx_, SampleDelivery("rd-1")));
  // Each clash is isolated: this one repeats only the id, with a new session cs-9, and the next
  // one repeats only session cs-1 under a new id.
  ReportDelivery same_id = SampleDelivery("rd-1", "cs-9");
  same_id.close_event_id = "cmd-again";
  ReportDelivery same_session = SampleDelivery("rd-2", "cs-1");
  for (const auto& d : {same_id, same_session}) {
    auto st = store_->EnqueueReportDelivery(ctx_, d);
    EXPECT_TRUE(st) << d.id << ": " << st.error().Text();
  }
  EXPECT_EQ(Count(), 1);
  auto kept = Stored("rd-1");
  ASSERT_TRUE(kept);
  // The repeated id carried cmd-again, so an insert that replaced the row would show here and not
  // in the count.
  EXPECT_EQ(kept->close_event_id, "cmd-rd-1") << "the first row stays as it was";
}

TEST_F(ReportDeliveryStoreTest, EnqueueRollsBackWithItsTransaction) {
  // The enqueue itself must succeed; the failure returned after it is what makes the transaction
  // roll back.
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    if (auto st = store_->EnqueueReportDelivery(in_tx, SampleDelivery("rd-1")); !st) return st;
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  // Tells the deliberate abort from an enqueue error, which would also leave the table empty.
  EXPECT_EQ(result.error().Text(), "abort");
  EXPECT_EQ(Count(), 0);
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
