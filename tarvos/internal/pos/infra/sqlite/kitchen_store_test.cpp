// Kitchen store against a migrated database: tickets and their queue read,
// the served-event history, proposals and the cloud's feedback on them.
#include "tarvos/internal/pos/infra/sqlite/kitchen_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Status;
namespace kitchen = ::tarvos::pos::domain::kitchen;

// Each test gets its own store over the fixture's database. The builders below return complete
// rows with fixed values, and a test changes just the fields it is about; nothing is written until
// Create is called.
class KitchenStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    // Must run first: the next line dereferences db_.
    StoreFixture::SetUp();
    store_ = std::make_unique<KitchenStore>(*db_);
  }

  // The line id derives from the ticket id ("t-1" gives "line-t-1"), so two tickets share a line
  // only where a test says so. Course and comment stay absent. The order is always order-1, whose
  // row exists only after AddOrder, which matters to the queue reads alone.
  static kitchen::Ticket Ticket(const std::string& id, const std::string& created_at = "2025-03-01T05:00:00Z") {
    kitchen::Ticket t;
    t.id = id;
    t.restaurant_id = "rest-1";
    t.device_id = "dev-1";
    t.shift_id = "shift-1";
    t.order_id = "order-1";
    t.order_line_id = "line-" + id;
    t.table_name = "T4";
    t.menu_item_id = "menu-1";
    t.catalog_item_id = "cat-1";
    t.name = "Soup";
    t.quantity = 2;
    t.unit_code = "pcs";
    t.station_routing_key = "Hot";
    t.restaurant_section_id = "sec-hot";
    t.status = std::string(kitchen::kTicketStatusNew);
    t.created_at = ParseDBTime(created_at);
    t.updated_at = ParseDBTime(created_at);
    return t;
  }

  // Belongs to ticket t-1 unless changed; the command id is "cmd-" plus the event id. Both times
  // are parameters because the latest-served lookup weighs them separately. No ticket row is
  // needed, and several tests insert events without one.
  static kitchen::TicketEvent Event(const std::string& id, const std::string& to_status, const std::string& occurred_at,
                                    const std::string& created_at) {
    kitchen::TicketEvent e;
    e.id = id;
    e.ticket_id = "t-1";
    e.order_line_id = "line-t-1";
    e.from_status = std::string(kitchen::kTicketStatusReady);
    e.to_status = to_status;
    e.command_id = "cmd-" + id;
    e.actor_employee_id = "emp-1";
    e.occurred_at = ParseDBTime(occurred_at);
    e.created_at = ParseDBTime(created_at);
    return e;
  }

  // A catalog proposal the cloud has not answered: version and cloud time stay absent. Found again
  // by "cmd-" plus its id.
  static kitchen::Proposal Proposal(const std::string& id, const std::string& status,
                                    const std::string& created_at = "2025-03-01T05:00:00Z") {
    kitchen::Proposal p;
    p.id = id;
    p.restaurant_id = "rest-1";
    p.proposal_group_id = "group-1";
    p.kind = std::string(kitchen::kProposalKindCatalog);
    p.status = status;
    p.action = std::string(kitchen::kCatalogActionUpdate);
    p.owner_catalog_item_id = "cat-1";
    p.payload = {R"({"name":"Soup"})"};
    p.outbox_command_id = "cmd-" + id;
    p.outbox_event_type = std::string(kitchen::kEventCatalogItemChangeSuggested);
    p.created_by_employee_id = "emp-1";
    p.created_at = ParseDBTime(created_at);
    p.updated_at = ParseDBTime(created_at);
    return p;
  }

  // Orders belong to another store, so the row is written with plain SQL. The ids are pasted into
  // the text and must not contain a quote.
  void AddOrder(const std::string& id, const std::string& edge_id) {
    Exec(
        "INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, opened_at, created_at, "
        "updated_at) VALUES ('" +
        id + "', '" + edge_id +
        "', 'rest-1', 'dev-1', 'shift-1', '2025-03-01T05:00:00Z', '2025-03-01T05:00:00Z', "
        "'2025-03-01T05:00:00Z')");
  }

  // An ASSERT in a helper marks the test failed but leaves only the helper; the test body goes on,
  // so later failures may follow from this one.
  void Create(const kitchen::Ticket& t) {
    auto done = store_->CreateKitchenTicket(ctx_, t);
    ASSERT_TRUE(done) << done.error().Text();
  }
  void Create(const kitchen::TicketEvent& e) {
    auto done = store_->CreateKitchenTicketEvent(ctx_, e);
    ASSERT_TRUE(done) << done.error().Text();
  }
  void Create(const kitchen::Proposal& p) {
    auto done = store_->CreateKitchenProposal(ctx_, p);
    ASSERT_TRUE(done) << done.error().Text();
  }

  // A ticket of an order at a station, in a status, made at a time of day.
  struct Seed {
    // The time is "HH:MM", so that comparing the texts compares the times.
    std::string id, order, station, status, at;
  };
  // The ticket ids of one page of the live queue, paged by orders.
  std::vector<std::string> QueuePage(const std::string& station, int64_t limit, int64_t offset) {
    kitchen::OrderQueueQuery q;
    q.restaurant_id = "rest-1";
    q.station = station;
    q.limit = limit;
    q.offset = offset;
    q.live_orders_only = true;
    q.page_orders = true;
    auto got = store_->ListKitchenOrderQueueTickets(ctx_, q);
    EXPECT_TRUE(got) << got.error().Text();
    // A failed read returns a marker and not an empty list, which could match a case that expects
    // an empty page.
    return got ? Ids(*got) : std::vector<std::string>{"<failed>"};
  }
  // Turns "05:00" into "2025-03-01T05:00:00Z". Order rows are not created here: a seed whose order
  // was never added is a ticket without an order.
  void CreateTickets(const std::vector<Seed>& seeds) {
    for (const Seed& seed : seeds) {
      auto t = Ticket(seed.id, "2025-03-01T" + seed.at + ":00Z");
      t.order_id = seed.order;
      t.station_routing_key = seed.station;
      t.status = seed.status;
      Create(t);
    }
  }

  // Reads one column past the store, as an optional, so NULL shows as "<NULL>" and stays distinct
  // from empty text.
  std::string Text(const std::string& sql) {
    std::optional<std::string> out;
    auto scanned = db_->QueryRow(ctx_, sql, {}).Scan(out);
    EXPECT_TRUE(scanned) << sql << ": " << scanned.error().Text();
    return out.value_or("<NULL>");
  }

  // Keeps the order of the items, so comparing the ids checks the sorting along with the
  // selection.
  template <class T>
  static std::vector<std::string> Ids(const std::vector<T>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
  }

  // A pointer, because the store can be built only after the base SetUp has made the database.
  std::unique_ptr<KitchenStore> store_;
};

// Columns are matched by position in both the insert and the scan, so each field is compared on
// its own to catch a swap.
TEST_F(KitchenStoreTest, TicketRoundTripsEveryField) {
  // The quarter second shows that fractions survive being stored as text.
  auto t = Ticket("t-1", "2025-03-01T05:00:00.25Z");
  t.course = "2";
  t.comment = "no onions";
  // Differs from the creation time, or a swap of the two columns would go unseen.
  t.updated_at = ParseDBTime("2025-03-01T05:01:00Z");
  Create(t);

  auto got = store_->GetKitchenTicket(ctx_, "t-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->id, "t-1");
  EXPECT_EQ(got->restaurant_id, "rest-1");
  EXPECT_EQ(got->device_id, "dev-1");
  EXPECT_EQ(got->shift_id, "shift-1");
  EXPECT_EQ(got->order_id, "order-1");
  EXPECT_EQ(got->order_line_id, "line-t-1");
  EXPECT_EQ(got->table_name, "T4");
  EXPECT_EQ(got->menu_item_id, "menu-1");
  EXPECT_EQ(got->catalog_item_id, "cat-1");
  EXPECT_EQ(got->name, "Soup");
  EXPECT_EQ(got->quantity, 2);
  EXPECT_EQ(got->unit_code, "pcs");
  EXPECT_EQ(got->station_routing_key, "Hot");
  EXPECT_EQ(got->restaurant_section_id, "sec-hot");
  EXPECT_EQ(got->course, std::optional<std::string>("2"));
  EXPECT_EQ(got->comment, std::optional<std::string>("no onions"));
  EXPECT_EQ(got->status, "new");
  EXPECT_EQ(got->created_at, ParseDBTime("2025-03-01T05:00:00.25Z"));
  EXPECT_EQ(got->updated_at, ParseDBTime("2025-03-01T05:01:00Z"));
}

// Absent and empty must end in the same stored form, and the station key shows the opposite rule:
// it stays empty text.
TEST_F(KitchenStoreTest, EmptySectionCourseAndCommentAreStoredAsNull) {
  struct Case {
    std::string id;
    std::optional<std::string> course;
    std::optional<std::string> comment;
  } cases[] = {{"absent", std::nullopt, std::nullopt}, {"empty", "", ""}};
  for (const auto& c : cases) {
    auto t = Ticket(c.id);
    t.station_routing_key = "";
    t.restaurant_section_id = "";
    t.course = c.course;
    t.comment = c.comment;
    Create(t);
    // Looks at the columns themselves, since the store's own read turns a NULL section into "" and
    // would hide what was written.
    const std::string where = " FROM kitchen_tickets WHERE id = '" + c.id + "'";
    EXPECT_EQ(Text("SELECT restaurant_section_id" + where), "<NULL>") << c.id;
    EXPECT_EQ(Text("SELECT course" + where), "<NULL>") << c.id;
    EXPECT_EQ(Text("SELECT comment" + where), "<NULL>") << c.id;
    EXPECT_EQ(Text("SELECT station_routing_key" + where), "") << c.id;

    auto got = store_->GetKitchenTicket(ctx_, c.id);
    ASSERT_TRUE(got) << got.error().Text();
    // NULL in the table, yet empty text to the reader; course and comment below come back as
    // absent instead.
    EXPECT_EQ(got->restaurant_section_id, "");
    EXPECT_EQ(got->station_routing_key, "");
    EXPECT_FALSE(got->course.has_value()) << c.id;
    EXPECT_FALSE(got->comment.has_value()) << c.id;
  }
}

// Four lookups and the status update must all report a missing row with the same error, and the
// three inserts must all refuse a second row of the same id.
TEST_F(KitchenStoreTest, MissingRowsAreNotFoundAndDuplicateIdsAreRefused) {
  Create(Ticket("t-1"));
  Create(Proposal("p-1", "pending_sync"));
  auto ticket = store_->GetKitchenTicket(ctx_, "nothing");
  auto event = store_->GetKitchenTicketEventByCommandID(ctx_, "nothing");
  // Here the ticket exists but has never been served, which counts as not found too.
  auto served = store_->GetLatestKitchenServedEvent(ctx_, "t-1");
  auto proposal = store_->GetKitchenProposalByCommandID(ctx_, "nothing");
  auto status = store_->UpdateKitchenTicketStatus(ctx_, "nothing", "accepted", "2025-03-01T06:00:00Z");
  ASSERT_FALSE(ticket);
  ASSERT_FALSE(event);
  ASSERT_FALSE(served);
  ASSERT_FALSE(proposal);
  ASSERT_FALSE(status);
  // Checks the text as well as the kind, so a database message leaking through in place of the
  // domain error would fail.
  for (const ::platform::Error& err :
       {ticket.error(), event.error(), served.error(), proposal.error(), status.error()}) {
    EXPECT_TRUE(err.Is(domain::ErrNotFound));
    EXPECT_EQ(err.Text(), "not found");
  }

  auto again = store_->CreateKitchenTicket(ctx_, Ticket("t-1"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(domain::ErrDuplicateResource)) << again.error().Text();
  // The refusal comes from the id: another test stores two proposals under one command id.
  auto again_proposal = store_->CreateKitchenProposal(ctx_, Proposal("p-1", "pending_sync"));
  ASSERT_FALSE(again_proposal);
  EXPECT_TRUE(again_proposal.error().Is(domain::ErrDuplicateResource)) << again_proposal.error().Text();
  // The same holds for events, where two of one command are allowed but two of one id are not.
  auto event_again = Event("e-1", "served", "2025-03-01T05:00:00Z", "2025-03-01T05:00:00Z");
  Create(event_again);
  auto dup_event = store_->CreateKitchenTicketEvent(ctx_, event_again);
  ASSERT_FALSE(dup_event);
  EXPECT_TRUE(dup_event.error().Is(domain::ErrDuplicateResource)) << dup_event.error().Text();
}

TEST_F(KitchenStoreTest, UnparsableTimeReadsAsZero) {
  Create(Ticket("t-1"));
  // Goes around the store, which formats the times it writes and so would not produce such a text.
  Exec("UPDATE kitchen_tickets SET created_at = 'yesterday' WHERE id = 't-1'");
  auto got = store_->GetKitchenTicket(ctx_, "t-1");
  ASSERT_TRUE(got) << got.error().Text();
  // One bad time costs that field only; the row is still returned.
  EXPECT_EQ(got->created_at, kZeroTime);
}

// Sixty rows tell a fallback to 50 apart from both a limit of 100 and no limit at all.
TEST_F(KitchenStoreTest, ListTicketsClampsTheLimitOldestFirstTiesById) {
  // 60 tickets, the first two sharing a creation time and inserted in
  // reverse id order.
  Create(Ticket("t-00b", "2025-03-01T05:00:00Z"));
  // Added after t-00b, so the order of insertion cannot be what puts it first.
  Create(Ticket("t-00a", "2025-03-01T05:00:00Z"));
  // Ids t-01 to t-58 at 06:01 to 06:58, all later than the pair at 05:00.
  for (int i = 1; i <= 58; ++i) {
    char created[32];
    std::snprintf(created, sizeof created, "2025-03-01T06:%02d:00Z", i);
    char id[16];
    std::snprintf(id, sizeof id, "t-%02d", i);
    Create(Ticket(id, created));
  }

  // 0, 101 and -1 fall back to 50; 100 is still allowed and reads all 60.
  struct Case {
    int64_t limit;
    size_t want;
  } cases[] = {{0, 50}, {101, 50}, {-1, 50}, {1, 1}, {3, 3}, {100, 60}};
  for (const auto& c : cases) {
    kitchen::TicketListQuery q;
    q.restaurant_id = "rest-1";
    q.limit = c.limit;
    auto got = store_->ListKitchenTickets(ctx_, q);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), c.want) << "limit " << c.limit;
    EXPECT_EQ(got->front().id, "t-00a") << "limit " << c.limit;
    // With a limit of 1 there is no second row to look at.
    if (c.want >= 3) {
      EXPECT_EQ((*got)[1].id, "t-00b");
    }
  }

  kitchen::TicketListQuery paged;
  paged.restaurant_id = "rest-1";
  // Offset 2 passes over the pair at 05:00, so the page starts at t-01.
  paged.limit = 2;
  paged.offset = 2;
  auto page = store_->ListKitchenTickets(ctx_, paged);
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(Ids(*page), (std::vector<std::string>{"t-01", "t-02"}));
  // Read as 0, so the page starts with the pair again.
  paged.offset = -5;
  page = store_->ListKitchenTickets(ctx_, paged);
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(Ids(*page), (std::vector<std::string>{"t-00a", "t-00b"}));
}

// Four tickets that differ from the default in one thing each besides their time: station, status
// or restaurant.
TEST_F(KitchenStoreTest, ListTicketsFilters) {
  auto cold = Ticket("t-cold", "2025-03-01T05:01:00Z");
  cold.station_routing_key = "Cold";
  auto ready = Ticket("t-ready", "2025-03-01T05:02:00Z");
  ready.status = "ready";
  auto other = Ticket("t-other", "2025-03-01T05:03:00Z");
  other.restaurant_id = "rest-2";
  Create(Ticket("t-hot"));
  Create(cold);
  Create(ready);
  Create(other);

  // Restaurant and station are trimmed, the status is not: " ready" finds nothing although a ready
  // ticket exists.
  struct Case {
    std::string name;
    std::string restaurant;
    std::string status;
    std::string station;
    std::vector<std::string> want;
  } cases[] = {
      {"restaurant only, trimmed", " rest-1 ", "", "", {"t-hot", "t-cold", "t-ready"}},
      {"station trimmed", "rest-1", "", "  Cold ", {"t-cold"}},
      {"blank station is no filter", "rest-1", "", "   ", {"t-hot", "t-cold", "t-ready"}},
      {"status", "rest-1", "ready", "", {"t-ready"}},
      {"status bound unchanged", "rest-1", " ready", "", {}},
      {"status and station", "rest-1", "new", "Hot", {"t-hot"}},
      {"other restaurant", "rest-2", "", "", {"t-other"}},
  };
  for (const auto& c : cases) {
    kitchen::TicketListQuery q;
    q.restaurant_id = c.restaurant;
    q.status = c.status;
    q.station = c.station;
    auto got = store_->ListKitchenTickets(ctx_, q);
    // The case name is in the message because all cases share this line.
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(Ids(*got), c.want) << c.name;
  }
}

// Neither live_orders_only nor page_orders is set, so this is the plain branch: every status, no
// paging, and the inner join on orders dropping tickets without an order.
TEST_F(KitchenStoreTest, OrderQueueReadsEveryStatusButOnlyTicketsWithAnOrder) {
  AddOrder("order-1", "E-101");
  AddOrder("order-2", "E-102");
  auto served = Ticket("t-served", "2025-03-01T05:01:00Z");
  served.status = "served";
  auto cancelled = Ticket("t-cancelled", "2025-03-01T05:02:00Z");
  cancelled.status = "cancelled";
  cancelled.order_id = "order-2";
  auto orphan = Ticket("t-orphan", "2025-03-01T05:03:00Z");
  // No AddOrder for this one, so the join finds no row for it.
  orphan.order_id = "order-gone";
  auto cold = Ticket("t-cold", "2025-03-01T05:04:00Z");
  cold.station_routing_key = "Cold";
  auto other = Ticket("t-other", "2025-03-01T05:05:00Z");
  other.restaurant_id = "rest-2";
  // Created first though it is the last of the expected tickets, so insertion order cannot pass
  // for time order.
  Create(cold);
  Create(Ticket("t-new"));
  Create(served);
  Create(cancelled);
  Create(orphan);
  Create(other);

  kitchen::OrderQueueQuery q;
  q.restaurant_id = " rest-1 ";
  q.limit = 1;  // not applied
  // Applied to the four expected tickets, limit 1 and offset 3 would leave t-cold alone; getting
  // all four shows they are ignored.
  q.offset = 3;
  auto got = store_->ListKitchenOrderQueueTickets(ctx_, q);
  ASSERT_TRUE(got) << got.error().Text();
  // By time: 05:00, 05:01, 05:02, 05:04. The ticket without an order (05:03) and the other
  // restaurant's (05:05) are missing.
  EXPECT_EQ(Ids(*got), (std::vector<std::string>{"t-new", "t-served", "t-cancelled", "t-cold"}));
  ASSERT_EQ(got->size(), 4u);
  // Checked on tickets of two different orders, to show the joined column follows each ticket's
  // own order.
  EXPECT_EQ((*got)[0].edge_order_id, "E-101");
  EXPECT_EQ((*got)[2].edge_order_id, "E-102");
  EXPECT_EQ((*got)[2].order_id, "order-2");
  EXPECT_EQ((*got)[1].restaurant_section_id, "sec-hot");

  // The query still carries offset 3, which would leave nothing of a single match if it were
  // applied.
  q.station = " Cold ";
  got = store_->ListKitchenOrderQueueTickets(ctx_, q);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Ids(*got), (std::vector<std::string>{"t-cold"}));
}

// The live queue reads only orders with a ticket still in the kitchen, with
// all their tickets; a station sees an order live by its own tickets.
TEST_F(KitchenStoreTest, OrderQueueOfLiveOrdersLeavesFinishedOrdersOut) {
  // Order 1 has one unfinished ticket, order 2 has none, and order 3 is finished at one station
  // and open at the other.
  AddOrder("order-1", "E-101");
  AddOrder("order-2", "E-102");
  AddOrder("order-3", "E-103");
  struct Seed {
    std::string id, order, station, status;
  };
  // Becomes the last digit of the minute, so the seeds come out in list order; this form holds for
  // ten seeds at most.
  int minute = 0;
  for (const Seed& seed : std::vector<Seed>{{"t-1-new", "order-1", "Hot", "ready"},
                                            {"t-1-served", "order-1", "Hot", "served"},
                                            {"t-2-served", "order-2", "Hot", "served"},
                                            {"t-2-cancelled", "order-2", "Hot", "cancelled"},
                                            {"t-3-hot", "order-3", "Hot", "served"},
                                            {"t-3-cold", "order-3", "Cold", "new"}}) {
    auto t = Ticket(seed.id, "2025-03-01T05:0" + std::to_string(minute++) + ":00Z");
    t.order_id = seed.order;
    t.station_routing_key = seed.station;
    t.status = seed.status;
    Create(t);
  }
  // Without a station, order-3 is live through its cold ticket and brings its served hot one
  // along. Seen from Hot the same order has only a served ticket and is left out; from Cold only
  // t-3-cold remains.
  struct Case {
    std::string station;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"t-1-new", "t-1-served", "t-3-hot", "t-3-cold"}},
      {"Hot", {"t-1-new", "t-1-served"}},
      {"Cold", {"t-3-cold"}},
  };
  for (const auto& c : cases) {
    kitchen::OrderQueueQuery q;
    q.restaurant_id = "rest-1";
    q.station = c.station;
    // page_orders stays off, which selects the unpaged branch.
    q.live_orders_only = true;
    auto got = store_->ListKitchenOrderQueueTickets(ctx_, q);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(Ids(*got), c.ids) << "station " << c.station;
  }
}

// A page of orders reads the tickets of those orders only, in the queue's
// order: an order's oldest ticket places it, finished or not, and the order
// id breaks a tie; a ticket without its order row takes no place.
TEST_F(KitchenStoreTest, OrderQueuePagedByOrdersReadsOnlyThePagesTickets) {
  // No row for order-gone, whose ticket is seeded below.
  for (const char* id : {"order-1", "order-2", "order-3", "order-4", "order-5"}) {
    AddOrder(id, std::string("E-") + id);
  }
  // Two seeds are there to claim a place wrongly: t-4 at 04:00 belongs to a finished order and
  // t-orphan at 04:30 has no order row. Either would shift every page if it counted.
  CreateTickets({{"t-1-old", "order-1", "Hot", "served", "05:00"},
                 {"t-1-new", "order-1", "Hot", "new", "05:05"},
                 {"t-2", "order-2", "Cold", "new", "05:01"},
                 {"t-3", "order-3", "Hot", "ready", "05:00"},
                 {"t-4", "order-4", "Hot", "served", "04:00"},
                 {"t-orphan", "order-gone", "Hot", "new", "04:30"},
                 {"t-5-cold", "order-5", "Cold", "served", "04:50"},
                 {"t-5-hot", "order-5", "Hot", "new", "05:02"}});
  // The queue: order-5 (04:50), order-1 and order-3 (05:00), order-2 (05:01);
  // at the hot station order-1 and order-3 (05:00), order-5 (05:02).
  struct Case {
    // With limit 2 and offset 0 the page is order-5 and order-1, the latter ahead of order-3 by id
    // at 05:00. Their tickets are then sorted together: 04:50, 05:00, 05:02, 05:05. Offset 4 is
    // past the last of four orders, so that page is empty.
    std::string station;
    int64_t limit, offset;
    std::vector<std::string> ids;
  } cases[] = {
      {"", 2, 0, {"t-5-cold", "t-1-old", "t-5-hot", "t-1-new"}},
      {"", 2, 1, {"t-1-old", "t-3", "t-1-new"}},
      {"", 10, 3, {"t-2"}},
      {"", 10, 4, {}},
      {"Hot", 2, 1, {"t-3", "t-5-hot"}},
      {"Cold", 10, 0, {"t-2"}},
  };
  // At Hot order-5 moves behind order-3, because its 04:50 ticket is cold and only its hot one at
  // 05:02 counts. At Cold that order is not live, so order-2 stands alone.
  for (const auto& c : cases) {
    EXPECT_EQ(QueuePage(c.station, c.limit, c.offset), c.ids)
        << "station " << c.station << ", limit " << c.limit << ", offset " << c.offset;
  }
}

// Every page size and offset against the queue worked out by hand: an order
// with live tickets at two stations is on a page once with all its tickets,
// a station places an order by its own oldest ticket even when that one is
// served, and a page's tickets come in time order across its orders.
TEST_F(KitchenStoreTest, OrderQueuePagesCutBetweenOrdersAtEveryOffset) {
  // order-c is the one whose tickets are all finished; it must not appear on any page.
  for (const char* id : {"order-a", "order-b", "order-c", "order-d"}) AddOrder(id, std::string("E-") + id);
  const std::vector<Seed> seeds = {{"t-a-cold", "order-a", "Cold", "served", "04:00"},
                                   {"t-a-hot", "order-a", "Hot", "new", "05:10"},
                                   {"t-a-hot-2", "order-a", "Hot", "ready", "05:11"},
                                   {"t-a-cold-2", "order-a", "Cold", "accepted", "05:12"},
                                   {"t-b-hot", "order-b", "Hot", "new", "04:30"},
                                   {"t-b-cold", "order-b", "Cold", "in_progress", "04:31"},
                                   {"t-c-hot", "order-c", "Hot", "served", "04:10"},
                                   {"t-c-hot-2", "order-c", "Hot", "cancelled", "04:20"},
                                   {"t-d-cold", "order-d", "Cold", "new", "04:30"}};
  CreateTickets(seeds);
  // Used to sort the expected tickets by time, so the table of queues can be written order by
  // order.
  std::map<std::string, std::string> at_of;
  for (const Seed& seed : seeds) at_of[seed.id] = seed.at;
  // Each station's queue, an order's tickets each.
  const std::map<std::string, std::vector<std::vector<std::string>>> queues = {
      {"", {{"t-a-cold", "t-a-hot", "t-a-hot-2", "t-a-cold-2"}, {"t-b-hot", "t-b-cold"}, {"t-d-cold"}}},
      {"Hot", {{"t-b-hot"}, {"t-a-hot", "t-a-hot-2"}}},
      {"Cold", {{"t-a-cold", "t-a-cold-2"}, {"t-d-cold"}, {"t-b-cold"}}},
  };
  // Without a station order-a leads by its served ticket at 04:00, and order-b comes before
  // order-d by id at 04:30. At Hot order-b (04:30) is ahead of order-a (05:10). At Cold order-d
  // (04:30) is ahead of order-b (04:31).
  for (const auto& [station, orders] : queues) {
    for (int64_t limit = 1; limit <= 3; ++limit) {
      // Runs one step past the last order on purpose: that page has to be empty.
      for (int64_t offset = 0; offset <= static_cast<int64_t>(orders.size()); ++offset) {
        std::vector<std::string> want;
        // Takes whole orders, cut off at the end of the queue: with three orders, limit 2 and
        // offset 2, the upper bound is min(3, 4) = 3 and only the third order is taken.
        for (auto o = static_cast<size_t>(offset); o < std::min(orders.size(), static_cast<size_t>(offset + limit));
             ++o) {
          want.insert(want.end(), orders[o].begin(), orders[o].end());
        }
        // The store returns a page as one list by time and id, so tickets of different orders
        // interleave: for order-a and order-b, 04:00, 04:30, 04:31, 05:10, 05:11, 05:12.
        std::ranges::sort(want, [&](const std::string& x, const std::string& y) {
          return std::tie(at_of[x], x) < std::tie(at_of[y], y);
        });
        EXPECT_EQ(QueuePage(station, limit, offset), want)
            << "station " << station << ", limit " << limit << ", offset " << offset;
      }
    }
  }
}

// The second ticket has the same order and times, so only the id in the WHERE clause keeps it from
// changing.
TEST_F(KitchenStoreTest, UpdateStatusChangesOnlyThatTicket) {
  Create(Ticket("t-1"));
  Create(Ticket("t-2"));
  ASSERT_TRUE(store_->UpdateKitchenTicketStatus(ctx_, "t-1", "accepted", "2025-03-01T06:00:00.5Z"));
  auto one = store_->GetKitchenTicket(ctx_, "t-1");
  auto two = store_->GetKitchenTicket(ctx_, "t-2");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->status, "accepted");
  // The time is the one passed in, half second included; the store takes no clock time of its own.
  EXPECT_EQ(one->updated_at, ParseDBTime("2025-03-01T06:00:00.5Z"));
  EXPECT_EQ(two->status, "new");
  EXPECT_EQ(two->updated_at, ParseDBTime("2025-03-01T05:00:00Z"));
}

// Two tickets share line-7, one with details to overwrite and one without any; a third on its own
// line must keep its comment.
TEST_F(KitchenStoreTest, UpdateLineDetailsChangesEveryTicketOfTheLine) {
  auto first = Ticket("t-1");
  first.order_line_id = "line-7";
  first.course = "1";
  first.comment = "old";
  auto second = Ticket("t-2");
  second.order_line_id = "line-7";
  auto elsewhere = Ticket("t-3");
  elsewhere.comment = "keep";
  Create(first);
  Create(second);
  Create(elsewhere);

  // The padded id checks the trimming. The absent comment must wipe "old", not leave it.
  ASSERT_TRUE(
      store_->UpdateKitchenTicketLineDetails(ctx_, " line-7 ", std::string("3"), std::nullopt, "2025-03-01T07:00:00Z"));
  for (const std::string id : {"t-1", "t-2"}) {
    auto got = store_->GetKitchenTicket(ctx_, id);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->course, std::optional<std::string>("3")) << id;
    EXPECT_FALSE(got->comment.has_value()) << id;
    EXPECT_EQ(got->updated_at, ParseDBTime("2025-03-01T07:00:00Z")) << id;
  }
  auto untouched = store_->GetKitchenTicket(ctx_, "t-3");
  ASSERT_TRUE(untouched) << untouched.error().Text();
  EXPECT_EQ(untouched->comment, std::optional<std::string>("keep"));

  // Unlike the status update, a match of nothing is a success here.
  auto no_tickets =
      store_->UpdateKitchenTicketLineDetails(ctx_, "line-none", std::nullopt, std::string("x"), "2025-03-01T07:00:00Z");
  EXPECT_TRUE(no_tickets) << no_tickets.error().Text();
}

// Stored and read forms are compared separately: a blank actor is NULL in the table but "" to the
// reader.
TEST_F(KitchenStoreTest, EventActorIsTrimmedAndBlankIsNull) {
  struct Case {
    std::string id;
    std::string actor;
    std::string stored;
    std::string read;
  } cases[] = {{"e-1", "  emp-9 ", "emp-9", "emp-9"}, {"e-2", "   ", "<NULL>", ""}, {"e-3", "", "<NULL>", ""}};
  for (const auto& c : cases) {
    auto e = Event(c.id, "accepted", "2025-03-01T05:00:00Z", "2025-03-01T05:00:01Z");
    e.actor_employee_id = c.actor;
    Create(e);
    // Read straight from the column, as the store's lookup gives "" for NULL and for empty text
    // alike.
    EXPECT_EQ(Text("SELECT actor_employee_id FROM kitchen_ticket_events WHERE id = '" + c.id + "'"), c.stored);
    auto got = store_->GetKitchenTicketEventByCommandID(ctx_, "cmd-" + c.id);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->actor_employee_id, c.read) << c.id;
  }
}

// Both events have the same occurred_at, so only created_at can choose, and the later one is
// inserted first so that insertion order would give the wrong answer.
TEST_F(KitchenStoreTest, CommandLookupReturnsTheEarliestEventOfTheCommand) {
  auto later = Event("e-later", "ready", "2025-03-01T05:00:00Z", "2025-03-01T05:00:09Z");
  later.command_id = "cmd-x";
  auto earlier = Event("e-earlier", "in_progress", "2025-03-01T05:00:00Z", "2025-03-01T05:00:01Z");
  earlier.command_id = "cmd-x";
  Create(later);
  Create(earlier);

  // Padded to check that the command id is trimmed before the lookup.
  auto got = store_->GetKitchenTicketEventByCommandID(ctx_, "  cmd-x ");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->id, "e-earlier");
  EXPECT_EQ(got->ticket_id, "t-1");
  EXPECT_EQ(got->order_line_id, "line-t-1");
  EXPECT_EQ(got->from_status, "ready");
  EXPECT_EQ(got->to_status, "in_progress");
  EXPECT_EQ(got->command_id, "cmd-x");
  EXPECT_EQ(got->occurred_at, ParseDBTime("2025-03-01T05:00:00Z"));
  EXPECT_EQ(got->created_at, ParseDBTime("2025-03-01T05:00:01Z"));
}

TEST_F(KitchenStoreTest, ServedRecalledAndServedAgainHasTwoServedEvents) {
  // No events yet: the count is a successful 0, where the latest-served lookup would report not
  // found.
  auto count = store_->CountKitchenServedEvents(ctx_, "t-1");
  ASSERT_TRUE(count) << count.error().Text();
  EXPECT_EQ(*count, 0);

  Create(Event("e-1", "served", "2025-03-01T05:10:00Z", "2025-03-01T05:10:00Z"));
  // Falls between the two servings and has another to_status, so it must not be counted.
  Create(Event("e-2", "recall", "2025-03-01T05:11:00Z", "2025-03-01T05:11:00Z"));
  Create(Event("e-3", "served", "2025-03-01T05:12:00Z", "2025-03-01T05:12:00Z"));
  // Later than every event of t-1, so a lookup that ignored the ticket would return this one and
  // count three.
  auto other_ticket = Event("e-4", "served", "2025-03-01T05:20:00Z", "2025-03-01T05:20:00Z");
  other_ticket.ticket_id = "t-2";
  Create(other_ticket);

  auto latest = store_->GetLatestKitchenServedEvent(ctx_, " t-1 ");
  ASSERT_TRUE(latest) << latest.error().Text();
  EXPECT_EQ(latest->id, "e-3");
  count = store_->CountKitchenServedEvents(ctx_, " t-1 ");
  ASSERT_TRUE(count) << count.error().Text();
  EXPECT_EQ(*count, 2);
}

// Adds events one at a time so that each new one wins by the next key in the sort.
TEST_F(KitchenStoreTest, LatestServedOrdersByOccurredThenCreatedThenId) {
  // Occurred time decides over creation time; equal both, the higher id wins.
  Create(Event("e-a", "served", "2025-03-01T05:30:00Z", "2025-03-01T05:00:00Z"));
  // Recorded almost an hour after e-a but occurred ten minutes before it, so e-a stays the latest.
  Create(Event("e-b", "served", "2025-03-01T05:20:00Z", "2025-03-01T05:59:00Z"));
  auto latest = store_->GetLatestKitchenServedEvent(ctx_, "t-1");
  ASSERT_TRUE(latest) << latest.error().Text();
  EXPECT_EQ(latest->id, "e-a");

  // Level with e-a on 05:30, it wins by being recorded at 05:01 against 05:00.
  Create(Event("e-c", "served", "2025-03-01T05:30:00Z", "2025-03-01T05:01:00Z"));
  latest = store_->GetLatestKitchenServedEvent(ctx_, "t-1");
  ASSERT_TRUE(latest) << latest.error().Text();
  EXPECT_EQ(latest->id, "e-c");

  // Level with e-c on both times, so only the id is left to decide: "e-d" is above "e-c".
  Create(Event("e-d", "served", "2025-03-01T05:30:00Z", "2025-03-01T05:01:00Z"));
  latest = store_->GetLatestKitchenServedEvent(ctx_, "t-1");
  ASSERT_TRUE(latest) << latest.error().Text();
  EXPECT_EQ(latest->id, "e-d");
}

// SQLite compares the stored times as text, and texts of unequal length would sort wrongly: "."
// comes before "Z", so "10:00:00.1Z" would land ahead of "10:00:00Z".
TEST_F(KitchenStoreTest, ListsWithinOneSecondFollowTheTimes) {
  // Ids run against the times, so only the times can give these orders.
  const std::string times[] = {"2025-03-01T10:00:00Z", "2025-03-01T10:00:00.1Z", "2025-03-01T10:00:00.12Z"};
  // c is the earliest and a the latest, the reverse of their order by id.
  const std::string ids[] = {"c", "b", "a"};
  for (int i = 0; i < 3; ++i) {
    Create(Ticket("t-" + ids[i], times[i]));
    Create(Proposal("p-" + ids[i], "pending_sync", times[i]));
    // The creation time is the same for all three events, leaving occurred_at to decide.
    Create(Event("e-" + ids[i], "served", times[i], "2025-03-01T10:00:01Z"));
  }
  kitchen::TicketListQuery tickets;
  tickets.restaurant_id = "rest-1";
  auto oldest_first = store_->ListKitchenTickets(ctx_, tickets);
  ASSERT_TRUE(oldest_first) << oldest_first.error().Text();
  EXPECT_EQ(Ids(*oldest_first), (std::vector<std::string>{"t-c", "t-b", "t-a"}));

  kitchen::ProposalListQuery proposals;
  proposals.restaurant_id = "rest-1";
  auto newest_first = store_->ListKitchenProposals(ctx_, proposals);
  ASSERT_TRUE(newest_first) << newest_first.error().Text();
  EXPECT_EQ(Ids(*newest_first), (std::vector<std::string>{"p-a", "p-b", "p-c"}));

  auto latest = store_->GetLatestKitchenServedEvent(ctx_, "t-1");
  ASSERT_TRUE(latest) << latest.error().Text();
  EXPECT_EQ(latest->id, "e-a");
  // The reason it works: fractions are padded to nine digits, so all stored times have one length
  // and text order equals time order.
  EXPECT_EQ(Text("SELECT created_at FROM kitchen_tickets WHERE id = 't-c'"), "2025-03-01T10:00:00.000000000Z");
}

// One proposal without the cloud's answer and one with it, since the two cloud columns are the
// ones that may be NULL.
TEST_F(KitchenStoreTest, ProposalRoundTripsWithAndWithoutCloudAnswer) {
  auto fresh = Proposal("p-1", "pending_sync", "2025-03-01T05:00:00.125Z");
  fresh.owner_catalog_suggestion_id = "sugg-1";
  fresh.recipe_version_id = "";
  Create(fresh);
  auto answered = Proposal("p-2", "synced");
  answered.kind = std::string(kitchen::kProposalKindRecipe);
  // An empty payload, to show below that it is stored as empty text and not as NULL.
  answered.payload = {};
  answered.cloud_version = 7;
  answered.cloud_updated_at = "2025-03-02T00:00:00Z";
  Create(answered);

  // NULL in the table, not 0 or "", is what lets the reader tell "no answer yet" from an answer.
  EXPECT_EQ(Text("SELECT cloud_version FROM kitchen_proposals WHERE id = 'p-1'"), "<NULL>");
  EXPECT_EQ(Text("SELECT cloud_updated_at FROM kitchen_proposals WHERE id = 'p-1'"), "<NULL>");
  EXPECT_EQ(Text("SELECT payload_json FROM kitchen_proposals WHERE id = 'p-2'"), "");

  auto got = store_->GetKitchenProposalByCommandID(ctx_, " cmd-p-1 ");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->id, "p-1");
  EXPECT_EQ(got->restaurant_id, "rest-1");
  EXPECT_EQ(got->proposal_group_id, "group-1");
  EXPECT_EQ(got->kind, "catalog");
  EXPECT_EQ(got->status, "pending_sync");
  EXPECT_EQ(got->action, "update");
  EXPECT_EQ(got->owner_catalog_item_id, "cat-1");
  EXPECT_EQ(got->owner_catalog_suggestion_id, "sugg-1");
  EXPECT_EQ(got->recipe_version_id, "");
  EXPECT_EQ(got->payload.text, R"({"name":"Soup"})");
  EXPECT_EQ(got->outbox_command_id, "cmd-p-1");
  EXPECT_EQ(got->outbox_event_type, "CatalogItemChangeSuggested");
  EXPECT_EQ(got->created_by_employee_id, "emp-1");
  EXPECT_EQ(got->created_at, ParseDBTime("2025-03-01T05:00:00.125Z"));
  EXPECT_EQ(got->updated_at, ParseDBTime("2025-03-01T05:00:00.125Z"));
  EXPECT_FALSE(got->cloud_version.has_value());
  EXPECT_FALSE(got->cloud_updated_at.has_value());
  // Not a stored column: the decoder never sets it, so it keeps its default.
  EXPECT_FALSE(got->replayed);

  got = store_->GetKitchenProposalByCommandID(ctx_, "cmd-p-2");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->payload.text, "");
  // Comes back as the text it was given, not parsed into a time like created_at.
  EXPECT_EQ(got->cloud_version, std::optional<int64_t>(7));
  EXPECT_EQ(got->cloud_updated_at, std::optional<std::string>("2025-03-02T00:00:00Z"));
}

// p-a is inserted first and has the lower id but was created eight seconds later, so only the
// creation time can pick p-b.
TEST_F(KitchenStoreTest, CommandLookupReturnsTheEarliestProposalOfTheCommand) {
  auto later = Proposal("p-a", "pending_sync", "2025-03-01T05:00:09Z");
  later.outbox_command_id = "cmd-x";
  auto earlier = Proposal("p-b", "pending_sync", "2025-03-01T05:00:01Z");
  earlier.outbox_command_id = "cmd-x";
  Create(later);
  Create(earlier);
  auto got = store_->GetKitchenProposalByCommandID(ctx_, "cmd-x");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->id, "p-b");
}

// Approved and rejected are the terminal ones; their times lie between the others, so leaving them
// out must not disturb the order of the rest.
TEST_F(KitchenStoreTest, ListProposalsLeavesOutTerminalOnesUnlessAsked) {
  Create(Proposal("p-pending", "pending_sync", "2025-03-01T05:01:00Z"));
  Create(Proposal("p-changes", "changes_requested", "2025-03-01T05:02:00Z"));
  Create(Proposal("p-approved", "approved", "2025-03-01T05:03:00Z"));
  Create(Proposal("p-rejected", "rejected", "2025-03-01T05:04:00Z"));
  Create(Proposal("p-synced", "synced", "2025-03-01T05:05:00Z"));

  // Naming a status already counts as asking: "approved" finds its proposal even with
  // include_terminal off, because the default status list is added only when no status is given.
  struct Case {
    std::string name;
    std::string status;
    bool include_terminal;
    std::vector<std::string> want;
  } cases[] = {
      {"default", "", false, {"p-synced", "p-changes", "p-pending"}},
      {"include terminal", "", true, {"p-synced", "p-rejected", "p-approved", "p-changes", "p-pending"}},
      {"approved asked", "approved", false, {"p-approved"}},
      {"rejected asked", "rejected", true, {"p-rejected"}},
      {"pending asked", "pending_sync", false, {"p-pending"}},
  };
  for (const auto& c : cases) {
    kitchen::ProposalListQuery q;
    q.restaurant_id = "rest-1";
    q.status = c.status;
    q.include_terminal = c.include_terminal;
    auto got = store_->ListKitchenProposals(ctx_, q);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(Ids(*got), c.want) << c.name;
  }
}

TEST_F(KitchenStoreTest, ListProposalsFilters) {
  // Differs from p-catalog in every column the cases filter on, so each filter can separate the
  // two.
  auto recipe = Proposal("p-recipe", "pending_sync", "2025-03-01T05:01:00Z");
  recipe.kind = std::string(kitchen::kProposalKindRecipe);
  recipe.owner_catalog_item_id = "cat-2";
  recipe.recipe_version_id = "rv-1";
  recipe.outbox_event_type = std::string(kitchen::kEventRecipeChangeSuggested);
  // Never expected: it shows that the restaurant condition stays in force beside each other
  // filter.
  auto other = Proposal("p-other", "pending_sync", "2025-03-01T05:02:00Z");
  other.restaurant_id = "rest-2";
  Create(Proposal("p-catalog", "pending_sync"));
  Create(recipe);
  Create(other);

  struct Case {
    std::string name;
    kitchen::ProposalListQuery query;
    std::vector<std::string> want;
  };
  // Starts every case from the same padded restaurant id and lets it change one field, so each
  // case tests the trimming as well.
  auto query = [](auto&& edit) {
    kitchen::ProposalListQuery q;
    q.restaurant_id = " rest-1 ";
    edit(q);
    return q;
  };
  // Kind is compared as given, so " recipe" finds nothing, while " cat-1 " and " cmd-p-recipe" are
  // trimmed and match. An owner of spaces alone sets no filter and returns both.
  const Case cases[] = {
      {"restaurant trimmed", query([](auto&) {}), {"p-recipe", "p-catalog"}},
      {"kind", query([](auto& q) { q.kind = "recipe"; }), {"p-recipe"}},
      {"kind bound unchanged", query([](auto& q) { q.kind = " recipe"; }), {}},
      {"owner trimmed", query([](auto& q) { q.owner_catalog_item_id = " cat-1 "; }), {"p-catalog"}},
      {"recipe version", query([](auto& q) { q.recipe_version_id = "rv-1"; }), {"p-recipe"}},
      {"event type", query([](auto& q) { q.outbox_event_type = "CatalogItemChangeSuggested"; }), {"p-catalog"}},
      {"command id", query([](auto& q) { q.outbox_command_id = " cmd-p-recipe"; }), {"p-recipe"}},
      {"blank filters set none", query([](auto& q) { q.owner_catalog_item_id = "  "; }), {"p-recipe", "p-catalog"}},
  };
  for (const auto& c : cases) {
    auto got = store_->ListKitchenProposals(ctx_, c.query);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(Ids(*got), c.want) << c.name;
  }
}

// All 55 share one creation time, so the order rests on the id alone, highest first.
TEST_F(KitchenStoreTest, ListProposalsClampsTheLimitNewestFirstTiesById) {
  for (int i = 0; i < 55; ++i) {
    char id[16];
    // Two digits with a leading zero, so that text order is number order.
    std::snprintf(id, sizeof id, "p-%02d", i);
    Create(Proposal(id, "pending_sync", "2025-03-01T05:00:00Z"));
  }
  // Descending from p-54, an offset of 3 passes p-54, p-53 and p-52 and starts at p-51; an offset
  // of -1 is read as 0.
  struct Case {
    int64_t limit;
    int64_t offset;
    size_t want;
    std::string first;
  } cases[] = {{0, 0, 50, "p-54"}, {101, 0, 50, "p-54"}, {100, 0, 55, "p-54"}, {2, -1, 2, "p-54"}, {2, 3, 2, "p-51"}};
  for (const auto& c : cases) {
    kitchen::ProposalListQuery q;
    q.restaurant_id = "rest-1";
    q.limit = c.limit;
    q.offset = c.offset;
    auto got = store_->ListKitchenProposals(ctx_, q);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), c.want) << "limit " << c.limit;
    EXPECT_EQ(got->front().id, c.first) << "limit " << c.limit << " offset " << c.offset;
  }
}

TEST_F(KitchenStoreTest, FeedbackMovesOnlyTheProposalOfThatKind) {
  Create(Proposal("p-1", "synced"));
  // Right id, wrong kind: the call succeeds and must leave the row alone, updated_at included.
  ASSERT_TRUE(store_->ApplyKitchenProposalFeedback(ctx_, "recipe", "p-1", "approved", 9, "2025-03-02T00:00:00Z",
                                                   "2025-03-02T00:00:05Z"));
  auto unchanged = store_->GetKitchenProposalByCommandID(ctx_, "cmd-p-1");
  ASSERT_TRUE(unchanged) << unchanged.error().Text();
  EXPECT_EQ(unchanged->status, "synced");
  EXPECT_FALSE(unchanged->cloud_version.has_value());
  EXPECT_EQ(unchanged->updated_at, ParseDBTime("2025-03-01T05:00:00Z"));

  // An id that does not exist is no error either.
  auto missing = store_->ApplyKitchenProposalFeedback(ctx_, "catalog", "p-none", "approved", 9, "2025-03-02T00:00:00Z",
                                                      "2025-03-02T00:00:05Z");
  EXPECT_TRUE(missing) << missing.error().Text();

  // The padded id is trimmed while the kind has to match exactly.
  ASSERT_TRUE(store_->ApplyKitchenProposalFeedback(ctx_, "catalog", " p-1 ", "changes_requested", 9,
                                                   "2025-03-02T00:00:00Z", "2025-03-02T00:00:05Z"));
  auto moved = store_->GetKitchenProposalByCommandID(ctx_, "cmd-p-1");
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(moved->status, "changes_requested");
  EXPECT_EQ(moved->cloud_version, std::optional<int64_t>(9));
  // Two different clocks: cloud_updated_at is the cloud's time as sent, updated_at the local time
  // passed in, five seconds later here.
  EXPECT_EQ(moved->cloud_updated_at, std::optional<std::string>("2025-03-02T00:00:00Z"));
  EXPECT_EQ(moved->updated_at, ParseDBTime("2025-03-02T00:00:05Z"));
  // Feedback leaves the creation time and the payload as they were inserted.
  EXPECT_EQ(moved->created_at, ParseDBTime("2025-03-01T05:00:00Z"));
  EXPECT_EQ(moved->payload.text, R"({"name":"Soup"})");
}

// Runs all six writing methods of the store in one transaction and ends it with a failure, so a
// write that went around the transaction would still be there afterwards.
TEST_F(KitchenStoreTest, WritesJoinTheTransactionAndRollBackWithIt) {
  Create(Ticket("t-old"));
  Create(Proposal("p-old", "synced"));
  // Every call takes in_tx, the context that carries the transaction; a failed Status returned
  // from the function rolls the work back.
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    if (auto st = store_->CreateKitchenTicket(in_tx, Ticket("t-new")); !st) return st;
    if (auto st = store_->UpdateKitchenTicketStatus(in_tx, "t-old", "served", "2025-03-01T06:00:00Z"); !st) {
      return st;
    }
    if (auto st = store_->UpdateKitchenTicketLineDetails(in_tx, "line-t-old", std::string("9"), std::nullopt,
                                                         "2025-03-01T06:00:00Z");
        !st) {
      return st;
    }
    if (auto st = store_->CreateKitchenTicketEvent(
            in_tx, Event("e-1", "served", "2025-03-01T06:00:00Z", "2025-03-01T06:00:00Z"));
        !st) {
      return st;
    }
    if (auto st = store_->CreateKitchenProposal(in_tx, Proposal("p-new", "pending_sync")); !st) return st;
    if (auto st = store_->ApplyKitchenProposalFeedback(in_tx, "catalog", "p-old", "approved", 3, "2025-03-02T00:00:00Z",
                                                       "2025-03-02T00:00:00Z");
        !st) {
      return st;
    }
    // Reads inside see the transaction's own writes.
    auto count = store_->CountKitchenServedEvents(in_tx, "t-1");
    // A failed read is passed on with its own error, so it cannot be mistaken for the planned end.
    if (!count) return ::platform::Fail(count.error());
    if (*count != 1) return ::platform::Fail("served event not seen inside");
    // The planned failure comes last and has a text of its own.
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  // Proves that the function reached its end: an earlier failure would also roll back, but with
  // another text.
  EXPECT_EQ(result.error().Text(), "abort");

  // From here on the outer context reads what is really stored: new rows are gone and changed rows
  // have their old values.
  auto gone = store_->GetKitchenTicket(ctx_, "t-new");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(domain::ErrNotFound));
  auto old = store_->GetKitchenTicket(ctx_, "t-old");
  ASSERT_TRUE(old) << old.error().Text();
  EXPECT_EQ(old->status, "new");
  // The line update had set the course to "9".
  EXPECT_FALSE(old->course.has_value());
  auto count = store_->CountKitchenServedEvents(ctx_, "t-1");
  ASSERT_TRUE(count) << count.error().Text();
  // The count was 1 inside the transaction.
  EXPECT_EQ(*count, 0);
  EXPECT_FALSE(store_->GetKitchenProposalByCommandID(ctx_, "cmd-p-new"));
  auto old_proposal = store_->GetKitchenProposalByCommandID(ctx_, "cmd-p-old");
  ASSERT_TRUE(old_proposal) << old_proposal.error().Text();
  // The feedback had moved it to "approved"; the earlier status is back.
  EXPECT_EQ(old_proposal->status, "synced");
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
