/*
 * Checks new print jobs and converts jobs and their per-printer targets to and from JSON. A job
 * carries its targets in a nested list, while each target also names its job by print_job_id.
 * Validation is a separate step: neither ToJSON nor FromJSON calls ValidateForCreate, so a job
 * that was read successfully may still fail it. Nothing here changes a status or counts an
 * attempt.
 */
#include "tarvos/internal/pos/domain/receipt/print_job.h"

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/kinds.h"
#include "tarvos/internal/pos/domain/receipt/text.h"

namespace tarvos::pos::domain::receipt {

::platform::Status PrintJob::ValidateForCreate() const {
  // Checks run in order and the first failure is returned, so a job with several problems reports
  // one of them. The targets and printer_class are not examined.
  if (IsBlank(id) || IsBlank(restaurant_id) || IsBlank(source_kind) || IsBlank(source_id)) {
    return ::platform::Fail(
        Errorf(ErrInvalidOperation, "print job id, restaurant_id, source_kind and source_id are required"));
  }
  // Narrower than the template check: "kitchen_service", for example, is a valid template type but
  // is refused for a job.
  if (!IsPrintJobDocumentType(document_type)) {
    return ::platform::Fail(
        Errorf(ErrInvalidOperation, "print job document_type must be precheck, check_nonfiscal, ticket or report"));
  }
  // Any non-empty text passes; the status is not compared with the known print statuses.
  if (status.empty()) return ::platform::Fail(Errorf(ErrInvalidOperation, "print job status is required"));
  // Zero is refused as well as negative values, so a new job has at least one attempt allowed.
  if (max_attempts <= 0)
    return ::platform::Fail(Errorf(ErrInvalidOperation, "print job max_attempts must be positive"));
  return {};
}

wire::Json PrintJobTarget::ToJSON() const {
  // Keys are written in call order, so reason_code, dispatched_at and expires_at follow the
  // timestamps. Moving a call changes the marshalled text.
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "print_job_id", print_job_id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "printer_id", printer_id);
  wire::Put(j, "scope_type", scope_type);
  // Fields written with PutOptional may have no value, such as the lock owner of a target nobody
  // holds; those written with Put are expected in each target.
  wire::PutOptional(j, "scope_id", scope_id);
  wire::Put(j, "status", status);
  wire::Put(j, "attempts", attempts);
  wire::Put(j, "max_attempts", max_attempts);
  wire::Put(j, "is_required", is_required);
  wire::PutOptional(j, "last_error", last_error);
  wire::PutOptional(j, "next_attempt_at", next_attempt_at);
  wire::PutOptional(j, "locked_by", locked_by);
  wire::PutOptional(j, "locked_at", locked_at);
  wire::PutOptional(j, "printed_at", printed_at);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  wire::PutOptional(j, "reason_code", reason_code);
  wire::PutOptional(j, "dispatched_at", dispatched_at);
  wire::PutOptional(j, "expires_at", expires_at);
  return j;
}

::platform::Result<PrintJobTarget> PrintJobTarget::FromJSON(const wire::Json& json) {
  PrintJobTarget v;
  wire::Reader r(json, "PrintJobTarget");
  r.Field("id", v.id)
      .Field("print_job_id", v.print_job_id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("printer_id", v.printer_id)
      .Field("scope_type", v.scope_type)
      .Field("scope_id", v.scope_id)
      .Field("status", v.status)
      .Field("attempts", v.attempts)
      .Field("max_attempts", v.max_attempts)
      .Field("is_required", v.is_required)
      .Field("last_error", v.last_error)
      .Field("next_attempt_at", v.next_attempt_at)
      .Field("locked_by", v.locked_by)
      .Field("locked_at", v.locked_at)
      .Field("printed_at", v.printed_at)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at)
      .Field("reason_code", v.reason_code)
      .Field("dispatched_at", v.dispatched_at)
      .Field("expires_at", v.expires_at);
  // The chained reads hand back the reader and not a status, so this is the one place where a bad
  // field becomes an error. Returning v without it would pass on a partly filled target.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json PrintJob::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "document_type", document_type);
  wire::PutOptional(j, "scope_id", scope_id);
  wire::Put(j, "source_kind", source_kind);
  wire::Put(j, "source_id", source_id);
  wire::Put(j, "status", status);
  wire::Put(j, "attempts", attempts);
  wire::Put(j, "max_attempts", max_attempts);
  wire::Put(j, "printer_class", printer_class);
  // The job has its own error, retry and lock fields, separate from those of its targets; nothing
  // here derives one from the other.
  wire::PutOptional(j, "last_error", last_error);
  wire::PutOptional(j, "next_attempt_at", next_attempt_at);
  wire::PutOptional(j, "locked_by", locked_by);
  wire::PutOptional(j, "locked_at", locked_at);
  wire::PutOptional(j, "printed_at", printed_at);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  // A job without targets omits the key, unlike the lists of a pricing result, which are written
  // as null.
  wire::PutOmitEmpty(j, "targets", targets);
  return j;
}

::platform::Result<PrintJob> PrintJob::FromJSON(const wire::Json& json) {
  PrintJob v;
  wire::Reader r(json, "PrintJob");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("document_type", v.document_type)
      .Field("scope_id", v.scope_id)
      .Field("source_kind", v.source_kind)
      .Field("source_id", v.source_id)
      .Field("status", v.status)
      .Field("attempts", v.attempts)
      .Field("max_attempts", v.max_attempts)
      .Field("printer_class", v.printer_class)
      .Field("last_error", v.last_error)
      .Field("next_attempt_at", v.next_attempt_at)
      .Field("locked_by", v.locked_by)
      .Field("locked_at", v.locked_at)
      .Field("printed_at", v.printed_at)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at)
      .Field("targets", v.targets);
  // Failure discards the whole job, including any targets already read, so the caller gets either
  // a complete read or an error.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::receipt
