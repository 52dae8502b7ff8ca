// The print queue's records: one job per document to print, one delivery
// target per printer, and the job list filter. Plain values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::receipt {

using TimePoint = ::platform::clock::TimePoint;

// The delivery of one job to one printer.
struct PrintJobTarget {
  std::string id;
  std::string print_job_id;
  std::string restaurant_id;
  std::string printer_id;
  std::string scope_type;
  std::optional<std::string> scope_id;
  // A PrintJobStatus.
  std::string status;
  // Finished attempts.
  int attempts = 0;
  int max_attempts = 0;
  // From the route.
  bool is_required = false;
  std::optional<std::string> last_error;
  std::optional<TimePoint> next_attempt_at;
  std::optional<std::string> locked_by;
  std::optional<TimePoint> locked_at;
  std::optional<TimePoint> printed_at;
  TimePoint created_at = ::platform::clock::kZeroTime;
  TimePoint updated_at = ::platform::clock::kZeroTime;
  // The last reason code reported for the delivery.
  std::optional<std::string> reason_code;
  // When the bytes were handed to the printer agent.
  std::optional<TimePoint> dispatched_at;
  std::optional<TimePoint> expires_at;

  wire::Json ToJSON() const;
  static ::platform::Result<PrintJobTarget> FromJSON(const wire::Json& json);
};

// One document to print.
struct PrintJob {
  std::string id;
  std::string restaurant_id;
  // A print job DocumentType.
  std::string document_type;
  // The routing scope (section or sales point).
  std::optional<std::string> scope_id;
  // What the job prints.
  std::string source_kind;
  // For a reprint: the source id, "|" and the command id.
  std::string source_id;
  // A PrintJobStatus, rolled up from the required targets by the store.
  std::string status;
  int attempts = 0;
  int max_attempts = 0;
  std::string printer_class;
  std::optional<std::string> last_error;
  // The earliest due target.
  std::optional<TimePoint> next_attempt_at;
  std::optional<std::string> locked_by;
  std::optional<TimePoint> locked_at;
  // When every required target succeeded.
  std::optional<TimePoint> printed_at;
  TimePoint created_at = ::platform::clock::kZeroTime;
  TimePoint updated_at = ::platform::clock::kZeroTime;
  // Filled only by reads that return the job with its targets.
  std::vector<PrintJobTarget> targets;

  wire::Json ToJSON() const;
  static ::platform::Result<PrintJob> FromJSON(const wire::Json& json);

  // Checked by the store before it enqueues anything.
  ::platform::Status ValidateForCreate() const;
};

// The filter of the job list; blank texts filter nothing, and the store uses
// the limit only from 1 to 200 (100 otherwise). No JSON form: the handler
// builds it from query parameters.
struct PrintJobListQuery {
  std::string restaurant_id;
  std::string status;
  std::string document_type;
  int limit = 0;
};

}  // namespace tarvos::pos::domain::receipt
