/*
 * Prices a modifier selection, checks it against the groups of a menu item and refuses sales held
 * back by the stop list. Pricing yields modifiers with trimmed ids and checked totals, and the
 * group check then counts those built modifiers rather than the raw request. Money goes through
 * checked arithmetic, so an amount out of range becomes a refusal and not a wrapped number. The
 * functions only read through the ports, so a caller can run them before its first write.
 */
#include "tarvos/internal/pos/app/order/line_rules.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/order/pipeline.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/pricing/money.h"

namespace tarvos::pos::app::order::detail {

namespace domain = ::tarvos::pos::domain;
namespace pricing = ::tarvos::pos::domain::pricing;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using domain::order::LineModifier;

namespace {

// One text for sums of money and for modifier counts that leave the int64 range.
constexpr std::string_view kAmountRange = "amount exceeds supported range";

// Whether a blocking stop-list entry exists; not found means on sale.
Result<bool> Blocked(const Context& ctx, OrderPorts& repo, std::string_view restaurant_id,
                     std::string_view catalog_item_id) {
  auto entry = repo.inventory.GetBlockingStopListEntry(ctx, restaurant_id, catalog_item_id);
  if (entry) return true;
  if (entry.error().Is(domain::ErrNotFound)) return false;
  // Other failures must go up: read as "no entry", a failed lookup would let a blocked item be
  // sold.
  return std::unexpected(entry.error());
}

}  // namespace

// A price of 250 with quantity 2 and extra 120 gives 500 + 120 = 620. The extra is added once and
// not multiplied by the quantity.
Result<int64_t> LineTotal(int64_t unit_price, int64_t quantity, int64_t extra) {
  auto product = pricing::CheckedMultiply(unit_price, quantity);
  if (!product) return product;
  return pricing::SafeAddNonNegative(*product, extra, kAmountRange);
}

// Sums the modifier totals first, with a range check at each step, then hands the sum to the
// overload above. No modifiers means an extra of 0.
Result<int64_t> LineTotal(int64_t unit_price, int64_t quantity,
                          const std::vector<::tarvos::pos::domain::order::LineModifier>& modifiers) {
  int64_t extra = 0;
  for (const auto& m : modifiers) {
    auto sum = pricing::SafeAddNonNegative(extra, m.total_price, kAmountRange);
    if (!sum) return sum;
    extra = *sum;
  }
  return LineTotal(unit_price, quantity, extra);
}

// Works in two passes. The first checks the shape of every entry and collects the groups, so a
// malformed entry is refused before the catalog is read; the second finds and prices each option.
Result<BuiltModifiers> BuildSelectedModifiers(const Context& ctx, OrderPorts& repo,
                                              const std::vector<SelectedModifierCommand>& selection) {
  BuiltModifiers built;
  if (selection.empty()) return built;
  std::vector<std::string> group_ids;
  for (const auto& entry : selection) {
    if (IsBlank(entry.modifier_group_id) || IsBlank(entry.modifier_option_id) || entry.quantity <= 0) {
      return Refuse(domain::ErrInvalidOperation, "selected modifier group, option and positive quantity are required");
    }
    // Trimmed before comparing, so " g " and "g" count as one group and match the stored id.
    std::string group_id(TrimSpace(entry.modifier_group_id));
    // One read per group is enough however often it is chosen.
    if (std::find(group_ids.begin(), group_ids.end(), group_id) == group_ids.end()) {
      group_ids.push_back(std::move(group_id));
    }
  }
  auto options = repo.catalog.ListModifierOptionsByGroupIDs(ctx, group_ids);
  if (!options) return std::unexpected(options.error());

  for (const auto& entry : selection) {
    const std::string_view group_id = TrimSpace(entry.modifier_group_id);
    const std::string_view option_id = TrimSpace(entry.modifier_option_id);
    // Points into options, which outlives the loop. It stays null both for an unknown group and
    // for an option that belongs to another group, and the two get the same refusal.
    const domain::catalog::ModifierOption* option = nullptr;
    if (auto group = options->find(std::string(group_id)); group != options->end()) {
      auto found = std::find_if(group->second.begin(), group->second.end(),
                                [&](const auto& candidate) { return candidate.id == option_id; });
      if (found != group->second.end()) option = &*found;
    }
    if (option == nullptr) return Refuse(domain::ErrInvalidOperation, "selected modifier option is not active in group");
    // Checked before the arithmetic, whose additions are meant for non-negative amounts.
    if (option->price_minor < 0) {
      return Refuse(domain::ErrInvalidOperation, "selected modifier price must be non-negative");
    }
    // The reference holds for this pass only, since the next emplace_back may move the vector.
    // Choosing an option twice gives two modifiers, not one with a larger quantity.
    LineModifier& m = built.modifiers.emplace_back();
    m.modifier_group_id = std::string(group_id);
    m.modifier_option_id = std::string(option_id);
    m.name = option->name;
    m.quantity = entry.quantity;
    m.unit_price = option->price_minor;
    auto total = pricing::CheckedMultiply(option->price_minor, entry.quantity);
    if (!total) return std::unexpected(total.error());
    m.total_price = *total;
    auto sum = pricing::SafeAddNonNegative(built.total, m.total_price, kAmountRange);
    if (!sum) return std::unexpected(sum.error());
    built.total = *sum;
  }
  return built;
}

// Adds up the chosen quantities per group, then holds each sum against that group's limits.
Status ValidateSelectedModifiers(const Context& ctx, OrderPorts& repo, std::string_view menu_item_id,
                                 const std::vector<LineModifier>& modifiers) {
  auto groups = repo.catalog.ListModifierGroupsForMenuItem(ctx, menu_item_id);
  if (!groups) return std::unexpected(groups.error());
  if (groups->empty()) {
    if (!modifiers.empty()) return Refuse(domain::ErrInvalidOperation, "menu item has no modifiers");
    return {};
  }
  std::map<std::string, int64_t, std::less<>> counts;
  // Starting each group at 0 lets a group nobody chose reach the checks below, and makes a missing
  // key mean that the group does not belong to the item.
  for (const auto& group : *groups) counts[group.id] = 0;
  for (const auto& m : modifiers) {
    auto count = counts.find(m.modifier_group_id);
    if (count == counts.end()) {
      return Refuse(domain::ErrInvalidOperation, "selected modifier group is not active for menu item");
    }
    // A sum beyond int64 is refused rather than wrapped into a passing count.
    if (__builtin_add_overflow(count->second, m.quantity, &count->second)) {
      return Refuse(domain::ErrInvalidOperation, kAmountRange);
    }
  }
  for (const auto& group : *groups) {
    const int64_t count = counts[group.id];
    // Tested before min_count, so an empty required group is reported as missing. It also demands
    // a unit when min_count is 0.
    if (group.required && count == 0) return Refuse(domain::ErrInvalidOperation, "required modifier group is missing");
    // Applies to optional groups too: with min_count 1 an empty choice is refused. Units count, so
    // one option with quantity 2 meets a minimum of 2.
    if (count < group.min_count) {
      return Refuse(domain::ErrInvalidOperation, "modifier group min_count is not satisfied");
    }
    // A max_count of 0 means no upper limit.
    if (group.max_count > 0 && count > group.max_count) {
      return Refuse(domain::ErrInvalidOperation, "modifier group max_count exceeded");
    }
  }
  return {};
}

Status EnsureSaleAvailable(const Context& ctx, OrderPorts& repo, std::string_view restaurant_id,
                           std::string_view catalog_item_id) {
  if (IsBlank(restaurant_id) || IsBlank(catalog_item_id)) {
    return Refuse(domain::ErrInvalidOperation,
                  "restaurant_id and catalog_item_id are required for sale availability check");
  }
  // The item comes before its components, so its own refusal wins when both are blocked.
  auto item_blocked = Blocked(ctx, repo, restaurant_id, catalog_item_id);
  if (!item_blocked) return std::unexpected(item_blocked.error());
  if (*item_blocked) return Refuse(domain::ErrSaleUnavailable, "catalog item is in active stop-list");

  auto recipe = repo.inventory.GetActiveRecipeVersionByCatalogItem(ctx, catalog_item_id);
  if (!recipe) {
    // An item without an active recipe has no components to check and may be sold.
    if (recipe.error().Is(domain::ErrNotFound)) return {};
    return std::unexpected(recipe.error());
  }
  auto lines = repo.inventory.ListRecipeLines(ctx, recipe->id);
  if (!lines) return std::unexpected(lines.error());
  // Only the dish's own components: their recipes are not followed.
  for (const auto& line : *lines) {
    auto blocked = Blocked(ctx, repo, restaurant_id, line.catalog_item_id);
    if (!blocked) return std::unexpected(blocked.error());
    if (*blocked) return Refuse(domain::ErrSaleUnavailable, "recipe component is in active stop-list");
  }
  return {};
}

}  // namespace tarvos::pos::app::order::detail
