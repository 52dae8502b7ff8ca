#include "tarvos/internal/pos/domain/order/order.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::order {
namespace {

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
  for (auto key : {"subtotal", "discount_total", "surcharge_total", "tax_total", "total"}) {
    ASSERT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j[key], 0) << key;
  }
  for (auto key : {"closed_at", "cancelled_at", "reversed_from_order_id", "reversal_operation_id", "lines", "check"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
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
  line.course = "";
  j = line.ToJSON();
  EXPECT_EQ(j["category_id"], "cat");
  EXPECT_EQ(j["tag_id"], "tag");
  EXPECT_EQ(j["course"], "") << "a present course is written even when empty";
}

TEST(OrderTotals, CountOnlyActiveLines) {
  Order o;
  o.lines = {Line("a", 300, kOrderLineStatusActive), Line("b", 500, kOrderLineStatusActive),
             Line("c", 200, kOrderLineStatusVoided)};
  o.ComputeTotals();
  EXPECT_EQ(o.subtotal, 800);
  EXPECT_EQ(o.total, 800);

  o.surcharge_total = 50;
  o.tax_total = 20;
  o.discount_total = 70;
  o.ComputeTotals();
  EXPECT_EQ(o.total, 800);

  o.lines.clear();
  o.discount_total = 0;
  o.ComputeTotals();
  EXPECT_EQ(o.subtotal, 0);
  EXPECT_EQ(o.total, 70);
}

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
  EXPECT_FALSE(IsActiveOrderStatus("Open"));
}

TEST(OrderJSON, RefusesAnUnknownField) {
  auto j = Order{}.ToJSON();
  j["notes"] = "x";
  auto got = Order::FromJSON(j);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
}

}  // namespace
}  // namespace tarvos::pos::domain::order
