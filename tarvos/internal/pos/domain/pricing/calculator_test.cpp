// Tests of the order pricing calculator: spreading, modifier order, taxes,
// rounding and every refusal.
#include "tarvos/internal/pos/domain/pricing/calculator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/pricing/kinds.h"
#include "tarvos/internal/pos/domain/pricing/money.h"

namespace tarvos::pos::domain::pricing {
namespace {

// Checks RoundRatioHalfUp directly and the calculator through Order::Price, comparing exact minor
// units and exact error texts. The builder functions produce inputs that hang together, an Order
// gathers them with the tax maps, and Price hands the lot to a fresh Calculator. Most tests are
// tables: a loop builds a new Order per row, prices it and compares the result with the row's
// expected figures, so no state passes between rows or tests. The id "tp" ties lines, profiles and
// rules together and has to match in all three for a tax to apply. The refusal table at the end
// starts from one valid order and breaks it in a different way per row.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Builds a line that passes the calculator's checks as long as the id is not blank and the numbers
// are in range. The id is copied, not moved, because it also goes into the menu item, catalog item
// and display names. Tests that need a bad line overwrite single fields afterwards.
OrderLineInput Line(std::string id, int64_t quantity, int64_t unit_price,
                    std::optional<std::string> tax_profile_id = std::nullopt) {
  OrderLineInput l;
  l.id = id;
  l.menu_item_id = "menu-" + id;
  l.catalog_item_id = "cat-" + id;
  l.name = "Item " + id;
  l.quantity = quantity;
  l.unit_price = unit_price;
  // This is a plain int64 product, and signed overflow is undefined in C++. A test that wants
  // quantity times price to overflow must therefore set those fields after the call, as the "units
  // beyond int64" row does. The product also leaves out modifiers, so a test that adds priced ones
  // has to set the subtotal again.
  l.subtotal = quantity * unit_price;
  l.currency_code = "USD";
  l.tax_profile_id = std::move(tax_profile_id);
  return l;
}

// Builds a discount for either scope. The line id is left out for order scope and given for line
// scope, and it is stored untrimmed so that tests can pass blank or padded ids.
OrderDiscount Discount(std::string id, int index, std::string_view scope, std::string_view kind, int64_t value,
                       std::optional<std::string> line_id = std::nullopt) {
  OrderDiscount d;
  d.id = std::move(id);
  d.order_id = "o1";
  d.scope = scope;
  d.application_index = index;
  d.amount_kind = kind;
  // Only the field that belongs to the kind is filled. Any other kind, including an unknown one
  // such as "Fixed" with a capital, falls to the fixed field, which lets the refusal tests pass
  // bad kinds through the same builder.
  if (kind == kAmountKindPercentage) {
    d.value_basis_points = value;
  } else {
    d.amount_minor = value;
  }
  d.order_line_id = std::move(line_id);
  return d;
}

OrderSurcharge Surcharge(std::string id, int index, std::string_view kind, int64_t value) {
  OrderSurcharge s;
  s.id = std::move(id);
  s.order_id = "o1";
  s.kind = kSurchargeKindManual;
  s.application_index = index;
  s.amount_kind = kind;
  // Same split as for discounts: 1000 with the percentage kind means 10 percent in basis points,
  // while 1000 with the fixed kind means 1000 minor units.
  if (kind == kAmountKindPercentage) {
    s.value_basis_points = value;
  } else {
    s.amount_minor = value;
  }
  return s;
}

// Builds an active rule under profile "tp" that taxes the amount left after discounts and
// surcharges. Tests that need another moment or an inactive rule change the returned copy.
TaxRule Rule(std::string id, std::string_view kind, std::string_view mode, int64_t value, int priority,
             bool compound = false) {
  TaxRule r;
  r.id = std::move(id);
  r.tax_profile_id = "tp";
  // Reads r.id and not the parameter, which was moved from two lines earlier and no longer has a
  // dependable value.
  r.name = "Tax " + r.id;
  r.kind = kind;
  r.mode = mode;
  // Here the fallback goes the other way from the adjustments: an unknown kind such as "flat" puts
  // its value in the rate field, not in the fixed amount.
  if (kind == kTaxRuleKindFixed) {
    r.amount_minor = value;
  } else {
    r.rate_basis_points = value;
  }
  r.compound = compound;
  r.calculation_moment = std::string(kTaxMomentAfterDiscountsSurcharges);
  r.priority = priority;
  r.active = true;
  return r;
}

// The id matches the one Rule writes and the key the tests use in both tax maps. The defaults give
// a profile that does tax; turning active off or exempt on must each be enough to stop it.
TaxProfile Profile(bool active = true, bool exempt = false) {
  TaxProfile p;
  p.id = "tp";
  p.name = "Standard";
  p.active = active;
  p.tax_exempt = exempt;
  return p;
}

// Everything one calculation takes; tests edit a copy.
struct Order {
  std::string currency = "USD";
  std::vector<OrderLineInput> lines;
  std::vector<OrderDiscount> discounts;
  std::vector<OrderSurcharge> surcharges;
  TaxProfileMap profiles;
  TaxRuleMap rules;

  ::platform::Result<CalculationResult> Price() const {
    return Calculator{}.Calculate(currency, lines, discounts, surcharges, profiles, rules);
  }
};

// Pins the rounding as the product plus half the denominator, divided with the fraction dropped.
// For 50 x 500 / 10000 that is (25000 + 5000) / 10000 = 3, and for 49 it is (24500 + 5000) / 10000
// = 2. Negative values or numerators and a zero denominator are refused, and so is overflow at
// either the multiplication or the addition.
TEST(RoundRatioHalfUpTest, RoundsHalfUpAndRefusesBadRatios) {
  struct Case {
    int64_t value, numerator, denominator;
    int64_t want;
    const char* error;  // nullptr: succeeds with want
  };
  const Case cases[] = {
      {50, 500, 10000, 3, nullptr},      // 2.5
      {49, 500, 10000, 2, nullptr},      // 2.45
      {1000, 2000, 12000, 167, nullptr}, // 166.67
      {25, 1000, 10000, 3, nullptr},
      {24, 1000, 10000, 2, nullptr},
      {0, kMax, 1, 0, nullptr},
      {7, 1, 2, 4, nullptr},  // 3.5: an odd denominator's half is floored, ties still go up
      {-1, 1, 1, 0, "invalid rounding ratio"},
      {1, -1, 1, 0, "invalid rounding ratio"},
      {1, 1, 0, 0, "invalid rounding ratio"},
      {kMax, 2, 10000, 0, "rounding ratio overflow"},
      {kMax, 1, 4, 0, "rounding ratio overflow"},  // the product fits, the added half does not
  };
  for (const Case& c : cases) {
    auto got = RoundRatioHalfUp(c.value, c.numerator, c.denominator);
    SCOPED_TRACE(testing::Message() << c.value << " x " << c.numerator << " / " << c.denominator);
    if (c.error == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
      // ErrInvalidOperation puts its own text in front of the detail, so the table holds only the
      // part after the prefix.
      EXPECT_EQ(got.error().Text(), std::string("invalid domain operation: ") + c.error);
    }
  }
}

// An order-level amount is split in proportion to the line amounts: each share is rounded down,
// then the leftover units go to the largest remainders, with ties going to the lower line id. The
// three orderings of a, b and c prove that input order has no influence on who gets the extra
// unit.
TEST(CalculatorSpreadTest, LargestRemainderInLineIdOrder) {
  struct Case {
    const char* name;
    std::vector<OrderLineInput> lines;
    bool discount;  // else a surcharge
    int64_t amount;
    std::vector<int64_t> want;  // share per line, in line id order
  };
  // Worked rows: 100 over three lines of 500 gives 33 each with 1 left over, which goes to "a".
  // For 7 over 0, 300 and 100 the exact shares are 0, 5.25 and 1.75, so the floors are 0, 5 and 1,
  // and the spare unit goes to "c" for its larger remainder although "b" comes first.
  const Case cases[] = {
      {"equal lines a b c", {Line("a", 1, 500), Line("b", 1, 500), Line("c", 1, 500)}, true, 100, {34, 33, 33}},
      {"equal lines c b a", {Line("c", 1, 500), Line("b", 1, 500), Line("a", 1, 500)}, true, 100, {34, 33, 33}},
      {"equal lines b c a", {Line("b", 1, 500), Line("c", 1, 500), Line("a", 1, 500)}, true, 100, {34, 33, 33}},
      {"four equal lines", {Line("d", 1, 10), Line("c", 1, 10), Line("b", 1, 10), Line("a", 1, 10)}, false, 5,
       {2, 1, 1, 1}},
      {"largest remainder beats position", {Line("a", 1, 0), Line("b", 1, 300), Line("c", 1, 100)}, false, 7,
       {0, 5, 2}},
      {"zero line takes nothing", {Line("a", 1, 300), Line("b", 1, 300), Line("c", 1, 0)}, true, 100, {50, 50, 0}},
      {"discount equal to target", {Line("a", 2, 250), Line("b", 1, 500)}, true, 1000, {500, 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Order order;
    order.lines = c.lines;
    if (c.discount) {
      order.discounts = {Discount("d1", 1, kDiscountScopeOrder, kAmountKindFixed, c.amount)};
    } else {
      order.surcharges = {Surcharge("s1", 1, kAmountKindFixed, c.amount)};
    }
    auto r = order.Price();
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    // Stops the row here on a size mismatch, because the loop below indexes the result lines by
    // the expected count.
    ASSERT_EQ(r->lines.size(), c.want.size());
    int64_t subtotal = 0;
    for (size_t i = 0; i < c.want.size(); ++i) {
      const LineBreakdown& line = r->lines[i];
      // The table names its lines with consecutive letters from "a", so the result index gives the
      // expected id. This also checks that the lines come out sorted whatever order they went in.
      EXPECT_EQ(line.order_line_id, std::string(1, static_cast<char>('a' + i)));
      EXPECT_EQ(c.discount ? line.discount_total_minor : line.surcharge_total_minor, c.want[i]) << "line " << i;
      const int64_t signed_share = c.discount ? -c.want[i] : c.want[i];
      EXPECT_EQ(line.taxable_base_minor, line.subtotal_minor + signed_share);
      // No line here has a tax profile, so nothing is added after the taxable base.
      EXPECT_EQ(line.total_minor, line.taxable_base_minor);
      subtotal += line.subtotal_minor;
    }
    EXPECT_EQ(c.discount ? r->discount_total_minor : r->surcharge_total_minor, c.amount);
    EXPECT_EQ(r->grand_total_minor, c.discount ? subtotal - c.amount : subtotal + c.amount);
  }
}

// With a line sum of zero there is no proportion to split by. The surcharge still counts in the
// order totals, so here the grand total is 50 while the lines carry none of it. Code that adds up
// lines to get the order total would come out short in this case.
TEST(CalculatorSpreadTest, SurchargeOnZeroOrderIsCountedButLandsOnNoLine) {
  Order order;
  order.lines = {Line("a", 1, 0), Line("b", 3, 0)};
  order.surcharges = {Surcharge("s1", 1, kAmountKindFixed, 50)};
  auto r = order.Price();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->surcharge_total_minor, 50);
  EXPECT_EQ(r->grand_total_minor, 50);
  for (const LineBreakdown& line : r->lines) EXPECT_EQ(line.surcharge_total_minor, 0);
  ASSERT_EQ(r->surcharges.size(), 1u);
  EXPECT_EQ(r->surcharges[0].amount_minor, 50);
}

TEST(CalculatorModifierOrderTest, EachModifierSeesTheAmountsLeftBeforeIt) {
  struct Case {
    const char* name;
    int discount_index, surcharge_index;
    int64_t want_discount, want_surcharge;
  };
  // Both rows use 10 percent on 1000. Discount first takes 100, leaving 900, and the surcharge is
  // then 90. Surcharge first adds 100, making 1100, and the discount is then 110. The order ends
  // at 990 either way, so only the separate amounts show which one ran first.
  const Case cases[] = {
      {"discount first", 1, 2, 100, 90},
      {"surcharge first", 2, 1, 110, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Order order;
    order.lines = {Line("a", 1, 1000)};
    order.discounts = {Discount("d1", c.discount_index, kDiscountScopeOrder, kAmountKindPercentage, 1000)};
    order.surcharges = {Surcharge("s1", c.surcharge_index, kAmountKindPercentage, 1000)};
    auto r = order.Price();
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    ASSERT_EQ(r->discounts.size(), 1u);
    ASSERT_EQ(r->surcharges.size(), 1u);
    EXPECT_EQ(r->discounts[0].amount_minor, c.want_discount);
    EXPECT_EQ(r->discounts[0].application_index, c.discount_index);
    EXPECT_EQ(r->surcharges[0].amount_minor, c.want_surcharge);
    EXPECT_EQ(r->lines[0].taxable_base_minor, 990);
    EXPECT_EQ(r->grand_total_minor, 990);
  }
}

// The discounts are passed in reverse of their indexes, which need not be consecutive; the result
// must list them by index.
TEST(CalculatorModifierOrderTest, DiscountsComeOutInApplicationOrder) {
  Order order;
  order.lines = {Line("a", 1, 1000), Line("b", 1, 500)};
  order.discounts = {Discount("late", 7, kDiscountScopeOrder, kAmountKindFixed, 10),
                     Discount("early", 2, kDiscountScopeLine, kAmountKindFixed, 40, "b")};
  auto r = order.Price();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_EQ(r->discounts.size(), 2u);
  EXPECT_EQ(r->discounts[0].discount_id, "early");
  EXPECT_EQ(r->discounts[0].order_line_id, "b");
  EXPECT_EQ(r->discounts[1].discount_id, "late");
  EXPECT_FALSE(r->discounts[1].order_line_id.has_value());
  // The order discount is spread over 1000 and 460, after the line discount.
  EXPECT_EQ(r->lines[0].discount_total_minor, 7);
  // That is 40 from the line discount plus 3 from the order discount. The exact shares of 10 over
  // 1460 are about 6.85 and 3.15, so the floors are 6 and 3 and the spare unit goes to line "a".
  EXPECT_EQ(r->lines[1].discount_total_minor, 43);
}

// Repeated line ids are accepted, and a line discount then lands on the last line with that id.
// The amount 150 fits only the line of 200; aimed at the line of 100 it would be refused for
// exceeding its target.
TEST(CalculatorModifierOrderTest, LineDiscountFindsTheLaterLineOfARepeatedId) {
  Order order;
  order.lines = {Line("a", 1, 100), Line("a", 1, 200)};
  order.discounts = {Discount("d1", 1, kDiscountScopeLine, kAmountKindFixed, 150, "a")};
  auto r = order.Price();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->lines[0].discount_total_minor, 0);
  EXPECT_EQ(r->lines[1].discount_total_minor, 150);
}

// Each row prices one line and lists the tax components it must yield, in the order the rules
// apply: by priority, then by rule id. A compound rule adds earlier exclusive taxes to its base,
// so 5 percent on 1000 after a tax of 100 is taken on 1100 and gives 55.
TEST(CalculatorTaxTest, ComponentsPerRule) {
  struct Component {
    std::string rule_id;
    int64_t base, amount;
  };
  struct Case {
    const char* name;
    OrderLineInput line;
    std::vector<OrderDiscount> discounts;
    TaxProfile profile;
    std::vector<TaxRule> rules;
    std::vector<Component> want;
    // The tax total counts inclusive and exclusive taxes, while the added part counts exclusive
    // ones only, since an inclusive tax is already in the price. For 1200 including 20 percent the
    // tax is 1200 x 2000 / 12000 = 200, the added part 0 and the grand total stays 1200.
    int64_t want_tax_total, want_tax_added, want_grand;
  };
  // With a discount of 100 on a line of 1000, this rule still taxes the full 1000. The tax is 100
  // and the grand total 900 + 100 = 1000, against 900 + 90 = 990 for a rule that taxes the
  // discounted base.
  TaxRule before = Rule("r1", kTaxRuleKindPercentage, kTaxModeExclusive, 1000, 1);
  before.calculation_moment = std::string(kTaxMomentBeforeDiscountsSurcharges);
  TaxRule empty_moment = Rule("r1", kTaxRuleKindPercentage, kTaxModeExclusive, 1000, 1);
  empty_moment.calculation_moment.clear();
  // Kind, mode and moment are all invalid, and priority 0 sorts the rule ahead of the valid one.
  // The row passes only if inactive rules are dropped before their fields are checked.
  TaxRule inactive_bogus = Rule("r0", "bogus", "bogus", 1, 0);
  inactive_bogus.active = false;
  inactive_bogus.calculation_moment = "bogus";
  const std::vector<OrderDiscount> discount_100 = {Discount("d1", 1, kDiscountScopeOrder, kAmountKindFixed, 100)};
  // Active and invalid, so looking at it would fail the calculation. The rows for exempt,
  // inactive, blank, absent and unknown profiles use it to prove that the rules are not examined
  // when the profile does not apply.
  const TaxRule bogus = Rule("rx", "bogus", "bogus", 1, 0);

  const Case cases[] = {
      {"exclusive then compound",
       Line("a", 1, 1000, "tp"),
       {},
       Profile(),
       {Rule("r2", kTaxRuleKindPercentage, kTaxModeExclusive, 500, 2, true),
        Rule("r1", kTaxRuleKindPercentage, kTaxModeExclusive, 1000, 1)},
       {{"r1", 1000, 100}, {"r2", 1100, 55}},
       155, 155, 1155},
      {"inclusive stays in the price",
       Line("a", 1, 1200, "tp"),
       {},
       Profile(),
       {Rule("r1", kTaxRuleKindPercentage, kTaxModeInclusive, 2000, 1)},
       {{"r1", 1200, 200}},
       200, 0, 1200},
      {"inclusive never enters the compound base",
       Line("a", 1, 1100, "tp"),
       {},
       Profile(),
       {Rule("r1", kTaxRuleKindPercentage, kTaxModeInclusive, 1000, 1),
        Rule("r2", kTaxRuleKindPercentage, kTaxModeExclusive, 1000, 2, true)},
       {{"r1", 1100, 100}, {"r2", 1100, 110}},
       210, 110, 1210},
      {"equal priority sorts by rule id",
       Line("a", 1, 1000, "tp"),
       {},
       Profile(),
       {Rule("rb", kTaxRuleKindPercentage, kTaxModeExclusive, 500, 3, true),
        Rule("ra", kTaxRuleKindPercentage, kTaxModeExclusive, 1000, 3)},
       {{"ra", 1000, 100}, {"rb", 1100, 55}},
       155, 155, 1155},
      {"fixed tax once per line",
       Line("a", 4, 250, "tp"),
       {},
       Profile(),
       {Rule("r1", kTaxRuleKindFixed, kTaxModeExclusive, 30, 1)},
       {{"r1", 1000, 30}},
       30, 30, 1030},
      {"fixed inclusive tax is contained",
       Line("a", 1, 1000, "tp"),
       {},
       Profile(),
       {Rule("r1", kTaxRuleKindFixed, kTaxModeInclusive, 30, 1)},
       {{"r1", 1000, 30}},
       30, 0, 1000},
      {"before discounts taxes the subtotal", Line("a", 1, 1000, "tp"), discount_100, Profile(), {before},
       {{"r1", 1000, 100}}, 100, 100, 1000},
      {"empty moment taxes the discounted base", Line("a", 1, 1000, "tp"), discount_100, Profile(), {empty_moment},
       {{"r1", 900, 90}}, 90, 90, 990},
      {"profile id is trimmed", Line("a", 1, 1000, " tp\t"), {}, Profile(),
       {Rule("r1", kTaxRuleKindPercentage, kTaxModeExclusive, 1000, 1)}, {{"r1", 1000, 100}}, 100, 100, 1100},
      {"inactive rule is skipped unchecked", Line("a", 1, 1000, "tp"), {}, Profile(),
       {inactive_bogus, Rule("r1", kTaxRuleKindPercentage, kTaxModeExclusive, 1000, 1)}, {{"r1", 1000, 100}}, 100,
       100, 1100},
      {"exempt profile", Line("a", 1, 1000, "tp"), {}, Profile(true, true), {bogus}, {}, 0, 0, 1000},
      {"inactive profile", Line("a", 1, 1000, "tp"), {}, Profile(false), {bogus}, {}, 0, 0, 1000},
      {"blank profile id", Line("a", 1, 1000, "  "), {}, Profile(), {bogus}, {}, 0, 0, 1000},
      {"no profile id", Line("a", 1, 1000), {}, Profile(), {bogus}, {}, 0, 0, 1000},
      {"unknown profile", Line("a", 1, 1000, "other"), {}, Profile(), {bogus}, {}, 0, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Order order;
    order.lines = {c.line};
    order.discounts = c.discounts;
    // Both maps are filled under "tp" in each row, even where the line names another profile or
    // none, so a missing tax comes from the line or the profile and not from empty maps.
    order.profiles["tp"] = c.profile;
    order.rules["tp"] = c.rules;
    auto r = order.Price();
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    ASSERT_EQ(r->taxes.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(r->taxes[i].tax_rule_id, c.want[i].rule_id);
      // Holds for the padded " tp\t" row too: the component carries the trimmed id.
      EXPECT_EQ(r->taxes[i].tax_profile_id, "tp");
      EXPECT_EQ(r->taxes[i].order_line_id, "a");
      EXPECT_EQ(r->taxes[i].taxable_base_minor, c.want[i].base) << "component " << i;
      EXPECT_EQ(r->taxes[i].tax_amount_minor, c.want[i].amount) << "component " << i;
    }
    EXPECT_EQ(r->tax_total_minor, c.want_tax_total);
    EXPECT_EQ(r->tax_added_total_minor, c.want_tax_added);
    EXPECT_EQ(r->grand_total_minor, c.want_grand);
    // With a single line and no surcharge on a zero order, the line's tax figures and total must
    // equal those of the order.
    EXPECT_EQ(r->lines[0].tax_total_minor, c.want_tax_total);
    EXPECT_EQ(r->lines[0].tax_added_minor, c.want_tax_added);
    EXPECT_EQ(r->lines[0].total_minor, c.want_grand);
  }
}

TEST(CalculatorTest, OrderWithoutLinesIgnoresItsModifiers) {
  Order order;
  order.currency = " rub ";
  // A duplicate index would fail if the modifiers were looked at.
  order.discounts = {Discount("d1", 1, kDiscountScopeOrder, kAmountKindFixed, 10)};
  order.surcharges = {Surcharge("s1", 1, kAmountKindFixed, 10)};
  auto r = order.Price();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // Compares the whole JSON text, so key order counts as well as values. Empty lists are written
  // as null, not as [], and the currency comes out trimmed and in upper case.
  EXPECT_EQ(wire::Marshal(r->ToJSON()),
            R"({"currency_code":"RUB","subtotal_minor":0,"discount_total_minor":0,"surcharge_total_minor":0,)"
            R"("tax_total_minor":0,"tax_added_total_minor":0,"grand_total_minor":0,"lines":null,"discounts":null,)"
            R"("surcharges":null,"taxes":null,"rounding_policy":"integer_half_up_minor_units_v1",)"
            R"("pipeline":["order_lines_subtotal","ordered_modifiers_by_application_index","taxable_base","taxes",)"
            R"("grand_total"]})");
}

TEST(CalculatorTest, LinesAreSortedAndCopiedIntoTheBreakdown) {
  Order order;
  order.currency = " USD ";
  OrderLineInput b = Line("b", 2, 150, "tp");
  b.modifiers = {{"g1", "o1", "Cheese", 1, 30, 30}, {"g1", "o2", "Bacon", 2, 10, 20}};
  // The units come to 2 x 150 = 300 and the modifiers to 30 + 20. Modifier totals are added once
  // per line and not multiplied by the line quantity, which gives 350.
  b.subtotal = 350;
  // Accepted against " USD " because the currencies are compared without regard to case or outer
  // spaces.
  b.currency_code = "usd";
  order.lines = {b, Line("a", 1, 100)};
  auto r = order.Price();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_EQ(r->lines.size(), 2u);
  EXPECT_EQ(r->currency_code, "USD");
  EXPECT_EQ(r->subtotal_minor, 450);
  EXPECT_EQ(r->grand_total_minor, 450);
  const LineBreakdown& first = r->lines[0];
  EXPECT_EQ(first.order_line_id, "a");
  // Empty modifiers and an absent tax profile are left out of a line's JSON altogether, unlike the
  // order's own lists, which appear as null.
  EXPECT_FALSE(first.ToJSON().contains("modifiers"));
  EXPECT_FALSE(first.ToJSON().contains("tax_profile_id"));
  const LineBreakdown& second = r->lines[1];
  EXPECT_EQ(second.order_line_id, "b");
  EXPECT_EQ(second.menu_item_id, "menu-b");
  EXPECT_EQ(second.catalog_item_id, "cat-b");
  EXPECT_EQ(second.name, "Item b");
  EXPECT_EQ(second.quantity, 2);
  EXPECT_EQ(second.unit_price_minor, 150);
  ASSERT_EQ(second.modifiers.size(), 2u);
  EXPECT_EQ(second.modifiers[1].modifier_option_id, "o2");
  EXPECT_EQ(second.subtotal_minor, 350);
  EXPECT_EQ(second.total_minor, 350);
  EXPECT_EQ(second.currency_code, "usd");  // the line keeps its own spelling
  // The profile id is copied to the breakdown even though this order has no such profile, in which
  // case the line is simply untaxed.
  EXPECT_EQ(second.tax_profile_id, "tp");
}

TEST(CalculatorErrorTest, RefusalsWrapInvalidOperation) {
  struct Case {
    const char* name;
    std::function<void(Order&)> change;
    std::string detail;
  };
  // Wraps a single rule into a change that gives the first line a valid profile holding it. The
  // rule is captured by value because the returned function runs later, after the helper's
  // parameter is gone.
  const auto tax = [](TaxRule rule) {
    return [rule](Order& o) {
      o.lines[0].tax_profile_id = "tp";
      o.profiles["tp"] = Profile();
      o.rules["tp"] = {rule};
    };
  };
  TaxRule bad_moment = Rule("r1", kTaxRuleKindPercentage, kTaxModeExclusive, 1000, 1);
  // Differs from the accepted value only in its capitals, so the moment must match exactly. The
  // rows with "Order", "Fixed" and "Exclusive" hold scope, amount kind and tax mode to the same
  // rule.
  bad_moment.calculation_moment = "After_Discounts_Surcharges";
  const Case cases[] = {
      {"blank currency", [](Order& o) { o.currency = " \t"; }, "currency_code is required"},
      {"blank line id", [](Order& o) { o.lines[0].id = " "; }, "order line identity is required"},
      {"blank menu item", [](Order& o) { o.lines[1].menu_item_id = ""; }, "order line identity is required"},
      {"blank catalog item", [](Order& o) { o.lines[0].catalog_item_id = "\n"; }, "order line identity is required"},
      {"zero quantity", [](Order& o) { o.lines[0].quantity = 0; }, "order line money values must be non-negative"},
      {"negative unit price", [](Order& o) { o.lines[0].unit_price = -1; },
       "order line money values must be non-negative"},
      {"negative subtotal", [](Order& o) { o.lines[0].subtotal = -1; },
       "order line money values must be non-negative"},
      {"blank modifier name", [](Order& o) { o.lines[0].modifiers = {{"g", "o", " ", 1, 0, 0}}; },
       "line modifier identity is required"},
      {"zero modifier quantity", [](Order& o) { o.lines[0].modifiers = {{"g", "o", "m", 0, 0, 0}}; },
       "line modifier money values must be non-negative"},
      {"modifier total off", [](Order& o) { o.lines[0].modifiers = {{"g", "o", "m", 2, 10, 10}}; },
       "line modifier subtotal is inconsistent"},
      {"line subtotal misses a modifier",
       [](Order& o) {
         o.lines[0] = Line("a", 2, 150);
         o.lines[0].modifiers = {{"g", "o1", "m1", 1, 30, 30}, {"g", "o2", "m2", 1, 20, 20}};
         // The right sum is 2 x 150 + 30 + 20 = 350, so 340 is refused: the given subtotal is
         // checked against its parts and not silently corrected.
         o.lines[0].subtotal = 340;
       },
       "order line subtotal is inconsistent"},
      {"other currency", [](Order& o) { o.lines[1].currency_code = "EUR"; },
       "mixed currencies are not supported in one calculation"},
      {"blank line currency", [](Order& o) { o.lines[0].currency_code = ""; },
       "mixed currencies are not supported in one calculation"},
      {"units beyond int64", [](Order& o) { o.lines[0].quantity = 2, o.lines[0].unit_price = kMax; },
       "amount exceeds supported range"},
      {"subtotal sum beyond int64",
       [](Order& o) { o.lines = {Line("a", 1, kMax), Line("b", 1, 1)}; }, "subtotal overflow"},
      {"zero index", [](Order& o) { o.surcharges = {Surcharge("s1", 0, kAmountKindFixed, 1)}; },
       "application_index must be positive"},
      {"duplicate index across kinds",
       [](Order& o) {
         // Discounts and surcharges share one set of indexes. The message names the discount as
         // the first holder of index 3 and shows its id trimmed.
         o.discounts = {Discount(" d1 ", 3, kDiscountScopeOrder, kAmountKindFixed, 1)};
         o.surcharges = {Surcharge("s1", 3, kAmountKindFixed, 1)};
       },
       "duplicate application_index 3 between discount:d1 and surcharge"},
      {"duplicate index between surcharges",
       [](Order& o) {
         o.surcharges = {Surcharge("s1", 2, kAmountKindFixed, 1), Surcharge("s2", 2, kAmountKindFixed, 1)};
       },
       "duplicate application_index 2 between surcharge:s1 and surcharge"},
      {"unknown scope", [](Order& o) { o.discounts = {Discount("d1", 1, "Order", kAmountKindFixed, 1)}; },
       "unsupported discount scope"},
      {"line discount without line",
       [](Order& o) { o.discounts = {Discount("d1", 1, kDiscountScopeLine, kAmountKindFixed, 1, " ")}; },
       "line discount requires order_line_id"},
      {"line discount on untrimmed id",
       [](Order& o) { o.discounts = {Discount("d1", 1, kDiscountScopeLine, kAmountKindFixed, 1, "a ")}; },
       "line discount target is not in order"},
      {"line discount above its line",
       [](Order& o) { o.discounts = {Discount("d1", 1, kDiscountScopeLine, kAmountKindFixed, 1001, "a")}; },
       "discount cannot exceed target amount"},
      {"order discount one above the order",
       [](Order& o) { o.discounts = {Discount("d1", 1, kDiscountScopeOrder, kAmountKindFixed, 1501)}; },
       "discount cannot exceed target amount"},
      {"line discount above the subtotal after a surcharge",
       [](Order& o) {
         // The surcharge lifts the line from 100 to 150, so a discount of 150 does not exceed its
         // target. It is still refused, because discounts on a line may not add up to more than
         // the line's own subtotal, here 100.
         o.lines = {Line("a", 1, 100)};
         o.surcharges = {Surcharge("s1", 1, kAmountKindFixed, 50)};
         o.discounts = {Discount("d1", 2, kDiscountScopeLine, kAmountKindFixed, 150, "a")};
       },
       "subtotal cannot become negative"},
      {"negative fixed adjustment", [](Order& o) { o.surcharges = {Surcharge("s1", 1, kAmountKindFixed, -1)}; },
       "fixed adjustment amount must be non-negative"},
      {"negative percentage",
       [](Order& o) { o.discounts = {Discount("d1", 1, kDiscountScopeOrder, kAmountKindPercentage, -1)}; },
       "percentage basis points must be non-negative"},
      {"unknown amount kind", [](Order& o) { o.surcharges = {Surcharge("s1", 1, "Fixed", 1)}; },
       "unsupported adjustment amount kind"},
      {"surcharge beyond int64", [](Order& o) { o.surcharges = {Surcharge("s1", 1, kAmountKindFixed, kMax)}; },
       "amount exceeds supported range"},
      {"unknown tax moment", tax(bad_moment), "unsupported tax calculation moment"},
      {"negative fixed tax", tax(Rule("r1", kTaxRuleKindFixed, kTaxModeExclusive, -1, 1)),
       "fixed tax amount must be non-negative"},
      {"negative exclusive rate", tax(Rule("r1", kTaxRuleKindPercentage, kTaxModeExclusive, -1, 1)),
       "percentage basis points must be non-negative"},
      {"negative inclusive rate", tax(Rule("r1", kTaxRuleKindPercentage, kTaxModeInclusive, -1, 1)),
       "tax basis points must be non-negative"},
      {"unknown tax mode", tax(Rule("r1", kTaxRuleKindPercentage, "Exclusive", 1000, 1)), "unsupported tax mode"},
      {"unknown tax kind", tax(Rule("r1", "flat", kTaxModeExclusive, 1000, 1)), "unsupported tax rule kind"},
      {"grand total beyond int64",
       [](Order& o) {
         // The line alone fits in int64, and the fixed tax of 10 carries the sum 5 past the limit,
         // so the failure appears only when the grand total is formed.
         o.lines = {Line("a", 1, kMax - 5, "tp")};
         o.profiles["tp"] = Profile();
         o.rules["tp"] = {Rule("r1", kTaxRuleKindFixed, kTaxModeExclusive, 10, 1)};
       },
       "grand total overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Order order;
    // The starting order is valid and worth 1500, with 1000 on "a". That is why 1501 for the order
    // and 1001 for line "a" are the smallest discounts that go over their targets.
    order.lines = {Line("a", 1, 1000), Line("b", 1, 500)};
    c.change(order);
    auto r = order.Price();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(ErrInvalidOperation));
    EXPECT_EQ(r.error().Text(), "invalid domain operation: " + c.detail);
  }
}

}  // namespace
}  // namespace tarvos::pos::domain::pricing
