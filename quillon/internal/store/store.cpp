/*
 * Maps printers and print jobs to rows of a SQLite file through a borrowed database handle. The
 * schema has to be in place before the other calls work, so migration comes first. Keys are
 * trimmed both when written and when looked up, so padded and plain forms meet in the same row.
 * Printer writes and the lookups are single statements, while recording an attempt holds one
 * connection for a transaction over the state and audit tables.
 */
#include "quillon/internal/store/store.h"

#include "platform/clock/rfc3339.h"
#include "platform/sqlite/statements.h"
#include "platform/text/text.h"

namespace quillon::store {

using ::platform::Fail;
using ::platform::sqlite::Arg;
using ::platform::text::TrimSpace;

namespace {

// Used by the insert and the select alike. The order must match the bound values and the scan
// below, because everything is matched by position.
constexpr std::string_view kDeviceColumns =
    "binding_ref, transport, display_vendor, display_model, display_label, queue_state, seen_at, raw_device_path, "
    "queue_name";

// The nine columns of "discovered_devices" in table order.
template <class Source>
Status ScanDiscoveredDevice(const Source& row, DiscoveredDevice& d) {
  // All nine fields are strings, so two swapped ones would compile and quietly mix up the data.
  return row.Scan(d.binding_ref, d.transport, d.display_vendor, d.display_model, d.display_label, d.queue_state,
                  d.seen_at, d.raw_device_path, d.queue_name);
}

}  // namespace

Status Store::Migrate(const Context& ctx) {
  // Run one at a time, so that a column that exists already skips only its own statement and the
  // rest still run.
  for (const std::string& statement : ::platform::sqlite::SplitStatements(SchemaSQL())) {
    auto done = db_.Exec(ctx, statement, {});
    // SQLite cannot add a column only if it is missing, so a repeated run fails with this message,
    // which is recognised by its text. Any other error ends the migration at that statement.
    if (!done && done.error().Text().find("duplicate column name") == std::string::npos) return Fail(done.error());
  }
  return {};
}

Status Store::UpsertDiscoveredDevice(const Context& ctx, const DiscoveredDevice& d) {
  // "excluded" is the row that was to be inserted. Every column but the key is overwritten, with
  // empty values too, so a caller that wants to keep a queue name or state must read it first and
  // pass it in again.
  auto done = db_.Exec(ctx,
                       "INSERT INTO discovered_devices (" + std::string(kDeviceColumns) +
                           ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(binding_ref) DO UPDATE SET "
                           "transport = excluded.transport, display_vendor = excluded.display_vendor, "
                           "display_model = excluded.display_model, display_label = excluded.display_label, "
                           "queue_state = excluded.queue_state, seen_at = excluded.seen_at, "
                           "raw_device_path = excluded.raw_device_path, queue_name = excluded.queue_name",
                       {TrimSpace(d.binding_ref), d.transport, d.display_vendor, d.display_model, d.display_label,
                        d.queue_state, d.seen_at, d.raw_device_path, TrimSpace(d.queue_name)});
  if (!done) return Fail(done.error());
  return {};
}

Result<DiscoveredDevice> Store::GetDiscoveredDevice(const Context& ctx, std::string_view binding_ref) {
  DiscoveredDevice device;
  auto row = db_.QueryRow(ctx,
                          "SELECT " + std::string(kDeviceColumns) + " FROM discovered_devices WHERE binding_ref = ?",
                          {TrimSpace(binding_ref)});
  // A missing row shows up here, when the row is scanned, and is passed on as the error.
  if (auto st = ScanDiscoveredDevice(row, device); !st) return Fail(st.error());
  return device;
}

Result<PrintSendState> Store::GetPrintSendState(const Context& ctx, std::string_view job_id) {
  PrintSendState s;
  // The select list and the Scan arguments have to stay in the same order.
  auto st = db_.QueryRow(ctx,
                         "SELECT job_id, binding_ref, status, error_code, attempts, first_msg_id, last_msg_id, "
                         "first_seen_at, last_seen_at FROM print_send_state WHERE job_id = ?",
                         {TrimSpace(job_id)})
                .Scan(s.job_id, s.binding_ref, s.status, s.error_code, s.attempts, s.first_msg_id, s.last_msg_id,
                      s.first_seen_at, s.last_seen_at);
  if (!st) return Fail(st.error());
  return s;
}

Result<int64_t> Store::RecordPrintSendAttempt(const Context& ctx, std::string_view job_id_in, std::string_view msg_id,
                                              std::string_view binding_ref, std::string_view status,
                                              std::string_view error_code, TimePoint at) {
  // Trimmed once for both tables, so audit rows can be found by the state's key. The message id
  // and binding reference are stored as received.
  const std::string job_id(TrimSpace(job_id_in));
  // One text for both rows, so the state's last_seen_at equals the created_at of its audit row.
  const std::string time = ::platform::clock::FormatRFC3339(at);
  // A transaction belongs to its connection, so everything from BEGIN to COMMIT or ROLLBACK must
  // go through this one.
  auto conn = db_.Acquire(ctx);
  if (!conn) return Fail(conn.error());
  // IMMEDIATE takes the write lock before the read below. No other writer can then change the
  // count between reading and writing it.
  if (auto begun = conn->Control(ctx, "BEGIN IMMEDIATE"); !begun) return Fail(begun.error());
  // A lambda, so that each early return inside ends up at the single rollback after it.
  auto in_tx = [&]() -> Result<int64_t> {
    int64_t attempts = 0;
    std::string first_msg_id, first_seen_at;
    auto read = conn->QueryRow(ctx, "SELECT attempts, first_msg_id, first_seen_at FROM print_send_state WHERE job_id = ?",
                               {job_id})
                    .Scan(attempts, first_msg_id, first_seen_at);
    // No row is the normal case of a first attempt and leaves attempts at 0; other errors end the
    // transaction.
    if (!read && !read.error().Is(kNoRows)) return Fail(read.error());
    // A new job gives 0 + 1 = 1, the literal in the insert below; a job stored with 2 attempts
    // gives 3.
    int64_t attempt_no = attempts + 1;
    // The update leaves first_msg_id and first_seen_at out, which is how they keep the values of
    // the first attempt. The insert binds the same message id and time to both the first and last
    // columns.
    auto written =
        read ? conn->Exec(ctx,
                          "UPDATE print_send_state SET binding_ref = ?, status = ?, error_code = ?, attempts = ?, "
                          "last_msg_id = ?, last_seen_at = ? WHERE job_id = ?",
                          {binding_ref, status, error_code, attempt_no, msg_id, time, job_id})
             : conn->Exec(ctx,
                          "INSERT INTO print_send_state (job_id, binding_ref, status, error_code, attempts, "
                          "first_msg_id, last_msg_id, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, 1, ?, ?, ?, ?)",
                          {job_id, binding_ref, status, error_code, msg_id, msg_id, time, time});
    if (!written) return Fail(written.error());
    auto audited = conn->Exec(ctx,
                              "INSERT INTO print_send_audit (job_id, msg_id, binding_ref, attempt_no, status, "
                              "error_code, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                              {job_id, msg_id, binding_ref, attempt_no, status, error_code, time});
    // The state row is already written at this point, so failing here relies on the rollback to
    // take the new count back.
    if (!audited) return Fail(audited.error());
    // A failed commit is an error like the others and leads to the rollback as well.
    if (auto committed = conn->Control(ctx, "COMMIT"); !committed) return Fail(committed.error());
    return attempt_no;
  };
  auto result = in_tx();
  // Ending the transaction must not be cut short by the caller's cancellation.
  if (!result) (void)conn->Exec(ctx.WithoutCancel(), "ROLLBACK", {});  // the attempt's error is the one to report
  return result;
}

}  // namespace quillon::store
