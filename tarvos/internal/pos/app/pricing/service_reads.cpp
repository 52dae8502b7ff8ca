// The pricing reads: the policy list, the operator's pricing read and the
// ungated order pricing that the writes and the precheck service share.
#include <set>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/pricing/service.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/order/order.h"
#include "tarvos/internal/pos/domain/pricing/calculator.h"

namespace tarvos::pos::app::pricing {

namespace domain = ::tarvos::pos::domain;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using domain::order::Order;
using domainpricing::CalculationResult;
using domainpricing::PricingPolicy;

namespace {

shared::Audit ReadAudit(std::string_view action, std::string_view data_object, const shared::CommandMeta& meta) {
  return shared::Audit{"edge.pricing", std::string(action), std::string(data_object), "", "read", meta};
}

// Copies the stored amounts without recomputing them. The subtotal is the line's total_price,
// modifiers included: a unit price of 1000 with two modifiers at 100 is stored, and passed on, as
// 1200.
domainpricing::OrderLineInput LineInput(const domain::order::OrderLine& line, std::string_view restaurant_currency) {
  domainpricing::OrderLineInput in;
  in.id = line.id;
  in.menu_item_id = line.menu_item_id;
  in.catalog_item_id = line.catalog_item_id;
  in.name = line.name;
  in.quantity = line.quantity;
  in.unit_price = line.unit_price;
  in.subtotal = line.total_price;
  // A line without a currency takes the restaurant's, so the calculator does not receive a blank
  // one as long as the restaurant has a currency.
  const std::string_view currency = TrimSpace(line.currency_code);
  in.currency_code = std::string(currency.empty() ? restaurant_currency : currency);
  // Passed on as stored, spaces included; PriceOrder trims the id only for its own lookups.
  in.tax_profile_id = line.tax_profile_id;
  for (const auto& m : line.modifiers) {
    // Filled by position, so the order here must follow the member order of the calculator's
    // modifier input.
    in.modifiers.push_back({m.modifier_group_id, m.modifier_option_id, m.name, m.quantity, m.unit_price,
                            m.total_price});
  }
  return in;
}

// Loads what the calculator needs for the stored order and runs it.
Result<CalculationResult> PriceOrder(const Context& ctx, PricingPorts& repo, const Order& order) {
  // The first failed read ends the pricing with that error; no partial result is calculated.
  auto restaurant = repo.restaurants.GetRestaurant(ctx, order.restaurant_id);
  if (!restaurant) return std::unexpected(restaurant.error());
  auto lines = repo.orders.ListOrderLines(ctx, order.id);
  if (!lines) return std::unexpected(lines.error());
  auto discounts = repo.adjustments.ListOrderDiscounts(ctx, order.id);
  if (!discounts) return std::unexpected(discounts.error());
  auto surcharges = repo.adjustments.ListOrderSurcharges(ctx, order.id);
  if (!surcharges) return std::unexpected(surcharges.error());

  std::vector<domainpricing::OrderLineInput> inputs;
  // A set, so a profile shared by several lines is requested once, and the ids go to the
  // repository in sorted order.
  std::set<std::string> profile_ids;
  for (const auto& line : *lines) {
    // Skipping here keeps inactive lines out of the totals and also keeps their tax profiles out
    // of the lookup.
    if (line.status != domain::order::kOrderLineStatusActive) continue;
    inputs.push_back(LineInput(line, restaurant->currency));
    if (line.tax_profile_id) {
      const std::string_view id = TrimSpace(*line.tax_profile_id);
      if (!id.empty()) profile_ids.emplace(id);
    }
  }
  const std::vector<std::string> ids(profile_ids.begin(), profile_ids.end());
  // The list may be empty, and an id without a stored profile is not an error here: the calculator
  // is simply handed fewer profiles than were asked for.
  auto profiles = repo.pricing.ListTaxProfilesByIDs(ctx, ids);
  if (!profiles) return std::unexpected(profiles.error());
  auto rules = repo.pricing.ListTaxRulesByProfileIDs(ctx, ids);
  if (!rules) return std::unexpected(rules.error());
  return domainpricing::Calculator{}.Calculate(restaurant->currency, inputs, *discounts, *surcharges, *profiles,
                                               *rules);
}

}  // namespace

// Does not look at the order's status, device or prechecks, so it can price an order that no
// longer accepts adjustments.
Result<CalculationResult> Service::CalculateOrderPricing(const Context& ctx, std::string_view order_id) {
  auto order = repo_.orders.GetOrder(ctx, order_id);
  if (!order) return std::unexpected(order.error());
  return PriceOrder(ctx, repo_, *order);
}

Result<std::vector<PricingPolicy>> Service::ListActivePricingPoliciesAsOperator(const Context& ctx,
                                                                                shared::CommandMeta meta) {
  const shared::Audit audit = ReadAudit("pricing_policy.list", "pricing_policy", meta);
  shared::AuditTrace("pricing policies list requested", {}, audit);
  // The result has two levels: an error means the gate refused, while success with an empty
  // optional means an origin that runs without an operator. Both must be handled before the
  // operator is used.
  auto op = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {std::string(kViewPermission)});
  if (!op) {
    shared::AuditOutcome("pricing policies list denied", {}, audit, op.error());
    return std::unexpected(op.error());
  }
  // The list is the terminal's menu of adjustments: without an operator
  // there is no restaurant to list for.
  if (!*op) {
    auto err = domain::Errorf(domain::ErrInvalidOperation, "operator session is required");
    shared::AuditOutcome("pricing policies list rejected", {}, audit, err);
    return std::unexpected(std::move(err));
  }
  auto policies = repo_.pricing.ListActivePricingPolicies(ctx, (*op)->session.restaurant_id);
  shared::Attrs attrs;
  // The count is added only on success; on failure the outcome carries the error alone.
  if (policies) attrs.push_back({"policy_count", static_cast<int64_t>(policies->size())});
  shared::AuditOutcome("pricing policies list completed", std::move(attrs), audit,
                       policies ? shared::MaybeError() : shared::MaybeError(policies.error()));
  return policies;
}

Result<CalculationResult> Service::GetOrderPricingAsOperator(const Context& ctx, std::string_view order_id,
                                                             shared::CommandMeta meta) {
  shared::Audit audit = ReadAudit("order_pricing.read", "order", meta);
  // The id goes into the audit before the order is loaded, so a read of an unknown order is still
  // recorded under the id that was asked for.
  audit.data_object_id = std::string(order_id);
  shared::AuditTrace("order pricing read requested", {{"order_id", MaskID(order_id)}}, audit);
  auto op = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {std::string(kViewPermission)});
  if (!op) {
    shared::AuditOutcome("order pricing read denied", {}, audit, op.error());
    return std::unexpected(op.error());
  }
  // The lambda gathers the early returns into one result, so success, a missing order and a
  // foreign restaurant all pass through the single audit outcome below.
  auto priced = [&]() -> Result<CalculationResult> {
    auto order = repo_.orders.GetOrder(ctx, order_id);
    if (!order) return std::unexpected(order.error());
    // The order id comes from the caller: a terminal prices its own
    // restaurant's orders only.
    if (*op && order->restaurant_id != (*op)->employee.restaurant_id) {
      return std::unexpected(domain::Errorf(domain::ErrForbidden, "order is outside operator restaurant"));
    }
    // Uses the order already loaded, where CalculateOrderPricing would read it again. An origin
    // without an operator gets here without a restaurant comparison.
    return PriceOrder(ctx, repo_, *order);
  }();
  shared::Attrs attrs;
  if (priced) attrs.push_back({"line_count", static_cast<int64_t>(priced->lines.size())});
  shared::AuditOutcome("order pricing read completed", std::move(attrs), audit,
                       priced ? shared::MaybeError() : shared::MaybeError(priced.error()));
  return priced;
}

}  // namespace tarvos::pos::app::pricing
