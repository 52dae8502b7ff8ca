/*
 * Pins the validation rules and the JSON form of financial operations and their items. The two
 * validation tests are tables: each case takes a fresh valid fixture, changes it through a lambda
 * and compares the full error text, which fixes the wording and, where a case breaks two rules,
 * their order. The JSON tests compare texts, first for a write, read and write round trip, then
 * for the directly appended text against the one marshalled from a built value. The fixtures agree
 * on operation id, amount and currency, so a failure comes from the change a case makes.
 */
#include "tarvos/internal/pos/domain/financial/operation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/wire/splice.h"

namespace tarvos::pos::domain::financial {
namespace {

// Counts from the clock's epoch. With the Unix epoch, day 20000 is 2024-10-04, the same day as the
// fixture's business_date_local. The result differs from kZeroTime, which the created_at rule
// refuses.
TimePoint At(int hour) { return TimePoint{} + std::chrono::hours(24 * 20000 + hour); }

// The smallest valid item: the whole_check scope needs neither order_line_id nor payment_id, and
// an unset quantity passes where a quantity of 0 is refused.
OperationItem WholeCheckItem() {
  OperationItem item;
  item.id = "item-1";
  item.operation_id = "op-1";
  item.scope = std::string(kItemScopeWholeCheck);
  item.amount = 1500;
  item.currency = "RUB";
  item.created_at = At(12);
  return item;
}

// Passes every rule of Operation::Validate as it stands. A new required field must be filled in
// here too, or the cases that expect success will fail.
Operation ValidOperation() {
  Operation op;
  op.id = "op-1";
  op.edge_operation_id = "eop-1";
  op.restaurant_id = "r-1";
  op.device_id = "d-1";
  op.cash_session_id = "cs-2";
  op.shift_id = "sh-2";
  op.original_shift_id = "sh-1";
  op.check_id = "chk-1";
  op.precheck_id = "pc-1";
  op.operation_type = std::string(kOperationTypeCancellation);
  op.operation_kind = std::string(kOperationKindFull);
  op.status = std::string(kOperationStatusRecorded);
  op.amount = 1500;
  op.currency = "RUB";
  op.business_date_local = "2024-10-04";
  op.inventory_disposition = std::string(kDispositionNoStockEffect);
  op.reason = "wrong table";
  op.created_by_employee_id = "e-1";
  op.created_at = At(12);
  op.items = {WholeCheckItem()};
  // 1000 + 500 equals the amount of 1500. Changing op.amount alone to another positive value would
  // break the breakdown rule.
  op.payment_breakdown = {{"cash", 1000}, {"card", 500}};
  return op;
}

// One row of the operation table; change edits a fresh ValidOperation() in place, and want leaves
// out the common "invalid domain operation: " prefix.
struct OperationCase {
  const char* name;
  std::function<void(Operation&)> change;
  const char* want;  // empty: valid
};

// The first broken rule gives the message: a blank precheck id together with the type "void"
// reports the missing identity. Texts of only blanks or tabs count as missing, and types compare
// exactly, so "Refund" is refused. The two invalid breakdown entries still add up to 1500, which
// leaves the entry itself as the only thing wrong.
TEST(OperationValidateTest, RulesInOrder) {
  const std::vector<OperationCase> cases = {
      {"valid", [](Operation&) {}, ""},
      {"refund partial", [](Operation& o) { o.operation_type = "refund"; o.operation_kind = "partial"; }, ""},
      {"blank id", [](Operation& o) { o.id = "  "; }, "financial operation identity is required"},
      {"no original shift", [](Operation& o) { o.original_shift_id.clear(); },
       "financial operation identity is required"},
      {"blank precheck beats bad type", [](Operation& o) { o.precheck_id = "\t"; o.operation_type = "void"; },
       "financial operation identity is required"},
      {"unknown type", [](Operation& o) { o.operation_type = "Refund"; }, "unsupported financial operation state"},
      {"unknown kind", [](Operation& o) { o.operation_kind = "half"; }, "unsupported financial operation state"},
      {"status not recorded", [](Operation& o) { o.status = "draft"; }, "unsupported financial operation state"},
      {"zero amount", [](Operation& o) { o.amount = 0; }, "positive amount and currency are required"},
      {"blank currency", [](Operation& o) { o.currency = " "; }, "positive amount and currency are required"},
      {"negative tax", [](Operation& o) { o.tax_total = -1; }, "financial operation totals must be non-negative"},
      {"negative discount", [](Operation& o) { o.discount_total = -5; },
       "financial operation totals must be non-negative"},
      {"unknown disposition", [](Operation& o) { o.inventory_disposition = ""; }, "unsupported inventory disposition"},
      {"blank reason", [](Operation& o) { o.reason = " "; },
       "business date, reason, actor and created_at are required"},
      {"no creator", [](Operation& o) { o.created_by_employee_id.clear(); },
       "business date, reason, actor and created_at are required"},
      {"zero created_at", [](Operation& o) { o.created_at = kZeroTime; },
       "business date, reason, actor and created_at are required"},
      {"no items", [](Operation& o) { o.items.clear(); }, "financial operation requires at least one item"},
      {"empty breakdown", [](Operation& o) { o.payment_breakdown.clear(); },
       "payment breakdown must equal operation amount"},
      {"zero entry before sum", [](Operation& o) { o.payment_breakdown = {{"cash", 1500}, {"card", 0}}; },
       "payment breakdown entry is invalid"},
      {"blank method", [](Operation& o) { o.payment_breakdown = {{" ", 1500}}; }, "payment breakdown entry is invalid"},
      {"sum short", [](Operation& o) { o.payment_breakdown = {{"cash", 1400}}; },
       "payment breakdown must equal operation amount"},
      {"sum overflows", [](Operation& o) {
         // The largest int64_t plus 2 does not fit in int64_t, and signed overflow is undefined in
         // C++, so the total has to be guarded before each addition. The expected outcome is the
         // ordinary mismatch message. An amount of 1 is positive and gets past the earlier amount
         // rule.
         o.amount = 1;
         o.payment_breakdown = {{"cash", std::numeric_limits<int64_t>::max()}, {"card", 2}};
       }, "payment breakdown must equal operation amount"},
      // Items are the item validation's business, not this one's.
      {"invalid item ignored", [](Operation& o) { o.items[0].amount = -1; }, ""},
  };
  // Each case builds its own operation, so no change carries over into the next one.
  for (const auto& c : cases) {
    Operation op = ValidOperation();
    c.change(op);
    auto st = op.Validate();
    if (std::string_view(c.want).empty()) {
      // The streamed operands are evaluated only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().Text();
      continue;
    }
    // Must be an ASSERT, because the checks below read error(), which exists only on a failed
    // result. A case that wrongly passes therefore ends the whole test, and later rows do not run.
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_TRUE(st.error().Is(ErrInvalidOperation)) << c.name;
    // Is() checks the kind of error and this line the exact wording, so a reworded message fails
    // here although its kind is unchanged.
    EXPECT_EQ(st.error().Text(), std::string("invalid domain operation: ") + c.want) << c.name;
  }
}

// Same shape as OperationCase, with an empty want again meaning that the item is valid.
struct ItemCase {
  const char* name;
  std::function<void(OperationItem&)> change;
  const char* want;
};

// The id and currency are compared leniently: " op-1 " matches op-1 and " rub " matches RUB.
// References are tied to their scope, so a payment item that carries only an order_line_id is
// still refused, and an order_line_id of blanks counts as missing.
TEST(OperationItemValidateTest, RulesInOrder) {
  const std::vector<ItemCase> cases = {
      {"whole check without refs", [](OperationItem&) {}, ""},
      {"lower-case currency", [](OperationItem& i) { i.currency = " rub "; }, ""},
      {"padded operation id", [](OperationItem& i) { i.operation_id = " op-1 "; }, ""},
      {"order line with id", [](OperationItem& i) { i.scope = "order_line"; i.order_line_id = "ol-1"; i.quantity = 2; },
       ""},
      {"blank id", [](OperationItem& i) { i.id = ""; }, "operation item identity is required"},
      {"other operation", [](OperationItem& i) { i.operation_id = "op-2"; }, "operation item identity is required"},
      {"unknown scope", [](OperationItem& i) { i.scope = "discount"; }, "unsupported operation item scope"},
      {"zero amount", [](OperationItem& i) { i.amount = 0; }, "operation item amount/currency is invalid"},
      {"other currency", [](OperationItem& i) { i.currency = "EUR"; }, "operation item amount/currency is invalid"},
      {"negative tax", [](OperationItem& i) { i.tax_amount = -1; }, "operation item tax_amount must be non-negative"},
      {"order line without id", [](OperationItem& i) { i.scope = "order_line"; },
       "order_line item requires order_line_id"},
      {"order line blank id", [](OperationItem& i) { i.scope = "order_line"; i.order_line_id = " "; },
       "order_line item requires order_line_id"},
      {"payment without id", [](OperationItem& i) { i.scope = "payment"; i.order_line_id = "ol-1"; },
       "payment item requires payment_id"},
      {"zero quantity", [](OperationItem& i) { i.quantity = 0; }, "operation item quantity must be positive"},
  };
  for (const auto& c : cases) {
    OperationItem item = WholeCheckItem();
    c.change(item);
    // These arguments stand for the owning operation and equal the fixture's own values, so a
    // mismatch arises only when a case changes the item's side.
    auto st = item.Validate("op-1", "RUB");
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().Text();
      continue;
    }
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_TRUE(st.error().Is(ErrInvalidOperation)) << c.name;
    EXPECT_EQ(st.error().Text(), std::string("invalid domain operation: ") + c.want) << c.name;
  }
}

// Empty parts of an operation are written in two ways: payment_breakdown keeps its key with a null
// value, while items and the unset optional fields lose their keys altogether.
TEST(OperationJSONTest, EmptyBreakdownIsNullAndOptionalKeysAreLeftOut) {
  Operation op = ValidOperation();
  op.payment_breakdown.clear();
  op.items.clear();
  wire::Json j = op.ToJSON();
  // Presence is asserted separately from the null check, since a missing key and a key holding
  // null are different answers to a client.
  ASSERT_TRUE(j.contains("payment_breakdown"));
  EXPECT_TRUE(j["payment_breakdown"].is_null());
  for (const char* key : {"reopened_order_id", "approved_by_employee_id", "snapshot", "items"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
  auto item = WholeCheckItem().ToJSON();
  for (const char* key : {"order_line_id", "payment_id", "quantity", "snapshot"}) {
    EXPECT_FALSE(item.contains(key)) << key;
  }
}

// Comparing the two texts covers only what ToJSON writes. A new field therefore deserves a direct
// check on the value read back, as payment_id has below.
TEST(OperationJSONTest, RoundTripsWithItemsSnapshotAndBreakdown) {
  Operation op = ValidOperation();
  op.reopened_order_id = "o-2";
  op.approved_by_employee_id = "e-9";
  op.snapshot.text = R"({"document_type":"financial_operation","operation_id":"op-1"})";
  op.items[0].scope = "payment";
  op.items[0].payment_id = "pay-1";
  op.items[0].quantity = 1;
  std::string text = wire::Marshal(op.ToJSON());
  auto back = wire::Unmarshal<Operation>(text);
  // Stops here on a failed read, because the lines below dereference back.
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(wire::Marshal(back->ToJSON()), text);
  EXPECT_TRUE(back->Validate().has_value());
  EXPECT_EQ(back->items[0].payment_id, "pay-1");

  // The unknown key "colour" sits in a nested item, yet the read of the whole operation must fail,
  // and with the same error kind that validation uses.
  auto bad = wire::Unmarshal<Operation>(R"({"id":"op-1","items":[{"id":"i","colour":"red"}]})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(ErrInvalidOperation));
}

// A page of operations is answered without being built; the text must be what
// the answer writer produced from the built value, stored snapshots spliced
// as they are stored (null when they do not parse).
TEST(OperationJSONTest, TextIsWhatTheAnswerWriterWritesForTheValue) {
  Operation full = ValidOperation();
  full.reopened_order_id = "o-2";
  full.approved_by_employee_id = "e-9";
  // Covers the characters whose escaping could differ between the two writers: angle brackets, an
  // ampersand, quotes and the byte 0xff, which is never valid in UTF-8.
  full.reason = "guest <left> & \"paid\" \xff";
  // The uneven spacing and the number 2.50 show whether the stored text is kept: parsing and
  // writing it again could change either one.
  full.snapshot.text = R"({ "document_type" : "financial_operation", "lines": [1, 2.50] })";
  full.items[0].scope = "payment";
  full.items[0].payment_id = "pay-1";
  full.items[0].quantity = 1;
  // Puts the unparseable snapshot on the item, so the nested writer is tested as well as the
  // operation's own.
  full.items[0].snapshot.text = "{broken";
  Operation bare = ValidOperation();
  bare.items.clear();
  bare.payment_breakdown.clear();
  // The default Operation{} would not pass Validate. It is here because writing does not depend on
  // validity and must agree for empty texts and zero times too.
  for (const auto& op : {full, bare, Operation{}}) {
    // Starts empty for each operation, because AppendJSON adds to the string it is given.
    std::string text;
    op.AppendJSON(text);
    wire::SplicedAnswer answer;
    EXPECT_EQ(text, answer.Marshal(wire::ToJSONValue(op)));
  }
}

}  // namespace
}  // namespace tarvos::pos::domain::financial
