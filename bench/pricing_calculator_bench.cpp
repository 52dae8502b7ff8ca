// Micro benchmark of the pricing calculator, run by hand (not a test):
//   build/bench/pricing_calculator_bench
// One iteration prices one order of 50 lines with 5 discounts and surcharges
// and 3 tax rules per line, so the Time column reads as ns per order.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tarvos/internal/pos/domain/pricing/calculator.h"
#include "tarvos/internal/pos/domain/pricing/kinds.h"

namespace {

namespace pricing = ::tarvos::pos::domain::pricing;

// The input's line count alone. The benchmark's registered name spells out 50 as plain text, so
// both have to change together.
constexpr int kLines = 50;

struct Order {
  std::vector<pricing::OrderLineInput> lines;
  std::vector<pricing::OrderDiscount> discounts;
  std::vector<pricing::OrderSurcharge> surcharges;
  pricing::TaxProfileMap profiles;
  pricing::TaxRuleMap rules;
};

// Builds a percentage rule for profile "tp", the one each line points to. The rate is in basis
// points, so 2000 is 20%. The name is copied from r.id because id has been moved from by then.
pricing::TaxRule Rule(std::string id, std::string_view mode, int64_t rate, int priority, bool compound) {
  pricing::TaxRule r;
  r.id = std::move(id);
  r.tax_profile_id = "tp";
  r.name = r.id;
  r.kind = pricing::kTaxRuleKindPercentage;
  r.mode = mode;
  r.rate_basis_points = rate;
  r.compound = compound;
  r.priority = priority;
  r.active = true;
  return r;
}

Order MakeOrder() {
  Order o;
  // Ids in reverse so the calculator's sort has work to do.
  for (int i = kLines; i > 0; --i) {
    pricing::OrderLineInput l;
    l.id = "line-" + std::to_string(1000 + i);
    l.menu_item_id = "menu-" + std::to_string(i % 7);
    // i % 7 gives seven distinct item ids over the fifty lines, so lines share items while their
    // prices differ.
    l.catalog_item_id = "cat-" + std::to_string(i % 7);
    l.name = "Item";
    l.quantity = 1 + i % 3;
    l.unit_price = 199 + 37 * i;
    l.modifiers = {{"grp", "opt", "Extra", 1, 50, 50}};
    l.subtotal = l.quantity * l.unit_price + 50;
    l.currency_code = "usd";
    l.tax_profile_id = "tp";
    o.lines.push_back(std::move(l));
  }
  // The kind picks the field that receives value: minor units for a fixed amount, basis points
  // otherwise. The other field keeps its default.
  auto discount = [](std::string id, int index, std::string_view scope, std::string_view kind, int64_t value,
                     std::optional<std::string> line) {
    pricing::OrderDiscount d;
    d.id = std::move(id);
    d.scope = scope;
    d.application_index = index;
    d.amount_kind = kind;
    (kind == pricing::kAmountKindFixed ? d.amount_minor : d.value_basis_points) = value;
    d.order_line_id = std::move(line);
    return d;
  };
  // Application indexes interleave with the surcharges': d1, s1, d2, s2, d3 take 1 to 5, so
  // neither list alone gives the order. d2 names line-1010, which exists only while kLines is at
  // least 10.
  o.discounts = {discount("d1", 1, pricing::kDiscountScopeOrder, pricing::kAmountKindPercentage, 1000, std::nullopt),
                 discount("d2", 3, pricing::kDiscountScopeLine, pricing::kAmountKindFixed, 100, "line-1010"),
                 discount("d3", 5, pricing::kDiscountScopeOrder, pricing::kAmountKindFixed, 777, std::nullopt)};
  auto surcharge = [](std::string id, int index, std::string_view kind, int64_t value) {
    pricing::OrderSurcharge s;
    s.id = std::move(id);
    s.kind = pricing::kSurchargeKindServiceCharge;
    s.application_index = index;
    s.amount_kind = kind;
    (kind == pricing::kAmountKindFixed ? s.amount_minor : s.value_basis_points) = value;
    return s;
  };
  o.surcharges = {surcharge("s1", 2, pricing::kAmountKindPercentage, 500),
                  surcharge("s2", 4, pricing::kAmountKindFixed, 333)};
  pricing::TaxProfile p;
  p.id = "tp";
  p.active = true;
  o.profiles["tp"] = p;
  o.rules["tp"] = {Rule("vat", pricing::kTaxModeInclusive, 2000, 1, false),
                   Rule("city", pricing::kTaxModeExclusive, 1000, 2, false),
                   Rule("state", pricing::kTaxModeExclusive, 500, 3, true)};
  return o;
}

// Input and calculator are built before the loop, so their setup is not timed. The order is const,
// so each iteration starts from the same reversed lines.
void BM_PriceOrder(benchmark::State& state) {
  const Order order = MakeOrder();
  const pricing::Calculator calculator;
  for (auto _ : state) {
    auto result = calculator.Calculate("USD", order.lines, order.discounts, order.surcharges, order.profiles,
                                       order.rules);
    if (!result) {
      // SkipWithError marks the run as failed but does not leave the loop, hence the break.
      state.SkipWithError(result.error().Text().c_str());
      break;
    }
    // Keeps the compiler from dropping a result nobody reads.
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PriceOrder)->Name("PriceOrder/50lines/5adjustments/3taxes")->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
