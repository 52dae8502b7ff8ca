/*
 * Tests the roll-up of ticket statuses, the exact matching of status names, and the JSON of orders
 * and queue pages. A table of ticket combinations fixes the ranking between statuses. The JSON
 * tests check key order and the way back, then hold the directly appended text against what
 * Marshal gives for the built value, which guards the two writers against drifting apart.
 */
#include "tarvos/internal/pos/domain/kitchen/order_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::kitchen {
namespace {

// Makes tickets that differ in status alone, the one field ComputeOrderStatus reads.
std::vector<Ticket> WithStatuses(const std::vector<std::string_view>& statuses) {
  std::vector<Ticket> tickets;
  for (auto s : statuses) {
    Ticket t;
    t.status = std::string(s);
    tickets.push_back(t);
  }
  return tickets;
}

TEST(ComputeOrderStatus, RollsUpTicketStatuses) {
  struct Case {
    std::vector<std::string_view> statuses;
    std::string_view want;
  };
  // Mixed pairs show which status wins: served beats ready, ready beats hold and recall, and those
  // beat in_progress. Rows with a cancelled ticket show that it does not lower "served" or "ready"
  // to a partial status.
  const Case cases[] = {
      {{}, kOrderStatusCancelled},
      {{"cancelled"}, kOrderStatusCancelled},
      {{"cancelled", "cancelled"}, kOrderStatusCancelled},
      {{"served", "cancelled"}, kOrderStatusServed},
      {{"served", "new"}, kOrderStatusPartiallyServed},
      {{"served", "ready"}, kOrderStatusPartiallyServed},
      {{"served", "hold"}, kOrderStatusPartiallyServed},
      {{"ready", "cancelled"}, kOrderStatusReady},
      {{"ready", "new"}, kOrderStatusPartiallyReady},
      {{"ready", "recall"}, kOrderStatusPartiallyReady},
      {{"new", "hold"}, kOrderStatusMixed},
      {{"hold", "in_progress"}, kOrderStatusMixed},
      {{"new", "recall"}, kOrderStatusMixed},
      {{"in_progress", "new"}, kOrderStatusInProgress},
      {{"in_progress", "accepted"}, kOrderStatusInProgress},
      {{"accepted", "new"}, kOrderStatusAccepted},
      {{"new", "new", "cancelled"}, kOrderStatusQueued},
      // A status outside the eight is no "new" ticket.
      {{"new", "unknown"}, kOrderStatusMixed},
  };
  for (const auto& c : cases) {
    std::string label;
    // The cases carry no name, so their list of statuses identifies a failure.
    for (auto s : c.statuses) label += std::string(s) + " ";
    EXPECT_EQ(ComputeOrderStatus(WithStatuses(c.statuses)), c.want) << label;
  }
}

TEST(KitchenStatuses, AreComparedExactly) {
  EXPECT_TRUE(IsValidTicketStatus("in_progress"));
  EXPECT_FALSE(IsValidTicketStatus("In_progress"));
  EXPECT_FALSE(IsValidTicketStatus(" new"));
  // Tickets and orders use different words for the start: "new" is a ticket status and "queued" an
  // order status, and neither validator takes the other's.
  EXPECT_FALSE(IsValidTicketStatus("queued"));
  EXPECT_TRUE(IsValidOrderStatus("partially_served"));
  EXPECT_TRUE(IsValidOrderStatus("mixed"));
  EXPECT_FALSE(IsValidOrderStatus("new"));
  EXPECT_FALSE(IsValidOrderStatus(""));
}

TEST(OrderQueueJSON, WritesEveryKeyInOrder) {
  Order order;
  order.order_id = "o1";
  order.edge_order_id = "e1";
  order.kitchen_order_status = std::string(kOrderStatusQueued);
  order.elapsed_seconds = 90;
  Ticket t;
  t.id = "t1";
  t.status = "new";
  order.tickets.push_back(t);
  // Filled by position: orders, limit, offset.
  OrderQueue queue{{order}, 50, 0};

  auto j = queue.ToJSON();
  ASSERT_EQ(j["orders"].size(), 1u);
  std::vector<std::string> keys;
  // Walking the members relies on the JSON object keeping insertion order; a sorted object would
  // put created_at first.
  for (const auto& [k, _] : j["orders"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"order_id", "edge_order_id", "table_name", "shift_id",
                                            "kitchen_order_status", "created_at", "last_status_changed_at",
                                            "elapsed_seconds", "tickets"}));
  // An unset table name is written as an empty string, not left out.
  EXPECT_EQ(j["orders"][0]["table_name"], "");
  EXPECT_EQ(j["limit"], 50);

  auto back = OrderQueue::FromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->orders[0].tickets[0].id, "t1");
  EXPECT_EQ(back->orders[0].elapsed_seconds, 90);
}

// The queue's answer is written without building it; it must be the very
// text Marshal writes for the built value: escapes, the HTML-safe forms,
// broken UTF-8, members left out or present, empty lists and zero times.
TEST(OrderQueueText, IsWhatMarshalWritesForTheValue) {
  Ticket plain;
  plain.id = "t-1";
  plain.name = "Espresso";
  plain.quantity = 2;
  plain.status = "new";
  // One time has a fraction of a second and the other has none, so both forms of timestamp text
  // are compared.
  plain.created_at = *::platform::clock::ParseRFC3339("2026-03-01T09:00:00.5Z");
  plain.updated_at = *::platform::clock::ParseRFC3339("2026-03-01T09:00:01Z");
  Ticket full = plain;
  full.id = "t-2";
  // The space after a hex escape matters: the escape takes every hex digit that follows, so
  // joining "end" to the last one would change its value. The bytes \xff and \xfe never occur in
  // valid UTF-8.
  full.name = "Caf\xc3\xa9 <b>\"double\"</b> & \\ \n\t\x01 \xff\xfe end \xe2\x80\xa8";
  // The smallest int64_t, built by subtraction because its magnitude does not fit the type as a
  // positive literal.
  full.quantity = -9223372036854775807 - 1;
  full.station_routing_key = "bar";
  full.restaurant_section_id = "sec-1";
  full.course = "";
  full.comment = "no </script>";
  full.table_name = "Table \"7\"";
  Order order;
  order.order_id = "o-1";
  order.edge_order_id = "edge-o-1";
  order.kitchen_order_status = "mixed";
  order.elapsed_seconds = 125;
  order.created_at = plain.created_at;
  order.tickets = {plain, full};
  Order empty;  // no tickets, zero times

  const std::vector<OrderQueue> cases = {
      OrderQueue{},
      OrderQueue{{empty}, 50, 0},
      OrderQueue{{order, empty, order}, 1, 200},
  };
  for (const auto& queue : cases) {
    // A fresh string for each case, since AppendJSON adds to what is already there.
    std::string text;
    queue.AppendJSON(text);
    EXPECT_EQ(text, wire::Marshal(queue.ToJSON()));
  }
  // A ticket with its order's id adds that member last.
  OrderTicket with_order;
  // Assigns only the Ticket part; the order id is set separately below.
  static_cast<Ticket&>(with_order) = full;
  with_order.edge_order_id = "edge-o-1";
  std::string text;
  with_order.AppendJSON(text);
  EXPECT_EQ(text, wire::Marshal(with_order.ToJSON()));
}

}  // namespace
}  // namespace tarvos::pos::domain::kitchen
