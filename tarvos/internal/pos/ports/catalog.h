// Ports of the catalog, the menu, the pricing references and the payment
// methods: reads only, master data writes them.
#pragma once

#include "tarvos/internal/pos/domain/catalog/catalog_item.h"
#include "tarvos/internal/pos/domain/catalog/modifier.h"
#include "tarvos/internal/pos/domain/check/payment_method.h"
#include "tarvos/internal/pos/domain/menu/menu_item.h"
#include "tarvos/internal/pos/domain/pricing/pricing_policy.h"
#include "tarvos/internal/pos/domain/pricing/tax.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace catalog = ::tarvos::pos::domain::catalog;
namespace check = ::tarvos::pos::domain::check;
namespace menu = ::tarvos::pos::domain::menu;
namespace pricing = ::tarvos::pos::domain::pricing;

class CatalogRepository {
 public:
  virtual ~CatalogRepository() = default;
  virtual Result<catalog::CatalogItem> GetCatalogItem(const Context& ctx, std::string_view id) = 0;
  // Every item, inactive ones and those of every restaurant too; callers filter.
  virtual Result<std::vector<catalog::CatalogItem>> ListCatalogItems(const Context& ctx) = 0;
  virtual Result<std::vector<std::string>> ListCatalogItemTagIDs(const Context& ctx,
                                                                 std::string_view catalog_item_id) = 0;
  // The active groups linked to the menu item, in the link's sort order.
  virtual Result<std::vector<catalog::ModifierGroup>> ListModifierGroupsForMenuItem(const Context& ctx,
                                                                                    std::string_view menu_item_id) = 0;
  // Active options by group id; a group without any has no entry.
  virtual Result<std::map<std::string, std::vector<catalog::ModifierOption>>> ListModifierOptionsByGroupIDs(
      const Context& ctx, const std::vector<std::string>& group_ids) = 0;
};

class MenuRepository {
 public:
  virtual ~MenuRepository() = default;
  // Completed with the item's catalog type, stop-list state and modifiers.
  virtual Result<menu::MenuItem> GetMenuItem(const Context& ctx, std::string_view id) = 0;
  virtual Result<std::vector<menu::MenuItem>> ListMenuItems(const Context& ctx) = 0;
};

class PricingRepository {
 public:
  virtual ~PricingRepository() = default;
  virtual Result<std::vector<pricing::PricingPolicy>> ListActivePricingPolicies(const Context& ctx,
                                                                                std::string_view restaurant_id) = 0;
  virtual Result<pricing::PricingPolicy> GetPricingPolicy(const Context& ctx, std::string_view id) = 0;
  virtual Result<std::map<std::string, pricing::TaxProfile>> ListTaxProfilesByIDs(
      const Context& ctx, const std::vector<std::string>& ids) = 0;
  // Rules by tax profile id.
  virtual Result<std::map<std::string, std::vector<pricing::TaxRule>>> ListTaxRulesByProfileIDs(
      const Context& ctx, const std::vector<std::string>& profile_ids) = 0;
};

class PaymentMethodRepository {
 public:
  virtual ~PaymentMethodRepository() = default;
  virtual Result<std::vector<check::PaymentMethodRef>> ListPaymentMethods(const Context& ctx,
                                                                          std::string_view restaurant_id) = 0;
  virtual Result<check::PaymentMethodRef> GetPaymentMethodByCode(const Context& ctx, std::string_view restaurant_id,
                                                                 std::string_view code) = 0;
};

}  // namespace tarvos::pos::ports
