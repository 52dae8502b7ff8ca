// Kitchen service against a migrated database: ticket moves with their event
// rows and outbox events, repeats by command id, refusals, and the two reads
// through the real store and operator gate.
#include "tarvos/internal/pos/app/kitchen/service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvos/internal/pos/app/kitchen/testing/service_fixture.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::kitchen {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using domain::kitchen::Ticket;
using testing::Json;
using testing::kT;

using testing::KitchenFixture;
using KitchenServiceTest = KitchenFixture;

// Checks ticket moves by what they leave behind: a test seeds tickets with AddTicket, moves them
// with MustMove or Move, then compares event payloads, row counts and the stored ticket. Comparing
// Writes() around a call shows that a repeat or a refusal stored nothing. Expected times depend on
// the number of moves, since the stamps run one second per move from 10:00:00. The read tests act
// as vera, who may view tickets but not move them, and seed a ticket in R2 to prove the restaurant
// boundary.
TEST_F(KitchenServiceTest, ServingNumbersEachServingAndNamesTheOneItSupersedes) {
  AddTicket("t1", "o1");
  for (const char* action : {"accept", "start", "ready", "serve"}) MustMove("t1", action);
  auto served = EventData("ItemServed");
  ASSERT_EQ(served.size(), 1u);
  const std::string first_served = served[0]["served_event_id"];
  EXPECT_EQ(served[0]["serve_sequence"], 1);
  // A first serving has nothing to supersede, and the key is then absent rather than empty.
  EXPECT_FALSE(served[0].contains("supersedes_served_event_id"));
  EXPECT_EQ(served[0]["quantity"], "2.000");
  EXPECT_EQ(served[0]["unit_code"], "pcs");
  EXPECT_EQ(served[0]["catalog_item_id"], "item-soup");
  EXPECT_EQ(served[0]["served_at"], "2026-12-15T10:00:04Z");
  EXPECT_FALSE(served[0].contains("station_id"));
  // The served event id is also the id of the ticket event row for the move from ready to served,
  // so the outbox event can be traced back to its row.
  EXPECT_EQ(Count("SELECT count(*) FROM kitchen_ticket_events WHERE id = '" + first_served +
                  "' AND to_status = 'served' AND from_status = 'ready' AND actor_employee_id = 'kai'"),
            1);

  MustMove("t1", "recall");
  EXPECT_EQ(EventData("ItemServed").size(), 1u) << "a recall only changes the status";
  auto changes = EventData("KitchenTicketStatusChanged");
  // Four moves up to the serving plus the recall make five changes, which puts the recall at index
  // 4.
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_EQ(changes[4]["from_status"], "served");
  EXPECT_EQ(changes[4]["to_status"], "recall");
  EXPECT_EQ(changes[4]["order_id"], "o1");

  for (const char* action : {"start", "ready", "serve"}) MustMove("t1", action);
  served = EventData("ItemServed");
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[1]["serve_sequence"], 2);
  EXPECT_EQ(served[1]["supersedes_served_event_id"], first_served);
  // One row per move: four to the first serving, one recall, three to the second serving.
  EXPECT_EQ(Count("SELECT count(*) FROM kitchen_ticket_events WHERE ticket_id = 't1'"), 8);

  auto stored = repo_->GetKitchenTicket(ctx_, "t1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, "served");
  EXPECT_EQ(stored->updated_at, *clock::ParseRFC3339("2026-12-15T10:00:08Z"));
}

TEST_F(KitchenServiceTest, RepeatedCommandIdAnswersTheTicketAndWritesNothing) {
  AddTicket("t1", "o1");
  AddTicket("t2", "o1");
  MustMove("t1", "accept", "cmd-1");
  const int64_t writes = Writes();

  // The padding shows that the action and the command id are trimmed before they are compared with
  // the stored command.
  auto again = Move("t1", " accept ", " cmd-1 ");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->status, "accepted");
  EXPECT_EQ(Writes(), writes);

  // Later moves change the ticket; the repeat answers it as it stands now.
  MustMove("t1", "start", "cmd-2");
  // The ticket is past accepted by now, so the answer is its present status and not the one the
  // first call returned.
  again = Move("t1", "accept", "cmd-1");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->status, "in_progress");

  // The first two rows reuse cmd-1 with one thing changed, the action or the ticket. The last uses
  // an id that only the outbox row inserted below knows, so the ticket events alone would not
  // reveal it.
  const struct {
    const char* what;
    const char* ticket;
    const char* action;
    const char* command_id;
  } refused[] = {
      {"another action", "t1", "hold", "cmd-1"},
      {"another ticket", "t2", "accept", "cmd-1"},
      {"an id the outbox holds from another command", "t2", "accept", "cmd-outside"},
  };
  Exec("INSERT INTO pos_sync_outbox (id, command_id, sequence_no, origin, device_id, node_device_id, aggregate_type, "
       "aggregate_id, command_type, sync_direction, payload_json, created_at, updated_at) VALUES ('ob-x', "
       "'cmd-outside', 1000, 'edge_device', 'N1', 'N1', 'Order', 'o1', 'OrderCreated', 'edge_to_cloud', '{}', " +
       std::string(kT) + ", " + kT + ")");
  // Counted after the direct insert, so the comparison at the end covers just the refused moves.
  const int64_t before = Writes();
  for (const auto& c : refused) {
    auto got = Move(c.ticket, c.action, c.command_id);
    ASSERT_FALSE(got) << c.what;
    EXPECT_TRUE(got.error().Is(domain::ErrDuplicateCommand)) << c.what << ": " << got.error().Text();
    EXPECT_EQ(got.error().Text(), std::string("duplicate command: ") + c.command_id) << c.what;
  }
  EXPECT_EQ(Writes(), before);
}

// An empty command id identifies nothing. Several event rows may share it, and a lookup by it
// would wrongly turn the second move into a repeat of the first.
TEST_F(KitchenServiceTest, MovesWithoutCommandIdAreNeverTakenForRepeats) {
  AddTicket("t1", "o1");
  MustMove("t1", "accept");
  MustMove("t1", "start");
  MustMove("t1", "hold");
  EXPECT_EQ(Count("SELECT count(*) FROM kitchen_ticket_events WHERE command_id = ''"), 3);
  auto held_again = Move("t1", "hold");
  ASSERT_FALSE(held_again) << "hold on hold is a move, refused by the table, not a repeat";
  EXPECT_TRUE(held_again.error().Is(domain::ErrInvariantViolation));
}

TEST_F(KitchenServiceTest, RefusalsLeaveNothingBehind) {
  // From ready, serve is an allowed move, so the operator and permission cases below can fail only
  // at the gate. Cancel is not allowed from ready, which gives the last case its refusal.
  AddTicket("t1", "o1", "ready");
  AddTicket("t-other", "o2", "new", "R2");
  auto cloud = Meta();
  cloud.origin = std::string(shared::kOriginCloudSync);
  const struct {
    const char* what;
    ChangeTicketStatusCommand command;
    const ::platform::Sentinel* kind;
    std::string text;
  } cases[] = {
      {"blank ticket id", {Meta(), "  ", "accept"}, &domain::ErrInvalidOperation,
       "invalid domain operation: ticket_id and action are required"},
      {"blank action", {Meta(), "t1", " "}, &domain::ErrInvalidOperation,
       "invalid domain operation: ticket_id and action are required"},
      {"no operator", {cloud, "t1", "serve"}, &domain::ErrForbidden,
       "forbidden: kitchen operations need an operator session"},
      {"no right to move", {Meta("vera"), "t1", "serve"}, &domain::ErrForbidden,
       "forbidden: permission pos.kitchen.status.change is required"},
      {"missing ticket", {Meta(), "t-none", "serve"}, &domain::ErrNotFound, ""},
      {"another restaurant", {Meta(), "t-other", "accept"}, &domain::ErrForbidden,
       "forbidden: kitchen ticket belongs to another restaurant"},
      {"cancel a ready ticket", {Meta(), "t1", "cancel"}, &domain::ErrInvariantViolation,
       "domain invariant violation: kitchen ticket transition cancel from ready is not allowed"},
  };
  for (const auto& c : cases) {
    auto got = service_->ChangeTicketStatus(ctx_, c.command);
    ASSERT_FALSE(got) << c.what;
    EXPECT_TRUE(got.error().Is(*c.kind)) << c.what << ": " << got.error().Text();
    // An empty text means that only the error kind is checked, as for the missing ticket.
    if (!c.text.empty()) {
      EXPECT_EQ(got.error().Text(), c.text) << c.what;
    }
  }
  // Still zero although two tickets were seeded, so the seeding itself does not count as a write.
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(repo_->GetKitchenTicket(ctx_, "t1")->status, "ready");
}

TEST_F(KitchenServiceTest, TicketListIsTheOperatorsRestaurantFiltered) {
  AddTicket("t1", "o1", "new", "R1", "2026-12-15T09:00:00Z");
  AddTicket("t2", "o1", "ready", "R1", "2026-12-15T09:01:00Z");
  AddTicket("t3", "o2", "new", "R1", "2026-12-15T09:02:00Z");
  AddTicket("t9", "o9", "new", "R2");
  auto ids = [](const std::vector<Ticket>& tickets) {
    std::vector<std::string> out;
    for (const auto& t : tickets) out.push_back(t.id);
    return out;
  };
  auto all = service_->ListTickets(ctx_, {Meta("vera"), "", "", 0, 0});
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"t1", "t2", "t3"}));
  // The new tickets of R1 are t1 and t3, so limit 1 at offset 1 gives t3. Paging before filtering
  // would have picked t2, which is ready, and returned nothing.
  auto fresh = service_->ListTickets(ctx_, {Meta("vera"), "new", "", 1, 1});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(ids(*fresh), (std::vector<std::string>{"t3"}));
  for (const char* bad : {"New", " new", "open"}) {
    auto got = service_->ListTickets(ctx_, {Meta("vera"), bad, "", 0, 0});
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Text(), "invalid domain operation: unsupported kitchen status");
  }
}

TEST_F(KitchenServiceTest, OrderQueueReportsTheAppliedPaging) {
  AddTicket("t1", "o1", "ready", "R1", "2026-12-15T09:00:00Z");
  AddTicket("t2", "o1", "cancelled", "R1", "2026-12-15T09:00:30Z");
  AddTicket("t3", "o2", "served", "R1", "2026-12-15T09:01:00Z");
  AddTicket("t4", "o3", "new", "R1", "2026-12-15T09:02:00Z");
  AddTicket("t9", "o9", "new", "R2");
  // Both values are out of range on purpose: the limit falls back to 50 and the offset to 0, and
  // the page must report those.
  auto queue = service_->ListOrderQueue(ctx_, {Meta("vera"), "", "", 101, -3});
  ASSERT_TRUE(queue) << queue.error().Text();
  EXPECT_EQ(queue->limit, 50);
  EXPECT_EQ(queue->offset, 0);
  // Only o1 and o3 remain: the single ticket of o2 is served, and o9 belongs to R2.
  ASSERT_EQ(queue->orders.size(), 2u);
  EXPECT_EQ(queue->orders[0].order_id, "o1");
  // The cancelled t2 does not hold the order back; its status comes from t1.
  EXPECT_EQ(queue->orders[0].kitchen_order_status, "ready");
  EXPECT_EQ(queue->orders[0].edge_order_id, "E-o1");
  // Measured from t1 at 09:00:00 to the clock at 10:00:00; counting from t2 would give 3570.
  EXPECT_EQ(queue->orders[0].elapsed_seconds, 3600);
  EXPECT_EQ(queue->orders[1].order_id, "o3");

  auto second = service_->ListOrderQueue(ctx_, {Meta("vera"), "", "", 1, 1});
  ASSERT_TRUE(second);
  ASSERT_EQ(second->orders.size(), 1u);
  EXPECT_EQ(second->orders[0].order_id, "o3");
  // Offset 2 is just past the two live orders, and that is an empty page, not an error. The limit
  // of 0 is not the cause, as the served query below uses it too and gets an order.
  auto beyond = service_->ListOrderQueue(ctx_, {Meta("vera"), "", "", 0, 2});
  ASSERT_TRUE(beyond);
  EXPECT_TRUE(beyond->orders.empty());
  // Asking for served orders brings back o2, which the unfiltered queue leaves out.
  auto served = service_->ListOrderQueue(ctx_, {Meta("vera"), "served", "", 0, 0});
  ASSERT_TRUE(served);
  ASSERT_EQ(served->orders.size(), 1u);
  EXPECT_EQ(served->orders[0].order_id, "o2");
  auto bad = service_->ListOrderQueue(ctx_, {Meta("vera"), "Ready", "", 0, 0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "invalid domain operation: unsupported kitchen order status");
}

}  // namespace
}  // namespace tarvos::pos::app::kitchen
