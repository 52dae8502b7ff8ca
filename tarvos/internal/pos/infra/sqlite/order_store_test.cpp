/*
 * Checks what orders, order lines and line modifiers look like once OrderStore has written them to
 * SQLite and read them back. Each test builds records with the small builders below, writes them
 * through store_ under ctx_, and compares the reads by field or by the sequence of ids. Parents go
 * in first: a line needs its order and a modifier needs its line, or the write fails as an invalid
 * operation. The last two tests pass the store the context that WithinTx hands out and check that
 * its writes vanish when the callback fails.
 */
#include "tarvos/internal/pos/infra/sqlite/order_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace chrono = std::chrono;
namespace order = ::tarvos::pos::domain::order;
namespace check = ::tarvos::pos::domain::check;
using ::platform::Result;
using ::platform::Status;

using testing::At;

using testing::Ids;

using testing::ExpectNotFound;

// The order reads never touch payments.
class NoPayments : public ports::PaymentRepository {
 public:
  // A failure instead of an empty success: a store method that did consult payments and passed the
  // error on would fail its test rather than quietly see no payments.
  Status CreatePayment(const Context&, const check::Payment&) override { return ::platform::Fail("unused"); }
  Result<check::Payment> GetPayment(const Context&, std::string_view) override { return ::platform::Fail("unused"); }
  Result<std::vector<check::Payment>> ListPaymentsByPrecheck(const Context&, std::string_view) override {
    return ::platform::Fail("unused");
  }
  Result<std::vector<check::Payment>> ListPaymentsByPrechecks(const Context&, std::span<const std::string>) override {
    return ::platform::Fail("unused");
  }
  Status CreatePaymentAttempt(const Context&, const check::PaymentAttempt&) override {
    return ::platform::Fail("unused");
  }
};

// A valid order with one time for opening, creation and last update. Tests change single fields
// afterwards. edge_order_id follows the id, so "o1" gives "edge-o1" and orders with different ids
// differ there too.
order::Order Order(const std::string& id, const std::string& status = "open", TimePoint opened = At(10, 0)) {
  order::Order o;
  o.id = id;
  o.edge_order_id = "edge-" + id;
  o.restaurant_id = "r1";
  o.device_id = "d1";
  o.shift_id = "s1";
  o.status = status;
  o.table_id = "t1";
  o.table_name = "Table 1";
  o.guest_count = 2;
  o.opened_at = opened;
  o.created_at = opened;
  o.updated_at = opened;
  return o;
}

// order_id must name an order already stored before the result is given to CreateOrderLine. The
// creation time matters to tests that check the order of lines.
order::OrderLine Line(const std::string& id, const std::string& order_id, TimePoint created = At(10, 5)) {
  order::OrderLine l;
  l.id = id;
  l.order_id = order_id;
  l.menu_item_id = "mi-1";
  l.catalog_item_id = "ci-1";
  l.name = "Soup";
  l.quantity = 3;
  l.unit_price = 250;
  // Not 3 * 250 = 750: a store that worked out the total from quantity and unit price would fail
  // the round trip.
  l.total_price = 830;
  l.currency_code = "RUB";
  l.status = "active";
  l.created_at = created;
  l.updated_at = created;
  return l;
}

// The total does follow the quantity here: the default 2 gives 80, and 3 gives 120. Option id and
// name are derived from the id, so a mixed-up row shows in more than one field.
order::LineModifier Modifier(const std::string& id, const std::string& line_id, int64_t quantity = 2) {
  return order::LineModifier{.id = id,
                             .order_line_id = line_id,
                             .modifier_group_id = "g1",
                             .modifier_option_id = "opt-" + id,
                             .name = "Cheese " + id,
                             .quantity = quantity,
                             .unit_price = 40,
                             .total_price = 40 * quantity};
}

// Adds an OrderStore and a context with a deadline to what StoreFixture provides; db_, tx_ and
// ctx_ come from that base.
class OrderStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A fatal assertion in the base SetUp only leaves that function. Without this check the code
    // below would go on to dereference db_ after a failed setup.
    if (HasFatalFailure()) return;
    // A statement that waited for a connection its own caller still held
    // would end here instead of hanging the test.
    std::tie(ctx_, cancel_) = Context::WithTimeout(Context::Background(), chrono::seconds(20));
    store_ = std::make_unique<OrderStore>(*db_, payments_);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, and cancel_ is still unset
    // when SetUp returned early.
    if (cancel_) cancel_();
  }

  // A failed ASSERT leaves only this helper, not the calling test, which then continues with the
  // failure recorded.
  void Create(const order::Order& o) { ASSERT_TRUE(store_->CreateOrder(ctx_, o)); }

  // Needed only where a query looks at the table's hall. CreateOrder accepts an order whose table
  // has no row, which is why the other tests never call this.
  void Table(const std::string& id, const std::string& restaurant, const std::string& hall) {
    Exec("INSERT INTO tables (id, restaurant_id, hall_id, name, created_at, updated_at) VALUES ('" + id + "', '" +
         restaurant + "', '" + hall + "', 'T', '2025-03-01T05:00:00Z', '2025-03-01T05:00:00Z')");
  }

  // Starts at -1, which COUNT(*) cannot return, so after a failed scan the caller's comparison
  // fails as well.
  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    auto st = db_->QueryRow(ctx_, sql, {}).Scan(n);
    EXPECT_TRUE(st) << st.error().Text();
    return n;
  }

  ::platform::CancelFunc cancel_;
  // Declared before store_ and so destroyed after it, which keeps the repository alive for as long
  // as the store that was given it.
  NoPayments payments_;
  std::unique_ptr<OrderStore> store_;
};

// The three cases share one database, so each takes its own id, such as "o-absent", and all three
// rows remain for the count at the end.
TEST_F(OrderStoreTest, OrderRoundTripsWithOptionalFieldsAbsentAndPresent) {
  struct Case {
    std::string name;
    std::optional<std::string> reversed_from, reversal_op;
  };
  // Absent and empty are different values for the two reversal fields: nullopt must come back as
  // nullopt and "" as "".
  const std::vector<Case> cases = {{"absent", std::nullopt, std::nullopt},
                                   {"present", "o-paid", "op-1"},
                                   {"present_empty", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Order("o-" + c.name);
    // Fractions of a second must survive storage, down to single nanoseconds in updated_at.
    // created_at keeps the plain 10:00 of the builder, so swapped time columns would show.
    o.opened_at = At(10, 0, 1, 500'000'000);
    o.updated_at = At(10, 2, 3, 123'456'789);
    o.reversed_from_order_id = c.reversed_from;
    o.reversal_operation_id = c.reversal_op;
    // The amounts are not stored; the closing time is only set by the close.
    o.subtotal = 999;
    o.total = 999;
    o.closed_at = At(11, 0);
    o.cancelled_at = At(11, 0);
    Create(o);

    auto got = store_->GetOrder(ctx_, o.id);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->edge_order_id, o.edge_order_id);
    EXPECT_EQ(got->restaurant_id, "r1");
    EXPECT_EQ(got->device_id, "d1");
    EXPECT_EQ(got->shift_id, "s1");
    EXPECT_EQ(got->status, "open");
    EXPECT_EQ(got->table_id, "t1");
    EXPECT_EQ(got->table_name, "Table 1");
    EXPECT_EQ(got->guest_count, 2);
    EXPECT_EQ(got->opened_at, o.opened_at);
    EXPECT_EQ(got->created_at, o.created_at);
    EXPECT_EQ(got->updated_at, o.updated_at);
    EXPECT_EQ(got->closed_at, std::nullopt);
    EXPECT_EQ(got->cancelled_at, std::nullopt);
    EXPECT_EQ(got->reversed_from_order_id, c.reversed_from);
    EXPECT_EQ(got->reversal_operation_id, c.reversal_op);
    EXPECT_EQ(got->subtotal, 0);
    EXPECT_EQ(got->total, 0);
    EXPECT_TRUE(got->lines.empty());
    EXPECT_FALSE(got->check);
  }
  // Asks the table itself, so the columns are shown to hold NULL and not some text that the reader
  // turns into an absent time. The 3 is one row per case.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM orders WHERE closed_at IS NULL AND cancelled_at IS NULL"), 3);
}

// Pins the error kinds callers can test for: an unknown id is not found, a second "o1" is a
// duplicate resource, and the status "paid" is an invalid operation.
TEST_F(OrderStoreTest, MissingDuplicateAndInvalidOrders) {
  ExpectNotFound(store_->GetOrder(ctx_, "nope"));
  Create(Order("o1"));
  auto dup = store_->CreateOrder(ctx_, Order("o1"));
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(domain::ErrDuplicateResource)) << dup.error().Text();
  auto bad = store_->CreateOrder(ctx_, Order("o2", "paid"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(domain::ErrInvalidOperation)) << bad.error().Text();
}

// Every order that must be skipped opens later than the ones that qualify. Dropping the status,
// device or table condition would therefore put a wrong order first instead of passing unnoticed.
TEST_F(OrderStoreTest, ActiveOrderOfDeviceAndTableIsTheLatestOpened) {
  Create(Order("closed-late", "closed", At(12, 0)));
  Create(Order("cancelled-late", "cancelled", At(12, 30)));
  auto other_device = Order("other-device", "open", At(13, 0));
  other_device.device_id = "d2";
  Create(other_device);
  auto other_table = Order("other-table", "open", At(13, 0));
  other_table.table_id = "t2";
  Create(other_table);

  // Only inactive orders here yet.
  ExpectNotFound(store_->GetActiveOrderByDeviceAndTable(ctx_, "d1", "t1"));

  // Both "open" and "locked" count as active, so the opening time decides: 11:00 beats 10:00,
  // although cancelled-late opened at 12:30.
  Create(Order("open-early", "open", At(10, 0)));
  Create(Order("locked-later", "locked", At(11, 0)));
  auto got = store_->GetActiveOrderByDeviceAndTable(ctx_, "d1", "t1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->id, "locked-later");
}

// An order is listed when it is active, belongs to the restaurant, and sits on a table of that
// same restaurant in the given hall. Each of the other orders breaks one of these conditions.
TEST_F(OrderStoreTest, HallListKeepsActiveOrdersOnTheHallsTablesOfTheRestaurant) {
  Table("t1", "r1", "h1");
  Table("t2", "r1", "h1");
  Table("t-other-hall", "r1", "h2");
  Table("t-other-rest", "r2", "h1");
  const auto on = [&](const std::string& id, const std::string& table, const std::string& status, TimePoint opened) {
    auto o = Order(id, status, opened);
    o.table_id = table;
    Create(o);
  };
  // Stored before "a" but expected after it, so insertion order cannot produce the right list.
  on("b", "t2", "open", At(9, 0));
  on("a", "t1", "locked", At(8, 0));
  on("closed", "t1", "closed", At(7, 0));
  on("cancelled", "t2", "cancelled", At(7, 0));
  on("other-hall", "t-other-hall", "open", At(7, 0));
  // The order itself belongs to r1 and hall h1 matches; only the restaurant of its table is wrong.
  on("table-of-other-restaurant", "t-other-rest", "open", At(7, 0));
  on("missing-table", "t-gone", "open", At(7, 0));
  // The reverse case: the table t1 is right, but the order carries another restaurant.
  auto r2 = Order("order-of-other-restaurant", "open", At(7, 0));
  r2.restaurant_id = "r2";
  Create(r2);

  auto got = store_->ListActiveOrdersByRestaurantAndHall(ctx_, "r1", "h1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Ids(*got), (std::vector<std::string>{"a", "b"}));

  // An unknown hall is a success with an empty list, unlike the lookup by device and table, which
  // reports not found.
  auto none = store_->ListActiveOrdersByRestaurantAndHall(ctx_, "r1", "h9");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
}

// Sort keys are update time, then opening time, then id, all descending.
TEST_F(OrderStoreTest, TableListPutsTheMostRecentlyUpdatedFirst) {
  const auto on = [&](const std::string& id, const std::string& status, TimePoint opened, TimePoint updated) {
    auto o = Order(id, status, opened);
    o.updated_at = updated;
    Create(o);
  };
  on("old", "open", At(8, 0), At(9, 0));
  on("newest", "locked", At(8, 0), At(12, 0));
  // Same update: the later opening first, then the higher id.
  on("tie-early", "open", At(8, 0), At(11, 0));
  on("tie-late-a", "open", At(8, 30), At(11, 0));
  on("tie-late-b", "open", At(8, 30), At(11, 0));
  // Updated at 13:00, and the r2 order below at 14:00: either would lead the list if its filter
  // were missing.
  on("closed", "closed", At(8, 0), At(13, 0));
  auto other = Order("other-restaurant", "open", At(8, 0));
  other.restaurant_id = "r2";
  other.updated_at = At(14, 0);
  Create(other);

  auto got = store_->ListActiveOrdersByRestaurantAndTable(ctx_, "r1", "t1");
  ASSERT_TRUE(got) << got.error().Text();
  // 12:00 comes first. The three updated at 11:00 follow, with the two opened at 8:30 ahead of the
  // one from 8:00 and "b" ahead of "a". The one from 9:00 is last.
  EXPECT_EQ(Ids(*got), (std::vector<std::string>{"newest", "tie-late-b", "tie-late-a", "tie-early", "old"}));
}

// One record is carried through locked, open, closed and cancelled, so each write starts from the
// values left by the step before.
TEST_F(OrderStoreTest, StatusWritesStoreTheRecordsStateAndIgnoreUnknownIds) {
  auto o = Order("o1");
  Create(o);

  o.status = "locked";
  o.updated_at = At(10, 10);
  ASSERT_TRUE(store_->UpdateOrderLocked(ctx_, o));
  auto got = store_->GetOrder(ctx_, "o1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, "locked");
  EXPECT_EQ(got->updated_at, At(10, 10));

  o.status = "open";
  o.updated_at = At(10, 20);
  ASSERT_TRUE(store_->UpdateOrderOpen(ctx_, o));
  got = store_->GetOrder(ctx_, "o1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, "open");
  EXPECT_EQ(got->updated_at, At(10, 20));

  o.status = "closed";
  o.closed_at = At(10, 30, 0, 250'000'000);
  o.updated_at = At(10, 30);
  ASSERT_TRUE(store_->UpdateOrderClosed(ctx_, o));
  got = store_->GetOrder(ctx_, "o1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, "closed");
  EXPECT_EQ(got->closed_at, At(10, 30, 0, 250'000'000));
  EXPECT_EQ(got->cancelled_at, std::nullopt);

  o.status = "cancelled";
  o.closed_at.reset();  // a close without a time clears the column
  ASSERT_TRUE(store_->UpdateOrderClosed(ctx_, o));
  o.cancelled_at = At(10, 40);
  o.updated_at = At(10, 40);
  ASSERT_TRUE(store_->UpdateOrderCancelled(ctx_, o));
  got = store_->GetOrder(ctx_, "o1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, "cancelled");
  EXPECT_EQ(got->closed_at, std::nullopt);
  EXPECT_EQ(got->cancelled_at, At(10, 40));
  EXPECT_EQ(got->updated_at, At(10, 40));

  // The four status writes succeed for an id that has no row and insert nothing, so the count
  // stays 1. Success therefore does not tell a caller that the order exists; the line updates
  // behave differently and report not found.
  auto ghost = Order("ghost", "locked");
  EXPECT_TRUE(store_->UpdateOrderLocked(ctx_, ghost));
  EXPECT_TRUE(store_->UpdateOrderOpen(ctx_, ghost));
  EXPECT_TRUE(store_->UpdateOrderClosed(ctx_, ghost));
  EXPECT_TRUE(store_->UpdateOrderCancelled(ctx_, ghost));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM orders"), 1);

  // A status the schema refuses is an invalid operation.
  o.status = "paid";
  // The refusal shows that UpdateOrderOpen writes the status held by the record, not a fixed
  // "open".
  auto bad = store_->UpdateOrderOpen(ctx_, o);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(domain::ErrInvalidOperation));
}

// Two ways of being optional meet here. Category and tag are plain strings where empty means
// absent, while tax profile, course and comment keep nullopt and "" apart.
TEST_F(OrderStoreTest, LineRoundTripsWithOptionalFieldsAbsentAndPresent) {
  Create(Order("o1"));
  struct Case {
    std::string id;
    std::string category, tag;
    std::optional<std::string> tax_profile, course, comment;
  };
  const std::vector<Case> cases = {
      {"l-absent", "", "", std::nullopt, std::nullopt, std::nullopt},
      {"l-present", "cat-1", "tag-1", "tp-1", "2", "no onion"},
      {"l-present-empty", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto line = Line(c.id, "o1");
    line.category_id = c.category;
    line.tag_id = c.tag;
    line.tax_profile_id = c.tax_profile;
    line.course = c.course;
    line.comment = c.comment;
    line.modifiers = {Modifier("m-ignored", c.id)};  // the line insert writes no modifiers
    ASSERT_TRUE(store_->CreateOrderLine(ctx_, line));

    auto got = store_->GetOrderLine(ctx_, c.id);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->order_id, "o1");
    EXPECT_EQ(got->menu_item_id, "mi-1");
    EXPECT_EQ(got->catalog_item_id, "ci-1");
    EXPECT_EQ(got->category_id, c.category);
    EXPECT_EQ(got->tag_id, c.tag);
    EXPECT_EQ(got->name, "Soup");
    EXPECT_EQ(got->quantity, 3);
    EXPECT_EQ(got->unit_price, 250);
    EXPECT_EQ(got->total_price, 830);
    EXPECT_EQ(got->currency_code, "RUB");
    EXPECT_EQ(got->tax_profile_id, c.tax_profile);
    EXPECT_EQ(got->course, c.course);
    EXPECT_EQ(got->comment, c.comment);
    EXPECT_EQ(got->status, "active");
    EXPECT_EQ(got->created_at, line.created_at);
    EXPECT_EQ(got->updated_at, line.updated_at);
    EXPECT_TRUE(got->modifiers.empty());
    auto json = got->ToJSON();
    // ToJSON leaves the key out when the value is empty, so only l-present has both keys.
    EXPECT_EQ(json.contains("category_id"), !c.category.empty());
    EXPECT_EQ(json.contains("tag_id"), !c.tag.empty());
  }
  // Empty category and tag are stored as NULL, not as empty texts.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM order_lines WHERE category_id IS NULL AND tag_id IS NULL"), 2);
  // All three lines carried a modifier when they were inserted, yet none was stored;
  // CreateOrderLineModifier has to be called for each one.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM order_line_modifiers"), 0);
  ExpectNotFound(store_->GetOrderLine(ctx_, "nope"));

  // A line of an unknown order breaks its foreign key.
  auto orphan = store_->CreateOrderLine(ctx_, Line("l-orphan", "no-order"));
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(orphan.error().Is(domain::ErrInvalidOperation)) << orphan.error().Text();
}

// Lines are sorted by creation time. Neither insertion order (l-second first) nor id order (l-bare
// first) would give the expected 10:06, 10:07, 10:08.
TEST_F(OrderStoreTest, LinesComeInCreationOrderEachWithItsOwnModifiers) {
  Create(Order("o1"));
  Create(Order("o-empty"));
  Create(Order("o-other"));
  ASSERT_TRUE(store_->CreateOrderLine(ctx_, Line("l-second", "o1", At(10, 7))));
  ASSERT_TRUE(store_->CreateOrderLine(ctx_, Line("l-first", "o1", At(10, 6))));
  ASSERT_TRUE(store_->CreateOrderLine(ctx_, Line("l-bare", "o1", At(10, 8))));
  // Created before all lines of o1, so it would come first if the list were not limited to one
  // order.
  ASSERT_TRUE(store_->CreateOrderLine(ctx_, Line("l-other", "o-other", At(10, 1))));
  // Modifiers read back by id, whatever the insert order.
  ASSERT_TRUE(store_->CreateOrderLineModifier(ctx_, Modifier("m2", "l-first", 3)));
  ASSERT_TRUE(store_->CreateOrderLineModifier(ctx_, Modifier("m1", "l-first")));
  ASSERT_TRUE(store_->CreateOrderLineModifier(ctx_, Modifier("m3", "l-second")));
  ASSERT_TRUE(store_->CreateOrderLineModifier(ctx_, Modifier("m4", "l-other")));

  auto lines = store_->ListOrderLines(ctx_, "o1");
  ASSERT_TRUE(lines) << lines.error().Text();
  // Fatal on a mismatch, because the checks below index three elements.
  ASSERT_EQ(Ids(*lines), (std::vector<std::string>{"l-first", "l-second", "l-bare"}));
  EXPECT_EQ(Ids((*lines)[0].modifiers), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(Ids((*lines)[1].modifiers), (std::vector<std::string>{"m3"}));
  EXPECT_TRUE((*lines)[2].modifiers.empty());

  // Index 1 because m1 sorts before it. The quantity of 3 instead of the default 2 makes the
  // stored total 3 * 40 = 120.
  const auto& m2 = (*lines)[0].modifiers[1];
  EXPECT_EQ(m2.order_line_id, "l-first");
  EXPECT_EQ(m2.modifier_group_id, "g1");
  EXPECT_EQ(m2.modifier_option_id, "opt-m2");
  EXPECT_EQ(m2.name, "Cheese m2");
  EXPECT_EQ(m2.quantity, 3);
  EXPECT_EQ(m2.unit_price, 40);
  EXPECT_EQ(m2.total_price, 120);

  // The single-line read attaches modifiers by the same id order as the list.
  auto one = store_->GetOrderLine(ctx_, "l-first");
  ASSERT_TRUE(one) << one.error().Text();
  EXPECT_EQ(Ids(one->modifiers), (std::vector<std::string>{"m1", "m2"}));

  auto empty = store_->ListOrderLines(ctx_, "o-empty");
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());
}

// The two updates split the line between them: UpdateOrderLine writes quantity, total and status,
// UpdateOrderLineDetails writes course and comment, and both set updated_at.
TEST_F(OrderStoreTest, LineUpdatesChangeTheirColumnsAndReportUnknownLines) {
  Create(Order("o1"));
  auto line = Line("l1", "o1");
  line.course = "1";
  line.comment = "hot";
  ASSERT_TRUE(store_->CreateOrderLine(ctx_, line));

  auto change = line;
  change.quantity = 1;
  change.total_price = 250;
  change.status = "voided";
  change.course = "ignored";  // the quantity write leaves the details alone
  change.updated_at = At(10, 30);
  ASSERT_TRUE(store_->UpdateOrderLine(ctx_, change));
  auto got = store_->GetOrderLine(ctx_, "l1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->quantity, 1);
  EXPECT_EQ(got->total_price, 250);
  EXPECT_EQ(got->status, "voided");
  EXPECT_EQ(got->course, "1");
  EXPECT_EQ(got->updated_at, At(10, 30));

  // Copied from the original line, not from change, so its quantity is outdated on top of being
  // set to 99. Reading back 1 proves that the earlier quantity write survived.
  auto details = line;
  details.course = "2";
  details.comment.reset();
  details.quantity = 99;  // the details write leaves the quantity alone
  details.updated_at = At(10, 40);
  ASSERT_TRUE(store_->UpdateOrderLineDetails(ctx_, details));
  got = store_->GetOrderLine(ctx_, "l1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->course, "2");
  EXPECT_EQ(got->comment, std::nullopt);
  EXPECT_EQ(got->quantity, 1);
  EXPECT_EQ(got->updated_at, At(10, 40));

  // Both updates must fail for a line that has no row, with the bare text "not found" and nothing
  // added to it.
  for (bool details : {false, true}) {
    SCOPED_TRACE(details ? "details" : "quantity");
    auto ghost = Line("ghost", "o1");
    auto st = details ? store_->UpdateOrderLineDetails(ctx_, ghost) : store_->UpdateOrderLine(ctx_, ghost);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(domain::ErrNotFound));
    EXPECT_EQ(st.error().Text(), "not found");
  }
}

TEST_F(OrderStoreTest, ReplaceModifiersSwapsOnlyThatLinesSet) {
  Create(Order("o1"));
  ASSERT_TRUE(store_->CreateOrderLine(ctx_, Line("l1", "o1")));
  ASSERT_TRUE(store_->CreateOrderLine(ctx_, Line("l2", "o1")));
  ASSERT_TRUE(store_->CreateOrderLineModifier(ctx_, Modifier("m1", "l1")));
  ASSERT_TRUE(store_->CreateOrderLineModifier(ctx_, Modifier("m2", "l1")));
  ASSERT_TRUE(store_->CreateOrderLineModifier(ctx_, Modifier("m9", "l2")));

  // Replaces m1 and m2 completely. The new ones are given as m4, m3 and read back as m3, m4.
  ASSERT_TRUE(store_->ReplaceOrderLineModifiers(ctx_, "l1", {Modifier("m4", "l1"), Modifier("m3", "l1")}));
  auto l1 = store_->GetOrderLine(ctx_, "l1");
  ASSERT_TRUE(l1);
  EXPECT_EQ(Ids(l1->modifiers), (std::vector<std::string>{"m3", "m4"}));

  // An empty list is not a no-op: it removes every modifier of the line.
  ASSERT_TRUE(store_->ReplaceOrderLineModifiers(ctx_, "l1", {}));
  l1 = store_->GetOrderLine(ctx_, "l1");
  ASSERT_TRUE(l1);
  EXPECT_TRUE(l1->modifiers.empty());

  // m9 belongs to l2 and must outlive both replacements on l1.
  auto l2 = store_->GetOrderLine(ctx_, "l2");
  ASSERT_TRUE(l2);
  EXPECT_EQ(Ids(l2->modifiers), (std::vector<std::string>{"m9"}));

  auto orphan = store_->CreateOrderLineModifier(ctx_, Modifier("m-orphan", "no-line"));
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(orphan.error().Is(domain::ErrInvalidOperation)) << orphan.error().Text();
}

// ReplaceOrderLineModifiers deletes first and inserts afterwards, so a failure halfway leaves the
// line's set incomplete unless a surrounding transaction undoes it.
TEST_F(OrderStoreTest, AFailedReplacementRollsBackWithTheCallersTransaction) {
  Create(Order("o1"));
  ASSERT_TRUE(store_->CreateOrderLine(ctx_, Line("l1", "o1")));
  ASSERT_TRUE(store_->CreateOrderLineModifier(ctx_, Modifier("m1", "l1")));
  ASSERT_TRUE(store_->CreateOrderLine(ctx_, Line("l2", "o1")));
  ASSERT_TRUE(store_->CreateOrderLineModifier(ctx_, Modifier("m-taken", "l2")));

  // The second new modifier reuses an id of another line: the delete has
  // already run when the insert fails.
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    // in_tx is what ties the call to the transaction; with ctx_ the delete would not be part of
    // what is rolled back. Here m1 is deleted, m5 inserted, and m-taken then collides with the
    // modifier of l2.
    return store_->ReplaceOrderLineModifiers(in_tx, "l1", {Modifier("m5", "l1"), Modifier("m-taken", "l1")});
  });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(domain::ErrDuplicateResource)) << result.error().Text();

  auto l1 = store_->GetOrderLine(ctx_, "l1");
  ASSERT_TRUE(l1);
  // m1 is back and m5 is gone, so both the delete and the first insert were undone.
  EXPECT_EQ(Ids(l1->modifiers), (std::vector<std::string>{"m1"}));
}

// All writes succeed here and only the final "abort" makes the callback fail, so the rollback
// depends on the returned status and not on a database error.
TEST_F(OrderStoreTest, WritesJoinTheTransactionAndRollBackWithIt) {
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    // ASSERT macros need a void function, so the callback returns a failed step instead. Its error
    // text would then differ from "abort" and fail the check after the transaction.
    if (auto st = store_->CreateOrder(in_tx, Order("o1")); !st) return st;
    if (auto st = store_->CreateOrderLine(in_tx, Line("l1", "o1")); !st) return st;
    if (auto st = store_->CreateOrderLineModifier(in_tx, Modifier("m1", "l1")); !st) return st;
    auto closed = Order("o1", "closed");
    closed.closed_at = At(11, 0);
    if (auto st = store_->UpdateOrderClosed(in_tx, closed); !st) return st;
    // The reads inside see the transaction's writes.
    auto lines = store_->ListOrderLines(in_tx, "o1");
    if (!lines) return ::platform::Fail(lines.error());
    EXPECT_EQ(lines->size(), 1u);
    // EXPECT above does not stop the callback, and calling front() on an empty vector is
    // undefined.
    if (!lines->empty()) {
      EXPECT_EQ(Ids(lines->front().modifiers), (std::vector<std::string>{"m1"}));
    }
    auto o = store_->GetOrder(in_tx, "o1");
    if (!o) return ::platform::Fail(o.error());
    EXPECT_EQ(o->status, "closed");
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "abort");
  ExpectNotFound(store_->GetOrder(ctx_, "o1"));
  // The sum is 0 only if both tables are empty, so neither the line nor its modifier outlived the
  // order.
  EXPECT_EQ(Count("SELECT (SELECT COUNT(*) FROM order_lines) + (SELECT COUNT(*) FROM order_line_modifiers)"), 0);
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
