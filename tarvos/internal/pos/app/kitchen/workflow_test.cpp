// The ticket state machine over every (status, action) pair, the repeat
// matching and the event payloads.
#include "tarvos/internal/pos/app/kitchen/workflow.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::kitchen {
namespace {

namespace domain = ::tarvos::pos::domain;

// The order is shared data: it gives the columns of Row::next and, by index, the partner of each
// entry in the targets array further down. Inserting or moving an action means changing both
// tables in the same way.
constexpr std::array<std::string_view, 7> kActions = {"accept", "start", "hold", "ready", "serve", "recall", "cancel"};

// Ten rows by seven actions make 70 pairs, so a refusal is pinned as firmly as a permitted move.
TEST(NextStatusTest, EveryPairGivesTheTableStatusOrTheRefusal) {
  // One row per current status, one column per action of kActions; "" refused.
  struct Row {
    std::string_view status;
    // A row with fewer than seven entries still compiles; its tail becomes empty text and reads as
    // "refused", so a new action needs its column filled in by hand.
    std::array<std::string_view, 7> next;
  };
  // The last two rows are not statuses of the machine: "Accepted" and the empty text show that the
  // current status is compared exactly and that an unknown one permits nothing, not even cancel.
  const Row rows[] = {
      {"new", {"accepted", "", "", "", "", "", "cancelled"}},
      {"accepted", {"", "in_progress", "hold", "", "", "", "cancelled"}},
      {"in_progress", {"", "", "hold", "ready", "", "", "cancelled"}},
      {"hold", {"", "in_progress", "", "", "", "", "cancelled"}},
      {"ready", {"", "", "", "", "served", "recall", ""}},
      {"served", {"", "", "", "", "", "recall", ""}},
      {"recall", {"", "in_progress", "", "", "", "", "cancelled"}},
      {"cancelled", {"", "", "", "", "", "", ""}},
      {"Accepted", {"", "", "", "", "", "", ""}},
      {"", {"", "", "", "", "", "", ""}},
  };
  for (const Row& row : rows) {
    for (size_t i = 0; i < kActions.size(); ++i) {
      SCOPED_TRACE(std::string(row.status) + " + " + std::string(kActions[i]));
      auto next = NextStatus(row.status, kActions[i]);
      // A permitted move is also put to ActionMatchesStatus, which keeps the two functions in
      // agreement about where an action leads.
      if (!row.next[i].empty()) {
        ASSERT_TRUE(next) << next.error().Text();
        EXPECT_EQ(*next, row.next[i]);
        EXPECT_TRUE(ActionMatchesStatus(kActions[i], *next));
        continue;
      }
      ASSERT_FALSE(next);
      EXPECT_TRUE(next.error().Is(domain::ErrInvariantViolation));
      // The text quotes the status as given, so the empty row expects two blanks in a row: "accept
      // from  is not allowed".
      EXPECT_EQ(next.error().Text(), "domain invariant violation: kitchen ticket transition " +
                                         std::string(kActions[i]) + " from " + std::string(row.status) +
                                         " is not allowed");
    }
  }
}

TEST(NextStatusTest, ActionsAreTrimmedButNeverCaseFolded) {
  auto padded = NextStatus("new", "  accept\t");
  ASSERT_TRUE(padded);
  EXPECT_EQ(*padded, "accepted");
  auto capital = NextStatus("new", "Accept");
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error().Text(), "domain invariant violation: kitchen ticket transition Accept from new is not allowed");
  EXPECT_FALSE(NextStatus("new", "approve"));
  // Holding a held ticket is refused, not ignored. Recognising the repeat is the work of
  // ActionMatchesStatus, and the refusal quotes the action without its blanks.
  auto held = NextStatus("hold", " hold ");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().Text(), "domain invariant violation: kitchen ticket transition hold from hold is not allowed");
}

// Of the 49 combinations only the diagonal may match, as targets[i] is where kActions[i] leads.
TEST(ActionMatchesStatusTest, EachActionNamesOneStatus) {
  const std::array<std::string_view, 7> targets = {"accepted", "in_progress", "hold", "ready",
                                                   "served",   "recall",      "cancelled"};
  for (size_t a = 0; a < kActions.size(); ++a) {
    for (size_t s = 0; s < targets.size(); ++s) {
      EXPECT_EQ(ActionMatchesStatus(kActions[a], targets[s]), a == s) << kActions[a] << " / " << targets[s];
    }
  }
  EXPECT_TRUE(ActionMatchesStatus(" serve ", "served"));
  EXPECT_FALSE(ActionMatchesStatus("Serve", "served"));
  EXPECT_FALSE(ActionMatchesStatus("serve", "Served"));
  // Equal words are not enough: no action leads to "new", so it matches nothing.
  EXPECT_FALSE(ActionMatchesStatus("new", "new"));
}

// Comparing the dumped text pins key order and left-out keys, which a comparison of single fields
// would miss.
TEST(PayloadTest, KeysInOrderStationLeftOutWhenEmpty) {
  domain::kitchen::Ticket t;
  t.id = "t1";
  t.order_id = "o1";
  t.order_line_id = "l1";
  t.catalog_item_id = "c1";
  t.quantity = 3;
  t.unit_code = "pcs";
  t.status = "served";
  // The fraction .250 is written back as .25, because trailing zeros are dropped.
  const auto at = *::platform::clock::ParseRFC3339("2026-12-15T10:00:01.250Z");

  // The ticket already holds its new status, which becomes to_status; the old one has to be handed
  // in.
  EXPECT_EQ(TicketStatusChangedPayload(t, "ready", at).dump(),
            R"({"ticket_id":"t1","order_id":"o1","order_line_id":"l1","from_status":"ready","to_status":"served",)"
            R"("changed_at":"2026-12-15T10:00:01.25Z"})");
  EXPECT_EQ(ItemServedPayload(t, {"ev1", 1, "", at}).dump(),
            R"({"served_event_id":"ev1","ticket_id":"t1","serve_sequence":1,"order_id":"o1","order_line_id":"l1",)"
            R"("catalog_item_id":"c1","quantity":"3.000","unit_code":"pcs","served_at":"2026-12-15T10:00:01.25Z"})");

  // The routing key appears as "station_id" at the very end, while the superseded id goes in right
  // after the sequence.
  t.station_routing_key = "Kitchen";
  EXPECT_EQ(ItemServedPayload(t, {"ev2", 2, "ev1", at}).dump(),
            R"({"served_event_id":"ev2","ticket_id":"t1","serve_sequence":2,"supersedes_served_event_id":"ev1",)"
            R"("order_id":"o1","order_line_id":"l1","catalog_item_id":"c1","quantity":"3.000","unit_code":"pcs",)"
            R"("served_at":"2026-12-15T10:00:01.25Z","station_id":"Kitchen"})");
  EXPECT_EQ(WholeQuantityText(12), "12.000");
}

}  // namespace
}  // namespace tarvos::pos::app::kitchen
