// Row counts of the data lifecycle: whole-database table counts, the rows
// that retention would take, and the rows of an archive scope, counted on the
// database side or in an archive file. Plain values; thread-safe as values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::storage {

// The first and last business date ("YYYY-MM-DD") of a set of closed orders.
struct BusinessDateRange {
  std::string oldest;
  std::string newest;

  bool operator==(const BusinessDateRange&) const = default;

  wire::Json ToJSON() const;
  static ::platform::Result<BusinessDateRange> FromJSON(const wire::Json& j);
};

// Row counts of the operational tables, whole database.
struct TableCounts {
  int64_t orders = 0;
  int64_t open_orders = 0;
  int64_t locked_orders = 0;
  int64_t closed_orders = 0;
  int64_t cancelled_orders = 0;
  int64_t order_lines = 0;
  int64_t order_line_modifiers = 0;
  int64_t prechecks = 0;
  int64_t precheck_lines = 0;
  int64_t precheck_line_modifiers = 0;
  int64_t precheck_discounts = 0;
  int64_t precheck_surcharges = 0;
  int64_t precheck_taxes = 0;
  int64_t payments = 0;
  int64_t payment_attempts = 0;
  int64_t checks = 0;
  int64_t financial_operations = 0;
  int64_t financial_operation_items = 0;
  int64_t shifts = 0;
  int64_t open_shifts = 0;
  int64_t cash_sessions = 0;
  int64_t open_cash_sessions = 0;
  int64_t local_events = 0;
  int64_t outbox_messages = 0;

  bool operator==(const TableCounts&) const = default;

  wire::Json ToJSON() const;
  static ::platform::Result<TableCounts> FromJSON(const wire::Json& j);
};

// Rows that belong to the closed orders before a cutoff.
struct RetentionEligibleCounts {
  int64_t closed_orders = 0;
  int64_t checks = 0;
  int64_t prechecks = 0;
  int64_t precheck_lines = 0;
  int64_t precheck_line_modifiers = 0;
  int64_t precheck_discounts = 0;
  int64_t precheck_surcharges = 0;
  int64_t precheck_taxes = 0;
  int64_t payments = 0;
  int64_t payment_attempts = 0;
  int64_t order_lines = 0;
  int64_t order_line_modifiers = 0;
  int64_t financial_operations = 0;
  int64_t financial_operation_items = 0;

  bool operator==(const RetentionEligibleCounts&) const = default;

  wire::Json ToJSON() const;
  static ::platform::Result<RetentionEligibleCounts> FromJSON(const wire::Json& j);
};

// Rows of an archive scope per table: the eligible rows in the database, or
// the rows found in an archive file. Read back from manifests leniently.
struct ArchiveExportCounts {
  // Rows of "orders".
  int64_t closed_orders = 0;
  int64_t order_lines = 0;
  int64_t order_line_modifiers = 0;
  int64_t kitchen_tickets = 0;
  int64_t kitchen_ticket_events = 0;
  int64_t order_line_discounts = 0;
  int64_t order_surcharges = 0;
  int64_t prechecks = 0;
  int64_t precheck_lines = 0;
  int64_t precheck_line_modifiers = 0;
  int64_t precheck_discounts = 0;
  int64_t precheck_surcharges = 0;
  int64_t precheck_taxes = 0;
  int64_t payments = 0;
  int64_t payment_attempts = 0;
  int64_t checks = 0;
  int64_t financial_operations = 0;
  int64_t financial_operation_items = 0;
  // Archived as "local_event_log_summary".
  int64_t local_event_references = 0;
  // Archived as "pos_sync_outbox_summary".
  int64_t outbox_message_references = 0;
  // Unsent edge-to-cloud rows among those; always 0 when counted from a file.
  int64_t blocking_outbox_messages = 0;
  // Database side: the twenty table counts summed; file side: every non-blank line.
  int64_t archived_rows = 0;

  bool operator==(const ArchiveExportCounts&) const = default;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveExportCounts> FromJSON(const wire::Json& j);

  // Adds rows to the counter of an archived table or summary name ("orders"
  // counts as closed_orders); false, and nothing added, for any other name.
  // archived_rows is left to the caller.
  bool AddTableRows(std::string_view table, int64_t rows);
  // The twenty table counts summed: archived_rows on the database side.
  int64_t TableRowsTotal() const;
  // The same rows: every one of the twenty table counts and archived_rows
  // equal. The blocking count is not a row count and is not compared.
  bool SameRowsAs(const ArchiveExportCounts& other) const;
};

}  // namespace tarvos::pos::domain::storage
