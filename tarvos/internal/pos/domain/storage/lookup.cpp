/*
 * Converts the results of archive lookups and of the archive read plan to and from JSON. The small
 * records for key, document and related counts are nested in the larger ones, so a change to a
 * small record's keys also changes the documents that contain it. Writers choose per field between
 * a key that is written regardless, one left out when empty, and a list that may be null. Readers
 * use wire::Reader directly, without the filter for unknown keys, so the keys in ToJSON and
 * FromJSON must be kept in step.
 */
#include "tarvos/internal/pos/domain/storage/lookup.h"

#include "tarvos/internal/pos/domain/storage/json_fields.h"

namespace tarvos::pos::domain::storage {

// An empty id is left out, so a lookup by order alone carries just "order_id" and "found". found
// is written in either case, which keeps a miss explicit.
wire::Json ArchiveLookupKey::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::PutOmitEmpty(j, "check_id", check_id);
  wire::PutOmitEmpty(j, "order_id", order_id);
  wire::Put(j, "found", found);
  return j;
}

::platform::Result<ArchiveLookupKey> ArchiveLookupKey::FromJSON(const wire::Json& j) {
  // An id that was left out on writing stays an empty string here, so omission and emptiness mean
  // the same to the caller.
  ArchiveLookupKey v;
  wire::Reader r(j, "ArchiveLookupKey");
  r.Field("check_id", v.check_id)
      .Field("order_id", v.order_id)
      .Field("found", v.found);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// id and snapshot are written unconditionally, while an empty business date drops its key.
wire::Json ArchiveLookupDocument::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::PutOmitEmpty(j, "business_date_local", business_date_local);
  wire::Put(j, "snapshot", snapshot);
  return j;
}

::platform::Result<ArchiveLookupDocument> ArchiveLookupDocument::FromJSON(const wire::Json& j) {
  // The default-built v supplies the empty date when its key was left out.
  ArchiveLookupDocument v;
  wire::Reader r(j, "ArchiveLookupDocument");
  r.Field("id", v.id)
      .Field("business_date_local", v.business_date_local)
      .Field("snapshot", v.snapshot);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// A short set of counters, with zeros written out, so that 0 related payments can be told from a
// count that is not there. Both the preview and the closed order entry embed it.
wire::Json ArchiveLookupRelatedCounts::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "order_lines", order_lines);
  wire::Put(j, "payments", payments);
  wire::Put(j, "financial_operations", financial_operations);
  wire::Put(j, "financial_operation_items", financial_operation_items);
  return j;
}

::platform::Result<ArchiveLookupRelatedCounts> ArchiveLookupRelatedCounts::FromJSON(const wire::Json& j) {
  // Field names the target for each key; whether decoding worked is known once Finish has been
  // called.
  ArchiveLookupRelatedCounts v;
  wire::Reader r(j, "ArchiveLookupRelatedCounts");
  r.Field("order_lines", v.order_lines)
      .Field("payments", v.payments)
      .Field("financial_operations", v.financial_operations)
      .Field("financial_operation_items", v.financial_operation_items);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// The key order here is the order in the output. Unlike the read plan, the preview passes blocked
// through PutOmitEmpty, so consumers should not count on that key being present.
wire::Json ArchiveLookupPreview::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "generated_at", generated_at);
  wire::Put(j, "result_mode", result_mode);
  wire::PutOmitEmpty(j, "blocked", blocked);
  wire::PutOmitEmpty(j, "block_reasons", block_reasons);
  wire::PutOmitEmpty(j, "archive_id", archive_id);
  wire::Put(j, "lookup", lookup);
  // check and precheck are optional independently of each other, so one may be set without the
  // other.
  wire::PutOptional(j, "check", check);
  wire::PutOptional(j, "precheck", precheck);
  wire::Put(j, "related_counts", related_counts);
  wire::Put(j, "verification", verification);
  return j;
}

::platform::Result<ArchiveLookupPreview> ArchiveLookupPreview::FromJSON(const wire::Json& j) {
  // Nested records are decoded through the same reader as the plain fields, so an error inside one
  // of them also ends in the Finish check below.
  ArchiveLookupPreview v;
  wire::Reader r(j, "ArchiveLookupPreview");
  r.Field("generated_at", v.generated_at)
      .Field("result_mode", v.result_mode)
      .Field("blocked", v.blocked)
      .Field("block_reasons", v.block_reasons)
      .Field("archive_id", v.archive_id)
      .Field("lookup", v.lookup)
      .Field("check", v.check)
      .Field("precheck", v.precheck)
      .Field("related_counts", v.related_counts)
      .Field("verification", v.verification);
  // Returning before v is used keeps a half-decoded preview from reaching the caller.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// Order and check ids are written even when empty, whereas the precheck id, dates and currency
// drop out. A consumer must therefore read total together with a currency code that may be
// missing.
wire::Json ArchiveReadPlanClosedOrder::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "check_id", check_id);
  wire::PutOmitEmpty(j, "precheck_id", precheck_id);
  wire::PutOmitEmpty(j, "business_date_local", business_date_local);
  wire::PutOmitEmpty(j, "closed_at", closed_at);
  wire::PutOmitEmpty(j, "currency_code", currency_code);
  wire::Put(j, "total", total);
  wire::Put(j, "document_state", document_state);
  wire::Put(j, "runtime_restored", runtime_restored);
  // The entry carries flags for the snapshots, not the snapshots themselves; the document contents
  // travel in ArchiveLookupDocument.
  wire::Put(j, "check_snapshot_present", check_snapshot_present);
  wire::Put(j, "precheck_snapshot_present", precheck_snapshot_present);
  wire::Put(j, "related_counts", related_counts);
  return j;
}

::platform::Result<ArchiveReadPlanClosedOrder> ArchiveReadPlanClosedOrder::FromJSON(const wire::Json& j) {
  // Keys left out by ToJSON keep the defaults of v, so an entry without a precheck reads back with
  // an empty precheck_id.
  ArchiveReadPlanClosedOrder v;
  wire::Reader r(j, "ArchiveReadPlanClosedOrder");
  r.Field("order_id", v.order_id)
      .Field("check_id", v.check_id)
      .Field("precheck_id", v.precheck_id)
      .Field("business_date_local", v.business_date_local)
      .Field("closed_at", v.closed_at)
      .Field("currency_code", v.currency_code)
      .Field("total", v.total)
      .Field("document_state", v.document_state)
      .Field("runtime_restored", v.runtime_restored)
      .Field("check_snapshot_present", v.check_snapshot_present)
      .Field("precheck_snapshot_present", v.precheck_snapshot_present)
      .Field("related_counts", v.related_counts);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// Mixes three ways of writing a field, and changing one alters what consumers see: blocked is
// written even when false, empty reasons and hashes are left out, and the two nullable lists keep
// their key in every case.
wire::Json ArchiveReadPlan::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "generated_at", generated_at);
  wire::Put(j, "result_mode", result_mode);
  wire::Put(j, "blocked", blocked);
  wire::PutOmitEmpty(j, "block_reasons", block_reasons);
  wire::PutOmitEmpty(j, "archive_id", archive_id);
  wire::PutOmitEmpty(j, "cutoff_business_date_local", cutoff_business_date_local);
  wire::PutOmitEmpty(j, "archive_sha256", archive_sha256);
  // Stands beside archive_sha256 under its own key and is left out separately, so a plan may show
  // one hash without the other. No comparison of the two happens here.
  wire::PutOmitEmpty(j, "computed_sha256", computed_sha256);
  wire::Put(j, "counts", counts);
  wire::Put(j, "business_date_range", business_date_range);
  // Null says the table list was not filled, [] says it was filled with no tables. PutOmitEmpty
  // would lose that difference.
  PutNullable(j, "tables", tables);
  wire::Put(j, "verification", verification);
  wire::Put(j, "limit", limit);
  wire::Put(j, "offset", offset);
  // Written from its own field, not derived from the length of archived_closed_orders, so whoever
  // builds the plan has to keep the two in agreement.
  wire::Put(j, "returned", returned);
  wire::Put(j, "runtime_rows_deleted", runtime_rows_deleted);
  wire::Put(j, "runtime_restored", runtime_restored);
  wire::Put(j, "payload_policy", payload_policy);
  // Null and [] differ here as well: [] is a filled page without orders, for example when the
  // offset lies past the last one, while null means that no page was filled.
  PutNullable(j, "archived_closed_orders", archived_closed_orders);
  return j;
}

::platform::Result<ArchiveReadPlan> ArchiveReadPlan::FromJSON(const wire::Json& j) {
  // The two nullable lists are read with plain Field calls, and the optional types of their
  // targets are what lets null come back as unset. block_reasons, in contrast, is left out when
  // empty and reads back as empty.
  ArchiveReadPlan v;
  wire::Reader r(j, "ArchiveReadPlan");
  r.Field("generated_at", v.generated_at)
      .Field("result_mode", v.result_mode)
      .Field("blocked", v.blocked)
      .Field("block_reasons", v.block_reasons)
      .Field("archive_id", v.archive_id)
      .Field("cutoff_business_date_local", v.cutoff_business_date_local)
      .Field("archive_sha256", v.archive_sha256)
      .Field("computed_sha256", v.computed_sha256)
      .Field("counts", v.counts)
      .Field("business_date_range", v.business_date_range)
      .Field("tables", v.tables)
      .Field("verification", v.verification)
      .Field("limit", v.limit)
      .Field("offset", v.offset)
      .Field("returned", v.returned)
      .Field("runtime_rows_deleted", v.runtime_rows_deleted)
      .Field("runtime_restored", v.runtime_restored)
      .Field("payload_policy", v.payload_policy)
      .Field("archived_closed_orders", v.archived_closed_orders);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}


}  // namespace tarvos::pos::domain::storage
