/*
 * Checks the store directly on a SQLite file in a temporary directory, without the service above
 * it. The fixture opens the file but does not create the schema, so each test runs Migrate itself,
 * one of them on top of a table it built by hand. Opening again replaces the handle and keeps the
 * file, which is how a restart is imitated. Where a write should be refused, the tests also look
 * at the rows left behind.
 */
#include "quillon/internal/store/store.h"

#include <gtest/gtest.h>

#include "platform/clock/rfc3339.h"
#include "platform/testing/temp_dir.h"

namespace quillon::store {
namespace {

using ::platform::Context;
using ::platform::sqlite::Database;

// The text must be valid RFC 3339, since the parsed result is dereferenced at once.
TimePoint At(const char* text) { return *::platform::clock::ParseRFC3339(text); }

int64_t Count(Database& db, const std::string& sql) {
  // No count is negative, so a failed query cannot look like a matching result.
  int64_t n = -1;
  EXPECT_TRUE(db.QueryRow(Context::Background(), sql, {}).Scan(n));
  return n;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void Open() {
    // Closes the old handle before the file is opened again. Until store_ is rebuilt two lines on,
    // it refers to a database that is gone.
    db_.reset();
    db_ = std::move(*Database::OpenRaw(dir_.Join("quillon.db")));
    store_.emplace(*db_);
  }

  // A row the schema accepts as it stands, so a test that changes one field knows which one caused
  // a refusal.
  DiscoveredDevice Printer(std::string ref = "usb:0416:5011:00000000000000a1") {
    return {.binding_ref = std::move(ref),
            .transport = "usb",
            .display_vendor = "Winbond",
            .display_model = "POS-80",
            .display_label = "Counter",
            .queue_state = "unconfigured",
            .seen_at = "2026-12-16T09:00:00Z",
            .raw_device_path = "/dev/usb/lp0",
            .queue_name = ""};
  }

  const Context ctx_ = Context::Background();
  ::platform::testing::TempDir dir_;
  // Declared after the directory and before the store, so the store goes first on destruction,
  // then the handle, then the file's directory.
  std::unique_ptr<Database> db_;
  std::optional<Store> store_;
};

TEST_F(StoreTest, MigrateMakesThreeTablesAndTheIndexAndCanRunAgain) {
  ASSERT_TRUE(store_->Migrate(ctx_));
  // The second run meets its own tables, index and columns and must still report success.
  ASSERT_TRUE(store_->Migrate(ctx_));
  // Counts by name, so further tables in the file would not disturb the result.
  EXPECT_EQ(Count(*db_,
                  "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                  "('discovered_devices', 'print_send_state', 'print_send_audit')"),
            3);
  EXPECT_EQ(Count(*db_, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'print_send_audit_job_id'"), 1);
  // Nine, the number of columns that the store's select list and scan expect.
  EXPECT_EQ(Count(*db_, "SELECT count(*) FROM pragma_table_info('discovered_devices')"), 9);
}

TEST_F(StoreTest, MigrateAddsTheLaterDeviceColumnsToAnOlderFile) {
  // An older table with seven columns, lacking raw_device_path and queue_name, and one row in it
  // to show that data survives.
  ASSERT_TRUE(db_->Exec(ctx_,
                        "CREATE TABLE discovered_devices (binding_ref TEXT NOT NULL PRIMARY KEY, transport TEXT NOT NULL "
                        "CHECK (transport IN ('usb', 'tcp')), display_vendor TEXT NOT NULL DEFAULT '', display_model "
                        "TEXT NOT NULL DEFAULT '', display_label TEXT NOT NULL DEFAULT '', queue_state TEXT NOT NULL "
                        "DEFAULT 'unconfigured', seen_at TEXT NOT NULL);"
                        "INSERT INTO discovered_devices (binding_ref, transport, seen_at) VALUES ('usb:old', 'usb', "
                        "'2025-01-01T00:00:00Z')",
                        {}));
  ASSERT_TRUE(store_->Migrate(ctx_));
  auto old = store_->GetDiscoveredDevice(ctx_, "usb:old");
  ASSERT_TRUE(old) << old.error().Text();
  // The added columns read as empty text in a row written before they existed.
  EXPECT_EQ(old->raw_device_path, "");
  EXPECT_EQ(old->queue_name, "");
  EXPECT_EQ(old->seen_at, "2025-01-01T00:00:00Z");
}

TEST_F(StoreTest, AnUpsertReplacesTheRowOfItsTrimmedReference) {
  ASSERT_TRUE(store_->Migrate(ctx_));
  // Stored under "usb:a", so the second upsert, given the plain form, must hit this row and not
  // add another.
  ASSERT_TRUE(store_->UpsertDiscoveredDevice(ctx_, Printer("  usb:a  ")));
  DiscoveredDevice second = Printer("usb:a");
  second.display_label = "Bar";
  second.queue_state = "queue_ready";
  second.queue_name = " POS-80 Bar ";
  ASSERT_TRUE(store_->UpsertDiscoveredDevice(ctx_, second));

  auto got = store_->GetDiscoveredDevice(ctx_, " usb:a ");
  ASSERT_TRUE(got);
  // The name was sent with spaces around it and comes back trimmed. The expectation is adjusted so
  // that the whole row can be compared at once, which also proves that each other column was
  // replaced or kept as sent.
  second.queue_name = "POS-80 Bar";
  EXPECT_EQ(*got, second);
  EXPECT_EQ(Count(*db_, "SELECT count(*) FROM discovered_devices"), 1);
}

// The store does not check these values in its own code; the refusal comes back from the database
// as a failed statement.
TEST_F(StoreTest, ValuesOutsideTheAllowedOnesAreRefused) {
  ASSERT_TRUE(store_->Migrate(ctx_));
  DiscoveredDevice bad_transport = Printer();
  bad_transport.transport = "serial";
  DiscoveredDevice bad_state = Printer();
  // Close to the allowed "queue_ready", but not equal to it.
  bad_state.queue_state = "ready";
  EXPECT_FALSE(store_->UpsertDiscoveredDevice(ctx_, bad_transport));
  EXPECT_FALSE(store_->UpsertDiscoveredDevice(ctx_, bad_state));
  EXPECT_EQ(Count(*db_, "SELECT count(*) FROM discovered_devices"), 0);
}

TEST_F(StoreTest, UnknownRowsGiveTheNoRowError) {
  ASSERT_TRUE(store_->Migrate(ctx_));
  auto state = store_->GetPrintSendState(ctx_, "job-none");
  ASSERT_FALSE(state);
  // The kind of error matters, not just the failure: callers tell an unknown row from a broken
  // database by it.
  EXPECT_TRUE(state.error().Is(kNoRows));
  auto device = store_->GetDiscoveredDevice(ctx_, "usb:none");
  ASSERT_FALSE(device);
  EXPECT_TRUE(device.error().Is(kNoRows));
}

TEST_F(StoreTest, AttemptsCountUpKeepTheFirstMessageAndSurviveAReopen) {
  ASSERT_TRUE(store_->Migrate(ctx_));
  // Job id and reference are both padded; only the job id is trimmed, which the state lookup and
  // the audit query below depend on.
  auto first = store_->RecordPrintSendAttempt(ctx_, " job-1 ", "msg-1", " usb:a", "failed", "io_error",
                                              At("2026-12-16T09:00:00.500Z"));
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, 1);
  auto state = store_->GetPrintSendState(ctx_, "job-1");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->first_msg_id, "msg-1");
  EXPECT_EQ(state->last_msg_id, "msg-1");
  // The formatter drops trailing zeros of the fraction: .500 becomes .5.
  EXPECT_EQ(state->first_seen_at, "2026-12-16T09:00:00.5Z");
  EXPECT_EQ(state->last_seen_at, state->first_seen_at);

  Open();  // a restart of the agent
  // Differs from the first attempt in message, reference, status and error code, so each column
  // shows whether it is replaced or kept.
  auto second = store_->RecordPrintSendAttempt(ctx_, "job-1", "msg-2", "usb:b", "sent", "", At("2026-12-16T09:01:00Z"));
  ASSERT_TRUE(second);
  // The count goes on from the stored 1, although the handle and store are new.
  EXPECT_EQ(*second, 2);
  state = store_->GetPrintSendState(ctx_, "job-1");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->job_id, "job-1");
  EXPECT_EQ(state->binding_ref, "usb:b");
  EXPECT_EQ(state->status, "sent");
  // The old io_error must be cleared by the success, not left beside it.
  EXPECT_EQ(state->error_code, "");
  EXPECT_EQ(state->attempts, 2);
  EXPECT_EQ(state->first_msg_id, "msg-1");
  EXPECT_EQ(state->last_msg_id, "msg-2");
  EXPECT_EQ(state->first_seen_at, "2026-12-16T09:00:00.5Z");
  EXPECT_EQ(state->last_seen_at, "2026-12-16T09:01:00Z");
  // The audit keeps the reference as received.
  EXPECT_EQ(Count(*db_,
                  "SELECT count(*) FROM print_send_audit WHERE job_id = 'job-1' AND ((attempt_no = 1 AND msg_id = "
                  "'msg-1' AND binding_ref = ' usb:a' AND status = 'failed' AND error_code = 'io_error') OR "
                  "(attempt_no = 2 AND msg_id = 'msg-2' AND status = 'sent'))"),
            2);
}

TEST_F(StoreTest, AnAttemptWithAnUnknownStatusLeavesNothing) {
  ASSERT_TRUE(store_->Migrate(ctx_));
  ASSERT_TRUE(store_->RecordPrintSendAttempt(ctx_, "job-1", "msg-1", "usb:a", "sent", "", At("2026-12-16T09:00:00Z")));
  // A known job, so the refusal must undo an update; the next call, with a new job, covers the
  // insert.
  EXPECT_FALSE(store_->RecordPrintSendAttempt(ctx_, "job-1", "msg-2", "usb:a", "printed", "", At("2026-12-16T09:01:00Z")));
  EXPECT_FALSE(store_->RecordPrintSendAttempt(ctx_, "job-2", "msg-3", "usb:a", "done", "", At("2026-12-16T09:01:00Z")));
  auto state = store_->GetPrintSendState(ctx_, "job-1");
  ASSERT_TRUE(state);
  // Still the values of the one good attempt: neither the count nor the last message id has moved.
  EXPECT_EQ(state->attempts, 1);
  EXPECT_EQ(state->last_msg_id, "msg-1");
  // One audit row and one state row: the refused attempts left none, not even a state for job-2.
  EXPECT_EQ(Count(*db_, "SELECT count(*) FROM print_send_audit"), 1);
  EXPECT_EQ(Count(*db_, "SELECT count(*) FROM print_send_state"), 1);
  // The connection is free again after the rollback.
  EXPECT_TRUE(store_->RecordPrintSendAttempt(ctx_, "job-2", "msg-4", "usb:a", "sent", "", At("2026-12-16T09:02:00Z")));
}

}  // namespace
}  // namespace quillon::store
