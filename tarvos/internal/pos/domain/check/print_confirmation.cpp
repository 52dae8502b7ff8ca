/*
 * Encodes and decodes print confirmations with their targets, and tells whether printing may still
 * progress. A confirmation nests its targets, so its conversion relies on theirs. TargetsInFlight
 * reads only the copied statuses; fresh print progress shows up only in a newly built
 * confirmation.
 */
#include "tarvos/internal/pos/domain/check/print_confirmation.h"

#include <algorithm>
#include <string_view>

namespace tarvos::pos::domain::check {

namespace {

// Print target states that may still change by themselves.
constexpr std::string_view kTargetPending = "pending";
// Compared byte for byte with the target's status, so the spelling has to equal what the print
// jobs store.
constexpr std::string_view kTargetProcessing = "processing";

}  // namespace

// Stops at the first unfinished target: {"succeeded", "pending"} gives true, {"succeeded",
// "failed"} gives false. False therefore means nothing is left to wait for, not that printing
// succeeded; confirmed tells that. An empty list also gives false.
bool PrintConfirmation::TargetsInFlight() const {
  return std::any_of(targets.begin(), targets.end(), [](const PrintConfirmationTarget& t) {
    return t.status == kTargetPending || t.status == kTargetProcessing;
  });
}

wire::Json PrintConfirmationTarget::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "print_job_id", print_job_id);
  wire::Put(j, "printer_id", printer_id);
  wire::Put(j, "scope_type", scope_type);
  // Unset optionals leave their keys out, here and for the last error and the two times below, so
  // a target that has not printed has no "printed_at".
  wire::PutOptional(j, "scope_id", scope_id);
  wire::Put(j, "status", status);
  wire::Put(j, "attempts", attempts);
  wire::Put(j, "max_attempts", max_attempts);
  wire::Put(j, "is_required", is_required);
  wire::PutOptional(j, "last_error", last_error);
  wire::PutOptional(j, "next_attempt_at", next_attempt_at);
  wire::PutOptional(j, "printed_at", printed_at);
  return j;
}

::platform::Result<PrintConfirmationTarget> PrintConfirmationTarget::FromJSON(const wire::Json& j) {
  PrintConfirmationTarget t;
  wire::Reader r(j, "PrintConfirmationTarget");
  r.Field("id", t.id)
      .Field("print_job_id", t.print_job_id)
      .Field("printer_id", t.printer_id)
      .Field("scope_type", t.scope_type)
      .Field("scope_id", t.scope_id)
      .Field("status", t.status)
      .Field("attempts", t.attempts)
      .Field("max_attempts", t.max_attempts)
      .Field("is_required", t.is_required)
      .Field("last_error", t.last_error)
      .Field("next_attempt_at", t.next_attempt_at)
      .Field("printed_at", t.printed_at);
  // A target that fails to decode yields an error and no partial target.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return t;
}

wire::Json PrintConfirmation::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "check_id", check_id);
  wire::Put(j, "confirmed", confirmed);
  wire::PutOptional(j, "confirmed_at", confirmed_at);
  // Uses Put, not PutOmitEmpty as a check does for its payments, so the key is written even with
  // no targets.
  wire::Put(j, "targets", targets);
  return j;
}

::platform::Result<PrintConfirmation> PrintConfirmation::FromJSON(const wire::Json& j) {
  PrintConfirmation c;
  wire::Reader r(j, "PrintConfirmation");
  r.Field("check_id", c.check_id)
      .Field("confirmed", c.confirmed)
      .Field("confirmed_at", c.confirmed_at)
      .Field("targets", c.targets);
  // Covers the nested targets too, as they are read through the same reader as the "targets"
  // field.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return c;
}

}  // namespace tarvos::pos::domain::check
