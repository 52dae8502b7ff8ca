// The database status report: size figures, table counts, closed orders by
// business date, outbox groups and what the lifecycle supports. The store
// fills the figures, the storage service the rest. Plain values; thread-safe
// as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/storage/counts.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::storage {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// Size figures of the database file.
struct SQLiteDatabaseStats {
  int64_t page_count = 0;
  int64_t page_size_bytes = 0;
  int64_t freelist_count = 0;
  // page_count x page_size_bytes.
  int64_t estimated_size_bytes = 0;
  // freelist_count x page_size_bytes.
  int64_t freelist_bytes = 0;
  // As the engine reports it ("wal" in normal operation).
  std::string journal_mode;

  bool operator==(const SQLiteDatabaseStats&) const = default;

  wire::Json ToJSON() const;
  static ::platform::Result<SQLiteDatabaseStats> FromJSON(const wire::Json& j);
};

// One group of the outbox by status and direction.
struct OutboxStatusCount {
  std::string status;
  std::string sync_direction;
  int64_t count = 0;

  wire::Json ToJSON() const;
  static ::platform::Result<OutboxStatusCount> FromJSON(const wire::Json& j);
};

// The closed orders of one business date.
struct ClosedOrdersBusinessDateCount {
  std::string business_date_local;
  // Distinct closed orders.
  int64_t orders = 0;
  // Distinct checks.
  int64_t checks = 0;
  // Sum of the check totals.
  int64_t total_amount = 0;
  // Earliest check closing time, as stored.
  std::string first_closed_at;
  std::string last_closed_at;

  wire::Json ToJSON() const;
  static ::platform::Result<ClosedOrdersBusinessDateCount> FromJSON(const wire::Json& j);
};

// What the node's data lifecycle supports.
struct RetentionCapability {
  std::string mode;
  bool destructive_apply_supported = false;
  bool financial_ledger_protected = false;
  bool immutable_snapshots_protected = false;
  // One sentence on the preconditions of the apply.
  std::string reason;

  wire::Json ToJSON() const;
  static ::platform::Result<RetentionCapability> FromJSON(const wire::Json& j);
};

// The status report. Its lists are null when the store never filled them.
struct LifecycleStatus {
  TimePoint generated_at = kZeroTime;
  SQLiteDatabaseStats sqlite;
  TableCounts tables;
  // Of the checks of closed orders.
  BusinessDateRange closed_order_business_date_range;
  // Newest business date first.
  std::optional<std::vector<ClosedOrdersBusinessDateCount>> closed_orders_by_business_date;
  // By direction, then status.
  std::optional<std::vector<OutboxStatusCount>> outbox;
  // Edge-to-cloud rows not yet sent.
  int64_t blocking_outbox_messages = 0;
  RetentionCapability retention;

  wire::Json ToJSON() const;
  static ::platform::Result<LifecycleStatus> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::storage
