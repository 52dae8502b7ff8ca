// Cash store against a migrated database: sessions and their numbering per
// sales point, drawer events, and the close report built from payments,
// financial operations, drawer events, checks and orders.
#include "tarvos/internal/pos/infra/sqlite/cash_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Status;
namespace cash = ::tarvos::pos::domain::cash;

using testing::ExpectNotFound;

// Checks cash sessions, drawer events and the close report by running the store on a real database
// and comparing what it reads back. Sessions and drawer events go in through the store itself,
// while payments, operations, items, methods, orders and checks are written as plain SQL, since
// the store only reads them. Open must come before Close, and a device can hold one open session
// at a time, so tests that need two either close the first or use a second device. The last test
// compares the report with sums taken directly from the payments, so neither side can drift
// unnoticed.
class CashStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the next line would dereference a database handle that may never have been set.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<CashStore>(*db_);
  }

  // Builds an open session in memory and stores nothing. The defaults suit a test with a single
  // session; a second open one needs another device, and the sequence is stored as given, not
  // worked out here.
  static cash::CashSession Session(const std::string& id, const std::string& device = "dev-1",
                                   const std::string& sales_point = "sp-1", int64_t sequence = 1) {
    cash::CashSession s;
    s.id = id;
    s.edge_cash_session_id = "edge-" + id;
    s.restaurant_id = "rest-1";
    s.device_id = device;
    s.sales_point_id = sales_point;
    s.shift_id = "sh-cashier";
    s.opened_by_employee_id = "emp-cashier";
    s.status = std::string(cash::kCashSessionStatusOpen);
    s.business_date_local = "2025-03-01";
    s.opening_cash_amount = 5000;
    // The quarter second shows whether fractions of a second survive storage.
    s.opened_at = ParseDBTime("2025-03-01T08:00:00.25Z");
    s.created_at = s.opened_at;
    s.updated_at = s.opened_at;
    s.sales_point_sequence = sequence;
    return s;
  }

  // The assertion ends only this helper, so after a failed insert the calling test runs on with
  // the failure already recorded.
  void Open(const cash::CashSession& s) {
    auto done = store_->CreateCashSession(ctx_, s);
    ASSERT_TRUE(done) << done.error().Text();
  }

  // Reads the stored session first and changes only the closing fields, so the update gets a
  // complete record. The counted amount becomes the actual closing cash from which the report
  // takes its variance.
  void Close(const std::string& id, int64_t counted) {
    auto s = store_->GetCashSession(ctx_, id);
    ASSERT_TRUE(s) << s.error().Text();
    s->status = std::string(cash::kCashSessionStatusClosed);
    s->closed_by_employee_id = "emp-manager";
    s->closing_cash_amount = counted;
    s->closed_at = ParseDBTime("2025-03-01T23:00:00Z");
    s->updated_at = *s->closed_at;
    auto done = store_->UpdateCashSessionClosed(ctx_, *s);
    ASSERT_TRUE(done) << done.error().Text();
  }

  // Builds a drawer event without storing it. Reason and note stay unset, and the device is dev-1
  // whatever session is named, so a test about devices has to change it afterwards.
  static cash::CashDrawerEvent Event(const std::string& id, const std::string& type, int64_t amount,
                                     const std::string& occurred_at, const std::string& session = "cs-1") {
    cash::CashDrawerEvent e;
    e.id = id;
    e.edge_cash_drawer_event_id = "edge-" + id;
    e.cash_session_id = session;
    e.restaurant_id = "rest-1";
    e.device_id = "dev-1";
    e.shift_id = "sh-cashier";
    e.created_by_employee_id = "emp-cashier";
    e.event_type = type;
    e.amount = amount;
    e.occurred_at = ParseDBTime(occurred_at);
    e.created_at = e.occurred_at;
    return e;
  }

  void AddEvent(const cash::CashDrawerEvent& e) {
    auto done = store_->CreateCashDrawerEvent(ctx_, e);
    ASSERT_TRUE(done) << done.error().Text();
  }

  // Writes a payment row directly. The precheck id leads from the payment to its order and is also
  // what the check count counts, so two payments with the same precheck make one check. Arguments
  // are pasted into the SQL text, so they must not contain a single quote.
  void Payment(const std::string& id, const std::string& session, const std::string& precheck,
               const std::string& method, int64_t amount, const std::string& status = "captured") {
    Exec("INSERT INTO payments (id, edge_payment_id, restaurant_id, device_id, cash_session_id, shift_id, "
         "precheck_id, method, amount, currency, status, business_date_local, created_at, updated_at) VALUES ('" +
         id + "', 'edge-" + id + "', 'rest-1', 'dev-1', '" + session + "', 'sh-cashier', '" + precheck + "', '" +
         method + "', " + std::to_string(amount) + ", 'RUB', '" + status +
         "', '2025-03-01', '2025-03-01T09:00:00Z', '2025-03-01T09:00:00Z')");
  }

  // Writes a refund or cancellation booked in the given session, which need not be the session
  // that took the payment. The check id ties it to an order for the waiter figures; the split by
  // payment method needs an Item as well.
  void Operation(const std::string& id, const std::string& session, const std::string& check,
                 const std::string& type, int64_t amount, const std::string& status = "recorded") {
    Exec("INSERT INTO financial_operations (id, edge_operation_id, restaurant_id, device_id, cash_session_id, "
         "shift_id, original_shift_id, check_id, precheck_id, operation_type, operation_kind, status, amount, "
         "currency, business_date_local, inventory_disposition, reason, created_by_employee_id, created_at) "
         "VALUES ('" + id + "', 'edge-" + id + "', 'rest-1', 'dev-1', '" + session + "', 'sh-cashier', "
         "'sh-cashier', '" + check + "', 'pc-x', '" + type + "', 'partial', '" + status + "', " +
         std::to_string(amount) + ", 'RUB', '2025-03-01', 'none', 'guest', 'emp-cashier', '2025-03-01T10:00:00Z')");
  }

  // Assigns part of an operation to one payment, and through that payment to its method. The
  // amount is independent of the operation's own amount, and nothing here makes the two agree.
  void Item(const std::string& id, const std::string& operation, const std::string& payment, int64_t amount,
            const std::string& scope = "payment") {
    Exec("INSERT INTO financial_operation_items (id, operation_id, scope, payment_id, amount, currency, created_at) "
         "VALUES ('" + id + "', '" + operation + "', '" + scope + "', '" + payment + "', " + std::to_string(amount) +
         ", 'RUB', '2025-03-01T10:00:00Z')");
  }

  // flag is SQL so that stored values other than 1/0 can be tried.
  void Method(const std::string& code, const std::string& name, const std::string& flag) {
    Exec("INSERT INTO payment_methods (id, restaurant_id, code, name, kind, affects_cash_drawer, created_at, "
         "updated_at) VALUES ('pm-" + code + "', 'rest-1', '" + code + "', '" + name + "', 'other', " + flag +
         ", '2025-03-01T00:00:00Z', '2025-03-01T00:00:00Z')");
  }

  // Uses a non-fatal check because a fatal one cannot return from a function with a result. On
  // failure the caller gets an empty summary, so its later checks fail too instead of reading a
  // missing value.
  cash::CashSessionCloseSummary Summary(const std::string& id) {
    auto s = store_->GetCashSessionCloseSummary(ctx_, id);
    EXPECT_TRUE(s) << s.error().Text();
    return s ? *s : cash::CashSessionCloseSummary{};
  }

  // Two waiters' sales: Anna's two orders (one paid half cash, half card,
  // and refunded twice), Boris's order cancelled, and Boris's order paid in
  // session cs-0 but refunded in cs-1.
  void WaitersDay() {
    // Only cs-1 is opened here. The payment for cs-0 is written without a session row, so a test
    // that wants a report on cs-0 must open that session itself.
    Open(Session("cs-1"));
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, created_at, updated_at) VALUES "
         "('e-anna', 'rest-1', 'r', 'Anna', '2025-03-01T00:00:00Z', '2025-03-01T00:00:00Z'), "
         "('e-boris', 'rest-1', 'r', 'Boris', '2025-03-01T00:00:00Z', '2025-03-01T00:00:00Z')");
    // Boris's shift goes in before Anna's, so a report that lists Anna first has sorted the rows
    // and not merely returned them as inserted. Both shifts differ from the payments' sh-cashier,
    // which shows that a waiter is found through the order's shift and not the payment's.
    Exec("INSERT INTO shifts (id, restaurant_id, device_id, opened_by_employee_id, business_date_local, opened_at, "
         "created_at, updated_at) VALUES "
         "('sh-b', 'rest-1', 'dev-1', 'e-boris', '2025-03-01', '2025-03-01T08:00:00Z', '2025-03-01T08:00:00Z', "
         "'2025-03-01T08:00:00Z'), "
         "('sh-a', 'rest-1', 'dev-1', 'e-anna', '2025-03-01', '2025-03-01T08:00:00Z', '2025-03-01T08:00:00Z', "
         "'2025-03-01T08:00:00Z')");
    struct Sale {
      std::string order, shift, session;
      int64_t total;
    };
    // Each sale's order id also forms its precheck and check ids, pc-o-1 and chk-o-1 for o-1; the
    // payments and operations below rely on these names.
    for (const Sale& sale : std::vector<Sale>{{"o-1", "sh-a", "cs-1", 1000},
                                              {"o-2", "sh-a", "cs-1", 500},
                                              {"o-3", "sh-b", "cs-1", 700},
                                              {"o-4", "sh-b", "cs-0", 900}}) {
      Exec("INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, opened_at, created_at, "
           "updated_at) VALUES ('" + sale.order + "', 'edge-" + sale.order + "', 'rest-1', 'dev-1', '" + sale.shift +
           "', 'closed', '2025-03-01T09:00:00Z', '2025-03-01T09:00:00Z', '2025-03-01T09:00:00Z')");
      Exec("INSERT INTO prechecks (id, order_id, status, version, created_at, issued_at) VALUES ('pc-" + sale.order +
           "', '" + sale.order + "', 'closed', 1, '2025-03-01T09:00:00Z', '2025-03-01T09:00:00Z')");
      Exec("INSERT INTO checks (id, order_id, total, business_date_local, closed_at, created_at, updated_at) VALUES "
           "('chk-" + sale.order + "', '" + sale.order + "', " + std::to_string(sale.total) +
           ", '2025-03-01', '2025-03-01T09:00:00Z', '2025-03-01T09:00:00Z', '2025-03-01T09:00:00Z')");
    }
    // Split payment: the order's check counts once.
    Payment("pay-1a", "cs-1", "pc-o-1", "cash", 600);
    Payment("pay-1b", "cs-1", "pc-o-1", "card", 400);
    Payment("pay-2", "cs-1", "pc-o-2", "cash", 500);
    Payment("pay-3", "cs-1", "pc-o-3", "cash", 700);
    Payment("pay-4", "cs-0", "pc-o-4", "cash", 900);
    // Two refunds on one check catch a join that repeats the check for each operation: o-1 would
    // then count 2000 instead of 1000. The right figures for Anna are 1000 + 500 = 1500 gross, 100
    // + 200 = 300 refunded and 1200 net.
    Operation("op-r1", "cs-1", "chk-o-1", "refund", 100);
    Operation("op-r2", "cs-1", "chk-o-1", "refund", 200);
    Operation("op-c3", "cs-1", "chk-o-3", "cancellation", 700);
    // Refunded in cs-1 but paid in cs-0. The waiter list goes by the orders paid in the session,
    // so neither this order nor its refund may show under Boris in cs-1.
    Operation("op-r4", "cs-1", "chk-o-4", "refund", 900);
  }

  // Stays null until SetUp has got past the base fixture, and is built anew for each test.
  std::unique_ptr<CashStore> store_;
};

// Follows one session through both states. The closing fields must be absent while it is open and
// present after Close, and the number 7 must come back as given although no lower number is
// stored.
TEST_F(CashStoreTest, SessionRoundTripsOpenAndClosed) {
  auto s = Session("cs-1", "dev-1", "sp-1", 7);
  // A new session is open whatever the record says.
  s.closed_at = ParseDBTime("2025-03-01T09:00:00Z");
  Open(s);

  auto open = store_->GetCashSession(ctx_, "cs-1");
  ASSERT_TRUE(open) << open.error().Text();
  EXPECT_EQ(open->edge_cash_session_id, "edge-cs-1");
  EXPECT_EQ(open->sales_point_id, "sp-1");
  EXPECT_EQ(open->shift_id, "sh-cashier");
  EXPECT_EQ(open->status, "open");
  EXPECT_EQ(open->opening_cash_amount, 5000);
  EXPECT_EQ(open->opened_at, ParseDBTime("2025-03-01T08:00:00.25Z"));
  EXPECT_EQ(open->sales_point_sequence, 7);
  EXPECT_FALSE(open->closed_by_employee_id.has_value());
  EXPECT_FALSE(open->closing_cash_amount.has_value());
  EXPECT_FALSE(open->closed_at.has_value());

  auto by_device = store_->GetOpenCashSessionByDevice(ctx_, "dev-1");
  ASSERT_TRUE(by_device) << by_device.error().Text();
  EXPECT_EQ(by_device->id, "cs-1");

  Close("cs-1", 6300);
  auto closed = store_->GetCashSession(ctx_, "cs-1");
  ASSERT_TRUE(closed) << closed.error().Text();
  EXPECT_EQ(closed->status, "closed");
  EXPECT_EQ(closed->closed_by_employee_id, "emp-manager");
  EXPECT_EQ(closed->closing_cash_amount, 6300);
  EXPECT_EQ(closed->closed_at, ParseDBTime("2025-03-01T23:00:00Z"));
  EXPECT_EQ(closed->updated_at, ParseDBTime("2025-03-01T23:00:00Z"));
  // The lookup by device sees open sessions only, so the device is free again as soon as its
  // session is closed.
  ExpectNotFound(store_->GetOpenCashSessionByDevice(ctx_, "dev-1"));
}

// The reads report a missing session as not found, but closing one updates no row and still
// succeeds. A caller that has to know whether the session existed must read it first.
TEST_F(CashStoreTest, MissingSessionsAndSilentCloseOfUnknownId) {
  ExpectNotFound(store_->GetCashSession(ctx_, "cs-404"));
  ExpectNotFound(store_->GetOpenCashSessionByDevice(ctx_, "dev-404"));
  ExpectNotFound(store_->GetCashSessionCloseSummary(ctx_, "cs-404"));
  auto s = Session("cs-404");
  s.status = "closed";
  EXPECT_TRUE(store_->UpdateCashSessionClosed(ctx_, s));
}

// Broken database constraints must come back as domain errors: a duplicate for the second open
// session, an invalid operation for a value that the table refuses.
TEST_F(CashStoreTest, ConstraintsMapToDomainErrors) {
  Open(Session("cs-1", "dev-1"));
  // One open session per device.
  auto second = store_->CreateCashSession(ctx_, Session("cs-2", "dev-1"));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(domain::ErrDuplicateResource)) << second.error().Text();

  // A device of its own keeps the rule of one open session per device out of play, so the negative
  // amount is the only thing left to refuse.
  auto negative = Session("cs-3", "dev-3");
  negative.opening_cash_amount = -1;
  auto refused = store_->CreateCashSession(ctx_, negative);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(domain::ErrInvalidOperation)) << refused.error().Text();

  // The session exists and the amount is acceptable, so the refusal can only come from the event
  // type.
  auto bad_type = store_->CreateCashDrawerEvent(ctx_, Event("ev-1", "tip", 10, "2025-03-01T09:00:00Z"));
  ASSERT_FALSE(bad_type);
  EXPECT_TRUE(bad_type.error().Is(domain::ErrInvalidOperation)) << bad_type.error().Text();
}

TEST_F(CashStoreTest, SequenceIsOneMoreThanTheHighestOfItsSalesPoint) {
  auto next = store_->NextCashSessionSalesPointSequence(ctx_, "sp-1");
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(*next, 1);

  Open(Session("cs-1", "dev-1", "sp-1", 1));
  // dev-1 opens cs-4 next, which would be refused while cs-1 is still open.
  Close("cs-1", 0);
  Open(Session("cs-4", "dev-1", "sp-1", 4));
  Open(Session("cs-9", "dev-2", "sp-2", 9));

  // The numbers stored for sp-1 are 1 and 4, so the next is 4 + 1 = 5 and the free 2 and 3 stay
  // unused. The 9 stored for sp-2 must not leak in.
  next = store_->NextCashSessionSalesPointSequence(ctx_, "sp-1");
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(*next, 5) << "a gap is not filled";
  next = store_->NextCashSessionSalesPointSequence(ctx_, "sp-2");
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(*next, 10);
  next = store_->NextCashSessionSalesPointSequence(ctx_, "sp-3");
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(*next, 1);
}

// Reads and writes made with the transaction's context must see each other: cs-a takes number 1
// and cs-b, finding it, takes 2. Failing on purpose at the end must then undo both sessions and
// both events.
TEST_F(CashStoreTest, NumberingInsideATransactionSeesItsOwnInsertAndRollsBack) {
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    for (const char* id : {"cs-a", "cs-b"}) {
      auto next = store_->NextCashSessionSalesPointSequence(in_tx, "sp-1");
      if (!next) return ::platform::Fail(next.error());
      // Each session gets its own device, dev-cs-a and dev-cs-b, because both are open at once
      // within the transaction.
      auto s = Session(id, std::string("dev-") + id, "sp-1", *next);
      if (auto st = store_->CreateCashSession(in_tx, s); !st) return st;
      if (auto st = store_->CreateCashDrawerEvent(in_tx, Event(std::string("ev-") + id, "cash_in", 10,
                                                               "2025-03-01T09:00:00Z", id));
          !st) {
        return st;
      }
    }
    auto b = store_->GetCashSession(in_tx, "cs-b");
    if (!b) return ::platform::Fail(b.error());
    // The callback returns a status, so a fatal assertion would not compile in it. A wrong number
    // travels out as an error text instead.
    if (b->sales_point_sequence != 2) {
      return ::platform::Fail("second number " + std::to_string(b->sales_point_sequence));
    }
    // A failed status is what makes the transaction roll back. The text is compared below, so that
    // an earlier, unplanned failure is not taken for this one.
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "abort");

  ExpectNotFound(store_->GetCashSession(ctx_, "cs-a"));
  // The rolled back numbers are given out again, because the next number is worked out from the
  // stored sessions and not from a separate counter.
  auto next = store_->NextCashSessionSalesPointSequence(ctx_, "sp-1");
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(*next, 1);
  // The events carry dev-1 although their sessions were opened on other devices, so this filter
  // would find them had they survived.
  auto events = store_->ListCashDrawerEvents(ctx_, {"rest-1", "dev-1", "", "", 50, 0});
  ASSERT_TRUE(events) << events.error().Text();
  EXPECT_TRUE(events->empty());
}

// An unset text and an empty one must remain different after storage: the bare event returns
// without reason and note, the full one with an empty note. The nanoseconds in its time must
// survive too.
TEST_F(CashStoreTest, DrawerEventRoundTripWithAndWithoutTexts) {
  auto bare = Event("ev-1", "no_sale", 0, "2025-03-01T09:00:00Z");
  auto full = Event("ev-2", "cash_out", 150, "2025-03-01T09:30:00.123456789Z");
  full.reason = "change";
  full.note = "";
  AddEvent(bare);
  AddEvent(full);

  auto events = store_->ListCashDrawerEvents(ctx_, {"rest-1", "dev-1", "cs-1", "", 50, 0});
  ASSERT_TRUE(events) << events.error().Text();
  ASSERT_EQ(events->size(), 2u);
  // The list is newest first, so the event of 09:30 comes before the one of 09:00 although it was
  // added later.
  const auto& got_full = (*events)[0];
  EXPECT_EQ(got_full.id, "ev-2");
  EXPECT_EQ(got_full.edge_cash_drawer_event_id, "edge-ev-2");
  EXPECT_EQ(got_full.event_type, "cash_out");
  EXPECT_EQ(got_full.amount, 150);
  EXPECT_EQ(got_full.reason, "change");
  EXPECT_EQ(got_full.note, "") << "a present empty text stays present";
  EXPECT_EQ(got_full.occurred_at, full.occurred_at);
  EXPECT_EQ(got_full.created_at, full.created_at);
  const auto& got_bare = (*events)[1];
  EXPECT_EQ(got_bare.id, "ev-1");
  EXPECT_FALSE(got_bare.reason.has_value());
  EXPECT_FALSE(got_bare.note.has_value());
}

TEST_F(CashStoreTest, DrawerListFiltersOrdersAndPages) {
  AddEvent(Event("ev-a", "cash_in", 1, "2025-03-01T09:00:00Z", "cs-1"));
  AddEvent(Event("ev-c", "cash_in", 2, "2025-03-01T10:00:00Z", "cs-1"));
  // Has the same time as ev-c but is inserted after it. The expected order ev-c, ev-b therefore
  // proves that the larger id wins the tie, not the later insert.
  AddEvent(Event("ev-b", "cash_in", 3, "2025-03-01T10:00:00Z", "cs-2"));
  auto other_shift = Event("ev-d", "cash_out", 4, "2025-03-01T11:00:00Z", "cs-2");
  other_shift.shift_id = "sh-other";
  AddEvent(other_shift);
  auto other_device = Event("ev-e", "cash_in", 5, "2025-03-01T12:00:00Z", "cs-3");
  other_device.device_id = "dev-2";
  AddEvent(other_device);

  // One query and the ids it must return, in exactly that order.
  struct Case {
    std::string name;
    // Filled by position: restaurant, device, session, shift, limit, offset.
    ports::CashDrawerEventFilter filter;
    std::vector<std::string> want;
  };
  // The full order for dev-1 is ev-d, ev-c, ev-b, ev-a, so limit 2 with offset 1 skips ev-d and
  // returns ev-c and ev-b. A session or shift that is empty or only white space switches its
  // filter off, whereas an empty device id is compared as it stands and finds nothing.
  const std::vector<Case> cases = {
      {"every session of the device, newest first, larger id first on a tie",
       {"rest-1", "dev-1", "", "", 50, 0},
       {"ev-d", "ev-c", "ev-b", "ev-a"}},
      {"blank session id filters nothing", {"rest-1", "dev-1", "  ", " \t", 50, 0}, {"ev-d", "ev-c", "ev-b", "ev-a"}},
      {"one session", {"rest-1", "dev-1", "cs-1", "", 50, 0}, {"ev-c", "ev-a"}},
      {"one shift", {"rest-1", "dev-1", "", "sh-other", 50, 0}, {"ev-d"}},
      {"session and shift", {"rest-1", "dev-1", "cs-2", "sh-cashier", 50, 0}, {"ev-b"}},
      {"limit and offset", {"rest-1", "dev-1", "", "", 2, 1}, {"ev-c", "ev-b"}},
      {"other device", {"rest-1", "dev-2", "", "", 50, 0}, {"ev-e"}},
      {"empty device id matches no row", {"rest-1", "", "", "", 50, 0}, {}},
      {"no match", {"rest-9", "dev-1", "", "", 50, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = store_->ListCashDrawerEvents(ctx_, c.filter);
    ASSERT_TRUE(events) << events.error().Text();
    std::vector<std::string> ids;
    for (const auto& e : *events) ids.push_back(e.id);
    EXPECT_EQ(ids, c.want);
  }
}

// Works one closed session through the whole report. The second session, the voided payment and
// the event booked on cs-2 are there to be left out.
TEST_F(CashStoreTest, CloseSummaryOfASmallDay) {
  Exec("INSERT INTO sales_points (id, restaurant_id, name, analytics_tag) VALUES ('sp-1', 'rest-1', 'Bar till', "
       "'bar')");
  Open(Session("cs-1"));
  Open(Session("cs-2", "dev-2"));
  Payment("pay-1", "cs-1", "pc-1", "cash", 1200);
  Payment("pay-2", "cs-1", "pc-2", "card", 800);
  Payment("pay-3", "cs-1", "pc-3", "card", 500, "voided");
  Payment("pay-4", "cs-2", "pc-4", "cash", 999);
  // No "cash" row: cash moves the drawer anyway. The card's flag is off.
  Method("card", "Bank card", "0");
  AddEvent(Event("ev-1", "cash_in", 300, "2025-03-01T09:00:00Z"));
  AddEvent(Event("ev-2", "cash_out", 100, "2025-03-01T10:00:00Z"));
  AddEvent(Event("ev-3", "no_sale", 0, "2025-03-01T11:00:00Z"));
  // Comes from the same device as the other events but belongs to cs-2, so the drawer figures have
  // to go by session and not by device.
  AddEvent(Event("ev-4", "cash_in", 777, "2025-03-01T11:00:00Z", "cs-2"));
  Close("cs-1", 6300);

  auto s = Summary("cs-1");
  EXPECT_EQ(s.cash_session_id, "cs-1");
  EXPECT_EQ(s.status, "closed");
  EXPECT_EQ(s.sales_point_name, "Bar till");
  EXPECT_EQ(s.sales_point_label, "bar");
  EXPECT_EQ(s.cashier_shift_id, "sh-cashier");
  EXPECT_EQ(s.closed_at, ParseDBTime("2025-03-01T23:00:00Z"));
  EXPECT_EQ(s.opening_cash_amount, 5000);
  EXPECT_EQ(s.actual_closing_cash_amount, 6300);
  // Opening 5000, plus 1200 captured in cash, plus 300 put in, minus 100 taken out gives 6400. The
  // card's 800 is left out because its method does not affect the drawer. The counted 6300 then
  // leaves a variance of 6300 - 6400 = -100.
  EXPECT_EQ(s.expected_cash_amount, 6400);
  EXPECT_EQ(s.variance_amount, -100);
  // Captured payments only: 1200 + 800 = 2000. The voided 500 adds neither to this sum nor to the
  // check count.
  EXPECT_EQ(s.gross_amount, 2000);
  EXPECT_EQ(s.net_amount, 2000);
  EXPECT_EQ(s.check_count, 2);
  EXPECT_EQ(s.cash_drawer_in_amount, 300);
  EXPECT_EQ(s.cash_drawer_out_amount, 100);
  // The no_sale event moves no money but is still counted and gets its own line in the breakdown.
  EXPECT_EQ(s.cash_drawer_event_count, 3);
  ASSERT_EQ(s.cash_drawer_breakdown.size(), 3u);
  EXPECT_EQ(s.cash_drawer_breakdown[0].event_type, "cash_in");
  EXPECT_EQ(s.cash_drawer_breakdown[0].amount, 300);
  EXPECT_EQ(s.cash_drawer_breakdown[1].event_type, "cash_out");
  EXPECT_EQ(s.cash_drawer_breakdown[2].event_type, "no_sale");
  EXPECT_EQ(s.cash_drawer_breakdown[2].event_count, 1);

  ASSERT_EQ(s.payment_methods.size(), 2u);
  // Methods are listed by code, so card comes before cash whatever the order of payment.
  const auto& card = s.payment_methods[0];
  EXPECT_EQ(card.method, "card");
  EXPECT_EQ(card.method_name, "Bank card");
  EXPECT_FALSE(card.affects_cash_drawer);
  EXPECT_EQ(card.captured_amount, 800);
  EXPECT_EQ(card.net_amount, 800);
  const auto& cash_entry = s.payment_methods[1];
  EXPECT_EQ(cash_entry.method, "cash");
  // A method without a payment_methods row is still reported, with an empty name.
  EXPECT_EQ(cash_entry.method_name, "");
  EXPECT_TRUE(cash_entry.affects_cash_drawer);
  EXPECT_EQ(cash_entry.captured_amount, 1200);

  // A closed session yields a generated report with its id; an open one yields a preview without
  // ids.
  EXPECT_EQ(s.report_verification_state, "generated");
  EXPECT_EQ(s.generated_report_ids, std::vector<std::string>{"cash_session_close_summary"});
  EXPECT_FALSE(s.incomplete);
  EXPECT_EQ(s.freshness_marker, "current_edge_read");
  // The payments name prechecks that have no rows, so no order and therefore no waiter can be
  // reached from them.
  EXPECT_TRUE(s.waiters.empty());
  // The store leaves this time at zero instead of reading a clock.
  EXPECT_EQ(s.generated_at, kZeroTime);
}

TEST_F(CashStoreTest, CloseSummaryReadsOneStateWhileSalesArePaid) {
  // A till pays one check of 100 after another while the summary is read:
  // its method totals and its check count come from different statements,
  // which must see the same payments.
  Open(Session("cs-1"));
  std::atomic<bool> stop{false};
  std::thread till([&] {
    // Each payment has a precheck of its own and the same amount, so in every consistent state the
    // gross is 100 times the check count.
    for (int i = 0; !stop; ++i) Payment("pay-" + std::to_string(i), "cs-1", "pc-" + std::to_string(i), "cash", 100);
  });
  int torn = 0;
  for (int i = 0; i < 300; ++i) {
    auto s = store_->GetCashSessionCloseSummary(ctx_, "cs-1");
    ASSERT_TRUE(s) << s.error().Text();
    // A gross of 700 beside 6 checks, for example, would mean that a payment landed between two of
    // the report's statements. Mismatches are counted instead of asserted so that the loop runs on
    // and the till thread is still joined.
    if (s->gross_amount != 100 * s->check_count) ++torn;
  }
  // Has to come before the join, since the till loop ends only when it sees this flag.
  stop = true;
  till.join();
  EXPECT_EQ(torn, 0);
}

// With no payments and no drawer events the expected cash is just the opening 5000. The variance
// stays absent, not zero, because nothing has been counted yet.
TEST_F(CashStoreTest, CloseSummaryOfAnIdleOpenSession) {
  Open(Session("cs-1"));
  auto s = Summary("cs-1");
  EXPECT_EQ(s.status, "open");
  EXPECT_EQ(s.sales_point_name, "") << "no sales point row";
  EXPECT_EQ(s.expected_cash_amount, 5000);
  EXPECT_FALSE(s.variance_amount.has_value());
  EXPECT_FALSE(s.actual_closing_cash_amount.has_value());
  EXPECT_EQ(s.gross_amount, 0);
  EXPECT_EQ(s.net_amount, 0);
  EXPECT_EQ(s.check_count, 0);
  EXPECT_EQ(s.cash_drawer_event_count, 0);
  EXPECT_TRUE(s.cash_drawer_breakdown.empty());
  EXPECT_TRUE(s.payment_methods.empty());
  EXPECT_TRUE(s.waiters.empty());
  EXPECT_EQ(s.report_verification_state, "preview");
  EXPECT_TRUE(s.generated_report_ids.empty());
  EXPECT_FALSE(s.incomplete);
}

// The session's totals and the split by method follow different rules here: totals take recorded
// operations only, while the split takes every item booked in the session, whatever its
// operation's status. The two may therefore disagree.
TEST_F(CashStoreTest, CloseSummaryOperationsPerMethod) {
  Open(Session("cs-1"));
  Payment("pay-cash", "cs-1", "pc-1", "cash", 1000);
  // Paid in cs-0, so qr has no captured amount in cs-1 and enters that report only through its
  // refund.
  Payment("pay-qr-old", "cs-0", "pc-0", "qr", 400);
  Method("qr", "QR pay", "2");
  // Has neither payments nor operations in the session, so it must not appear among the methods.
  Method("voucher", "Voucher", "1");
  // A refund of yesterday's QR payment and a cancellation of today's cash.
  Operation("op-r", "cs-1", "chk-0", "refund", 250);
  Item("it-r", "op-r", "pay-qr-old", 250);
  Operation("op-c", "cs-1", "chk-1", "cancellation", 300);
  Item("it-c", "op-c", "pay-cash", 300);
  // Not recorded: out of the totals, still in the per-method split.
  Operation("op-v", "cs-1", "chk-2", "refund", 50, "voided");
  Item("it-v", "op-v", "pay-cash", 50);

  auto s = Summary("cs-1");
  EXPECT_EQ(s.refund_amount, 250);
  EXPECT_EQ(s.refunded_check_count, 1);
  EXPECT_EQ(s.cancellation_amount, 300);
  EXPECT_EQ(s.cancelled_operation_count, 1);
  EXPECT_EQ(s.gross_amount, 1000);
  // 1000 - 250 - 300 = 450, without the voided refund of 50. The nets by method add up to 650 -
  // 250 = 400, which is lower by just that 50.
  EXPECT_EQ(s.net_amount, 450);
  // Refunds and cancellations leave the drawer figure alone.
  EXPECT_EQ(s.expected_cash_amount, 6000);
  EXPECT_FALSE(s.incomplete);

  ASSERT_EQ(s.payment_methods.size(), 2u);
  const auto& cash_entry = s.payment_methods[0];
  EXPECT_EQ(cash_entry.method, "cash");
  // This 50 is the voided refund. With it the cash net is 1000 - 50 - 300 = 650.
  EXPECT_EQ(cash_entry.refund_amount, 50);
  EXPECT_EQ(cash_entry.cancellation_amount, 300);
  EXPECT_EQ(cash_entry.net_amount, 650);
  const auto& qr = s.payment_methods[1];
  EXPECT_EQ(qr.method, "qr");
  EXPECT_EQ(qr.method_name, "QR pay");
  EXPECT_TRUE(qr.affects_cash_drawer) << "any non-zero stored flag";
  EXPECT_EQ(qr.captured_amount, 0);
  EXPECT_EQ(qr.refund_amount, 250);
  // 0 captured minus 250 refunded: a method's net goes below zero when it only gives back money
  // taken in another session.
  EXPECT_EQ(qr.net_amount, -250);
}

// The check compares how many payment items there are with how many operations, not which item
// belongs to which operation nor how much it covers. Each item here is 5 against an operation of
// 10, and one item for each operation still passes as complete.
TEST_F(CashStoreTest, CloseSummaryFlagsIncompleteMethodAllocation) {
  struct Case {
    std::string name;
    // One entry for each operation to create; its value is the number of payment items that
    // operation gets.
    std::vector<int> items_per_operation;
    bool incomplete;
  };
  const std::vector<Case> cases = {
      {"no operations", {}, false},
      {"every operation allocated", {1, 1}, false},
      {"one of two operations without an item", {1, 0}, true},
      {"two items make up for an operation without", {2, 0}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string session = "cs-" + std::to_string(++n);
    // Earlier cases leave their sessions open, so each case needs a device of its own.
    Open(Session(session, "dev-" + session));
    Payment("pay-" + session, session, "pc-" + session, "cash", 1000);
    for (size_t op = 0; op < c.items_per_operation.size(); ++op) {
      const std::string op_id = "op-" + session + "-" + std::to_string(op);
      Operation(op_id, session, "chk-" + op_id, "refund", 10);
      for (int item = 0; item < c.items_per_operation[op]; ++item) {
        Item(op_id + "-" + std::to_string(item), op_id, "pay-" + session, 5);
      }
    }
    // A whole-check item does not allocate to a payment.
    if (c.incomplete) {
      // Goes to the second operation, the one without a payment item. If whole-check items were
      // counted there would be two items for two operations, and the flag would wrongly stay off.
      Exec("INSERT INTO financial_operation_items (id, operation_id, scope, amount, currency, created_at) "
           "VALUES ('wc-" + session + "', 'op-" + session + "-1', 'whole_check', 10, 'RUB', '2025-03-01T10:00:00Z')");
    }
    auto s = Summary(session);
    EXPECT_EQ(s.incomplete, c.incomplete);
    EXPECT_EQ(s.freshness_marker,
              c.incomplete ? "current_edge_read_incomplete_method_allocation" : "current_edge_read");
  }
}

TEST_F(CashStoreTest, CloseSummaryWaiters) {
  WaitersDay();

  auto s = Summary("cs-1");
  ASSERT_EQ(s.waiters.size(), 2u);
  const auto& anna = s.waiters[0];
  EXPECT_EQ(anna.employee_name, "Anna");
  EXPECT_EQ(anna.order_shift_id, "sh-a");
  EXPECT_EQ(anna.opened_by_employee_id, "e-anna");
  EXPECT_EQ(anna.order_count, 2);
  EXPECT_EQ(anna.check_count, 2);
  // Both checks in full, 1000 + 500, with the split payment of 600 and 400 adding its check only
  // once.
  EXPECT_EQ(anna.gross_amount, 1500);
  EXPECT_EQ(anna.refund_amount, 300);
  EXPECT_EQ(anna.net_amount, 1200);
  const auto& boris = s.waiters[1];
  EXPECT_EQ(boris.employee_name, "Boris");
  EXPECT_EQ(boris.order_count, 1) << "the order paid in another session is left out";
  EXPECT_EQ(boris.gross_amount, 700);
  EXPECT_EQ(boris.refund_amount, 0);
  // The cancelled 700 is taken off the net but is not shown as a refund, hence 0 refunded beside
  // 700 - 700 = 0.
  EXPECT_EQ(boris.net_amount, 0);
  // Counts prechecks, not payments: four captured payments in cs-1 cover three prechecks.
  EXPECT_EQ(s.check_count, 3);
}

// The summary's captured sums, precheck count and waiters come from figures
// kept as payments are written; after every kind of change to a payment they
// must equal what the payments themselves say.
TEST_F(CashStoreTest, KeptSessionFiguresFollowEveryChangeOfAPayment) {
  WaitersDay();
  // The payment for cs-0 was written before this session row, and its figures must be there all
  // the same. It opens on dev-2 because dev-1 already holds cs-1.
  Open(Session("cs-0", "dev-2", "sp-2"));
  // Runs a query that yields two texts and two integers and writes each row as text, such as
  // cash/=1800,0. Queries with fewer columns fill up with an empty text or 0, so that one scan
  // serves them all.
  auto text = [&](const std::string& sql, const std::string& session) {
    std::string out;
    auto rows = db_->Query(ctx_, sql, {session});
    EXPECT_TRUE(rows) << rows.error().Text();
    while (rows && rows->Next()) {
      std::string a, b;
      int64_t n = 0, m = 0;
      EXPECT_TRUE(rows->Scan(a, b, n, m));
      out += a + "/" + b + "=" + std::to_string(n) + "," + std::to_string(m) + " ";
    }
    return out;
  };
  // Straight from the payments, as the figures are defined.
  auto counted = [&](const std::string& session) {
    // Computes the expected figures afresh in three parts: captured sums by method, the number of
    // distinct prechecks, and orders and net by waiter. Operations are summed by check before the
    // join, so that several on one check do not repeat its total.
    return text("SELECT method, '', SUM(amount), 0 FROM payments WHERE cash_session_id = ?1 AND status = 'captured' "
                "GROUP BY method ORDER BY method",
                session) +
           text("SELECT 'checks', '', COUNT(DISTINCT precheck_id), 0 FROM payments "
                "WHERE cash_session_id = ?1 AND status = 'captured'",
                session) +
           text("WITH paid AS (SELECT DISTINCT pc.order_id FROM payments p JOIN prechecks pc ON pc.id = p.precheck_id "
                "WHERE p.cash_session_id = ?1 AND p.status = 'captured') "
                "SELECT s.id, e.name, COUNT(DISTINCT o.id), COALESCE(SUM(c.total), 0) - COALESCE(SUM(r.amount), 0) "
                "FROM checks c JOIN orders o ON o.id = c.order_id JOIN shifts s ON s.id = o.shift_id "
                "JOIN employees e ON e.id = s.opened_by_employee_id "
                "LEFT JOIN (SELECT check_id, SUM(amount) AS amount FROM financial_operations "
                "WHERE cash_session_id = ?1 GROUP BY check_id) r ON r.check_id = c.id "
                "WHERE o.id IN (SELECT order_id FROM paid) GROUP BY s.id, e.id, e.name ORDER BY e.name, e.id, s.id",
                session);
  };
  // Writes the report's figures in the same format and order as the direct count, so the two can
  // be compared as plain strings.
  auto kept = [&](const std::string& session) {
    auto s = Summary(session);
    std::string out;
    // The operations here name no payment, so every method listed was captured.
    for (const auto& m : s.payment_methods) out += m.method + "/=" + std::to_string(m.captured_amount) + ",0 ";
    out += "checks/=" + std::to_string(s.check_count) + ",0 ";
    for (const auto& w : s.waiters) {
      out += w.order_shift_id + "/" + w.employee_name + "=" + std::to_string(w.order_count) + "," +
             std::to_string(w.net_amount) + " ";
    }
    return out;
  };
  // Checks both sessions after each change, because moving a payment has to take it out of one and
  // add it to the other.
  auto same = [&](const char* after) {
    for (const char* session : {"cs-0", "cs-1"}) EXPECT_EQ(kept(session), counted(session)) << session << ", " << after;
  };

  same("the day's sales");
  // Fixed figures guard against both sides being wrong or empty in the same way. Cash is 600 + 500
  // + 700 = 1800, and Boris keeps one order with a net of 0.
  EXPECT_EQ(kept("cs-1"), "card/=400,0 cash/=1800,0 checks/=3,0 sh-a/Anna=2,1200 sh-b/Boris=1,0 ");
  // The other half, pay-1a, still pays for o-1, so the order and its check stay. Card has no
  // captured payment left and must vanish from the list, not remain with 0.
  Exec("UPDATE payments SET status = 'voided' WHERE id = 'pay-1b'");
  same("half of a split payment voided");
  // Now o-2 has no captured payment, so the checks fall from 3 to 2 and Anna is left with o-1
  // alone, 1000 - 300 = 700.
  Exec("UPDATE payments SET status = 'voided' WHERE id = 'pay-2'");
  same("an order's only payment voided");
  Exec("UPDATE payments SET status = 'captured' WHERE id = 'pay-2'");
  // Only the method's sum may move: cash becomes 600 + 450 + 700 = 1750. The waiter's figure
  // stays, since it comes from the check's total and not from the payments.
  Exec("UPDATE payments SET amount = 450 WHERE id = 'pay-2'");
  same("captured again, its amount corrected");
  // Takes Boris out of cs-1 and gives him two orders in cs-0. His net there is 700 + 900 = 1600,
  // because both operations against those checks were booked in cs-1.
  Exec("UPDATE payments SET cash_session_id = 'cs-0' WHERE id = 'pay-3'");
  Exec("UPDATE payments SET method = 'card' WHERE id = 'pay-4'");
  same("payments moved to another session and method");
  // Its partner pay-1b is already voided, so o-1 drops out altogether and cs-1 keeps only o-2 of
  // the day's orders.
  Exec("DELETE FROM payments WHERE id = 'pay-1a'");
  same("a payment deleted");
  // Counts towards the cash sum and the number of checks but leads to no order, so no waiter gains
  // by it. The pending payment after it must change nothing.
  Payment("pay-x", "cs-1", "pc-missing", "cash", 50);
  Payment("pay-x2", "cs-1", "pc-missing", "cash", 25, "pending");
  same("a payment on a precheck that is not there, one not captured");

  // A file migrated before the figures were kept counts them from its rows,
  // and the orders' shifts from the orders.
  Exec("UPDATE cash_session_method_totals SET captured_amount = 0");
  Exec("DELETE FROM cash_session_paid_prechecks WHERE order_id = 'o-2'");
  Exec("UPDATE cash_session_paid_prechecks SET shift_id = 'sh-b' WHERE order_id = 'o-1'");
  // The scripts are read from the source tree, or from the working directory when the variable is
  // not set.
  const char* root = std::getenv("POS_SOURCE_DIR");
  for (const char* name : {"014_cash_session_kept_payments.sql", "015_cash_session_paid_order_shifts.sql"}) {
    std::ifstream file(std::string(root ? root : ".") + "/migrations/sqlite/" + name);
    ASSERT_TRUE(file) << name;
    std::stringstream migration;
    migration << file.rdbuf();
    // The tables already exist and hold rows at this point, so the scripts must be able to run
    // over a filled database and replace the damaged figures.
    Exec(migration.str());
  }
  same("counted again by the migration");
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
