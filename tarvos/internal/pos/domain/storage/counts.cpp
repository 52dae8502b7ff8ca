/*
 * Converts the count records and the business date range to and from JSON, and does the arithmetic
 * on archive counts. Writers put keys in a fixed order. The records that can come back from an
 * archive manifest decode through DecodeKnownKeys and skip unknown keys, while the other two use
 * wire::Reader directly. For archive counts, AddTableRows fills the counters by table name,
 * TableRowsTotal sums them, and SameRowsAs compares two sets. The key lists, the name table and
 * the sum are separate lists kept in step by hand, so a new counter must be added to each that
 * concerns it.
 */
#include "tarvos/internal/pos/domain/storage/counts.h"

#include "tarvos/internal/pos/domain/storage/json_fields.h"
#include "tarvos/internal/pos/domain/storage/values.h"

namespace tarvos::pos::domain::storage {

// An empty date is left out rather than written as "", so a range over no orders becomes {}. With
// oldest "2025-01-01" and newest empty, the object holds just the "oldest" key.
wire::Json BusinessDateRange::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::PutOmitEmpty(j, "oldest", oldest);
  wire::PutOmitEmpty(j, "newest", newest);
  return j;
}

::platform::Result<BusinessDateRange> BusinessDateRange::FromJSON(const wire::Json& j) {
  // The lambda runs twice, first with a KeyCollector on a scratch value and then with the real
  // reader. That is why r is auto&, and why the body should do nothing but name fields.
  return DecodeKnownKeys<BusinessDateRange>(j, "BusinessDateRange", [](auto& r, BusinessDateRange& v) {
    r.Field("oldest", v.oldest)
        .Field("newest", v.newest);
  });
}

// Counters are written even when they are 0, so a reader can tell an empty table from a missing
// key. The keys follow the order of the struct's fields.
wire::Json TableCounts::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "orders", orders);
  wire::Put(j, "open_orders", open_orders);
  wire::Put(j, "locked_orders", locked_orders);
  wire::Put(j, "closed_orders", closed_orders);
  wire::Put(j, "cancelled_orders", cancelled_orders);
  wire::Put(j, "order_lines", order_lines);
  wire::Put(j, "order_line_modifiers", order_line_modifiers);
  wire::Put(j, "prechecks", prechecks);
  wire::Put(j, "precheck_lines", precheck_lines);
  wire::Put(j, "precheck_line_modifiers", precheck_line_modifiers);
  wire::Put(j, "precheck_discounts", precheck_discounts);
  wire::Put(j, "precheck_surcharges", precheck_surcharges);
  wire::Put(j, "precheck_taxes", precheck_taxes);
  wire::Put(j, "payments", payments);
  wire::Put(j, "payment_attempts", payment_attempts);
  wire::Put(j, "checks", checks);
  wire::Put(j, "financial_operations", financial_operations);
  wire::Put(j, "financial_operation_items", financial_operation_items);
  wire::Put(j, "shifts", shifts);
  wire::Put(j, "open_shifts", open_shifts);
  wire::Put(j, "cash_sessions", cash_sessions);
  wire::Put(j, "open_cash_sessions", open_cash_sessions);
  wire::Put(j, "local_events", local_events);
  wire::Put(j, "outbox_messages", outbox_messages);
  return j;
}

::platform::Result<TableCounts> TableCounts::FromJSON(const wire::Json& j) {
  // Uses wire::Reader without the key filter, so this record does not get the tolerance for
  // unknown keys that archive records have. A key added to ToJSON must therefore be added here as
  // well, or the record's own output would no longer read back.
  TableCounts v;
  wire::Reader r(j, "TableCounts");
  r.Field("orders", v.orders)
      .Field("open_orders", v.open_orders)
      .Field("locked_orders", v.locked_orders)
      .Field("closed_orders", v.closed_orders)
      .Field("cancelled_orders", v.cancelled_orders)
      .Field("order_lines", v.order_lines)
      .Field("order_line_modifiers", v.order_line_modifiers)
      .Field("prechecks", v.prechecks)
      .Field("precheck_lines", v.precheck_lines)
      .Field("precheck_line_modifiers", v.precheck_line_modifiers)
      .Field("precheck_discounts", v.precheck_discounts)
      .Field("precheck_surcharges", v.precheck_surcharges)
      .Field("precheck_taxes", v.precheck_taxes)
      .Field("payments", v.payments)
      .Field("payment_attempts", v.payment_attempts)
      .Field("checks", v.checks)
      .Field("financial_operations", v.financial_operations)
      .Field("financial_operation_items", v.financial_operation_items)
      .Field("shifts", v.shifts)
      .Field("open_shifts", v.open_shifts)
      .Field("cash_sessions", v.cash_sessions)
      .Field("open_cash_sessions", v.open_cash_sessions)
      .Field("local_events", v.local_events)
      .Field("outbox_messages", v.outbox_messages);
  // The chained Field calls return the reader, not a status, so a problem in one of them surfaces
  // here. On failure the partly filled v is dropped and the caller gets the error alone.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// Has no total key: a consumer that wants a sum has to add the counters itself. Zero counters are
// written like the others.
wire::Json RetentionEligibleCounts::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "closed_orders", closed_orders);
  wire::Put(j, "checks", checks);
  wire::Put(j, "prechecks", prechecks);
  wire::Put(j, "precheck_lines", precheck_lines);
  wire::Put(j, "precheck_line_modifiers", precheck_line_modifiers);
  wire::Put(j, "precheck_discounts", precheck_discounts);
  wire::Put(j, "precheck_surcharges", precheck_surcharges);
  wire::Put(j, "precheck_taxes", precheck_taxes);
  wire::Put(j, "payments", payments);
  wire::Put(j, "payment_attempts", payment_attempts);
  wire::Put(j, "order_lines", order_lines);
  wire::Put(j, "order_line_modifiers", order_line_modifiers);
  wire::Put(j, "financial_operations", financial_operations);
  wire::Put(j, "financial_operation_items", financial_operation_items);
  return j;
}

::platform::Result<RetentionEligibleCounts> RetentionEligibleCounts::FromJSON(const wire::Json& j) {
  // Reads the same fourteen keys that ToJSON writes, with the unfiltered reader, as TableCounts
  // does.
  RetentionEligibleCounts v;
  wire::Reader r(j, "RetentionEligibleCounts");
  r.Field("closed_orders", v.closed_orders)
      .Field("checks", v.checks)
      .Field("prechecks", v.prechecks)
      .Field("precheck_lines", v.precheck_lines)
      .Field("precheck_line_modifiers", v.precheck_line_modifiers)
      .Field("precheck_discounts", v.precheck_discounts)
      .Field("precheck_surcharges", v.precheck_surcharges)
      .Field("precheck_taxes", v.precheck_taxes)
      .Field("payments", v.payments)
      .Field("payment_attempts", v.payment_attempts)
      .Field("order_lines", v.order_lines)
      .Field("order_line_modifiers", v.order_line_modifiers)
      .Field("financial_operations", v.financial_operations)
      .Field("financial_operation_items", v.financial_operation_items);
  // The reader's verdict must be checked before v is handed out, since v may hold a mix of decoded
  // values and default zeros.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// Writes the stored values as they are and computes nothing. archived_rows in particular has to be
// set by the caller beforehand, or it goes out as 0 however large the table counters are.
wire::Json ArchiveExportCounts::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "closed_orders", closed_orders);
  wire::Put(j, "order_lines", order_lines);
  wire::Put(j, "order_line_modifiers", order_line_modifiers);
  wire::Put(j, "kitchen_tickets", kitchen_tickets);
  wire::Put(j, "kitchen_ticket_events", kitchen_ticket_events);
  wire::Put(j, "order_line_discounts", order_line_discounts);
  wire::Put(j, "order_surcharges", order_surcharges);
  wire::Put(j, "prechecks", prechecks);
  wire::Put(j, "precheck_lines", precheck_lines);
  wire::Put(j, "precheck_line_modifiers", precheck_line_modifiers);
  wire::Put(j, "precheck_discounts", precheck_discounts);
  wire::Put(j, "precheck_surcharges", precheck_surcharges);
  wire::Put(j, "precheck_taxes", precheck_taxes);
  wire::Put(j, "payments", payments);
  wire::Put(j, "payment_attempts", payment_attempts);
  wire::Put(j, "checks", checks);
  wire::Put(j, "financial_operations", financial_operations);
  wire::Put(j, "financial_operation_items", financial_operation_items);
  // The two reference counters are written under their field names here, although AddTableRows
  // knows them by the names of the summary tables.
  wire::Put(j, "local_event_references", local_event_references);
  wire::Put(j, "outbox_message_references", outbox_message_references);
  wire::Put(j, "blocking_outbox_messages", blocking_outbox_messages);
  wire::Put(j, "archived_rows", archived_rows);
  return j;
}

::platform::Result<ArchiveExportCounts> ArchiveExportCounts::FromJSON(const wire::Json& j) {
  // Goes through DecodeKnownKeys because these counts are read back from manifests: a counter
  // unknown to this record, such as "kitchen_modifiers", is dropped before the reader sees it. A
  // declared key of the wrong kind still fails.
  return DecodeKnownKeys<ArchiveExportCounts>(j, "ArchiveExportCounts", [](auto& r, ArchiveExportCounts& v) {
    r.Field("closed_orders", v.closed_orders)
        .Field("order_lines", v.order_lines)
        .Field("order_line_modifiers", v.order_line_modifiers)
        .Field("kitchen_tickets", v.kitchen_tickets)
        .Field("kitchen_ticket_events", v.kitchen_ticket_events)
        .Field("order_line_discounts", v.order_line_discounts)
        .Field("order_surcharges", v.order_surcharges)
        .Field("prechecks", v.prechecks)
        .Field("precheck_lines", v.precheck_lines)
        .Field("precheck_line_modifiers", v.precheck_line_modifiers)
        .Field("precheck_discounts", v.precheck_discounts)
        .Field("precheck_surcharges", v.precheck_surcharges)
        .Field("precheck_taxes", v.precheck_taxes)
        .Field("payments", v.payments)
        .Field("payment_attempts", v.payment_attempts)
        .Field("checks", v.checks)
        .Field("financial_operations", v.financial_operations)
        .Field("financial_operation_items", v.financial_operation_items)
        .Field("local_event_references", v.local_event_references)
        .Field("outbox_message_references", v.outbox_message_references)
        .Field("blocking_outbox_messages", v.blocking_outbox_messages)
        .Field("archived_rows", v.archived_rows);
  });
}


// Looks the name up in a fixed table of pointers to members, so one loop serves the twenty
// counters. Rows are added, not assigned: calls with ("orders", 2) and then ("orders", 3) leave
// closed_orders at 5. The sign of rows is not checked, and neither is overflow.
bool ArchiveExportCounts::AddTableRows(std::string_view table, int64_t rows) {
  struct Slot {
    std::string_view table;
    int64_t ArchiveExportCounts::*counter;
  };
  // Pairs an archived name with its counter. Most names equal the field name, but "orders" and the
  // two summary tables do not. blocking_outbox_messages and archived_rows have no entry, since
  // neither is the row count of one table. An entry added here also belongs in TableRowsTotal.
  static constexpr Slot kSlots[] = {
      {"orders", &ArchiveExportCounts::closed_orders},
      {"order_lines", &ArchiveExportCounts::order_lines},
      {"order_line_modifiers", &ArchiveExportCounts::order_line_modifiers},
      {"kitchen_tickets", &ArchiveExportCounts::kitchen_tickets},
      {"kitchen_ticket_events", &ArchiveExportCounts::kitchen_ticket_events},
      {"order_line_discounts", &ArchiveExportCounts::order_line_discounts},
      {"order_surcharges", &ArchiveExportCounts::order_surcharges},
      {"prechecks", &ArchiveExportCounts::prechecks},
      {"precheck_lines", &ArchiveExportCounts::precheck_lines},
      {"precheck_line_modifiers", &ArchiveExportCounts::precheck_line_modifiers},
      {"precheck_discounts", &ArchiveExportCounts::precheck_discounts},
      {"precheck_surcharges", &ArchiveExportCounts::precheck_surcharges},
      {"precheck_taxes", &ArchiveExportCounts::precheck_taxes},
      {"payments", &ArchiveExportCounts::payments},
      {"payment_attempts", &ArchiveExportCounts::payment_attempts},
      {"checks", &ArchiveExportCounts::checks},
      {"financial_operations", &ArchiveExportCounts::financial_operations},
      {"financial_operation_items", &ArchiveExportCounts::financial_operation_items},
      {kLocalEventLogSummaryTable, &ArchiveExportCounts::local_event_references},
      {kOutboxSummaryTable, &ArchiveExportCounts::outbox_message_references},
  };
  for (const auto& slot : kSlots) {
    // Compares the whole name with case, so "Orders" does not match "orders". The names in the
    // table are distinct, so stopping at the first match loses nothing.
    if (slot.table == table) {
      this->*slot.counter += rows;
      return true;
    }
  }
  // Nothing has been changed at this point, so the caller can treat an unknown name as it sees fit
  // without undoing anything.
  return false;
}

// Leaves out blocking_outbox_messages because those rows are already part of
// outbox_message_references: with 20 references of which 3 are blocking, the outbox contributes
// 20, not 23. archived_rows is left out too, as it is itself a total.
int64_t ArchiveExportCounts::TableRowsTotal() const {
  return closed_orders + order_lines + order_line_modifiers + kitchen_tickets + kitchen_ticket_events +
         order_line_discounts + order_surcharges + prechecks + precheck_lines + precheck_line_modifiers +
         precheck_discounts + precheck_surcharges + precheck_taxes + payments + payment_attempts + checks +
         financial_operations + financial_operation_items + local_event_references + outbox_message_references;
}

bool ArchiveExportCounts::SameRowsAs(const ArchiveExportCounts& other) const {
  // Works on copies, so neither operand is altered by the blanking below.
  ArchiveExportCounts a = *this, b = other;
  // Setting both blocking counts to 0 takes them out of the defaulted comparison. Database counts
  // with 3 blocking messages thus match file counts with 0 if the rest agrees. A field added to
  // the struct later is compared automatically unless it is blanked here too.
  a.blocking_outbox_messages = b.blocking_outbox_messages = 0;
  return a == b;
}

}  // namespace tarvos::pos::domain::storage
