/*
 * Checks the mapping from archived table names to counters, the sum over those counters, and the
 * omission of empty dates in a date range. The mapping test gives each name a different row count,
 * so a swapped or shared counter shows up as a wrong or missing number.
 */
#include "tarvos/internal/pos/domain/storage/counts.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvos::pos::domain::storage {
namespace {

TEST(ArchiveExportCounts, AddTableRowsMapsTheTwentyArchivedNames) {
  ArchiveExportCounts counts;
  const char* names[] = {"orders",
                         "order_lines",
                         "order_line_modifiers",
                         "kitchen_tickets",
                         "kitchen_ticket_events",
                         "order_line_discounts",
                         "order_surcharges",
                         "prechecks",
                         "precheck_lines",
                         "precheck_line_modifiers",
                         "precheck_discounts",
                         "precheck_surcharges",
                         "precheck_taxes",
                         "payments",
                         "payment_attempts",
                         "checks",
                         "financial_operations",
                         "financial_operation_items",
                         "local_event_log_summary",
                         "pos_sync_outbox_summary"};
  // Names get 1 to 20 in list order, so a name's position is its expected count: "checks" is
  // sixteenth and must read 16.
  int64_t n = 1;
  for (const char* name : names) EXPECT_TRUE(counts.AddTableRows(name, n++)) << name;
  EXPECT_EQ(counts.closed_orders, 1);
  EXPECT_EQ(counts.kitchen_ticket_events, 5);
  EXPECT_EQ(counts.checks, 16);
  EXPECT_EQ(counts.local_event_references, 19);
  EXPECT_EQ(counts.outbox_message_references, 20);
  EXPECT_EQ(counts.TableRowsTotal(), 20 * 21 / 2);

  // Every name went to its own counter: the JSON form holds 1..20 once each.
  auto j = counts.ToJSON();
  // The two counters without a table name are still 0 here and so cannot be mistaken for a wanted
  // value.
  for (int64_t want = 1; want <= 20; ++want) {
    int seen = 0;
    for (const auto& [_, v] : j.items()) seen += v == want;
    EXPECT_EQ(seen, 1) << want;
  }

  ArchiveExportCounts before = counts;
  // These are near misses: a field name instead of its table name, a different case, a counter of
  // another record, an unlisted table and an empty name.
  for (const char* other : {"closed_orders", "Orders", "local_events", "order_level_discounts", ""}) {
    EXPECT_FALSE(counts.AddTableRows(other, 3)) << other;
  }
  // Comparing the whole record shows that a refused name changes no counter at all.
  EXPECT_EQ(counts, before);
  EXPECT_EQ(counts.blocking_outbox_messages, 0);
  EXPECT_EQ(counts.archived_rows, 0) << "left to the caller";
}

// Covers both dates empty and one empty; the second case shows that the dates are dropped
// independently.
TEST(BusinessDateRangeJSON, LeavesOutEmptyDates) {
  EXPECT_EQ(BusinessDateRange{}.ToJSON(), wire::Json::object());
  auto j = BusinessDateRange{"2025-01-01", ""}.ToJSON();
  EXPECT_EQ(j, (wire::Json{{"oldest", "2025-01-01"}}));
}

}  // namespace
}  // namespace tarvos::pos::domain::storage
