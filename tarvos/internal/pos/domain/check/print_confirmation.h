// Print confirmation of a final check: whether the check and its QR tickets
// are confirmed as printed, with a copy of each print target's state. Built by
// the check service from the print job targets; pure values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::check {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// A copy of one print job target as it stood when the confirmation was read.
struct PrintConfirmationTarget {
  std::string id;
  std::string print_job_id;
  std::string printer_id;
  std::string scope_type;
  std::optional<std::string> scope_id;
  std::string status;  // "pending", "processing", "succeeded" or "failed"
  int attempts = 0;
  int max_attempts = 0;
  bool is_required = false;
  std::optional<std::string> last_error;
  std::optional<TimePoint> next_attempt_at;
  std::optional<TimePoint> printed_at;

  wire::Json ToJSON() const;
  static ::platform::Result<PrintConfirmationTarget> FromJSON(const wire::Json& j);
};

struct PrintConfirmation {
  std::string check_id;
  bool confirmed = false;  // exactly when the check's print_confirmed_at is set
  std::optional<TimePoint> confirmed_at;
  std::vector<PrintConfirmationTarget> targets;  // in the store's order

  // True while some target is still "pending" or "processing": a capture that
  // waits for the confirmation can stop waiting once this is false.
  bool TargetsInFlight() const;

  wire::Json ToJSON() const;
  static ::platform::Result<PrintConfirmation> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::check
