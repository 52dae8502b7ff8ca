// The local stop list through the real store: the entry and the event a
// change writes, the refusals, the replay, the lift that cannot move a
// cloud stop, and the delivery state the list shows.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tarvos/internal/pos/app/kitchen/testing/service_fixture.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::kitchen {
namespace {

namespace domain = ::tarvos::pos::domain;
using testing::Json;
using testing::kT;

// Adds two dishes and a default warehouse for each of two restaurants. The sessions belong to R1,
// so wh-r2 serves as a warehouse that its staff may not name.
class KitchenStopListTest : public testing::KitchenFixture {
 protected:
  void SetUp() override {
    KitchenFixture::SetUp();
    // A fatal failure in the base SetUp only leaves that function; without this check the inserts
    // would run on a half-built fixture.
    if (HasFatalFailure()) return;
    AddItem("soup", "dish");
    AddItem("cake", "dish");
    AddWarehouse("wh-main", "R1", true);
    AddWarehouse("wh-r2", "R2", true);
  }

  // Leaves the entry id, the warehouse and the reason blank, so unless a test fills them in, the
  // service has to pick the id and the warehouse itself.
  static UpdateStopListCommand Stop(std::string command_id, std::string item, std::optional<double> quantity,
                                    bool active = true) {
    UpdateStopListCommand c;
    c.meta = Meta("kai", std::move(command_id));
    c.catalog_item_id = std::move(item);
    c.available_quantity = quantity;
    c.active = active;
    return c;
  }
  // Moves the clock one second before each change, so that changes have distinct times; the
  // expected event time and the latest-first order of the list rest on this. A failed update is
  // reported and gives a default result, so the test runs on.
  StockCommandResult MustUpdate(UpdateStopListCommand c) {
    clock_.Advance(std::chrono::seconds(1));
    auto r = service_->UpdateStopList(ctx_, std::move(c));
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : StockCommandResult{};
  }
  std::vector<StopListState> States() {
    auto list = service_->ListStopListState(ctx_, {Meta()});
    EXPECT_TRUE(list) << list.error().Text();
    return list ? *list : std::vector<StopListState>{};
  }
  // The cloud's own active stop of the cake.
  void AddCloudStop() {
    // The source and the cloud_version of 7 mark the row as the cloud's; a row written locally has
    // a null version. The time constant carries its own SQL quotes and is joined in as it is.
    Exec(std::string("INSERT INTO stop_lists (id, restaurant_id, catalog_item_id, available_quantity, source, reason, "
                     "active, cloud_version, cloud_updated_at, last_synced_at, updated_at) VALUES ('sl-cloud', 'R1', "
                     "'cake', NULL, 'cloud', 'sold out', 1, 7, ") + kT + ", " + kT + ", " + kT + ")");
  }
};

// The event and the stored row differ on purpose: the event has source "edge" and an empty reason,
// while the row has the overlay policy as its source and a null reason. The ids are given with
// spaces around them and must come out trimmed.
TEST_F(KitchenStopListTest, AStopWritesTheEntryAndItsEvent) {
  auto stop = Stop("sl-1", " soup ", 2.5);
  stop.stop_list_id = " entry-soup ";
  stop.reason = "  ";
  const auto result = MustUpdate(stop);
  EXPECT_EQ(result.id, "entry-soup");
  EXPECT_EQ(result.warehouse_id, "wh-main");
  EXPECT_EQ(result.event_type, "StopListUpdated");
  EXPECT_FALSE(result.replayed);

  auto events = EventData("StopListUpdated");
  ASSERT_EQ(events.size(), 1u);
  const Json& e = events[0];
  EXPECT_EQ(e["available_quantity"], "2.500");
  EXPECT_EQ(e["catalog_item_id"], "soup");
  EXPECT_EQ(e["conflict_policy"], "edge_overlay_requires_manager_review");
  EXPECT_EQ(e["reason"], "") << "a blank reason is sent as an empty text";
  EXPECT_EQ(e["source"], "edge");
  EXPECT_EQ(e["stop_list_id"], "entry-soup");
  // The fixture starts the clock at 10:00:00 and MustUpdate has moved it once.
  EXPECT_EQ(e["updated_at"], "2026-12-15T10:00:01Z");
  EXPECT_EQ(e["updated_by_employee_id"], "kai");
  EXPECT_EQ(e["warehouse_id"], "wh-main");
  EXPECT_EQ(e["restaurant_id"], "R1");
  EXPECT_EQ(e["active"], true);
  EXPECT_EQ(Count("SELECT count(*) FROM stop_lists WHERE id = 'entry-soup' AND reason IS NULL AND "
                  "available_quantity = 2.5 AND source = 'edge_overlay_requires_manager_review' AND active = 1 AND "
                  "cloud_version IS NULL"),
            1);

  // No quantity sends no key; 0 is a quantity like any other.
  MustUpdate(Stop("sl-2", "cake", std::nullopt));
  MustUpdate(Stop("sl-3", "cake", 0));
  events = EventData("StopListUpdated");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_FALSE(events[1].contains("available_quantity"));
  EXPECT_EQ(events[2]["available_quantity"], "0.000");
  EXPECT_NE(events[1]["stop_list_id"], events[2]["stop_list_id"]) << "without an id each change has a new one";
  // The two changes carried different entry ids, yet the cake has one row: the later change took
  // the place of the earlier one, while both events stay in the outbox.
  EXPECT_EQ(Count("SELECT count(*) FROM stop_lists WHERE catalog_item_id = 'cake'"), 1);
}

// The store keeps the quantity the event sends, so the sale blocks exactly
// what the cloud reads as sold out.
TEST_F(KitchenStopListTest, TheStoredQuantityIsTheOneSent) {
  // The blocks field is whether the repository should find an entry that stops the sale, which is
  // so only when the stored quantity is zero.
  struct Case {
    double given;
    const char* sent;
    double stored;
    bool blocks;
  };
  // Quantities are rounded to three decimals before they are stored: 0.0004 becomes 0 and blocks,
  // 0.0005 becomes 0.001 and does not. 1e9 is the largest quantity accepted; the refusal test
  // below tries the next whole number.
  const Case cases[] = {
      {0.0004, "0.000", 0, true}, {-0.0, "0.000", 0, true},        {0.0005, "0.001", 0.001, false},
      {2.0004, "2.000", 2, false}, {1e9, "1000000000.000", 1e9, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // Each case needs its own command id, q-1, q-2 and so on, or it would be answered as a replay
    // of the first. All of them change the soup, so the list keeps one entry.
    auto stop = Stop("q-" + std::to_string(++n), "soup", c.given);
    MustUpdate(stop);
    EXPECT_EQ(EventData("StopListUpdated").back()["available_quantity"], c.sent);
    auto states = States();
    ASSERT_EQ(states.size(), 1u);
    ASSERT_TRUE(states[0].available_quantity);
    EXPECT_EQ(*states[0].available_quantity, c.stored);
    // Negative zero compares equal to zero, so the check above cannot tell them apart; only the
    // sign bit shows it.
    EXPECT_FALSE(std::signbit(*states[0].available_quantity)) << "no negative zero is kept";
    EXPECT_EQ(repo_->GetBlockingStopListEntry(ctx_, "R1", "soup").has_value(), c.blocks);
  }
}

// All cases run against one database and the counts are taken once at the end, so a single row
// left by any refusal fails the test. An empty text means that only the kind of error is checked.
TEST_F(KitchenStopListTest, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    UpdateStopListCommand command;
    const ::platform::Sentinel* kind;
    std::string text;
  };
  // Takes the command by value, edits that copy and returns it, so a changed command can be built
  // right inside the list of cases.
  auto with = [](UpdateStopListCommand c, auto edit) {
    edit(c);
    return c;
  };
  // Ids made of spaces count as missing. 1e308 is a finite number that would print with 309 digits
  // before the point; the same upper limit turns it away.
  const std::vector<Case> cases = {
      {"no command id", Stop(" ", "soup", 1), &domain::ErrInvalidOperation,
       "invalid domain operation: command_id is required"},
      {"no item", Stop("c-1", "  ", 1), &domain::ErrInvalidOperation,
       "invalid domain operation: catalog_item_id is required"},
      {"negative quantity", Stop("c-2", "soup", -0.5), &domain::ErrInvalidOperation,
       "invalid domain operation: available_quantity must be non-negative"},
      {"quantity beyond a billion", Stop("c-6", "soup", 1e9 + 1), &domain::ErrInvalidOperation,
       "invalid domain operation: available_quantity must not exceed 1000000000"},
      {"quantity too long to send", Stop("c-7", "soup", 1e308), &domain::ErrInvalidOperation,
       "invalid domain operation: available_quantity must not exceed 1000000000"},
      {"unknown item", Stop("c-3", "ghost", 1), &domain::ErrNotFound, "not found"},
      {"another restaurant's warehouse", with(Stop("c-4", "soup", 1), [](auto& c) { c.warehouse_id = "wh-r2"; }),
       &domain::ErrInvalidOperation, "invalid domain operation: kitchen warehouse required"},
      {"viewer", with(Stop("c-5", "soup", 1), [](auto& c) { c.meta = Meta("vera", "c-5"); }), &domain::ErrForbidden,
       ""},
  };
  for (const auto& c : cases) {
    auto r = service_->UpdateStopList(ctx_, c.command);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().Is(*c.kind)) << c.name << ": " << r.error().Text();
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().Text(), c.text) << c.name;
    }
  }
  EXPECT_EQ(Count("SELECT count(*) FROM stop_lists"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), 0);
}

// A replay is recognised by the trimmed command id alone: the second command names another item,
// no quantity and a lift, yet it gets the first answer and adds neither an event nor an entry.
TEST_F(KitchenStopListTest, ARepeatAnswersTheFirstResult) {
  const auto first = MustUpdate(Stop("sl-1", "soup", 1));
  auto changed = Stop(" sl-1 ", "cake", std::nullopt, false);
  const auto again = MustUpdate(changed);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.warehouse_id, "wh-main");
  EXPECT_TRUE(again.replayed);
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM stop_lists"), 1);

  // The same id on a stock document is another command.
  CaptureInventoryCountCommand count;
  // A replay needs the same kind of command as well as the same id; here the id belongs to a
  // stop-list change, so the count is refused as a duplicate instead of being answered with that
  // result.
  count.meta = Meta("kai", "sl-1");
  auto reused = service_->CaptureInventoryCount(ctx_, count);
  ASSERT_FALSE(reused);
  EXPECT_TRUE(reused.error().Is(domain::ErrDuplicateCommand)) << reused.error().Text();
}

// Whether an entry shows cloud_authority or an outbox state depends on an event that carries the
// entry's id, not on one for the same catalog item. Both lifts below concern the cake, but only
// the second names the cloud row.
TEST_F(KitchenStopListTest, ALocalLiftLeavesAnActiveCloudStopButIsSent) {
  AddCloudStop();
  // A lift under a new id: the cloud row stays, and the list shows it as the
  // cloud's since no event names it.
  MustUpdate(Stop("lift-1", "cake", std::nullopt, false));
  // The condition repeats the values AddCloudStop wrote, so a count of 1 means the lift has not
  // touched them.
  EXPECT_EQ(Count("SELECT count(*) FROM stop_lists WHERE id = 'sl-cloud' AND active = 1 AND source = 'cloud' AND "
                  "cloud_version = 7 AND reason = 'sold out'"),
            1);
  EXPECT_EQ(Count("SELECT count(*) FROM stop_lists"), 1);
  ASSERT_EQ(EventData("StopListUpdated").size(), 1u);
  EXPECT_EQ(EventData("StopListUpdated")[0]["active"], false);
  auto states = States();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].sync_state, "cloud_authority");
  EXPECT_TRUE(states[0].active);
  EXPECT_TRUE(states[0].outbox_command_id.empty());

  // A lift under the entry's own id: still active, now with that event's state.
  auto own = Stop("lift-2", "cake", std::nullopt, false);
  own.stop_list_id = "sl-cloud";
  MustUpdate(own);
  states = States();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_TRUE(states[0].active);
  EXPECT_EQ(states[0].source, "cloud");
  EXPECT_EQ(states[0].sync_state, "pending");
  EXPECT_EQ(states[0].outbox_command_id, "lift-2");

  // A local stop does take the cloud entry's place.
  auto stop = Stop("stop-3", "cake", 3);
  // Unlike a lift, a stop replaces the row: the null cloud_version in the query tells the new
  // local row from the cloud's.
  MustUpdate(stop);
  EXPECT_EQ(Count("SELECT count(*) FROM stop_lists WHERE catalog_item_id = 'cake' AND cloud_version IS NULL AND "
                  "source = 'edge_overlay_requires_manager_review' AND available_quantity = 3"),
            1);
}

// Soup has two events under one entry id and cake has one, written last. The list must pair each
// entry with its own newest event and sort by the time of the change.
TEST_F(KitchenStopListTest, TheListFollowsTheLatestEventOfEachEntry) {
  auto soup = Stop("soup-1", "soup", 1);
  soup.stop_list_id = "e-soup";
  MustUpdate(soup);
  // The entry id stays but the command id must change, or the second update would be a replay and
  // write no event.
  soup.meta.command_id = "soup-2";
  soup.active = false;
  MustUpdate(soup);
  auto cake = Stop("cake-1", "cake", std::nullopt);
  cake.stop_list_id = "e-cake";
  MustUpdate(cake);

  struct Case {
    const char* outbox_status;
    const char* soup_state;
  };
  // The first four values after pending cover the other known statuses; "odd" is none of them and
  // must end as unknown rather than as an error.
  for (const Case& c : std::vector<Case>{{"pending", "pending"},
                                         {"processing", "pending"},
                                         {"sent", "acknowledged"},
                                         {"failed", "problem"},
                                         {"suspended", "problem"},
                                         {"odd", "unknown"}}) {
    // Only the newer soup event is altered. If the list read soup-1 instead, the state and the
    // attempts would not match, and the cake must stay pending throughout.
    Exec(std::string("UPDATE pos_sync_outbox SET status = '") + c.outbox_status +
         "', attempts = 2 WHERE command_id = 'soup-2'");
    auto states = States();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].id, "e-cake") << "latest change first";
    EXPECT_EQ(states[0].sync_state, "pending");
    EXPECT_EQ(states[1].id, "e-soup");
    EXPECT_EQ(states[1].outbox_command_id, "soup-2") << "the newest event of the entry";
    EXPECT_EQ(states[1].outbox_attempts, 2);
    EXPECT_FALSE(states[1].active);
    EXPECT_EQ(states[1].sync_state, c.soup_state) << c.outbox_status;
  }

  // A local entry whose event is gone shows unknown.
  Exec("DELETE FROM pos_sync_outbox WHERE aggregate_id = 'e-cake'");
  // The entry itself remains and is still first. Having no event means unknown for a local entry,
  // where a cloud entry would show cloud_authority.
  EXPECT_EQ(States()[0].sync_state, "unknown");
  // The viewer role holds pos.kitchen.view only, which is not enough to read the stop list.
  auto denied = service_->ListStopListState(ctx_, {Meta("vera")});
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().Is(domain::ErrForbidden));
}

}  // namespace
}  // namespace tarvos::pos::app::kitchen
