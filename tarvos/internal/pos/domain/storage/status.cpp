/*
 * Converts the database status report and its parts to and from JSON: size figures, outbox groups,
 * closed orders per business date and the retention capability. The report nests the other types,
 * so its encoding depends on theirs. Encoders write stored figures without computing or
 * cross-checking them, and lists keep the order they were given. Decoders name the same keys as
 * the encoders and return a value only when the whole read succeeded.
 */
#include "tarvos/internal/pos/domain/storage/status.h"

#include "tarvos/internal/pos/domain/storage/json_fields.h"

namespace tarvos::pos::domain::storage {

wire::Json SQLiteDatabaseStats::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "page_count", page_count);
  wire::Put(j, "page_size_bytes", page_size_bytes);
  wire::Put(j, "freelist_count", freelist_count);
  // Written from the field, not multiplied here: 100 pages of 4096 bytes give 409600 only if the
  // filler stored that product. The same holds for freelist_bytes.
  wire::Put(j, "estimated_size_bytes", estimated_size_bytes);
  wire::Put(j, "freelist_bytes", freelist_bytes);
  wire::Put(j, "journal_mode", journal_mode);
  return j;
}

::platform::Result<SQLiteDatabaseStats> SQLiteDatabaseStats::FromJSON(const wire::Json& j) {
  // Hands the reading and the error handling to the shared helper; the lambda just binds keys to
  // members, which is why no Finish call appears, unlike in the other decoders here.
  return DecodeKnownKeys<SQLiteDatabaseStats>(j, "SQLiteDatabaseStats", [](auto& r, SQLiteDatabaseStats& v) {
    r.Field("page_count", v.page_count)
        .Field("page_size_bytes", v.page_size_bytes)
        .Field("freelist_count", v.freelist_count)
        .Field("estimated_size_bytes", v.estimated_size_bytes)
        .Field("freelist_bytes", v.freelist_bytes)
        .Field("journal_mode", v.journal_mode);
  });
}

// Status and direction together identify a group, so the same status can occur in several entries
// of the outbox list.
wire::Json OutboxStatusCount::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "status", status);
  wire::Put(j, "sync_direction", sync_direction);
  wire::Put(j, "count", count);
  return j;
}

::platform::Result<OutboxStatusCount> OutboxStatusCount::FromJSON(const wire::Json& j) {
  OutboxStatusCount v;
  wire::Reader r(j, "OutboxStatusCount");
  r.Field("status", v.status)
      .Field("sync_direction", v.sync_direction)
      .Field("count", v.count);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json ClosedOrdersBusinessDateCount::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "business_date_local", business_date_local);
  wire::Put(j, "orders", orders);
  wire::Put(j, "checks", checks);
  wire::Put(j, "total_amount", total_amount);
  // Both closing times are dropped when empty, so a reader finds no key instead of an empty string
  // that it might try to parse as a time.
  wire::PutOmitEmpty(j, "first_closed_at", first_closed_at);
  wire::PutOmitEmpty(j, "last_closed_at", last_closed_at);
  return j;
}

::platform::Result<ClosedOrdersBusinessDateCount> ClosedOrdersBusinessDateCount::FromJSON(const wire::Json& j) {
  ClosedOrdersBusinessDateCount v;
  wire::Reader r(j, "ClosedOrdersBusinessDateCount");
  // The closing times are read as plain text, so they come back exactly as stored, with no
  // conversion to a time value.
  r.Field("business_date_local", v.business_date_local)
      .Field("orders", v.orders)
      .Field("checks", v.checks)
      .Field("total_amount", v.total_amount)
      .Field("first_closed_at", v.first_closed_at)
      .Field("last_closed_at", v.last_closed_at);
  // The one place where a failed read of this entry is noticed; the value must not be returned
  // ahead of it.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json RetentionCapability::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "mode", mode);
  wire::Put(j, "destructive_apply_supported", destructive_apply_supported);
  wire::Put(j, "financial_ledger_protected", financial_ledger_protected);
  wire::Put(j, "immutable_snapshots_protected", immutable_snapshots_protected);
  // Plain text for people, written even when empty; the flags above are what a program should
  // test.
  wire::Put(j, "reason", reason);
  return j;
}

::platform::Result<RetentionCapability> RetentionCapability::FromJSON(const wire::Json& j) {
  RetentionCapability v;
  wire::Reader r(j, "RetentionCapability");
  r.Field("mode", v.mode)
      .Field("destructive_apply_supported", v.destructive_apply_supported)
      .Field("financial_ledger_protected", v.financial_ledger_protected)
      .Field("immutable_snapshots_protected", v.immutable_snapshots_protected)
      .Field("reason", v.reason);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// A default report still has all eight keys: the two lists are null and the date range is an empty
// object.
wire::Json LifecycleStatus::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "generated_at", generated_at);
  wire::Put(j, "sqlite", sqlite);
  wire::Put(j, "tables", tables);
  wire::Put(j, "closed_order_business_date_range", closed_order_business_date_range);
  // An unset list gives null and a filled list without closed orders gives [], so "not collected"
  // and "none found" remain distinct.
  PutNullable(j, "closed_orders_by_business_date", closed_orders_by_business_date);
  PutNullable(j, "outbox", outbox);
  // Stands on its own: it is not summed from the outbox groups above, so the filler must keep the
  // two in step.
  wire::Put(j, "blocking_outbox_messages", blocking_outbox_messages);
  wire::Put(j, "retention", retention);
  return j;
}

::platform::Result<LifecycleStatus> LifecycleStatus::FromJSON(const wire::Json& j) {
  LifecycleStatus v;
  wire::Reader r(j, "LifecycleStatus");
  // Reads every nested record and list before the single check below, so one bad entry in a list
  // makes the whole report fail.
  r.Field("generated_at", v.generated_at)
      .Field("sqlite", v.sqlite)
      .Field("tables", v.tables)
      .Field("closed_order_business_date_range", v.closed_order_business_date_range)
      .Field("closed_orders_by_business_date", v.closed_orders_by_business_date)
      .Field("outbox", v.outbox)
      .Field("blocking_outbox_messages", v.blocking_outbox_messages)
      .Field("retention", v.retention);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}


}  // namespace tarvos::pos::domain::storage
