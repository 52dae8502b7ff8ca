/*
 * Prices one order, turning lines, discounts, surcharges and tax rules into a CalculationResult
 * with line and order totals in whole minor units. Calculate validates the lines and copies them
 * into the result, applies the adjustments by ascending index, each to what the previous one left,
 * then fixes the taxable bases, applies taxes and sums up. These steps share and update the one
 * result, so their order matters: taxes read a base that is only set after the last adjustment.
 * The first error ends the run, and the half-updated result is dropped.
 */
#include "tarvos/internal/pos/domain/pricing/calculator.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/pricing/kinds.h"
#include "tarvos/internal/pos/domain/pricing/money.h"

namespace tarvos::pos::domain::pricing {

namespace {

using ::platform::Error;
using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;

// Line position by order line id; a later line with the same id wins.
using LinePositions = std::unordered_map<std::string, size_t>;

// Recomputes the line's sums instead of trusting them, because everything later builds on
// subtotal. For 3 units at 400 with one modifier of 2 x 50, the modifier total must be 100 and the
// subtotal 1300. The currency_code passed in must already be trimmed and in upper case.
Status ValidateLine(const OrderLineInput& line, std::string_view currency_code) {
  if (IsBlank(line.id) || IsBlank(line.menu_item_id) || IsBlank(line.catalog_item_id)) {
    return Refuse(ErrInvalidOperation, "order line identity is required");
  }
  // Quantity must be at least 1, while a price or subtotal of 0 is accepted, so free items can be
  // priced.
  if (line.quantity <= 0 || line.unit_price < 0 || line.subtotal < 0) {
    return Refuse(ErrInvalidOperation, "order line money values must be non-negative");
  }
  int64_t modifier_sum = 0;
  for (const LineModifierInput& m : line.modifiers) {
    if (IsBlank(m.modifier_group_id) || IsBlank(m.modifier_option_id) || IsBlank(m.name)) {
      return Refuse(ErrInvalidOperation, "line modifier identity is required");
    }
    if (m.quantity <= 0 || m.unit_price_minor < 0 || m.total_minor < 0) {
      return Refuse(ErrInvalidOperation, "line modifier money values must be non-negative");
    }
    auto expected_total = CheckedMultiply(m.quantity, m.unit_price_minor);
    if (!expected_total) return Fail(expected_total.error());
    // The modifier's quantity is not scaled by the line's: 2 x 50 stays 100 on a line of 3 units.
    if (*expected_total != m.total_minor) return Refuse(ErrInvalidOperation, "line modifier subtotal is inconsistent");
    auto sum = SafeAddNonNegative(modifier_sum, m.total_minor, "line modifier total overflow");
    if (!sum) return Fail(sum.error());
    modifier_sum = *sum;
  }
  auto units = CheckedMultiply(line.quantity, line.unit_price);
  if (!units) return Fail(units.error());
  auto subtotal = SafeAddNonNegative(*units, modifier_sum, "line subtotal overflow");
  if (!subtotal) return Fail(subtotal.error());
  if (*subtotal != line.subtotal) return Refuse(ErrInvalidOperation, "order line subtotal is inconsistent");
  // Only the line's code needs normalising here, so " usd " matches an order in USD.
  if (::platform::text::AsciiUpper(TrimSpace(line.currency_code)) != currency_code) {
    return Refuse(ErrInvalidOperation, "mixed currencies are not supported in one calculation");
  }
  return {};
}

// What the line costs at this moment, before taxes: 1000 with 300 of discounts and 200 of
// surcharges gives 900. It is called before each adjustment and once more for the taxable base.
Result<int64_t> CurrentLineAmount(const LineBreakdown& line) {
  // Subtract first: a line's discounts may never exceed its own subtotal, even
  // when surcharges raised the amount they were taken from.
  auto after_discounts =
      SafeSubNonNegative(line.subtotal_minor, line.discount_total_minor, "subtotal cannot become negative");
  if (!after_discounts) return Fail(after_discounts.error());
  return SafeAddNonNegative(*after_discounts, line.surcharge_total_minor, "line modifier target overflow");
}

// A snapshot of the lines between two adjustments. Entry i of lines belongs to result.lines[i],
// and order_target is the sum of the entries.
struct CurrentAmounts {
  std::vector<int64_t> lines;  // in line order
  int64_t order_target = 0;
};

// Taken afresh for each adjustment, which is what makes them build on each other. Two order
// discounts of 10 % and 5 % on 1000 take 100 and then 45, not 50.
Result<CurrentAmounts> CurrentLineAmounts(const std::vector<LineBreakdown>& lines) {
  CurrentAmounts out;
  out.lines.reserve(lines.size());
  for (const LineBreakdown& line : lines) {
    auto amount = CurrentLineAmount(line);
    if (!amount) return Fail(amount.error());
    out.lines.push_back(*amount);
    auto target = SafeAddNonNegative(out.order_target, *amount, "modifier target overflow");
    if (!target) return Fail(target.error());
    out.order_target = *target;
  }
  return out;
}

// Discounts and surcharges share one index space; `holders` maps an index to
// "<type>:<trimmed id>" of the modifier that took it.
Status RegisterApplicationIndex(std::unordered_map<int, std::string>& holders, int index, std::string_view type,
                                std::string_view id) {
  // Rejects 0, the default value of the field, so an adjustment whose index was never set is
  // refused.
  if (index <= 0) return Refuse(ErrInvalidOperation, "application_index must be positive");
  // try_emplace leaves an existing entry alone, so on a clash the message names the first holder.
  auto [it, inserted] = holders.try_emplace(index, fmt::format("{}:{}", type, TrimSpace(id)));
  if (!inserted) return Refuse(ErrInvalidOperation, fmt::format("duplicate application_index {} between {} and {}", index, it->second, type));
  return {};
}

// Merges both lists into one sequence. All indexes are checked before any amount is touched, and
// discounts register first, so in a clash between the two types the discount is named as holder.
Result<std::vector<CalculationModifier>> BuildOrderedModifiers(const std::vector<OrderDiscount>& discounts,
                                                               const std::vector<OrderSurcharge>& surcharges) {
  std::unordered_map<int, std::string> holders;
  std::vector<CalculationModifier> ordered;
  ordered.reserve(discounts.size() + surcharges.size());
  for (const OrderDiscount& d : discounts) {
    if (auto st = RegisterApplicationIndex(holders, d.application_index, kModifierTypeDiscount, d.id); !st) {
      return Fail(st.error());
    }
    // Points into the caller's vector, which therefore must not change until the adjustments are
    // applied. Exactly one of the two pointers is set, matching the type.
    ordered.push_back({std::string(kModifierTypeDiscount), d.application_index, &d, nullptr});
  }
  for (const OrderSurcharge& s : surcharges) {
    if (auto st = RegisterApplicationIndex(holders, s.application_index, kModifierTypeSurcharge, s.id); !st) {
      return Fail(st.error());
    }
    ordered.push_back({std::string(kModifierTypeSurcharge), s.application_index, nullptr, &s});
  }
  // Indexes are unique by now, so the order is total.
  std::sort(ordered.begin(), ordered.end(),
            [](const CalculationModifier& a, const CalculationModifier& b) { return a.application_index < b.application_index; });
  return ordered;
}

// Turns an adjustment into an amount without comparing it to the target; a limit is the caller's
// task. Fixed ignores the target, while percentage takes a share of it: 1000 basis points of 1250
// give 125.
Result<int64_t> AdjustmentAmount(std::string_view amount_kind, int64_t amount_minor, int64_t value_basis_points,
                                 int64_t target) {
  if (amount_kind == kAmountKindFixed) {
    if (amount_minor < 0) return Refuse(ErrInvalidOperation, "fixed adjustment amount must be non-negative");
    return amount_minor;
  }
  if (amount_kind == kAmountKindPercentage) {
    if (value_basis_points < 0) return Refuse(ErrInvalidOperation, "percentage basis points must be non-negative");
    return RoundRatioHalfUp(target, value_basis_points, kBasisPointsWhole);
  }
  return Refuse(ErrInvalidOperation, "unsupported adjustment amount kind");
}

// Spreads `amount` over the lines in proportion to `weights` by largest
// remainder, so the shares always add up to the amount; the earlier line wins
// a tie. Lines of weight 0 or below get nothing.
Result<std::vector<int64_t>> AllocateProportionally(int64_t amount, const std::vector<int64_t>& weights) {
  std::vector<int64_t> shares(weights.size(), 0);
  int64_t weight_sum = 0;
  for (int64_t w : weights) {
    // Must skip the same weights as the loop below; otherwise the shares would not add up to the
    // amount.
    if (w <= 0) continue;
    auto sum = SafeAddNonNegative(weight_sum, w, "modifier target overflow");
    if (!sum) return Fail(sum.error());
    weight_sum = *sum;
  }
  // Also avoids dividing by 0 when all lines are at 0. The amount is then not handed out at all.
  if (amount <= 0 || weights.empty() || weight_sum <= 0) return shares;

  struct Remainder {
    size_t index;
    int64_t value;
  };
  std::vector<Remainder> remainders;
  int64_t allocated = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    if (weights[i] <= 0) continue;
    // Multiplying before dividing keeps the exact remainder. The product must fit the supported
    // range, so a very large amount can be refused although its share would fit.
    auto product = CheckedMultiply(amount, weights[i]);
    if (!product) return Fail(product.error());
    // Spreading 100 over weights 500, 300 and 100 first gives 55, 33 and 11 with remainders 500,
    // 300 and 100. One unit is left over and goes to the first line, so the result is 56, 33 and
    // 11.
    shares[i] = *product / weight_sum;
    allocated += shares[i];  // never above amount: each share is at most amount × w / W
    remainders.push_back({i, *product % weight_sum});
  }
  // Handing the leftover out unit by unit to the largest unserved remainder is
  // the same as serving the first `leftover` entries of this order.
  std::stable_sort(remainders.begin(), remainders.end(),
                   [](const Remainder& a, const Remainder& b) { return a.value > b.value; });
  // Smaller than the number of remainders, since these add up to leftover x weight_sum and each is
  // below weight_sum. So no line gets more than one extra unit, and a line that divided evenly
  // gets none.
  const auto leftover = static_cast<size_t>(amount - allocated);
  for (size_t k = 0; k < leftover && k < remainders.size(); ++k) ++shares[remainders[k].index];
  return shares;
}

// Needs one share per line, in the same order. The flag picks which of the two line totals grows;
// they stay apart because CurrentLineAmount treats them differently.
Status AddShares(std::vector<LineBreakdown>& lines, const std::vector<int64_t>& shares, bool discount) {
  for (size_t i = 0; i < lines.size(); ++i) {
    int64_t& total = discount ? lines[i].discount_total_minor : lines[i].surcharge_total_minor;
    auto sum = SafeAddNonNegative(total, shares[i], discount ? "line discount overflow" : "line surcharge overflow");
    if (!sum) return Fail(sum.error());
    total = *sum;
  }
  return {};
}

// Works out the amount from the current snapshot, books it on one line or across all, then records
// it once for the order. Since an order discount can't exceed the sum of the weights, no line's
// share exceeds its current amount.
Status ApplyDiscount(const OrderDiscount& d, const LinePositions& positions, CalculationResult& result) {
  auto current = CurrentLineAmounts(result.lines);
  if (!current) return Fail(current.error());
  DiscountBreakdown breakdown{.discount_id = d.id,
                              .pricing_policy_id = d.pricing_policy_id,
                              .scope = d.scope,
                              .application_index = d.application_index,
                              .order_line_id = std::nullopt,
                              .amount_kind = d.amount_kind,
                              .amount_minor = 0,
                              .reason = d.reason};
  if (d.scope == kDiscountScopeLine) {
    if (!d.order_line_id || IsBlank(*d.order_line_id)) return Refuse(ErrInvalidOperation, "line discount requires order_line_id");
    // The id is looked up exactly as given, without trimming.
    auto found = positions.find(*d.order_line_id);
    if (found == positions.end()) return Refuse(ErrInvalidOperation, "line discount target is not in order");
    const size_t pos = found->second;
    auto amount = AdjustmentAmount(d.amount_kind, d.amount_minor, d.value_basis_points, current->lines[pos]);
    if (!amount) return Fail(amount.error());
    // A discount that is too large is refused, not cut down: 500 off a line now at 300 fails the
    // whole calculation.
    if (*amount > current->lines[pos]) return Refuse(ErrInvalidOperation, "discount cannot exceed target amount");
    auto line_total = SafeAddNonNegative(result.lines[pos].discount_total_minor, *amount, "line discount overflow");
    if (!line_total) return Fail(line_total.error());
    result.lines[pos].discount_total_minor = *line_total;
    breakdown.order_line_id = d.order_line_id;
    breakdown.amount_minor = *amount;
  } else if (d.scope == kDiscountScopeOrder) {
    auto amount = AdjustmentAmount(d.amount_kind, d.amount_minor, d.value_basis_points, current->order_target);
    if (!amount) return Fail(amount.error());
    if (*amount > current->order_target) return Refuse(ErrInvalidOperation, "discount cannot exceed target amount");
    // Current amounts serve as weights, so a line already discounted to 0 takes no part.
    auto shares = AllocateProportionally(*amount, current->lines);
    if (!shares) return Fail(shares.error());
    if (auto st = AddShares(result.lines, *shares, /*discount=*/true); !st) return st;
    breakdown.amount_minor = *amount;
  } else {
    return Refuse(ErrInvalidOperation, "unsupported discount scope");
  }
  // Adds the full amount once, not share by share. The lines' discount totals still add up to this
  // figure, because the shares sum to the amount.
  auto total = SafeAddNonNegative(result.discount_total_minor, breakdown.amount_minor, "discount total overflow");
  if (!total) return Fail(total.error());
  result.discount_total_minor = *total;
  result.discounts.push_back(std::move(breakdown));
  return {};
}

// A surcharge has no upper limit; when every line is at 0 it is counted in the
// totals but lands on no line.
Status ApplySurcharge(const OrderSurcharge& s, CalculationResult& result) {
  auto current = CurrentLineAmounts(result.lines);
  if (!current) return Fail(current.error());
  // A percentage is taken from the order as it stands now, so a 10 % surcharge after a discount of
  // 200 on 1000 adds 80, and before it 100.
  auto amount = AdjustmentAmount(s.amount_kind, s.amount_minor, s.value_basis_points, current->order_target);
  if (!amount) return Fail(amount.error());
  // The shares raise the lines' amounts, so later adjustments and taxes are computed on them as
  // well.
  auto shares = AllocateProportionally(*amount, current->lines);
  if (!shares) return Fail(shares.error());
  if (auto st = AddShares(result.lines, *shares, /*discount=*/false); !st) return st;
  auto total = SafeAddNonNegative(result.surcharge_total_minor, *amount, "surcharge total overflow");
  if (!total) return Fail(total.error());
  result.surcharge_total_minor = *total;
  result.surcharges.push_back({.surcharge_id = s.id,
                               .pricing_policy_id = s.pricing_policy_id,
                               .kind = s.kind,
                               .application_index = s.application_index,
                               .amount_kind = s.amount_kind,
                               .amount_minor = *amount,
                               .reason = s.reason});
  return {};
}

// Anything not marked as a discount is taken as a surcharge and its pointer followed, which relies
// on the pairing made in BuildOrderedModifiers.
Status ApplyModifiers(const std::vector<CalculationModifier>& ordered, const LinePositions& positions,
                      CalculationResult& result) {
  for (const CalculationModifier& m : ordered) {
    Status st = m.type == kModifierTypeDiscount ? ApplyDiscount(*m.discount, positions, result)
                                                : ApplySurcharge(*m.surcharge, result);
    if (!st) return st;
  }
  return {};
}

// Chooses between the line's price before adjustments and after them. With a subtotal of 1000 and
// a discount of 100, the early moment taxes 1000 and the others 900. An empty moment counts as
// after adjustments.
Result<int64_t> TaxBaseForMoment(const TaxRule& rule, const LineBreakdown& line) {
  const std::string& moment = rule.calculation_moment;
  if (moment == kTaxMomentBeforeDiscountsSurcharges) return line.subtotal_minor;
  // The final order total moment also uses the line's own base, as taxes are worked out line by
  // line.
  if (moment.empty() || moment == kTaxMomentAfterDiscountsSurcharges || moment == kTaxMomentFinalOrderTotal) {
    return line.taxable_base_minor;
  }
  return Refuse(ErrInvalidOperation, "unsupported tax calculation moment");
}

// A fixed rule returns before its mode is looked at, so only percentage rules are refused for an
// unknown mode.
Result<int64_t> TaxAmount(const TaxRule& rule, int64_t base) {
  if (rule.kind == kTaxRuleKindFixed) {
    // Charged once per line, whatever the quantity.
    if (rule.amount_minor < 0) return Refuse(ErrInvalidOperation, "fixed tax amount must be non-negative");
    return rule.amount_minor;
  }
  if (rule.kind != kTaxRuleKindPercentage) return Refuse(ErrInvalidOperation, "unsupported tax rule kind");
  if (rule.mode == kTaxModeExclusive) {
    if (rule.rate_basis_points < 0) return Refuse(ErrInvalidOperation, "percentage basis points must be non-negative");
    // The tax comes on top: 2000 basis points on a base of 1200 give 240.
    return RoundRatioHalfUp(base, rule.rate_basis_points, kBasisPointsWhole);
  }
  if (rule.mode == kTaxModeInclusive) {
    if (rule.rate_basis_points < 0) return Refuse(ErrInvalidOperation, "tax basis points must be non-negative");
    // The tax contained in a gross base: base × rate / (100 % + rate).
    auto gross_share = SafeAddNonNegative(kBasisPointsWhole, rule.rate_basis_points, "amount exceeds supported range");
    if (!gross_share) return Fail(gross_share.error());
    // The same rate contained in a gross 1200 gives 1200 x 2000 / 12000 = 200, leaving 1000 net.
    return RoundRatioHalfUp(base, rule.rate_basis_points, *gross_share);
  }
  return Refuse(ErrInvalidOperation, "unsupported tax mode");
}

// Runs the rules of one profile on one line and adds each tax to the line and to the order in the
// same pass, so both levels stay in step.
Status ApplyLineTaxes(LineBreakdown& line, const std::string& profile_id, const std::vector<TaxRule>& profile_rules,
                      CalculationResult& result) {
  // Sorting pointers leaves the shared rule list as it is. Equal priorities fall back to the rule
  // id, which makes the sequence, and with it the compound bases, repeatable.
  std::vector<const TaxRule*> rules;
  rules.reserve(profile_rules.size());
  for (const TaxRule& r : profile_rules) rules.push_back(&r);
  std::stable_sort(rules.begin(), rules.end(), [](const TaxRule* a, const TaxRule* b) {
    return a->priority != b->priority ? a->priority < b->priority : a->id < b->id;
  });
  // Exclusive taxes of the earlier rules, added to the base of a compound rule.
  int64_t compound_accumulator = 0;
  for (const TaxRule* rule : rules) {
    // An inactive rule is skipped before any check, so unsupported values in it cause no error.
    if (!rule->active) continue;
    auto base = TaxBaseForMoment(*rule, line);
    if (!base) return Fail(base.error());
    // With a base of 1000, a first exclusive rule of 10 % adds 100; a compound rule of 5 % then
    // taxes 1100 and adds 55. Without compound it would add 50.
    if (rule->compound) {
      base = SafeAddNonNegative(*base, compound_accumulator, "compound tax base overflow");
      if (!base) return Fail(base.error());
    }
    auto amount = TaxAmount(*rule, *base);
    if (!amount) return Fail(amount.error());
    auto line_tax = SafeAddNonNegative(line.tax_total_minor, *amount, "line tax total overflow");
    if (!line_tax) return Fail(line_tax.error());
    line.tax_total_minor = *line_tax;
    auto tax = SafeAddNonNegative(result.tax_total_minor, *amount, "tax total overflow");
    if (!tax) return Fail(tax.error());
    result.tax_total_minor = *tax;
    // Any mode but "exclusive" leaves the amount contained in the price.
    if (rule->mode == kTaxModeExclusive) {
      auto line_added = SafeAddNonNegative(line.tax_added_minor, *amount, "line tax added overflow");
      if (!line_added) return Fail(line_added.error());
      line.tax_added_minor = *line_added;
      auto added = SafeAddNonNegative(result.tax_added_total_minor, *amount, "tax added total overflow");
      if (!added) return Fail(added.error());
      result.tax_added_total_minor = *added;
      // Updated after the amount is computed, so a rule doesn't tax itself. Inclusive taxes stay
      // out because the base already contains them.
      auto acc = SafeAddNonNegative(compound_accumulator, *amount, "compound tax accumulator overflow");
      if (!acc) return Fail(acc.error());
      compound_accumulator = *acc;
    }
    // Records a rule even when its tax is 0. The base is the one actually used, with any compound
    // part.
    result.taxes.push_back({.order_line_id = line.order_line_id,
                            .tax_profile_id = profile_id,
                            .tax_rule_id = rule->id,
                            .name = rule->name,
                            .kind = rule->kind,
                            .mode = rule->mode,
                            .rate_basis_points = rule->rate_basis_points,
                            .taxable_base_minor = *base,
                            .tax_amount_minor = *amount,
                            .compound = rule->compound,
                            .priority = rule->priority});
  }
  return {};
}

// Lines without a usable profile get no taxes, and their rules are never
// validated.
Status ApplyTaxes(const TaxProfileMap& profiles, const TaxRuleMap& rules, CalculationResult& result) {
  for (LineBreakdown& line : result.lines) {
    if (!line.tax_profile_id) continue;
    // The maps are searched with the trimmed id, so their keys must be in that form. The line
    // itself keeps its id as given.
    const std::string profile_id(TrimSpace(*line.tax_profile_id));
    if (profile_id.empty()) continue;
    auto profile = profiles.find(profile_id);
    if (profile == profiles.end() || !profile->second.active || profile->second.tax_exempt) continue;
    auto profile_rules = rules.find(profile_id);
    if (profile_rules == rules.end()) continue;
    if (auto st = ApplyLineTaxes(line, profile_id, profile_rules->second, result); !st) return st;
  }
  return {};
}

// Copies the input and leaves discounts, surcharges, taxes, taxable base and total at 0, the
// starting point the later steps add to. The currency code keeps the line's own spelling.
LineBreakdown StartLineBreakdown(const OrderLineInput& line) {
  LineBreakdown b;
  b.order_line_id = line.id;
  b.menu_item_id = line.menu_item_id;
  b.catalog_item_id = line.catalog_item_id;
  b.name = line.name;
  b.quantity = line.quantity;
  b.unit_price_minor = line.unit_price;
  b.modifiers = line.modifiers;
  b.subtotal_minor = line.subtotal;
  b.currency_code = line.currency_code;
  b.tax_profile_id = line.tax_profile_id;
  return b;
}

}  // namespace

Result<CalculationResult> Calculator::Calculate(std::string_view currency_code,
                                                const std::vector<OrderLineInput>& lines,
                                                const std::vector<OrderDiscount>& discounts,
                                                const std::vector<OrderSurcharge>& surcharges,
                                                const TaxProfileMap& tax_profiles, const TaxRuleMap& tax_rules) const {
  CalculationResult result;
  // Normalised once here, as ValidateLine compares the lines' codes with this form.
  result.currency_code = ::platform::text::AsciiUpper(TrimSpace(currency_code));
  if (result.currency_code.empty()) return Refuse(ErrInvalidOperation, "currency_code is required");
  result.rounding_policy = std::string(kRoundingPolicy);
  result.pipeline = {std::string(kPipelineOrderLinesSubtotal), std::string(kPipelineOrderedModifiers),
                     std::string(kPipelineTaxableBase), std::string(kPipelineTaxes),
                     std::string(kPipelineGrandTotal)};

  // Sorting by id makes the result (and the spreading's tie-break) independent
  // of the order the lines were read in.
  std::vector<const OrderLineInput*> sorted;
  sorted.reserve(lines.size());
  for (const OrderLineInput& line : lines) sorted.push_back(&line);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const OrderLineInput* a, const OrderLineInput* b) { return a->id < b->id; });
  // An order without lines succeeds with all totals at 0; its discounts and surcharges are not
  // examined, not even for duplicate indexes.
  if (sorted.empty()) return result;

  LinePositions positions;
  result.lines.reserve(sorted.size());
  for (const OrderLineInput* line : sorted) {
    if (auto st = ValidateLine(*line, result.currency_code); !st) return Fail(st.error());
    // Must come before the push_back, while the size still equals the position the line is about
    // to take.
    positions[line->id] = result.lines.size();
    auto subtotal = SafeAddNonNegative(result.subtotal_minor, line->subtotal, "subtotal overflow");
    if (!subtotal) return Fail(subtotal.error());
    result.subtotal_minor = *subtotal;
    result.lines.push_back(StartLineBreakdown(*line));
  }

  auto ordered = BuildOrderedModifiers(discounts, surcharges);
  if (!ordered) return Fail(ordered.error());
  if (auto st = ApplyModifiers(*ordered, positions, result); !st) return Fail(st.error());

  // Fixes the base once all adjustments are in. Done earlier it would miss some of them, and done
  // after ApplyTaxes every tax on the adjusted price would be worked out from 0.
  for (LineBreakdown& line : result.lines) {
    auto current = CurrentLineAmount(line);
    if (!current) return Fail(current.error());
    line.taxable_base_minor = *current;
  }
  if (auto st = ApplyTaxes(tax_profiles, tax_rules, result); !st) return Fail(st.error());

  // Built from the order totals, not from the lines. 3000 with 300 of discounts, 150 of surcharges
  // and 240 of exclusive tax gives 3090; inclusive tax is left out because the prices contain it.
  auto grand = SafeSubNonNegative(result.subtotal_minor, result.discount_total_minor, "subtotal cannot become negative");
  if (!grand) return Fail(grand.error());
  grand = SafeAddNonNegative(*grand, result.surcharge_total_minor, "grand total overflow");
  if (!grand) return Fail(grand.error());
  grand = SafeAddNonNegative(*grand, result.tax_added_total_minor, "grand total overflow");
  if (!grand) return Fail(grand.error());
  result.grand_total_minor = *grand;

  // The taxable base is the line's current amount, so the total adds only the
  // taxes on top.
  for (LineBreakdown& line : result.lines) {
    auto total = SafeAddNonNegative(line.taxable_base_minor, line.tax_added_minor, "line total overflow");
    if (!total) return Fail(total.error());
    line.total_minor = *total;
  }
  return result;
}

}  // namespace tarvos::pos::domain::pricing
