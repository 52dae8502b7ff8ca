// Reads of an archive file: the lookup preview of one archived check and the
// read plan of archived closed orders. Nothing is restored into the database.
// Plain values; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/storage/archive.h"
#include "tarvos/internal/pos/domain/storage/counts.h"
#include "tarvos/internal/pos/domain/storage/verification.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::storage {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

struct ArchiveLookupKey {
  // Asked for, or found.
  std::string check_id;
  std::string order_id;
  // A check row matched.
  bool found = false;

  bool operator==(const ArchiveLookupKey&) const = default;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveLookupKey> FromJSON(const wire::Json& j);
};

// An archived document.
struct ArchiveLookupDocument {
  // Check or precheck id.
  std::string id;
  // Checks only.
  std::string business_date_local;
  // The document's immutable snapshot (an object).
  wire::RawJSON snapshot;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveLookupDocument> FromJSON(const wire::Json& j);
};

// Archived rows related to a looked-up check.
struct ArchiveLookupRelatedCounts {
  int64_t order_lines = 0;
  // Of the order's prechecks.
  int64_t payments = 0;
  // Of the check.
  int64_t financial_operations = 0;
  int64_t financial_operation_items = 0;

  bool operator==(const ArchiveLookupRelatedCounts&) const = default;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveLookupRelatedCounts> FromJSON(const wire::Json& j);
};

// Result of a lookup; "verification" is written even when all of it is empty.
struct ArchiveLookupPreview {
  TimePoint generated_at = kZeroTime;
  std::string result_mode;
  // Verification failed or nothing was found.
  bool blocked = false;
  std::vector<std::string> block_reasons;
  std::string archive_id;
  ArchiveLookupKey lookup;
  std::optional<ArchiveLookupDocument> check;
  std::optional<ArchiveLookupDocument> precheck;
  ArchiveLookupRelatedCounts related_counts;
  // Always written.
  ArchiveVerificationSummary verification;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveLookupPreview> FromJSON(const wire::Json& j);
};

// One archived closed order in a read plan.
struct ArchiveReadPlanClosedOrder {
  std::string order_id;
  std::string check_id;
  std::string precheck_id;
  std::string business_date_local;
  // As archived.
  std::string closed_at;
  std::string currency_code;
  int64_t total = 0;
  std::string document_state;
  bool runtime_restored = false;
  bool check_snapshot_present = false;
  bool precheck_snapshot_present = false;
  ArchiveLookupRelatedCounts related_counts;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveReadPlanClosedOrder> FromJSON(const wire::Json& j);
};

struct ArchiveReadPlan {
  TimePoint generated_at = kZeroTime;
  std::string result_mode;
  // Verification failed or the file could not be read.
  bool blocked = false;
  std::vector<std::string> block_reasons;
  std::string archive_id;
  std::string cutoff_business_date_local;
  std::string archive_sha256;
  std::string computed_sha256;
  ArchiveExportCounts counts;
  BusinessDateRange business_date_range;
  std::optional<std::vector<ArchiveTableManifest>> tables;
  ArchiveVerificationSummary verification;
  int64_t limit = 0;
  // Matching checks skipped.
  int64_t offset = 0;
  int64_t returned = 0;
  bool runtime_rows_deleted = false;
  bool runtime_restored = false;
  std::string payload_policy;
  std::optional<std::vector<ArchiveReadPlanClosedOrder>> archived_closed_orders;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveReadPlan> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::storage
