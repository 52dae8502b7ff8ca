/*
 * Runs the enqueue service against the SQLite repository of the base fixture and reads the result
 * back with raw SQL. Each test builds its own Service on a fake clock, so stored times can be
 * compared exactly. The helpers look at the whole table, so the tests count on it being empty at
 * the start.
 */
#include "tarvos/internal/pos/app/reportdelivery/service.h"

#include <gtest/gtest.h>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::reportdelivery {
namespace {

namespace clock = ::platform::clock;

class ReportDeliveryServiceTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    RepositoryFixture::SetUp();
    // Half an hour after the time the first test passes in, so a row that took the clock's time
    // instead would not match there.
    clock_.Set(*clock::ParseRFC3339("2026-12-15T18:00:00Z"));
  }
  // Takes any SQL expression that yields one text value, so a whole row can be joined with '|' and
  // compared at once. There is no WHERE or ORDER BY, so the answer is definite only while the
  // table holds one row.
  std::string Row(const std::string& columns) {
    std::string row;
    EXPECT_TRUE(db_->QueryRow(ctx_, "SELECT " + columns + " FROM telegram_report_deliveries", {}).Scan(row));
    return row;
  }
  // Starts at -1 so that a failed scan cannot pass for the 0 of an empty table.
  int64_t Rows() {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, "SELECT count(*) FROM telegram_report_deliveries", {}).Scan(n));
    return n;
  }

  clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
};

TEST_F(ReportDeliveryServiceTest, QueuesOnePendingRowPerClose) {
  Service service(*repo_, ids_, clock_);
  auto given = *clock::ParseRFC3339("2026-12-15T17:30:00Z");
  // The padding shows that all three ids are trimmed before they are stored.
  ASSERT_TRUE(service.EnqueueCashSessionCloseReport(ctx_, {" R1 ", " cs-1 ", " cmd-9 ", given}));
  // Joining a NULL with || makes the whole SQL text NULL, so the nullable columns are tested with
  // IS NULL, which gives 1 each: "1111" means all four are unset.
  EXPECT_EQ(Row("restaurant_id || '|' || cash_session_id || '|' || report_kind || '|' || close_event_id || '|' || "
                "status || '|' || attempts || '|' || max_attempts || '|' || created_at || '|' || updated_at || '|' || "
                "(recipient_chat_id IS NULL) || (last_error IS NULL) || (next_attempt_at IS NULL) || "
                "(sent_at IS NULL)"),
            "R1|cs-1|cash_session_close|cmd-9|pending|0|5|" + clock::FormatRFC3339Fixed(given) + "|" +
                clock::FormatRFC3339Fixed(given) + "|1111");

  // A repeat for the same session is skipped by the store and still succeeds.
  ASSERT_TRUE(service.EnqueueCashSessionCloseReport(ctx_, {"R1", "cs-1", "cmd-10"}));
  // The repeat carried another close id, cmd-10, so a close id of its own does not make it a new
  // delivery; the first row stays as it was.
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Row("close_event_id"), "cmd-9");
}

TEST_F(ReportDeliveryServiceTest, ZeroTimeTakesTheClockAndSettingsApply) {
  Service service(*repo_, ids_, clock_, nullptr, "  -100200  ", 3);
  ASSERT_TRUE(service.EnqueueCashSessionCloseReport(ctx_, {"R1", "cs-2", "cmd-1"}));
  // The expected times are read after the call, which works because the fake clock stands still.
  EXPECT_EQ(Row("created_at || '|' || updated_at || '|' || recipient_chat_id || '|' || max_attempts"),
            clock::FormatRFC3339Fixed(clock_.Now()) + "|" + clock::FormatRFC3339Fixed(clock_.Now()) + "|-100200|3");
}

TEST_F(ReportDeliveryServiceTest, RefusesMissingIds) {
  Service service(*repo_, ids_, clock_);
  // Each case leaves a different id blank, one of them with spaces only.
  EnqueueCashSessionCloseInput cases[] = {
      {"R1", "cs-1", ""}, {"R1", "  ", "cmd-1"}, {"", "cs-1", "cmd-1"}};
  for (const auto& input : cases) {
    auto st = service.EnqueueCashSessionCloseReport(ctx_, input);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(::tarvos::pos::domain::ErrInvalidOperation));
    EXPECT_EQ(st.error().Text(), "invalid domain operation: restaurant_id, cash_session_id and close_event_id are "
                                 "required for telegram report enqueue");
  }
  // Counted after the loop, so one check covers every refused input.
  EXPECT_EQ(Rows(), 0);
}

}  // namespace
}  // namespace tarvos::pos::app::reportdelivery
