/*
 * Checks the financial store against a real database handle: what is written must be listed back,
 * summed, protected from deletion and rolled back as promised. Two builders make complete records
 * that a test then alters in the one or two fields it is about. The fixture opens the store over
 * the base fixture's database and wraps its calls, so that a failed call reports its error text.
 * Operations have to be created before their items, since the store refuses an item without its
 * operation. Expected orders are chosen to differ from insertion order, or from id order, wherever
 * the sort is the point.
 */
#include "tarvos/internal/pos/infra/sqlite/financial_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace chrono = std::chrono;
namespace financial = ::tarvos::pos::domain::financial;
using ::platform::Status;
using financial::Operation;
using financial::OperationItem;
using financial::OperationListQuery;

using testing::At;

// Builds an operation that the store accepts unchanged. The two shift ids differ on purpose, so
// that a mix-up between shift_id and original_shift_id shows in the round trip and in the filters.
// Optional fields such as the approver stay unset until a test fills them.
Operation MakeOperation(const std::string& id, const std::string& type = "refund", int64_t amount = 300,
                        TimePoint created_at = At(12, 0, 0)) {
  Operation o;
  o.id = id;
  // Derived from the id, so two operations with different ids never share an edge id: "op-1" gives
  // "edge-op-1".
  o.edge_operation_id = "edge-" + id;
  o.restaurant_id = "rest-1";
  o.device_id = "dev-1";
  o.cash_session_id = "cs-1";
  o.shift_id = "shift-1";
  o.original_shift_id = "shift-0";
  o.check_id = "chk-1";
  o.precheck_id = "pc-1";
  o.operation_type = type;
  o.operation_kind = "partial";
  o.status = "recorded";
  o.amount = amount;
  // These three totals are non-zero so that the zeros read back in the round-trip test show that
  // they were not stored in the row.
  o.discount_total = 10;
  o.surcharge_total = 20;
  o.tax_total = 30;
  o.currency = "RUB";
  o.business_date_local = "2025-03-01";
  o.inventory_disposition = "no_stock_effect";
  o.reason = "guest complaint";
  o.created_by_employee_id = "emp-1";
  // One cash part that equals the whole amount, so the breakdown still adds up when a test passes
  // another amount.
  o.payment_breakdown = {{"cash", amount}};
  o.created_at = created_at;
  return o;
}

// Builds the plainest item: scope "whole_check", with no order line, payment or quantity. Tests
// that need another scope must set both the scope and the matching id, as the sums by line and by
// payment look for that id.
OperationItem MakeItem(const std::string& id, const std::string& operation_id, int64_t amount,
                       TimePoint created_at = At(12, 0, 0)) {
  OperationItem i;
  i.id = id;
  i.operation_id = operation_id;
  i.scope = "whole_check";
  i.amount = amount;
  i.currency = "RUB";
  i.created_at = created_at;
  return i;
}

using testing::Ids;

// Holds one store per test over the database that StoreFixture prepares. The wrappers below use
// ctx_, which is outside any transaction, so tests about transactions call the store directly with
// their own context.
class FinancialStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Without this check the
    // next line could dereference a database that was never opened.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<FinancialStore>(*db_);
  }

  // ASSERT needs a function that returns void, and it leaves only this helper: after a failed
  // create the calling test runs on, already marked as failed.
  void Create(const Operation& o) {
    auto st = store_->CreateFinancialOperation(ctx_, o);
    ASSERT_TRUE(st) << st.error().Text();
  }
  void Create(const OperationItem& i) {
    auto st = store_->CreateFinancialOperationItem(ctx_, i);
    ASSERT_TRUE(st) << st.error().Text();
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed read is
  // reported here and then yields an empty list, so callers check the size with ASSERT before they
  // index into it.
  std::vector<Operation> List(const OperationListQuery& q) {
    auto got = store_->ListFinancialOperations(ctx_, q);
    EXPECT_TRUE(got) << got.error().Text();
    return got.value_or(std::vector<Operation>{});
  }

  // The fallback of -1 matches no sum expected in these tests, so a failed read cannot pass for a
  // real 0.
  int64_t Value(const ::platform::Result<int64_t>& r) {
    EXPECT_TRUE(r) << r.error().Text();
    return r.value_or(-1);
  }

  std::unique_ptr<FinancialStore> store_;
};

TEST_F(FinancialStoreTest, OperationRoundTripsWithItemsInCreatedOrder) {
  // The half second checks that fractions of a second survive storage; the read below expects
  // exactly 500,000,000 nanoseconds.
  Operation full = MakeOperation("op-1", "refund", 500, At(12, 0, 0, 500'000'000));
  full.operation_kind = "full";
  full.approved_by_employee_id = "mgr-1";
  full.reopened_order_id = "o-2";
  full.snapshot.text = R"({"document_type":"financial_operation"})";
  // Two parts, 200 + 300 = 500, show that the breakdown keeps its order as well as its amounts.
  full.payment_breakdown = {{"cash", 200}, {"card", 300}};
  Create(full);

  // The items test the sort by creation time, then by id. "it-b" and "it-a" share 12:00:01, so the
  // id puts "it-a" first; "it-0" has the smallest id but comes last because it was created at
  // 12:00:02.
  OperationItem line = MakeItem("it-b", "op-1", 200, At(12, 0, 1));
  line.scope = "order_line";
  line.order_line_id = "ol-1";
  line.quantity = 2;
  line.tax_amount = 33;
  line.snapshot.text = R"({"line":"ol-1"})";
  OperationItem tie = MakeItem("it-a", "op-1", 100, At(12, 0, 1));
  OperationItem pay = MakeItem("it-0", "op-1", 200, At(12, 0, 2));
  pay.scope = "payment";
  pay.payment_id = "pay-1";
  // Inserted in exactly the reverse of the expected order, so a list that merely follows insertion
  // fails.
  for (const auto* i : {&pay, &line, &tie}) Create(*i);

  auto ops = List({});
  // A fatal check, since the next line takes a reference to the first element.
  ASSERT_EQ(ops.size(), 1u);
  const Operation& got = ops[0];
  EXPECT_EQ(got.edge_operation_id, "edge-op-1");
  EXPECT_EQ(got.restaurant_id, "rest-1");
  EXPECT_EQ(got.device_id, "dev-1");
  EXPECT_EQ(got.cash_session_id, "cs-1");
  EXPECT_EQ(got.shift_id, "shift-1");
  EXPECT_EQ(got.original_shift_id, "shift-0");
  EXPECT_EQ(got.check_id, "chk-1");
  EXPECT_EQ(got.precheck_id, "pc-1");
  EXPECT_EQ(got.operation_type, "refund");
  EXPECT_EQ(got.operation_kind, "full");
  EXPECT_EQ(got.status, "recorded");
  EXPECT_EQ(got.amount, 500);
  EXPECT_EQ(got.currency, "RUB");
  EXPECT_EQ(got.business_date_local, "2025-03-01");
  EXPECT_EQ(got.inventory_disposition, "no_stock_effect");
  EXPECT_EQ(got.reason, "guest complaint");
  EXPECT_EQ(got.created_by_employee_id, "emp-1");
  EXPECT_EQ(got.approved_by_employee_id, "mgr-1");
  EXPECT_EQ(got.reopened_order_id, "o-2");
  EXPECT_EQ(got.snapshot.text, full.snapshot.text);
  ASSERT_EQ(got.payment_breakdown.size(), 2u);
  EXPECT_EQ(got.payment_breakdown[0].method, "cash");
  EXPECT_EQ(got.payment_breakdown[0].amount, 200);
  EXPECT_EQ(got.payment_breakdown[1].method, "card");
  EXPECT_EQ(got.payment_breakdown[1].amount, 300);
  EXPECT_EQ(got.created_at, At(12, 0, 0, 500'000'000));
  // The totals have no column: they live on in the snapshot only.
  EXPECT_EQ(got.discount_total, 0);
  EXPECT_EQ(got.surcharge_total, 0);
  EXPECT_EQ(got.tax_total, 0);

  ASSERT_EQ(got.items.size(), 3u);
  EXPECT_EQ(got.items[0].id, "it-a");
  EXPECT_EQ(got.items[1].id, "it-b");
  EXPECT_EQ(got.items[2].id, "it-0");
  const OperationItem& tie_got = got.items[0];
  // An item for the whole check has to come back with these fields absent, not as empty strings or
  // a zero quantity. The test is on presence, so a stored 0 would fail it.
  EXPECT_FALSE(tie_got.order_line_id || tie_got.payment_id || tie_got.quantity);
  // No snapshot was set on this item, and it reads back as an empty JSON object, so readers can
  // parse the text without a special case.
  EXPECT_EQ(tie_got.snapshot.text, "{}");
  const OperationItem& line_got = got.items[1];
  EXPECT_EQ(line_got.operation_id, "op-1");
  EXPECT_EQ(line_got.scope, "order_line");
  EXPECT_EQ(line_got.order_line_id, "ol-1");
  EXPECT_EQ(line_got.quantity, 2);
  EXPECT_EQ(line_got.amount, 200);
  EXPECT_EQ(line_got.currency, "RUB");
  EXPECT_EQ(line_got.tax_amount, 33);
  EXPECT_EQ(line_got.snapshot.text, R"({"line":"ol-1"})");
  EXPECT_EQ(line_got.created_at, At(12, 0, 1));
  EXPECT_EQ(got.items[2].payment_id, "pay-1");
}

// Pins down how absent values are stored, then how the same row looks when listed. Both halves
// matter: other readers of the table see the stored text, while callers of the store see empty
// containers and unset optionals.
TEST_F(FinancialStoreTest, BareOperationStoresEmptyDefaultsAndListsBackEmpty) {
  Operation bare = MakeOperation("op-1");
  bare.payment_breakdown.clear();
  Create(bare);
  Create(MakeItem("it-1", "op-1", 300));

  std::string breakdown;
  std::string snapshot;
  std::string reopened;
  // Reads the raw columns past the store, because the list would hide the difference between a
  // stored "null" and an empty JSON array.
  ASSERT_TRUE(db_->QueryRow(ctx_,
                            "SELECT payment_breakdown, snapshot, reopened_order_id FROM financial_operations "
                            "WHERE id = 'op-1'",
                            {})
                  .Scan(breakdown, snapshot, reopened));
  // This is the four-character JSON text, not an SQL NULL. The list below must turn it into an
  // empty breakdown and not fail on it.
  EXPECT_EQ(breakdown, "null");
  EXPECT_EQ(snapshot, "{}");
  EXPECT_EQ(reopened, "");

  auto ops = List({});
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_TRUE(ops[0].payment_breakdown.empty());
  // An approver that was never given stays absent, while the reopened order comes back as an empty
  // string; the two fields mark "none" differently.
  EXPECT_FALSE(ops[0].approved_by_employee_id.has_value());
  EXPECT_EQ(ops[0].reopened_order_id, "");
  EXPECT_EQ(ops[0].snapshot.text, "{}");
  ASSERT_EQ(ops[0].items.size(), 1u);
}

// The items of a page are read at once and each goes to its own operation.
TEST_F(FinancialStoreTest, EachListedOperationCarriesOnlyItsOwnItems) {
  // The three operations are a minute apart and the list runs newest first, so "op-3" leads
  // although it was created last.
  Create(MakeOperation("op-1", "refund", 300, At(12, 0, 0)));
  Create(MakeOperation("op-2", "refund", 300, At(12, 1, 0)));
  Create(MakeOperation("op-3", "cancellation", 300, At(12, 2, 0)));
  // The items of "op-1" go in later one first, with an item of "op-3" between them. Grouping must
  // therefore work by operation id and still keep time order inside each group.
  Create(MakeItem("it-1b", "op-1", 100, At(12, 0, 2)));
  Create(MakeItem("it-3", "op-3", 300, At(12, 2, 0)));
  Create(MakeItem("it-1a", "op-1", 200, At(12, 0, 1)));

  auto ops = List({});
  ASSERT_EQ(Ids(ops), (std::vector<std::string>{"op-3", "op-2", "op-1"}));
  EXPECT_EQ(Ids(ops[0].items), (std::vector<std::string>{"it-3"}));
  // "op-2" has no items and must stay in the list with an empty vector, neither dropped nor given
  // its neighbour's items.
  EXPECT_TRUE(ops[1].items.empty());
  EXPECT_EQ(Ids(ops[2].items), (std::vector<std::string>{"it-1a", "it-1b"}));
}

// Eight operations share one base and each of the other seven differs from it in a single field. A
// filter that is ignored, or applied to the wrong column, therefore changes the result of at least
// one case.
TEST_F(FinancialStoreTest, ListAppliesEachFilter) {
  // The minute sets the place in the list. It runs newest first, so full results go from "op-orig"
  // at minute 7 down to "op-base" at minute 0.
  auto op = [](const std::string& id, int minute) { return MakeOperation(id, "refund", 100, At(12, minute, 0)); };
  Operation base = op("op-base", 0);
  Operation other_rest = op("op-rest", 1);
  other_rest.restaurant_id = "rest-2";
  Operation other_check = op("op-check", 2);
  other_check.check_id = "chk-2";
  Operation early = op("op-early", 3);
  early.business_date_local = "2025-02-28";
  Operation late = op("op-late", 4);
  late.business_date_local = "2025-03-02";
  Operation cancel = op("op-cancel", 5);
  cancel.operation_type = "cancellation";
  Operation other_shift = op("op-shift", 6);
  other_shift.shift_id = "shift-9";
  Operation other_original = op("op-orig", 7);
  other_original.original_shift_id = "shift-8";
  for (const auto* o : {&base, &other_rest, &other_check, &early, &late, &cancel, &other_shift, &other_original}) {
    Create(*o);
  }

  struct Case {
    std::string name;
    OperationListQuery query;
    std::vector<std::string> want;
  };
  // Starts from a default query and lets the case set only the fields it is about, so the limit,
  // offset and other filters keep their defaults.
  auto q = [](auto set) {
    OperationListQuery query;
    set(query);
    return query;
  };
  const std::vector<Case> cases = {
      {"restaurant, trimmed", q([](auto& x) { x.restaurant_id = " rest-2 "; }), {"op-rest"}},
      {"check", q([](auto& x) { x.check_id = "chk-2"; }), {"op-check"}},
      {"dates inclusive",
       q([](auto& x) {
         // Both ends are included and the blank before the end date is trimmed. Of the eight
         // operations only "op-early", dated 2025-02-28, falls outside; "op-late" sits exactly on
         // the upper bound and stays.
         x.business_date_from = "2025-03-01";
         x.business_date_to = " 2025-03-02";
       }),
       {"op-orig", "op-shift", "op-cancel", "op-late", "op-check", "op-rest", "op-base"}},
      {"date to only", q([](auto& x) { x.business_date_to = "2025-02-28"; }), {"op-early"}},
      {"type", q([](auto& x) { x.operation_type = "cancellation"; }), {"op-cancel"}},
      {"type is not trimmed", q([](auto& x) { x.operation_type = " cancellation"; }), {}},
      {"shift", q([](auto& x) { x.shift_id = "shift-9\t"; }), {"op-shift"}},
      {"original shift", q([](auto& x) { x.original_shift_id = "shift-8"; }), {"op-orig"}},
      {"blank filters ignored",
       q([](auto& x) {
         // A filter of nothing but blanks counts as no filter. If it were compared as it stands,
         // it would match no row and the list would come back empty.
         x.restaurant_id = "  ";
         x.check_id = " ";
         x.shift_id = "\t";
       }),
       {"op-orig", "op-shift", "op-cancel", "op-late", "op-early", "op-check", "op-rest", "op-base"}},
      {"combined",
       q([](auto& x) {
         // Every other operation fails exactly one of these seven conditions: "op-late", for
         // instance, fails only the end date. Leaving any one of them out of the query would let a
         // second row through.
         x.restaurant_id = "rest-1";
         x.check_id = "chk-1";
         x.operation_type = "refund";
         x.shift_id = "shift-1";
         x.original_shift_id = "shift-0";
         x.business_date_from = "2025-03-01";
         x.business_date_to = "2025-03-01";
       }),
       {"op-base"}},
  };
  for (const auto& tc : cases) {
    // Names the case in failure output, as one assertion serves the whole table.
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Ids(List(tc.query)), tc.want);
  }
}

// Limits outside the accepted range fall back to 50 and are not cut to the nearest bound: 500
// gives 50 rows, not 200. A negative offset counts as 0.
TEST_F(FinancialStoreTest, ListClampsLimitAndOffsetAndBreaksTimeTiesByIdDescending) {
  // Sixty rows are more than the fallback page of 50 and fewer than 200, so the two limits give
  // different counts. With n / 2 as the minute, "op-58" and "op-59" both fall on 12:29.
  for (int n = 0; n < 60; ++n) {
    char id[16];
    std::snprintf(id, sizeof id, "op-%02d", n);
    Create(MakeOperation(id, "refund", 100, At(12, n / 2, 0)));  // pairs share a time
  }
  struct Case {
    int limit, offset;
    size_t want_count;
    std::string want_first;
  };
  // With 60 rows sorted from "op-59" down, an offset of k starts at number 59 - k. Offset 55
  // therefore starts at "op-04" and leaves five rows, though 50 were asked for.
  const std::vector<Case> cases = {
      {0, 0, 50, "op-59"}, {500, 0, 50, "op-59"}, {-1, 0, 50, "op-59"}, {200, 0, 60, "op-59"},
      {1, 0, 1, "op-59"},  {10, -3, 10, "op-59"}, {10, 1, 10, "op-58"}, {50, 55, 5, "op-04"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE("limit " + std::to_string(tc.limit) + " offset " + std::to_string(tc.offset));
    OperationListQuery q;
    q.limit = tc.limit;
    q.offset = tc.offset;
    auto ops = List(q);
    // Must be fatal: front() on an empty vector is undefined.
    ASSERT_EQ(ops.size(), tc.want_count);
    EXPECT_EQ(ops.front().id, tc.want_first);
  }
  OperationListQuery all;
  all.limit = 200;
  auto ops = List(all);
  ASSERT_EQ(ops.size(), 60u);
  EXPECT_EQ(ops[0].id, "op-59");  // same time as op-58: the larger id first
  EXPECT_EQ(ops[1].id, "op-58");
  EXPECT_EQ(ops[59].id, "op-00");
}

TEST_F(FinancialStoreTest, ListWithinOneSecondFollowsTheTimes) {
  // The ids run against the times, so only the times can give this order.
  Create(MakeOperation("op-c", "refund", 100, At(10, 0, 0)));
  // Fractions of unequal length are the hard case. Compared as text with trailing zeros dropped,
  // "00Z" sorts after "00.1Z", and "00.1Z" after "00.12Z", because '.' and the digits come before
  // 'Z'. Newest first would then give the exact reverse of the order wanted here.
  Create(MakeOperation("op-b", "refund", 100, At(10, 0, 0, 100'000'000)));
  Create(MakeOperation("op-a", "refund", 100, At(10, 0, 0, 120'000'000)));
  EXPECT_EQ(Ids(List({})), (std::vector<std::string>{"op-a", "op-b", "op-c"}));
}

// A list without matches is a success with an empty vector. Callers need not treat a not-found
// error as an empty page.
TEST_F(FinancialStoreTest, ListWithNothingMatchingIsEmpty) {
  OperationListQuery q;
  q.check_id = "chk-none";
  auto got = store_->ListFinancialOperations(ctx_, q);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

// One damaged row fails the whole read, even though "op-2" is intact. A shorter list would look
// complete to the caller and hide money already given back.
TEST_F(FinancialStoreTest, UnreadableBreakdownFailsTheWholeList) {
  Create(MakeOperation("op-1"));
  Create(MakeOperation("op-2", "refund", 300, At(12, 1, 0)));
  // Only the archive path may touch ledger rows; a hand edit past the
  // trigger stands in for a damaged row.
  Exec("DROP TRIGGER financial_operations_no_update");
  // The JSON stops in the middle of its first element, so it cannot be parsed. The trigger dropped
  // above would otherwise refuse this update.
  Exec("UPDATE financial_operations SET payment_breakdown = '[{\"method\":' WHERE id = 'op-1'");
  // Called directly because the List helper would record the expected error as a test failure.
  auto got = store_->ListFinancialOperations(ctx_, {});
  ASSERT_FALSE(got);
  // Damage must not look like a missing record, or a caller could carry on as if no operation had
  // been recorded.
  EXPECT_FALSE(got.error().Is(domain::ErrNotFound)) << got.error().Text();
}

// Both operations touch the same check, payment and order line, so only the operation type keeps
// their sums apart. The items of each add up to its amount: 250 + 50 = 300 for the refund and 120
// + 80 = 200 for the cancellation.
TEST_F(FinancialStoreTest, SumsCoverOneTypeAndOnlyGrow) {
  Operation refund = MakeOperation("op-r", "refund", 300);
  Operation cancel = MakeOperation("op-c", "cancellation", 200);
  Create(refund);
  Create(cancel);
  OperationItem r_line = MakeItem("it-r1", "op-r", 250);
  r_line.scope = "order_line";
  r_line.order_line_id = "ol-1";
  r_line.quantity = 2;
  OperationItem r_pay = MakeItem("it-r2", "op-r", 50);
  r_pay.scope = "payment";
  r_pay.payment_id = "pay-1";
  OperationItem c_line = MakeItem("it-c1", "op-c", 120);
  c_line.scope = "order_line";
  c_line.order_line_id = "ol-1";  // no quantity: adds nothing to the quantity sum
  OperationItem c_pay = MakeItem("it-c2", "op-c", 80);
  c_pay.scope = "payment";
  c_pay.payment_id = "pay-1";
  for (const auto* i : {&r_line, &r_pay, &c_line, &c_pay}) Create(*i);

  EXPECT_EQ(Value(store_->SumFinancialOperationAmountByCheck(ctx_, "chk-1", "refund")), 300);
  EXPECT_EQ(Value(store_->SumFinancialOperationAmountByCheck(ctx_, "chk-1", "cancellation")), 200);
  // A key without rows sums to 0 and is not an error, so the first refund on a check needs no
  // special case.
  EXPECT_EQ(Value(store_->SumFinancialOperationAmountByCheck(ctx_, "chk-2", "refund")), 0);
  EXPECT_EQ(Value(store_->SumFinancialOperationAmountByPayment(ctx_, "pay-1", "refund")), 50);
  EXPECT_EQ(Value(store_->SumFinancialOperationAmountByPayment(ctx_, "pay-1", "cancellation")), 80);
  EXPECT_EQ(Value(store_->SumFinancialOperationAmountByPayment(ctx_, "pay-2", "refund")), 0);
  EXPECT_EQ(Value(store_->SumFinancialOperationAmountByOrderLine(ctx_, "ol-1", "refund")), 250);
  EXPECT_EQ(Value(store_->SumFinancialOperationAmountByOrderLine(ctx_, "ol-1", "cancellation")), 120);
  EXPECT_EQ(Value(store_->SumFinancialOperationQuantityByOrderLine(ctx_, "ol-1", "refund")), 2);
  // The cancellation has a line item but no quantity on it. The sum over nothing but absent
  // quantities must still read as 0.
  EXPECT_EQ(Value(store_->SumFinancialOperationQuantityByOrderLine(ctx_, "ol-1", "cancellation")), 0);
  EXPECT_EQ(Value(store_->SumFinancialOperationQuantityByOrderLine(ctx_, "ol-9", "refund")), 0);

  // A second partial refund on the same line adds to what was given back.
  Create(MakeOperation("op-r2", "refund", 100, At(12, 5, 0)));
  // Adds to the refund made above: the line goes from 250 to 350, its quantity from 2 to 3, and
  // the check from 300 to 400.
  OperationItem again = MakeItem("it-r3", "op-r2", 100);
  again.scope = "order_line";
  again.order_line_id = "ol-1";
  again.quantity = 1;
  Create(again);
  EXPECT_EQ(Value(store_->SumFinancialOperationAmountByCheck(ctx_, "chk-1", "refund")), 400);
  EXPECT_EQ(Value(store_->SumFinancialOperationAmountByOrderLine(ctx_, "ol-1", "refund")), 350);
  EXPECT_EQ(Value(store_->SumFinancialOperationQuantityByOrderLine(ctx_, "ol-1", "refund")), 3);
}

// The refusal comes from the database itself, so it holds for code that goes round the store as
// well.
TEST_F(FinancialStoreTest, RowsCannotBeDeleted) {
  Create(MakeOperation("op-1"));
  Create(MakeItem("it-1", "op-1", 300));
  struct Case {
    std::string sql, message;
  };
  for (const auto& tc : std::vector<Case>{
           {"DELETE FROM financial_operation_items WHERE id = 'it-1'", "financial_operation_items are append-only"},
           {"DELETE FROM financial_operations", "financial_operations are append-only"},
       }) {
    SCOPED_TRACE(tc.sql);
    // Runs the SQL on the handle, since the store has no method that deletes.
    auto done = db_->Exec(ctx_, tc.sql, {});
    ASSERT_FALSE(done);
    // The message names the table, so an error of another kind, such as a misspelt statement,
    // cannot pass as the refusal.
    EXPECT_NE(done.error().Text().find(tc.message), std::string::npos) << done.error().Text();
  }
  auto ops = List({});
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].items.size(), 1u);
}

// Callers tell refusals apart by domain error: a repeated record gives ErrDuplicateResource, while
// values the schema will not take give ErrInvalidOperation.
TEST_F(FinancialStoreTest, RefusedWritesMapToDomainErrors) {
  Create(MakeOperation("op-1"));
  Create(MakeItem("it-1", "op-1", 300));

  auto dup_op = store_->CreateFinancialOperation(ctx_, MakeOperation("op-1"));
  ASSERT_FALSE(dup_op);
  EXPECT_TRUE(dup_op.error().Is(domain::ErrDuplicateResource)) << dup_op.error().Text();
  auto dup_item = store_->CreateFinancialOperationItem(ctx_, MakeItem("it-1", "op-1", 300));
  ASSERT_FALSE(dup_item);
  EXPECT_TRUE(dup_item.error().Is(domain::ErrDuplicateResource)) << dup_item.error().Text();

  // The orphan names an operation that was never created, which is why an operation has to be
  // written before its items.
  OperationItem orphan = MakeItem("it-2", "op-missing", 300);
  OperationItem zero_quantity = MakeItem("it-3", "op-1", 300);
  // A quantity that is present must not be zero. Leaving it out is accepted, as the item "it-1"
  // above shows.
  zero_quantity.quantity = 0;
  for (const auto* i : {&orphan, &zero_quantity}) {
    auto st = store_->CreateFinancialOperationItem(ctx_, *i);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(domain::ErrInvalidOperation)) << st.error().Text();
  }
  // "void" stands for any type outside the accepted set; "refund" and "cancellation" are the two
  // that other tests store.
  auto bad_type = store_->CreateFinancialOperation(ctx_, MakeOperation("op-2", "void"));
  ASSERT_FALSE(bad_type);
  EXPECT_TRUE(bad_type.error().Is(domain::ErrInvalidOperation)) << bad_type.error().Text();
}

// Inside the transaction the store must see its own uncommitted writes, since the sums are read
// before the next operation is recorded. After the rollback nothing may remain.
TEST_F(FinancialStoreTest, WritesInsideTheTransactionRollBackWithIt) {
  // Failures are returned, not asserted: ASSERT does a bare return, which does not compile in a
  // lambda that returns a Status. Each call takes in_tx, as that context is what ties it to the
  // transaction.
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    if (auto st = store_->CreateFinancialOperation(in_tx, MakeOperation("op-1")); !st) return st;
    if (auto st = store_->CreateFinancialOperationItem(in_tx, MakeItem("it-1", "op-1", 300)); !st) return st;
    auto seen = store_->ListFinancialOperations(in_tx, {});
    if (!seen || seen->size() != 1 || (*seen)[0].items.size() != 1) return ::platform::Fail("own write not seen");
    auto sum = store_->SumFinancialOperationAmountByCheck(in_tx, "chk-1", "refund");
    if (!sum || *sum != 300) return ::platform::Fail("own write not summed");
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  // The exact text shows that the lambda reached its last line; an earlier failure would also have
  // rolled back but carries another message.
  EXPECT_EQ(result.error().Text(), "abort");
  EXPECT_TRUE(List({}).empty());
  EXPECT_EQ(Value(store_->SumFinancialOperationAmountByCheck(ctx_, "chk-1", "refund")), 0);
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
