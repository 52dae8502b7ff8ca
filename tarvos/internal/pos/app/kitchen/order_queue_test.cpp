// Building the order queue from the store's tickets: grouping, the roll-up
// through the filter, the order of the orders and the paging bounds.
#include "tarvos/internal/pos/app/kitchen/order_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock/rfc3339.h"

namespace tarvos::pos::app::kitchen {
namespace {

namespace k = ::tarvos::pos::domain::kitchen;
using ::tarvos::pos::domain::wire::TimePoint;

// Puts the time on one fixed day in UTC. A fraction such as 10:30:00.900 is allowed, but the text
// must parse, since the result is dereferenced at once.
TimePoint At(const std::string& hms) { return *::platform::clock::ParseRFC3339("2026-12-15T" + hms + "Z"); }

// Table and shift are named after the ticket, not the order, so a test can tell which ticket an
// order took them from. Without an updated time the ticket counts as unchanged since its creation.
k::OrderTicket T(std::string id, std::string order, std::string status, std::string created,
                 std::string updated = "") {
  k::OrderTicket t;
  t.id = std::move(id);
  t.order_id = order;
  t.edge_order_id = "E-" + order;
  t.table_name = "table of " + t.id;
  t.shift_id = "shift of " + t.id;
  t.status = std::move(status);
  t.created_at = At(created);
  t.updated_at = At(updated.empty() ? created : updated);
  return t;
}

// Joins id and status, as in "A:ready", so one comparison checks the sequence, the filter and the
// roll-up.
std::vector<std::string> Ids(const std::vector<k::Order>& orders) {
  std::vector<std::string> ids;
  for (const auto& o : orders) ids.push_back(o.order_id + ":" + o.kitchen_order_status);
  return ids;
}

// Each letter is one roll-up case. In A the cancelled ticket does not count against the ready one;
// in B one served ticket beside a ready one gives partially_served; hold in C and recall in D make
// the order mixed.
TEST(BuildOrderQueueTest, GroupsTicketsByOrderAndRollsThemUp) {
  const std::vector<k::OrderTicket> tickets = {
      T("a1", "A", "ready", "10:00:00", "10:20:00"), T("b1", "B", "served", "10:01:00"),
      T("a2", "A", "cancelled", "10:02:00", "10:05:00"), T("b2", "B", "ready", "10:03:00"),
      T("c1", "C", "hold", "10:04:00"),  T("c2", "C", "in_progress", "10:04:30"),
      T("d1", "D", "new", "10:05:00"),   T("d2", "D", "recall", "10:05:10"),
      T("e1", "E", "served", "10:06:00"), T("f1", "F", "cancelled", "10:07:00"),
      T("g1", "G", "accepted", "10:08:00"), T("g2", "G", "new", "10:08:10"),
      T("h1", "H", "in_progress", "10:09:00"), T("h2", "H", "new", "10:09:10"),
      T("i1", "I", "ready", "10:10:00"), T("i2", "I", "new", "10:10:10"),
      T("j1", "J", "new", "10:11:00"),   T("j2", "J", "new", "10:11:10"),
  };
  auto queue = BuildOrderQueue(tickets, At("10:30:00.900"), "");
  // E and F are missing because all their tickets are served or cancelled and no status was asked
  // for.
  EXPECT_EQ(Ids(queue), (std::vector<std::string>{"A:ready", "B:partially_served", "C:mixed", "D:mixed",
                                                  "G:accepted", "H:in_progress", "I:partially_ready", "J:queued"}));
  const k::Order& a = queue[0];
  EXPECT_EQ(a.edge_order_id, "E-A");
  // Taken from a1, the first ticket, and not from a2.
  EXPECT_EQ(a.table_name, "table of a1");
  EXPECT_EQ(a.shift_id, "shift of a1");
  EXPECT_EQ(a.created_at, At("10:00:00"));
  // The latest change belongs to a1, though a2 was created later: the maximum of 10:20 and 10:05
  // counts, not the last ticket's time.
  EXPECT_EQ(a.last_status_changed_at, At("10:20:00"));
  // From 10:00:00 to 10:30:00.900 is 1800.9 seconds, which gives 1800.
  EXPECT_EQ(a.elapsed_seconds, 1800) << "the fraction is cut off";
  ASSERT_EQ(a.tickets.size(), 2u) << "a cancelled ticket stays in the list";
  EXPECT_EQ(a.tickets[1].id, "a2");

  // Finished orders appear only when asked for.
  EXPECT_EQ(Ids(BuildOrderQueue(tickets, At("10:30:00"), "served")), (std::vector<std::string>{"E:served"}));
  EXPECT_EQ(Ids(BuildOrderQueue(tickets, At("10:30:00"), "cancelled")), (std::vector<std::string>{"F:cancelled"}));
  // A status must match the rolled-up one exactly, so an order is found by "mixed" although no
  // ticket has that status.
  EXPECT_EQ(Ids(BuildOrderQueue(tickets, At("10:30:00"), "mixed")), (std::vector<std::string>{"C:mixed", "D:mixed"}));
}

TEST(BuildOrderQueueTest, OrdersComeByTheirOldestTicketThenById) {
  // Z keeps the place of its first ticket though that one is served; X and W
  // tie and go by id.
  const std::vector<k::OrderTicket> tickets = {
      T("z1", "Z", "served", "09:00:00"), T("y1", "Y", "new", "09:10:00"), T("x1", "X", "new", "09:20:00"),
      T("w1", "W", "new", "09:20:00"),    T("z2", "Z", "in_progress", "09:30:00"),
  };
  // This time lies after Z's first ticket but before the tickets of Y, X and W, so one call covers
  // both a real age and the clamp to 0.
  auto queue = BuildOrderQueue(tickets, At("09:00:30"), "");
  // W comes before X though its ticket was passed in later, as both were created at 09:20:00.
  EXPECT_EQ(Ids(queue), (std::vector<std::string>{"Z:partially_served", "Y:queued", "W:queued", "X:queued"}));
  EXPECT_EQ(queue[0].created_at, At("09:00:00"));
  EXPECT_EQ(queue[0].elapsed_seconds, 30);
  EXPECT_EQ(queue[1].elapsed_seconds, 0) << "a ticket newer than the read is never negative";
  EXPECT_TRUE(BuildOrderQueue({}, At("09:00:00"), "").empty());

  auto unreadable = T("u1", "U", "new", "09:00:00");
  // Set by hand, since At only yields times on its fixed day.
  unreadable.created_at = ::platform::clock::kZeroTime;
  auto aged = BuildOrderQueue({unreadable}, At("09:00:30"), "");
  // The order stays in the queue; only its age is left at 0.
  ASSERT_EQ(aged.size(), 1u);
  EXPECT_EQ(aged[0].elapsed_seconds, 0) << "an unreadable creation time gives no age";
}

TEST(QueuePagingTest, OutOfRangeValuesTakeTheDefaults) {
  // The limits test both edges: 1 and 100 are kept, while 0, 101 and -5 all become 50. An offset
  // of -3 becomes 0.
  const struct {
    int64_t limit, offset, want_limit, want_offset;
  } cases[] = {{0, 0, 50, 0}, {1, 3, 1, 3}, {100, 0, 100, 0}, {101, 0, 50, 0}, {-5, -3, 50, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(QueueLimit(c.limit), c.want_limit) << c.limit;
    EXPECT_EQ(QueueOffset(c.offset), c.want_offset) << c.offset;
  }
}

}  // namespace
}  // namespace tarvos::pos::app::kitchen
