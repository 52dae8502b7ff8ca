// Pricing tables store: the discounts and surcharges put on an order (written
// here) and the pricing master data the calculator reads (policies, tax
// profiles, tax rules; written by the master-data apply). Stateless beyond
// the handle; thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/catalog.h"
#include "tarvos/internal/pos/ports/order.h"

namespace tarvos::pos::infra::sqlite {

class PricingTablesStore : public ports::OrderAdjustmentRepository,
                           public ports::PricingRepository,
                           protected StoreBase {
 public:
  explicit PricingTablesStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  // A clash of the order's application index fails as ErrInvalidOperation.
  ::platform::Status CreateOrderDiscount(const Context& ctx, const domain::pricing::OrderDiscount& discount) override;
  // In application order, ties by id.
  ::platform::Result<std::vector<domain::pricing::OrderDiscount>> ListOrderDiscounts(
      const Context& ctx, std::string_view order_id) override;
  ::platform::Status CreateOrderSurcharge(const Context& ctx,
                                          const domain::pricing::OrderSurcharge& surcharge) override;
  ::platform::Result<std::vector<domain::pricing::OrderSurcharge>> ListOrderSurcharges(
      const Context& ctx, std::string_view order_id) override;

  ::platform::Result<std::vector<domain::pricing::PricingPolicy>> ListActivePricingPolicies(
      const Context& ctx, std::string_view restaurant_id) override;
  // Active or not.
  ::platform::Result<domain::pricing::PricingPolicy> GetPricingPolicy(const Context& ctx,
                                                                      std::string_view id) override;
  // An id without a row has no entry; inactive profiles are included.
  ::platform::Result<std::map<std::string, domain::pricing::TaxProfile>> ListTaxProfilesByIDs(
      const Context& ctx, const std::vector<std::string>& ids) override;
  // Each profile's rules by priority, then id; a profile without rules has
  // no entry. An id given twice lists its rules twice.
  ::platform::Result<std::map<std::string, std::vector<domain::pricing::TaxRule>>> ListTaxRulesByProfileIDs(
      const Context& ctx, const std::vector<std::string>& profile_ids) override;
};

}  // namespace tarvos::pos::infra::sqlite
