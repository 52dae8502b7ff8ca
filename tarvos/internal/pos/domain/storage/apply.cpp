/*
 * Converts the archive apply plan, its readiness report and the open-boundary counts between
 * structs and JSON. ToJSON and FromJSON of a type must name the same keys, because the reader
 * refuses undeclared ones. The encoders copy the members as they stand and do not check that they
 * agree with each other; the one value derived here is the open flag, set by
 * ArchiveOpenOperationalBoundaries::Of.
 */
#include "tarvos/internal/pos/domain/storage/apply.h"

#include "tarvos/internal/pos/domain/storage/json_fields.h"

namespace tarvos::pos::domain::storage {

// Carries the boundary counts as three flat keys, while the readiness report nests them under
// "open_operational_boundaries"; a consumer of one form cannot read the other.
wire::Json ArchiveApplyPlan::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "generated_at", generated_at);
  wire::Put(j, "cutoff_business_date_local", cutoff_business_date_local);
  // An empty id or hash drops its key, so a plan without an archive shows neither of them.
  wire::PutOmitEmpty(j, "archive_id", archive_id);
  wire::PutOmitEmpty(j, "archive_sha256", archive_sha256);
  wire::Put(j, "result_mode", result_mode);
  wire::Put(j, "mode", mode);
  wire::Put(j, "destructive_apply_supported", destructive_apply_supported);
  wire::Put(j, "runtime_rows_deleted", runtime_rows_deleted);
  wire::Put(j, "blocked", blocked);
  // Keeps the key even when the list is unset and writes null then, so "no list", as after an
  // apply, stays distinct from an empty list.
  PutNullable(j, "block_reasons", block_reasons);
  wire::Put(j, "eligible_counts", eligible_counts);
  wire::Put(j, "archive_counts", archive_counts);
  // The key and the member differ by the trailing underscore; the decoder must use the same key.
  wire::Put(j, "protected", protected_);
  wire::Put(j, "active_orders", active_orders);
  wire::Put(j, "open_shifts", open_shifts);
  wire::Put(j, "open_cash_sessions", open_cash_sessions);
  wire::Put(j, "blocking_outbox_messages", blocking_outbox_messages);
  wire::Put(j, "verification", verification);
  return j;
}

::platform::Result<ArchiveApplyPlan> ArchiveApplyPlan::FromJSON(const wire::Json& j) {
  ArchiveApplyPlan v;
  // Uses the strict reader directly, unlike the records of the archive files, which ignore unknown
  // keys.
  wire::Reader r(j, "ArchiveApplyPlan");
  r.Field("generated_at", v.generated_at)
      .Field("cutoff_business_date_local", v.cutoff_business_date_local)
      .Field("archive_id", v.archive_id)
      .Field("archive_sha256", v.archive_sha256)
      .Field("result_mode", v.result_mode)
      .Field("mode", v.mode)
      .Field("destructive_apply_supported", v.destructive_apply_supported)
      .Field("runtime_rows_deleted", v.runtime_rows_deleted)
      .Field("blocked", v.blocked)
      .Field("block_reasons", v.block_reasons)
      .Field("eligible_counts", v.eligible_counts)
      .Field("archive_counts", v.archive_counts)
      .Field("protected", v.protected_)
      .Field("active_orders", v.active_orders)
      .Field("open_shifts", v.open_shifts)
      .Field("open_cash_sessions", v.open_cash_sessions)
      .Field("blocking_outbox_messages", v.blocking_outbox_messages)
      .Field("verification", v.verification);
  // Nested counts, flags and verification are decoded by the same chain, so this single check
  // covers them as well.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json ArchiveOpenOperationalBoundaries::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "active_orders", active_orders);
  wire::Put(j, "open_shifts", open_shifts);
  wire::Put(j, "open_cash_sessions", open_cash_sessions);
  // Written as held, not worked out from the three counts; build the value with Of to keep them in
  // step.
  wire::Put(j, "open", open);
  return j;
}

::platform::Result<ArchiveOpenOperationalBoundaries> ArchiveOpenOperationalBoundaries::FromJSON(const wire::Json& j) {
  ArchiveOpenOperationalBoundaries v;
  wire::Reader r(j, "ArchiveOpenOperationalBoundaries");
  // The open flag is taken from the document, not recomputed, so decoding gives back what was
  // encoded.
  r.Field("active_orders", v.active_orders)
      .Field("open_shifts", v.open_shifts)
      .Field("open_cash_sessions", v.open_cash_sessions)
      .Field("open", v.open);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// Some keys differ from the plan's for similar data: "protected_data" instead of "protected", and
// "blocking_outbox_count" instead of "blocking_outbox_messages".
wire::Json ArchiveApplyReadiness::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "generated_at", generated_at);
  wire::Put(j, "cutoff_business_date_local", cutoff_business_date_local);
  wire::PutOmitEmpty(j, "archive_id", archive_id);
  wire::PutOmitEmpty(j, "archive_sha256", archive_sha256);
  wire::Put(j, "result_mode", result_mode);
  wire::Put(j, "destructive_apply_supported", destructive_apply_supported);
  wire::Put(j, "ready_for_destructive_apply", ready_for_destructive_apply);
  wire::Put(j, "runtime_rows_deleted", runtime_rows_deleted);
  wire::Put(j, "archive_verified", archive_verified);
  wire::Put(j, "manifest_verified", manifest_verified);
  wire::Put(j, "snapshot_payload_verified", snapshot_payload_verified);
  wire::Put(j, "runtime_scope_verified", runtime_scope_verified);
  wire::Put(j, "blocking_outbox_count", blocking_outbox_count);
  wire::Put(j, "pending_edge_to_cloud_outbox", pending_edge_to_cloud_outbox);
  // Nests the object with the three counts and their open flag.
  wire::Put(j, "open_operational_boundaries", open_operational_boundaries);
  wire::Put(j, "protected_data", protected_data);
  // Null when unset, as in the plan.
  PutNullable(j, "block_reasons", block_reasons);
  wire::Put(j, "human_summary", human_summary);
  wire::Put(j, "eligible_counts", eligible_counts);
  wire::Put(j, "archive_counts", archive_counts);
  wire::Put(j, "verification", verification);
  return j;
}

::platform::Result<ArchiveApplyReadiness> ArchiveApplyReadiness::FromJSON(const wire::Json& j) {
  ArchiveApplyReadiness v;
  wire::Reader r(j, "ArchiveApplyReadiness");
  r.Field("generated_at", v.generated_at)
      .Field("cutoff_business_date_local", v.cutoff_business_date_local)
      .Field("archive_id", v.archive_id)
      .Field("archive_sha256", v.archive_sha256)
      .Field("result_mode", v.result_mode)
      .Field("destructive_apply_supported", v.destructive_apply_supported)
      .Field("ready_for_destructive_apply", v.ready_for_destructive_apply)
      .Field("runtime_rows_deleted", v.runtime_rows_deleted)
      .Field("archive_verified", v.archive_verified)
      .Field("manifest_verified", v.manifest_verified)
      .Field("snapshot_payload_verified", v.snapshot_payload_verified)
      .Field("runtime_scope_verified", v.runtime_scope_verified)
      .Field("blocking_outbox_count", v.blocking_outbox_count)
      .Field("pending_edge_to_cloud_outbox", v.pending_edge_to_cloud_outbox)
      .Field("open_operational_boundaries", v.open_operational_boundaries)
      .Field("protected_data", v.protected_data)
      .Field("block_reasons", v.block_reasons)
      .Field("human_summary", v.human_summary)
      .Field("eligible_counts", v.eligible_counts)
      .Field("archive_counts", v.archive_counts)
      .Field("verification", v.verification);
  // On failure the caller gets the reader's error and no partly filled report.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}


ArchiveOpenOperationalBoundaries ArchiveOpenOperationalBoundaries::Of(int64_t active_orders, int64_t open_shifts,
                                                                      int64_t open_cash_sessions) {
  // The braces fill the members in declaration order. The counts share one type, so swapping two
  // of them, here or in a call, still compiles. Of(0, 2, 0) gives open true through the shifts
  // alone; Of(0, 0, 0) gives false.
  return {active_orders, open_shifts, open_cash_sessions, active_orders > 0 || open_shifts > 0 || open_cash_sessions > 0};
}

}  // namespace tarvos::pos::domain::storage
