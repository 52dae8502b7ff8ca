// The retention dry run and the archive export plan: what a cutoff would take,
// what blocks it, and the manifest an export would write. Both only count;
// nothing is archived or deleted. Plain values; thread-safe as values.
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

struct RetentionDryRunResult {
  TimePoint generated_at = kZeroTime;
  std::string cutoff_business_date_local;
  std::string mode;
  std::string result_mode;
  bool destructive_apply_supported = false;
  bool blocked = false;
  std::optional<std::vector<std::string>> block_reasons;
  RetentionEligibleCounts eligible;
  // Open and locked orders.
  int64_t active_orders = 0;
  int64_t open_shifts = 0;
  int64_t open_cash_sessions = 0;
  int64_t blocking_outbox_messages = 0;
  bool financial_ledger_protected = false;
  bool immutable_snapshots_protected = false;

  wire::Json ToJSON() const;
  static ::platform::Result<RetentionDryRunResult> FromJSON(const wire::Json& j);
};

// Four flags that every plan reports as true.
struct ArchivePlanProtectedFlags {
  bool financial_ledger_protected = false;
  bool immutable_snapshots_protected = false;
  bool local_events_protected = false;
  bool outbox_protected = false;

  bool operator==(const ArchivePlanProtectedFlags&) const = default;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchivePlanProtectedFlags> FromJSON(const wire::Json& j);

  // All four set, as every plan reports them.
  static ArchivePlanProtectedFlags All();
};

// One table of an export plan.
struct ArchivePlanTableManifest {
  std::string name;
  // Eligible rows.
  int64_t rows = 0;
  std::string key_field;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchivePlanTableManifest> FromJSON(const wire::Json& j);
};

// The manifest an export would write, as planned.
struct ArchivePlanManifest {
  std::string format_version;
  // Restaurant of the eligible orders.
  std::string restaurant_id;
  BusinessDateRange business_date_range;
  std::string cutoff_business_date_local;
  std::optional<std::vector<ArchivePlanTableManifest>> tables;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchivePlanManifest> FromJSON(const wire::Json& j);
};

struct ArchiveExportPlan {
  TimePoint generated_at = kZeroTime;
  std::string cutoff_business_date_local;
  std::string mode;
  std::string result_mode;
  bool destructive_apply_supported = false;
  bool blocked = false;
  std::optional<std::vector<std::string>> block_reasons;
  RetentionEligibleCounts archive_set;
  // Written as "protected", a reserved word here.
  ArchivePlanProtectedFlags protected_;
  int64_t active_orders = 0;
  int64_t open_shifts = 0;
  int64_t open_cash_sessions = 0;
  int64_t blocking_outbox_messages = 0;
  ArchivePlanManifest manifest;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveExportPlan> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::storage
