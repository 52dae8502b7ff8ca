/*
 * Converts the retention dry run and the archive export plan, with its flags, manifest and table
 * entries, to and from JSON. Each encoder copies fields as they stand and derives nothing, so the
 * caller must have made them consistent beforehand. Each decoder fills a default value through a
 * chain of named reads and checks for failure once, at Finish. The export plan nests the flags and
 * the manifest, and the manifest nests the table entries. Key strings are repeated in encoder and
 * decoder, so a renamed or added field must be changed in both.
 */
#include "tarvos/internal/pos/domain/storage/retention.h"

#include "tarvos/internal/pos/domain/storage/json_fields.h"

namespace tarvos::pos::domain::storage {

// Does not tie blocked to the reasons or the counts: a result with open_shifts 2 and blocked false
// is written just so.
wire::Json RetentionDryRunResult::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "generated_at", generated_at);
  wire::Put(j, "cutoff_business_date_local", cutoff_business_date_local);
  wire::Put(j, "mode", mode);
  wire::Put(j, "result_mode", result_mode);
  wire::Put(j, "destructive_apply_supported", destructive_apply_supported);
  wire::Put(j, "blocked", blocked);
  // Keeps an unset list (null) apart from an empty one ([]); a plain vector could not carry that
  // difference.
  PutNullable(j, "block_reasons", block_reasons);
  wire::Put(j, "eligible", eligible);
  wire::Put(j, "active_orders", active_orders);
  wire::Put(j, "open_shifts", open_shifts);
  wire::Put(j, "open_cash_sessions", open_cash_sessions);
  wire::Put(j, "blocking_outbox_messages", blocking_outbox_messages);
  wire::Put(j, "financial_ledger_protected", financial_ledger_protected);
  wire::Put(j, "immutable_snapshots_protected", immutable_snapshots_protected);
  return j;
}

::platform::Result<RetentionDryRunResult> RetentionDryRunResult::FromJSON(const wire::Json& j) {
  // Starts from the member defaults, so a field that the input leaves unset has a defined value.
  RetentionDryRunResult v;
  wire::Reader r(j, "RetentionDryRunResult");
  // The result of a single read is not looked at here; a bad field surfaces at Finish, so no value
  // may be used before that.
  r.Field("generated_at", v.generated_at)
      .Field("cutoff_business_date_local", v.cutoff_business_date_local)
      .Field("mode", v.mode)
      .Field("result_mode", v.result_mode)
      .Field("destructive_apply_supported", v.destructive_apply_supported)
      .Field("blocked", v.blocked)
      .Field("block_reasons", v.block_reasons)
      .Field("eligible", v.eligible)
      .Field("active_orders", v.active_orders)
      .Field("open_shifts", v.open_shifts)
      .Field("open_cash_sessions", v.open_cash_sessions)
      .Field("blocking_outbox_messages", v.blocking_outbox_messages)
      .Field("financial_ledger_protected", v.financial_ledger_protected)
      .Field("immutable_snapshots_protected", v.immutable_snapshots_protected);
  // Leaves with the reader's error, so a half-filled result does not reach the caller.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// All four flags are written even when false, so a plan whose flags were not set shows four false
// values instead of an empty object.
wire::Json ArchivePlanProtectedFlags::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "financial_ledger_protected", financial_ledger_protected);
  wire::Put(j, "immutable_snapshots_protected", immutable_snapshots_protected);
  wire::Put(j, "local_events_protected", local_events_protected);
  wire::Put(j, "outbox_protected", outbox_protected);
  return j;
}

::platform::Result<ArchivePlanProtectedFlags> ArchivePlanProtectedFlags::FromJSON(const wire::Json& j) {
  ArchivePlanProtectedFlags v;
  wire::Reader r(j, "ArchivePlanProtectedFlags");
  r.Field("financial_ledger_protected", v.financial_ledger_protected)
      .Field("immutable_snapshots_protected", v.immutable_snapshots_protected)
      .Field("local_events_protected", v.local_events_protected)
      .Field("outbox_protected", v.outbox_protected);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// A table with no eligible rows still writes rows as 0, so it stays visible in the plan.
wire::Json ArchivePlanTableManifest::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "name", name);
  wire::Put(j, "rows", rows);
  wire::Put(j, "key_field", key_field);
  return j;
}

::platform::Result<ArchivePlanTableManifest> ArchivePlanTableManifest::FromJSON(const wire::Json& j) {
  ArchivePlanTableManifest v;
  wire::Reader r(j, "ArchivePlanTableManifest");
  r.Field("name", v.name)
      .Field("rows", v.rows)
      .Field("key_field", v.key_field);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json ArchivePlanManifest::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "format_version", format_version);
  // Left out when there is no restaurant, so readers must accept a manifest without this key.
  wire::PutOmitEmpty(j, "restaurant_id", restaurant_id);
  wire::Put(j, "business_date_range", business_date_range);
  wire::Put(j, "cutoff_business_date_local", cutoff_business_date_local);
  // Null means that the table list was not filled, [] that it was filled and holds no tables.
  PutNullable(j, "tables", tables);
  return j;
}

::platform::Result<ArchivePlanManifest> ArchivePlanManifest::FromJSON(const wire::Json& j) {
  ArchivePlanManifest v;
  wire::Reader r(j, "ArchivePlanManifest");
  // Has to accept what the encoder can produce, including an absent restaurant_id and null tables;
  // both then come back as the empty string and the unset optional.
  r.Field("format_version", v.format_version)
      .Field("restaurant_id", v.restaurant_id)
      .Field("business_date_range", v.business_date_range)
      .Field("cutoff_business_date_local", v.cutoff_business_date_local)
      .Field("tables", v.tables);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// Carries the cutoff twice, here and inside the manifest, and neither is checked against the
// other; whoever builds the plan sets both.
wire::Json ArchiveExportPlan::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "generated_at", generated_at);
  wire::Put(j, "cutoff_business_date_local", cutoff_business_date_local);
  wire::Put(j, "mode", mode);
  wire::Put(j, "result_mode", result_mode);
  wire::Put(j, "destructive_apply_supported", destructive_apply_supported);
  wire::Put(j, "blocked", blocked);
  PutNullable(j, "block_reasons", block_reasons);
  wire::Put(j, "archive_set", archive_set);
  // The member has a trailing underscore because the bare word is a C++ keyword; the JSON key has
  // none, and the decoder must use the same spelling.
  wire::Put(j, "protected", protected_);
  wire::Put(j, "active_orders", active_orders);
  wire::Put(j, "open_shifts", open_shifts);
  wire::Put(j, "open_cash_sessions", open_cash_sessions);
  wire::Put(j, "blocking_outbox_messages", blocking_outbox_messages);
  wire::Put(j, "manifest", manifest);
  return j;
}

::platform::Result<ArchiveExportPlan> ArchiveExportPlan::FromJSON(const wire::Json& j) {
  ArchiveExportPlan v;
  wire::Reader r(j, "ArchiveExportPlan");
  // Nested records are read through the same chain, so a failure inside the manifest or the flags
  // also has to come out at Finish.
  r.Field("generated_at", v.generated_at)
      .Field("cutoff_business_date_local", v.cutoff_business_date_local)
      .Field("mode", v.mode)
      .Field("result_mode", v.result_mode)
      .Field("destructive_apply_supported", v.destructive_apply_supported)
      .Field("blocked", v.blocked)
      .Field("block_reasons", v.block_reasons)
      .Field("archive_set", v.archive_set)
      .Field("protected", v.protected_)
      .Field("active_orders", v.active_orders)
      .Field("open_shifts", v.open_shifts)
      .Field("open_cash_sessions", v.open_cash_sessions)
      .Field("blocking_outbox_messages", v.blocking_outbox_messages)
      .Field("manifest", v.manifest);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}


// Positional initialisation of the four members in declaration order. A fifth flag added to the
// struct would still compile here and keep its default of false, so extend this list together with
// the struct.
ArchivePlanProtectedFlags ArchivePlanProtectedFlags::All() { return {true, true, true, true}; }

}  // namespace tarvos::pos::domain::storage
