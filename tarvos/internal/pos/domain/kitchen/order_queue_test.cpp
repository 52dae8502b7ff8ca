#include "tarvos/internal/pos/domain/kitchen/order_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvos::pos::domain::kitchen {
namespace {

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
    for (auto s : c.statuses) label += std::string(s) + " ";
    EXPECT_EQ(ComputeOrderStatus(WithStatuses(c.statuses)), c.want) << label;
  }
}

TEST(KitchenStatuses, AreComparedExactly) {
  EXPECT_TRUE(IsValidTicketStatus("in_progress"));
  EXPECT_FALSE(IsValidTicketStatus("In_progress"));
  EXPECT_FALSE(IsValidTicketStatus(" new"));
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
  OrderQueue queue{{order}, 50, 0};

  auto j = queue.ToJSON();
  ASSERT_EQ(j["orders"].size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, _] : j["orders"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"order_id", "edge_order_id", "table_name", "shift_id",
                                            "kitchen_order_status", "created_at", "last_status_changed_at",
                                            "elapsed_seconds", "tickets"}));
  EXPECT_EQ(j["orders"][0]["table_name"], "");
  EXPECT_EQ(j["limit"], 50);

  auto back = OrderQueue::FromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->orders[0].tickets[0].id, "t1");
  EXPECT_EQ(back->orders[0].elapsed_seconds, 90);
}

}  // namespace
}  // namespace tarvos::pos::domain::kitchen
