/*
 * Checks the JSON text, the totals arithmetic and the status rule of orders. Most tests build a
 * value in memory, run it through ToJSON, FromJSON or a compute method and compare the result with
 * literals. Line totals are typed in by hand where a test is about encoding, and computed where it
 * is about arithmetic. The last test compares two writers instead: AppendJSON, which writes text
 * directly, and SplicedAnswer::Marshal, which starts from the built JSON value.
 */
#include "tarvos/internal/pos/domain/order/order.h"

#include <gtest/gtest.h>

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/wire/splice.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::order {
namespace {

// Quantity stays 1 so that unit and total price agree; a test can then pick the line total freely.
// Modifiers and the optional ids keep their defaults.
OrderLine Line(std::string id, int64_t total_price, std::string_view status) {
  OrderLine line;
  line.id = std::move(id);
  line.quantity = 1;
  line.unit_price = total_price;
  line.total_price = total_price;
  line.status = std::string(status);
  return line;
}

TEST(OrderJSON, ANewOrderWritesZeroAmountsAndNoOptionalKeys) {
  Order o;
  o.id = "o1";
  o.edge_order_id = "e1";
  o.status = std::string(kOrderStatusOpen);
  auto j = o.ToJSON();
  // Amounts are written even at zero, unlike the keys in the next loop, so a reader can tell a
  // zero total from a left-out one.
  for (auto key : {"subtotal", "discount_total", "surcharge_total", "tax_total", "total"}) {
    ASSERT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j[key], 0) << key;
  }
  for (auto key : {"closed_at", "cancelled_at", "reversed_from_order_id", "reversal_operation_id", "lines", "check"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
  // back() reads the last member of the object, so this checks the position of the key as well as
  // the text of the unset time.
  EXPECT_EQ(j.back(), "0001-01-01T00:00:00Z") << "updated_at is the last key without lines and check";
}

TEST(OrderJSON, RoundTripsWithLinesAndCheck) {
  Order o;
  o.id = "o1";
  o.status = std::string(kOrderStatusClosed);
  o.closed_at = *::platform::clock::ParseRFC3339("2025-03-01T12:30:00Z");
  o.reversed_from_order_id = "o0";
  OrderLine line = Line("l1", 830, kOrderLineStatusActive);
  line.tax_profile_id = "vat20";
  // The modifier's 80 is 2 * 40. The line's 830 was given to Line and is not recomputed from it,
  // because this test only carries values through JSON.
  LineModifier m;
  m.id = "m1";
  m.quantity = 2;
  m.unit_price = 40;
  m.total_price = 80;
  line.modifiers.push_back(m);
  o.lines.push_back(line);
  check::Check c;
  c.id = "c1";
  c.total = 830;
  o.check = c;

  auto j = o.ToJSON();
  EXPECT_EQ(j["lines"][0]["modifiers"][0]["total_price"], 80);
  EXPECT_EQ(j["check"]["id"], "c1");
  auto back = Order::FromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  // Comparing encoded forms covers the written keys in one step, but a key dropped by the encoder
  // would be missing on both sides. The checks on the decoded members below do not depend on a
  // second encoding.
  EXPECT_EQ(back->ToJSON(), j);
  ASSERT_TRUE(back->check.has_value());
  EXPECT_EQ(back->check->total, 830);
  EXPECT_EQ(back->lines[0].tax_profile_id, "vat20");
}

TEST(OrderLineJSON, LeavesOutEmptyAndAbsentFields) {
  OrderLine line = Line("l1", 100, kOrderLineStatusActive);
  auto j = line.ToJSON();
  for (auto key : {"category_id", "tag_id", "tax_profile_id", "course", "comment", "modifiers"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
  line.category_id = "cat";
  line.tag_id = "tag";
  // Course tells absent from empty: unset it has no key, while an empty string is written as "".
  line.course = "";
  j = line.ToJSON();
  EXPECT_EQ(j["category_id"], "cat");
  EXPECT_EQ(j["tag_id"], "tag");
  EXPECT_EQ(j["course"], "") << "a present course is written even when empty";
}

// The voided 200 is skipped, so the subtotal is 300 + 500 = 800. With no adjustments set the total
// is the same.
TEST(OrderTotals, CountOnlyActiveLines) {
  Order o;
  o.lines = {Line("a", 300, kOrderLineStatusActive), Line("b", 500, kOrderLineStatusActive),
             Line("c", 200, kOrderLineStatusVoided)};
  o.ComputeTotals();
  EXPECT_EQ(o.subtotal, 800);
  EXPECT_EQ(o.total, 800);

  // Total is subtotal plus surcharge plus tax minus discount: 800 + 50 + 20 - 70 = 800. The second
  // call must start again from the lines, or the subtotal would double.
  o.surcharge_total = 50;
  o.tax_total = 20;
  o.discount_total = 70;
  o.ComputeTotals();
  EXPECT_EQ(o.total, 800);

  // Without lines the subtotal falls to 0, while the surcharge and tax set earlier stay: 0 + 50 +
  // 20 - 0 = 70.
  o.lines.clear();
  o.discount_total = 0;
  o.ComputeTotals();
  EXPECT_EQ(o.subtotal, 0);
  EXPECT_EQ(o.total, 70);
}

// The line gives 3 * 250 + 80 = 830. Multiplying the modifier by the line quantity as well would
// give 3 * (250 + 80) = 990.
TEST(OrderLineTotal, AddsModifiersWithoutMultiplyingThemByTheLineQuantity) {
  OrderLine line;
  line.quantity = 3;
  line.unit_price = 250;
  LineModifier m;
  m.quantity = 2;
  m.unit_price = 40;
  m.total_price = m.ComputeTotalPrice();
  EXPECT_EQ(m.total_price, 80);
  line.modifiers = {m};
  EXPECT_EQ(line.ComputeTotalPrice(), 830);
  line.modifiers.clear();
  EXPECT_EQ(line.ComputeTotalPrice(), 750);
}

TEST(OrderSummaryJSON, WithoutACheckHasTotalZeroAndNoCheckKey) {
  OrderSummary s;
  s.id = "o1";
  s.status = std::string(kOrderStatusClosed);
  auto j = s.ToJSON();
  EXPECT_EQ(j["total"], 0);
  EXPECT_FALSE(j.contains("check"));
  EXPECT_FALSE(j.contains("closed_at"));
}

TEST(OrderStatus, ActiveMeansOpenOrLocked) {
  EXPECT_TRUE(IsActiveOrderStatus("open"));
  EXPECT_TRUE(IsActiveOrderStatus("locked"));
  EXPECT_FALSE(IsActiveOrderStatus("closed"));
  EXPECT_FALSE(IsActiveOrderStatus("cancelled"));
  // The comparison is case-sensitive, so a capitalised status does not count as active.
  EXPECT_FALSE(IsActiveOrderStatus("Open"));
}

TEST(OrderJSON, RefusesAnUnknownField) {
  // Starting from the encoder's own output leaves the added key as the one difference from what
  // ToJSON writes.
  auto j = Order{}.ToJSON();
  j["notes"] = "x";
  auto got = Order::FromJSON(j);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
}

// Closed orders, checks and payments are answered without being built; the
// text must be the very text Marshal writes for the built value (the stored
// snapshot spliced in as it is stored, null when it does not parse).
TEST(ClosedOrderText, IsWhatMarshalWritesForTheValue) {
  namespace check = ::tarvos::pos::domain::check;
  const auto at = [](const char* text) { return *::platform::clock::ParseRFC3339(text); };
  check::Payment cash;
  cash.id = "pay-1";
  cash.method = "cash";
  cash.amount = 500;
  cash.status = "captured";
  cash.created_at = at("2026-03-01T09:00:00.25Z");
  check::Payment card = cash;
  card.id = "pay-2";
  // Quotes, angle brackets and an ampersand make both writers show how they escape.
  card.method = "card <visa> & \"co\"";
  card.provider_name = "acq";
  // The byte 0xff cannot occur in valid UTF-8, so both writers must treat malformed text alike.
  card.provider_reference = "\xff ref";
  card.print_confirmation = check::PrintConfirmation{"chk-1", true, at("2026-03-01T09:01:00Z"), {}};
  check::Check paid;
  paid.id = "chk-1";
  paid.order_id = "o-1";
  paid.total = 1250;
  paid.closed_at = at("2026-03-01T09:00:30Z");
  paid.print_confirmed_at = at("2026-03-01T09:01:00Z");
  // A writer that parsed and reprinted this would lose the spacing and could turn 1.50 into 1.5,
  // and so would differ from one that splices the stored text.
  paid.snapshot.text = R"({"lines": [ {"name":"<b>Tea</b>"} ], "n": 1.50})";
  paid.payments = {cash, card};
  check::Check broken = paid;
  // Covers the null case for the snapshot, together with an empty payment list and an absent
  // confirmation time.
  broken.snapshot.text = "{not json";
  broken.payments.clear();
  broken.print_confirmed_at.reset();
  OrderSummary with;
  with.id = "o-1";
  with.table_name = "T\n1";
  with.closed_at = paid.closed_at;
  with.total = 1250;
  with.status = "closed";
  with.check = paid;
  OrderSummary bare;
  OrderSummary broken_check = with;
  broken_check.check = broken;

  for (const auto& summary : {with, bare, broken_check}) {
    // Starts empty for each value, because AppendJSON adds to the string it is given.
    std::string text;
    summary.AppendJSON(text);
    // The answer as the answer writer wrote it from the built value.
    wire::SplicedAnswer answer;
    EXPECT_EQ(text, answer.Marshal(wire::ToJSONValue(summary)));
  }
  // Checks are also compared on their own, including a default one with nothing filled in.
  for (const auto& c : {paid, broken, check::Check{}}) {
    std::string text;
    c.AppendJSON(text);
    wire::SplicedAnswer answer;
    EXPECT_EQ(text, answer.Marshal(wire::ToJSONValue(c)));
  }
}

}  // namespace
}  // namespace tarvos::pos::domain::order
