// quillon's local SQLite store: the USB printers it has seen with their queue
// names and states, and one send state per print job with an audit row per
// attempt, which make print sends idempotent across reconnects and restarts.
// Nothing but the request service reads or writes it. Errors come back as the
// engine gives them; the store logs nothing. Used by one request at a time;
// the handle serialises callers all the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/sqlite/database.h"

namespace quillon::store {

using ::platform::Context;
using ::platform::Result;
using ::platform::Status;
using ::platform::clock::TimePoint;

// A single-row read that found no row.
using ::platform::sqlite::kNoRows;

inline constexpr std::string_view kTransportUSB = "usb";
inline constexpr std::string_view kQueueUnconfigured = "unconfigured";
inline constexpr std::string_view kQueueReady = "queue_ready";
inline constexpr std::string_view kSendSent = "sent";
inline constexpr std::string_view kSendFailed = "failed";

// One row of "discovered_devices", columns in table order.
struct DiscoveredDevice {
  std::string binding_ref{};
  std::string transport{};
  std::string display_vendor{};
  std::string display_model{};
  std::string display_label{};
  std::string queue_state{};
  std::string seen_at{};  // UTC RFC 3339
  std::string raw_device_path{};
  std::string queue_name{};

  bool operator==(const DiscoveredDevice&) const = default;
};

// One row of "print_send_state", columns in table order.
struct PrintSendState {
  std::string job_id{};
  std::string binding_ref{};
  std::string status{};
  std::string error_code{};
  int64_t attempts = 0;
  std::string first_msg_id{};
  std::string last_msg_id{};
  std::string first_seen_at{};
  std::string last_seen_at{};
};

// The schema script (quillon/migrations/001_store.sql), built in.
std::string_view SchemaSQL();

class Store {
 public:
  explicit Store(::platform::sqlite::Database& db) : db_(db) {}

  // Runs every statement of the schema on its own; an added column that
  // exists already is no error. Safe on every start.
  Status Migrate(const Context& ctx);

  // Binding reference and queue name trimmed; every other column of an
  // existing row is replaced. A transport or queue state outside the allowed
  // values fails.
  Status UpsertDiscoveredDevice(const Context& ctx, const DiscoveredDevice& device);
  // kNoRows when unknown; the reference is trimmed.
  Result<DiscoveredDevice> GetDiscoveredDevice(const Context& ctx, std::string_view binding_ref);
  // kNoRows when unknown; the job id is trimmed.
  Result<PrintSendState> GetPrintSendState(const Context& ctx, std::string_view job_id);
  // Counts one attempt of a job and appends its audit row, in one
  // transaction; the first message id and time stay those of the first
  // attempt. Returns the attempt number (1 for the first). On failure nothing
  // of the attempt remains.
  Result<int64_t> RecordPrintSendAttempt(const Context& ctx, std::string_view job_id, std::string_view msg_id,
                                         std::string_view binding_ref, std::string_view status,
                                         std::string_view error_code, TimePoint at);

 private:
  ::platform::sqlite::Database& db_;
};

}  // namespace quillon::store
