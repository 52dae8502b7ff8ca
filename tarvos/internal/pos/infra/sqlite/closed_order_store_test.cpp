/*
 * Runs the closed-order list against a real SQLite database with a fake in place of the payment
 * store. Tests insert orders, checks and prechecks with plain SQL, put payments into the fake by
 * precheck id, then compare the listed ids in order. The fake reads from the same database during
 * the list's payment step, so a cursor left open there shows up as a failed list. Most
 * expectations rest on closing times, which decide the order of the page.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/infra/sqlite/order_store.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace chrono = std::chrono;
namespace order = ::tarvos::pos::domain::order;
namespace check = ::tarvos::pos::domain::check;
using ::platform::Result;
using ::platform::Status;

// Keeps the list's order, so one comparison checks both which orders came back and how they are
// sorted.
std::vector<std::string> SummaryIds(const std::vector<order::OrderSummary>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

// Canned payments per precheck. Each read also touches the plain handle, as
// the real payment store does outside a transaction: it only gets the
// connection once the list's own cursor is closed. The list reads a page's
// payments at once; the one-precheck read is not for it.
class FakePayments : public ports::PaymentRepository {
 public:
  // Holds a reference to the fixture's pointer, not its value: the fake is built while that
  // pointer is still null, and SetUp fills it in later.
  explicit FakePayments(::platform::sqlite::Database*& db) : db_(db) {}

  // The methods the list has no use for fail, so a call to one of them would surface as an error
  // in the test.
  Status CreatePayment(const Context&, const check::Payment&) override { return ::platform::Fail("unused"); }
  Result<check::Payment> GetPayment(const Context&, std::string_view) override { return ::platform::Fail("unused"); }
  Status CreatePaymentAttempt(const Context&, const check::PaymentAttempt&) override {
    return ::platform::Fail("unused");
  }
  Result<std::vector<check::Payment>> ListPaymentsByPrecheck(const Context&, std::string_view) override {
    return ::platform::Fail("unused");
  }
  Result<std::vector<check::Payment>> ListPaymentsByPrechecks(const Context& ctx,
                                                              std::span<const std::string> ids) override {
    // Recorded before anything can fail, so a failed read is still counted.
    asked.emplace_back(ids.begin(), ids.end());
    // The short timeout is there to turn a wait for a connection that the list still holds into an
    // error, not a hang.
    auto [short_ctx, cancel] = Context::WithTimeout(ctx, chrono::seconds(2));
    int64_t one = 0;
    auto st = db_->QueryRow(short_ctx, "SELECT 1", {}).Scan(one);
    cancel();
    if (!st) return ::platform::Fail(st.error());
    // Checked after the database read, so the canned failure appears only when the connection was
    // free.
    if (fail) return ::platform::Fail("payments unavailable");
    std::vector<check::Payment> out;
    for (const auto& id : ids) {
      // Each payment is copied, so the canned ones serve further reads. An id without an entry
      // gets an empty one and adds no payments.
      for (auto p : by_precheck[id]) {
        // The list sorts payments back to their checks by this field, so it has to name the
        // precheck that was asked for.
        p.precheck_id = id;
        out.push_back(std::move(p));
      }
    }
    return out;
  }

  std::map<std::string, std::vector<check::Payment>> by_precheck;
  // The prechecks of each read.
  std::vector<std::vector<std::string>> asked;
  bool fail = false;

 private:
  ::platform::sqlite::Database*& db_;
};

// The precheck id stays empty here, as the fake fills it in from the map key.
check::Payment Payment(const std::string& id, int64_t amount) {
  check::Payment p;
  p.id = id;
  p.amount = amount;
  return p;
}

// The store is wired to the fake payments and a context with a deadline. The insert helpers write
// the tables directly, so a test can set up states such as an order without a check or a check
// that closes later than its order.
class ClosedOrderStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // code below would go on with a database that may not be there.
    if (HasFatalFailure()) return;
    std::tie(ctx_, cancel_) = Context::WithTimeout(Context::Background(), chrono::seconds(20));
    // Must be set before the first payment read, as the fake reaches the database through this
    // pointer.
    raw_db_ = db_.get();
    store_ = std::make_unique<OrderStore>(*db_, payments_);
  }
  void TearDown() override {
    // Still empty when SetUp stopped early, and calling an empty function object would throw or
    // crash.
    if (cancel_) cancel_();
  }

  // closed_at "" stores NULL.
  void InsertOrder(const std::string& id, const std::string& closed_at = "2025-03-01T10:00:00Z",
                   const std::string& status = "closed", const std::string& restaurant = "r1",
                   const std::string& shift = "s1", const std::string& device = "d1") {
    // The quotes belong to the value, so that NULL goes in as a keyword and not as text.
    const std::string closed = closed_at.empty() ? "NULL" : "'" + closed_at + "'";
    Exec("INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, table_id, table_name, "
         "opened_at, closed_at, created_at, updated_at) VALUES ('" +
         id + "', 'e-" + id + "', '" + restaurant + "', '" + device + "', '" + shift + "', '" + status +
         "', 't1', 'Table " + id + "', '2025-03-01T08:00:00Z', " + closed +
         ", '2025-03-01T08:00:00Z', '2025-03-01T08:00:00Z')");
  }
  void InsertCheck(const std::string& id, const std::string& order_id, const std::string& business_date,
                   const std::string& closed_at, int64_t total = 1000) {
    // The total is also stored as the paid total. The other amounts differ from one another, so
    // two swapped columns would show, but they are fixed and need not add up to the total.
    Exec("INSERT INTO checks (id, order_id, status, currency_code, subtotal, discount_total, surcharge_total, "
         "tax_total, total, paid_total, remaining_total, business_date_local, closed_at, cash_session_id, "
         "cash_shift_sequence, created_at, updated_at) VALUES ('" +
         id + "', '" + order_id + "', 'paid', 'RUB', 1100, 200, 100, 50, " + std::to_string(total) + ", " +
         std::to_string(total) + ", 0, '" + business_date + "', '" + closed_at +
         "', 'cs-1', 7, '2025-03-01T09:00:00Z', '2025-03-01T09:30:00.5Z')");
  }
  // Version and creation time are set apart from each other, because the list picks the latest
  // precheck by version first and by time second.
  void InsertPrecheck(const std::string& id, const std::string& order_id, int version, const std::string& created) {
    Exec("INSERT INTO prechecks (id, order_id, status, version, created_at, issued_at) VALUES ('" + id + "', '" +
         order_id + "', 'closed', " + std::to_string(version) + ", '" + created + "', '" + created + "')");
  }

  ::platform::CancelFunc cancel_;
  ::platform::sqlite::Database* raw_db_ = nullptr;
  // Declared after the pointer it refers to and before the store that uses it. Members are
  // destroyed in reverse order, so the store goes first.
  FakePayments payments_{raw_db_};
  std::unique_ptr<OrderStore> store_;
};

TEST_F(ClosedOrderStoreTest, ListsOnlyClosedOrdersNewestClosingFirst) {
  // The order's closing time decides: a check closes with its order, so a
  // later time on the check does not move the order up the list.
  InsertOrder("a", "2025-03-01T10:00:00Z");
  InsertCheck("c-a", "a", "2025-03-01", "2025-03-01T12:00:00Z", 1500);
  InsertOrder("b", "2025-03-01T11:00:00Z");
  // Same closing text: the higher id first.
  InsertOrder("c", "2025-03-01T09:00:00Z");
  InsertCheck("c-c", "c", "2025-03-01", "2025-03-01T09:00:00Z");
  InsertOrder("d", "2025-03-01T09:00:00Z");
  InsertCheck("c-d", "d", "2025-03-01", "2025-03-01T09:00:00Z");
  // These close later than the rest, so any that slipped past the status filter would head the
  // list.
  for (const char* status : {"open", "locked", "cancelled"}) {
    InsertOrder(std::string("x-") + status, "2025-03-01T13:00:00Z", status);
    InsertCheck(std::string("c-x-") + status, std::string("x-") + status, "2025-03-01", "2025-03-01T13:00:00Z");
  }

  // An empty query sets no filter, so the list starts from the orders and keeps those without a
  // check, such as b.
  auto got = store_->ListClosedOrders(ctx_, {});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(SummaryIds(*got), (std::vector<std::string>{"b", "a", "d", "c"}));

  const auto& a = (*got)[1];
  EXPECT_EQ(a.table_name, "Table a");
  EXPECT_EQ(a.status, "closed");
  EXPECT_EQ(a.opened_at, ParseDBTime("2025-03-01T08:00:00Z"));
  EXPECT_EQ(a.closed_at, ParseDBTime("2025-03-01T10:00:00Z"));
  EXPECT_EQ(a.total, 1500);
  ASSERT_TRUE(a.check);
  EXPECT_EQ(a.check->id, "c-a");
  EXPECT_EQ(a.check->order_id, "a");
  EXPECT_EQ(a.check->status, "paid");
  EXPECT_EQ(a.check->currency_code, "RUB");
  EXPECT_EQ(a.check->subtotal, 1100);
  EXPECT_EQ(a.check->discount_total, 200);
  EXPECT_EQ(a.check->surcharge_total, 100);
  EXPECT_EQ(a.check->tax_total, 50);
  EXPECT_EQ(a.check->total, 1500);
  EXPECT_EQ(a.check->paid_total, 1500);
  EXPECT_EQ(a.check->remaining_total, 0);
  EXPECT_EQ(a.check->business_date_local, "2025-03-01");
  // The check keeps its own closing time, two hours after that of its order.
  EXPECT_EQ(a.check->closed_at, ParseDBTime("2025-03-01T12:00:00Z"));
  EXPECT_EQ(a.check->created_at, ParseDBTime("2025-03-01T09:00:00Z"));
  EXPECT_EQ(a.check->updated_at, ParseDBTime("2025-03-01T09:30:00.5Z"));
  // Only the listed fields: the session and number stay empty.
  EXPECT_EQ(a.check->cash_session_id, "");
  EXPECT_EQ(a.check->cash_shift_sequence, 0);
  EXPECT_FALSE(a.check->print_confirmed_at);

  const auto& b = (*got)[0];
  // Without a check the total column is NULL and reads as 0.
  EXPECT_EQ(b.total, 0);
  EXPECT_FALSE(b.check);
  EXPECT_FALSE(b.ToJSON().contains("check"));
}

TEST_F(ClosedOrderStoreTest, FiltersMatchTrimmedValuesAndBlankOnesSetNone) {
  // The rows differ in date, shift, device and restaurant so that each filter gives its own
  // result. y1 has the business date of x2 but closes two days later, which tells filtering by
  // date from filtering by closing time. The order without a check drops out as soon as a date or
  // check filter is set.
  InsertOrder("x1", "2025-03-01T10:00:00Z");
  InsertCheck("c-x1", "x1", "2025-03-01", "2025-03-01T10:00:00Z");
  InsertOrder("x2", "2025-03-02T11:00:00Z", "closed", "r1", "s2", "d2");
  InsertCheck("c-x2", "x2", "2025-03-02", "2025-03-02T11:00:00Z");
  InsertOrder("x3", "2025-03-03T12:00:00Z");
  InsertCheck("c-x3", "x3", "2025-03-03", "2025-03-03T12:00:00Z");
  InsertOrder("y1", "2025-03-04T13:00:00Z", "closed", "r2");
  InsertCheck("c-y1", "y1", "2025-03-02", "2025-03-04T13:00:00Z");
  InsertOrder("nocheck", "2025-03-01T09:00:00Z");

  using Q = order::ClosedOrderListQuery;
  struct Case {
    std::string name;
    std::function<void(Q&)> set;
    std::vector<std::string> want;
  };
  // The values carry stray spaces and tabs on purpose: they must match once trimmed, and a value
  // of blanks alone must act as no filter. The wanted ids are listed newest closing first.
  const std::vector<Case> cases = {
      {"none", [](Q&) {}, {"y1", "x3", "x2", "x1", "nocheck"}},
      {"restaurant", [](Q& q) { q.restaurant_id = " r1 "; }, {"x3", "x2", "x1", "nocheck"}},
      {"blank restaurant", [](Q& q) { q.restaurant_id = " \t "; }, {"y1", "x3", "x2", "x1", "nocheck"}},
      {"business date", [](Q& q) { q.business_date_local = "2025-03-02"; }, {"y1", "x2"}},
      {"from", [](Q& q) { q.from_business_date_local = " 2025-03-02"; }, {"y1", "x3", "x2"}},
      {"to", [](Q& q) { q.to_business_date_local = "2025-03-02 "; }, {"y1", "x2", "x1"}},
      {"range",
       [](Q& q) {
         // y1 closes on 4 March, outside these dates, but belongs to 2 March and is wanted. The
         // closing-time bounds for this range run from 28 February up to 6 March, so they let it
         // through.
         q.from_business_date_local = "2025-03-02";
         q.to_business_date_local = "2025-03-03";
       },
       {"y1", "x3", "x2"}},
      {"shift", [](Q& q) { q.shift_id = "\ts2 "; }, {"x2"}},
      {"device", [](Q& q) { q.device_id = "d1"; }, {"y1", "x3", "x1", "nocheck"}},
      {"check", [](Q& q) { q.check_id = " c-x3"; }, {"x3"}},
      {"restaurant and shift",
       [](Q& q) {
         q.restaurant_id = "r1";
         q.shift_id = "s1";
       },
       {"x3", "x1", "nocheck"}},
      {"range and shift",
       [](Q& q) {
         // With a shift the list walks that shift's orders. x3 and y1 have dates in the range too,
         // but belong to s1.
         q.from_business_date_local = "2025-03-02";
         q.to_business_date_local = "2025-03-03";
         q.shift_id = "s2";
       },
       {"x2"}},
      {"range and device",
       [](Q& q) {
         // Takes the device walk. x2 has a fitting date but another device, and x1 the right
         // device but an earlier date.
         q.from_business_date_local = "2025-03-02";
         q.to_business_date_local = "2025-03-03";
         q.device_id = "d1";
       },
       {"y1", "x3"}},
      {"range and check",
       [](Q& q) {
         // Each check in the test has a date in this range, so the check id alone narrows the
         // result to one.
         q.from_business_date_local = "2025-03-01";
         q.to_business_date_local = "2025-03-03";
         q.check_id = "c-x3";
       },
       {"x3"}},
      {"no match", [](Q& q) { q.device_id = "d9"; }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh query for each case, so no filter carries over from the one before.
    Q query;
    c.set(query);
    auto got = store_->ListClosedOrders(ctx_, query);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(SummaryIds(*got), c.want);
  }
}

// A range walks the checks by closing time around its dates: a check closed
// the evening before its date in UTC (a zone ahead of it) or the morning
// after (a day boundary past midnight) is in its date's range, a neighbour
// closed in the same hours but of another date is not.
TEST_F(ClosedOrderStoreTest, RangesFindChecksClosedAroundTheirDates) {
  // For the range 2 to 3 March the closing-time bounds are 28 February and 6 March, and the four
  // checks close between them. The business date alone must therefore keep out "before" and
  // "after".
  InsertOrder("ahead", "2025-03-01T22:30:00Z");
  InsertCheck("c-ahead", "ahead", "2025-03-02", "2025-03-01T22:30:00Z");
  InsertOrder("late", "2025-03-04T03:00:00Z");
  InsertCheck("c-late", "late", "2025-03-03", "2025-03-04T03:00:00Z");
  InsertOrder("before", "2025-03-01T21:00:00Z");
  InsertCheck("c-before", "before", "2025-03-01", "2025-03-01T21:00:00Z");
  InsertOrder("after", "2025-03-04T04:00:00Z");
  InsertCheck("c-after", "after", "2025-03-04", "2025-03-04T04:00:00Z");
  struct Case {
    // An empty bound leaves its side open, both for the date and for the closing time derived from
    // it.
    std::string from, to;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"2025-03-02", "2025-03-03", {"late", "ahead"}},
      {"2025-03-02", "", {"after", "late", "ahead"}},
      {"", "2025-03-02", {"ahead", "before"}},
      {"2025-03-03", "2025-03-03", {"late"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + ".." + c.to);
    order::ClosedOrderListQuery query;
    query.from_business_date_local = c.from;
    query.to_business_date_local = c.to;
    auto got = store_->ListClosedOrders(ctx_, query);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(SummaryIds(*got), c.want);
  }
}

TEST_F(ClosedOrderStoreTest, PageDefaultsApplyOnlyBelowTheirFloors) {
  // Five more than the default page of 50, so a default that was not applied would show in the
  // size.
  constexpr int kOrders = 55;
  std::vector<std::string> newest_first;
  // Counts down so that the expected ids are collected newest first. The number is also the
  // closing minute, so it must stay below 60, and two digits keep the ids and times in order as
  // text.
  for (int i = kOrders; i >= 1; --i) {
    char id[8], at[32];
    std::snprintf(id, sizeof id, "o%02d", i);
    std::snprintf(at, sizeof at, "2025-03-01T10:%02d:00Z", i);
    InsertOrder(id, at);
    newest_first.emplace_back(id);
  }
  // Does not check its bounds: from + n must not go past the number of orders.
  const auto slice = [&](size_t from, size_t n) {
    return std::vector<std::string>(newest_first.begin() + from, newest_first.begin() + from + n);
  };
  struct Case {
    std::string name;
    int64_t limit, offset;
    std::vector<std::string> want;
  };
  // A limit below 1 becomes 50 and a negative offset becomes 0, but a large limit is passed on, so
  // 500 returns the full 55. Limit 2 at offset 1 skips o55 and gives o54 and o53. An offset past
  // the last row is an empty page, not an error.
  const std::vector<Case> cases = {
      {"zero limit", 0, 0, slice(0, 50)},
      {"negative limit", -3, 0, slice(0, 50)},
      {"limit above the service cap", 500, 0, slice(0, kOrders)},
      {"negative offset", 3, -5, slice(0, 3)},
      {"page", 2, 1, slice(1, 2)},
      {"past the end", 10, 60, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    order::ClosedOrderListQuery query;
    query.limit = c.limit;
    query.offset = c.offset;
    auto got = store_->ListClosedOrders(ctx_, query);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(SummaryIds(*got), c.want);
  }
}

TEST_F(ClosedOrderStoreTest, ChecksCarryThePaymentsOfTheLatestPrecheckOnly) {
  InsertOrder("versions", "2025-03-01T12:00:00Z");
  InsertCheck("c-versions", "versions", "2025-03-01", "2025-03-01T12:00:00Z");
  InsertPrecheck("pv1", "versions", 1, "2025-03-01T09:00:00Z");
  // Version 3 is neither the last inserted nor the last created, as pv2 is twenty minutes younger,
  // so only the version can pick it.
  InsertPrecheck("pv3", "versions", 3, "2025-03-01T09:20:00Z");
  InsertPrecheck("pv2", "versions", 2, "2025-03-01T09:40:00Z");
  // Same version: the later creation wins.
  InsertOrder("tie", "2025-03-01T11:00:00Z");
  InsertCheck("c-tie", "tie", "2025-03-01", "2025-03-01T11:00:00Z");
  // Inserted before the older one, so taking the last inserted row would pick the wrong precheck.
  InsertPrecheck("pt-late", "tie", 1, "2025-03-01T09:30:00Z");
  InsertPrecheck("pt-early", "tie", 1, "2025-03-01T09:10:00Z");
  // A check without a precheck, and a precheck without a check: no read.
  InsertOrder("no-precheck", "2025-03-01T10:00:00Z");
  InsertCheck("c-no-precheck", "no-precheck", "2025-03-01", "2025-03-01T10:00:00Z");
  InsertOrder("no-check", "2025-03-01T09:00:00Z");
  InsertPrecheck("pn", "no-check", 1, "2025-03-01T08:30:00Z");

  // pay-old and pay-stray must not turn up in the result: one hangs on a superseded version, the
  // other on an order without a check.
  payments_.by_precheck["pv1"] = {Payment("pay-old", 100)};
  payments_.by_precheck["pv3"] = {Payment("pay-cash", 600), Payment("pay-card", 400)};
  payments_.by_precheck["pt-late"] = {Payment("pay-tie", 1000)};
  payments_.by_precheck["pn"] = {Payment("pay-stray", 1)};

  auto got = store_->ListClosedOrders(ctx_, {});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(SummaryIds(*got), (std::vector<std::string>{"versions", "tie", "no-precheck", "no-check"}));
  // One read for the page.
  EXPECT_EQ(payments_.asked, (std::vector<std::vector<std::string>>{{"pv3", "pt-late"}}));

  ASSERT_TRUE((*got)[0].check);
  ASSERT_EQ((*got)[0].check->payments.size(), 2u);
  // Payments keep the order in which the payment store returned them.
  EXPECT_EQ((*got)[0].check->payments[0].id, "pay-cash");
  EXPECT_EQ((*got)[0].check->payments[1].id, "pay-card");
  ASSERT_TRUE((*got)[1].check);
  ASSERT_EQ((*got)[1].check->payments.size(), 1u);
  EXPECT_EQ((*got)[1].check->payments[0].id, "pay-tie");
  ASSERT_TRUE((*got)[2].check);
  // A check without a precheck is still listed, with no payments.
  EXPECT_TRUE((*got)[2].check->payments.empty());
  EXPECT_FALSE((*got)[3].check);
}

TEST_F(ClosedOrderStoreTest, AFailedPaymentReadFailsTheWholeList) {
  InsertOrder("a");
  InsertCheck("c-a", "a", "2025-03-01", "2025-03-01T10:00:00Z");
  // Needed for the test to mean anything: without a precheck the list skips the payment read and
  // would succeed.
  InsertPrecheck("p-a", "a", 1, "2025-03-01T09:00:00Z");
  payments_.fail = true;
  auto got = store_->ListClosedOrders(ctx_, {});
  ASSERT_FALSE(got);
  // The payment store's error comes through unchanged, and the order already read is not returned
  // without its payments.
  EXPECT_EQ(got.error().Text(), "payments unavailable");
}

TEST_F(ClosedOrderStoreTest, InsideATransactionTheListSeesItsWrites) {
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    // The order is made and closed through the store's own methods, both on in_tx. It gets no
    // check, so the list has no payments to read.
    order::Order o;
    o.id = "o-tx";
    o.edge_order_id = "e";
    o.restaurant_id = "r1";
    o.device_id = "d1";
    o.shift_id = "s1";
    o.status = "open";
    if (auto st = store_->CreateOrder(in_tx, o); !st) return st;
    o.status = "closed";
    o.closed_at = ParseDBTime("2025-03-01T10:00:00Z");
    if (auto st = store_->UpdateOrderClosed(in_tx, o); !st) return st;
    order::ClosedOrderListQuery query;
    query.restaurant_id = "r1";
    auto listed = store_->ListClosedOrders(in_tx, query);
    if (!listed) return ::platform::Fail(listed.error());
    // An EXPECT, because a failed ASSERT returns without a value, which does not compile in a
    // callback that returns a Status.
    EXPECT_EQ(SummaryIds(*listed), (std::vector<std::string>{"o-tx"}));
    // Ends the transaction with a failure so that its writes are undone.
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "abort");
  // Read with the outer context and no filter, so a row that outlived the rollback would be
  // listed.
  auto after = store_->ListClosedOrders(ctx_, {});
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_TRUE(after->empty());
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
