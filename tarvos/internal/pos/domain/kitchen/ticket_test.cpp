/*
 * Checks the JSON form of tickets, order tickets and ticket events: which keys disappear, that
 * reading back loses nothing, and that an unknown key is refused. The cases start from one filled
 * ticket and clear or add what they need, except the event case, which builds its own.
 */
#include "tarvos/internal/pos/domain/kitchen/ticket.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::kitchen {
namespace {

// Sets all four members that may be left out, so a round trip covers them and a test can clear
// them one by one.
Ticket FullTicket() {
  Ticket t;
  t.id = "t1";
  t.restaurant_id = "r1";
  t.order_id = "o1";
  t.order_line_id = "l1";
  t.name = "Borscht";
  t.quantity = 2;
  t.unit_code = "pcs";
  t.station_routing_key = "Hot shop";
  t.restaurant_section_id = "s1";
  t.course = "2";
  t.comment = "no sour cream";
  t.status = std::string(kTicketStatusNew);
  // The half second shows that fractions survive: ".5" must come back as written, without padding
  // zeros.
  t.created_at = *::platform::clock::ParseRFC3339("2025-03-01T10:00:00.5Z");
  t.updated_at = t.created_at;
  return t;
}

TEST(TicketJSON, LeavesOutEmptyRoutingAndAbsentDetails) {
  Ticket t = FullTicket();
  t.station_routing_key.clear();
  t.restaurant_section_id.clear();
  t.course.reset();
  t.comment.reset();
  auto j = t.ToJSON();
  for (auto key : {"station_routing_key", "restaurant_section_id", "course", "comment"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
  EXPECT_EQ(j["created_at"], "2025-03-01T10:00:00.5Z");

  // An empty comment that is present is still written.
  t.comment = "";
  EXPECT_EQ(t.ToJSON()["comment"], "");
}

TEST(TicketJSON, RoundTrips) {
  Ticket t = FullTicket();
  auto back = Ticket::FromJSON(t.ToJSON());
  ASSERT_TRUE(back) << back.error().Text();
  // Compares the JSON values, as Ticket defines no equality of its own.
  EXPECT_EQ(back->ToJSON(), t.ToJSON());
  EXPECT_EQ(back->course, t.course);
}

TEST(OrderTicketJSON, IsFlatWithTheEdgeOrderIDLast) {
  OrderTicket ot;
  // Assigns just the ticket part; the edge id is set separately below.
  static_cast<Ticket&>(ot) = FullTicket();
  ot.edge_order_id = "edge-1";
  auto j = ot.ToJSON();
  EXPECT_EQ(j["id"], "t1");
  // Holds only while keys keep insertion order: sorted by name, updated_at would be last instead.
  EXPECT_EQ(j.back(), "edge-1");
  auto back = OrderTicket::FromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->edge_order_id, "edge-1");
  EXPECT_EQ(back->order_line_id, "l1");
}

TEST(TicketEventJSON, LeavesOutAnEmptyActor) {
  TicketEvent e;
  e.id = "e1";
  e.from_status = "new";
  e.to_status = "accepted";
  EXPECT_FALSE(e.ToJSON().contains("actor_employee_id"));
  e.actor_employee_id = "emp";
  EXPECT_EQ(e.ToJSON()["actor_employee_id"], "emp");
}

TEST(KitchenJSON, RefusesAnUnknownField) {
  auto j = FullTicket().ToJSON();
  j["priority"] = 1;
  auto got = Ticket::FromJSON(j);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
  // The message has to name the offending key.
  EXPECT_NE(got.error().Text().find("priority"), std::string::npos);
}

}  // namespace
}  // namespace tarvos::pos::domain::kitchen
