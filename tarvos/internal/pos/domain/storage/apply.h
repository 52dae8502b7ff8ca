// The destructive archive apply: its plan (also the result of the apply that
// the plan runs when every check passes) and its readiness report. Plain
// values; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/storage/counts.h"
#include "tarvos/internal/pos/domain/storage/retention.h"
#include "tarvos/internal/pos/domain/storage/verification.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::storage {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

struct ArchiveApplyPlan {
  // When evaluated, or when the apply finished.
  TimePoint generated_at = kZeroTime;
  std::string cutoff_business_date_local;
  std::string archive_id;
  std::string archive_sha256;
  std::string result_mode;
  std::string mode;
  bool destructive_apply_supported = false;
  bool runtime_rows_deleted = false;
  bool blocked = false;
  // Left unset (null) after an apply.
  std::optional<std::vector<std::string>> block_reasons;
  // Rows eligible now; after an apply, the rows deleted.
  ArchiveExportCounts eligible_counts;
  // Rows found in the file.
  ArchiveExportCounts archive_counts;
  // Written as "protected", a reserved word here.
  ArchivePlanProtectedFlags protected_;
  // Open or locked orders of shifts before the cutoff.
  int64_t active_orders = 0;
  int64_t open_shifts = 0;
  int64_t open_cash_sessions = 0;
  int64_t blocking_outbox_messages = 0;
  ArchiveVerificationSummary verification;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveApplyPlan> FromJSON(const wire::Json& j);
};

struct ArchiveOpenOperationalBoundaries {
  int64_t active_orders = 0;
  int64_t open_shifts = 0;
  int64_t open_cash_sessions = 0;
  // Any of the three is above 0.
  bool open = false;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveOpenOperationalBoundaries> FromJSON(const wire::Json& j);

  // The three counts, with open set when any is above 0.
  static ArchiveOpenOperationalBoundaries Of(int64_t active_orders, int64_t open_shifts, int64_t open_cash_sessions);
};

struct ArchiveApplyReadiness {
  TimePoint generated_at = kZeroTime;
  std::string cutoff_business_date_local;
  std::string archive_id;
  std::string archive_sha256;
  std::string result_mode;
  bool destructive_apply_supported = false;
  // The apply plan would delete now.
  bool ready_for_destructive_apply = false;
  bool runtime_rows_deleted = false;
  bool archive_verified = false;
  bool manifest_verified = false;
  bool snapshot_payload_verified = false;
  bool runtime_scope_verified = false;
  int64_t blocking_outbox_count = 0;
  bool pending_edge_to_cloud_outbox = false;
  ArchiveOpenOperationalBoundaries open_operational_boundaries;
  ArchivePlanProtectedFlags protected_data;
  std::optional<std::vector<std::string>> block_reasons;
  std::string human_summary;
  ArchiveExportCounts eligible_counts;
  ArchiveExportCounts archive_counts;
  ArchiveVerificationSummary verification;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveApplyReadiness> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::storage
