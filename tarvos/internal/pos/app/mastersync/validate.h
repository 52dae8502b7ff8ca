// Master records from the cloud: one normalising and one validating function
// per record kind, and the row error that names a failing staff row.
// Normalising edits the record in place and never fails; validating reads the
// normalised record and returns the first failed rule as an
// ErrInvalidOperation. Called by the master-data service only. Pure.
#pragma once

#include <string_view>

#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "tarvos/internal/pos/domain/catalog/catalog_item.h"
#include "tarvos/internal/pos/domain/catalog/folder.h"
#include "tarvos/internal/pos/domain/catalog/modifier.h"
#include "tarvos/internal/pos/domain/catalog/tag.h"
#include "tarvos/internal/pos/domain/check/payment_method.h"
#include "tarvos/internal/pos/domain/currency/profile.h"
#include "tarvos/internal/pos/domain/device/device.h"
#include "tarvos/internal/pos/domain/employee/employee.h"
#include "tarvos/internal/pos/domain/employee/role.h"
#include "tarvos/internal/pos/domain/floor/hall.h"
#include "tarvos/internal/pos/domain/floor/sales_point.h"
#include "tarvos/internal/pos/domain/floor/section.h"
#include "tarvos/internal/pos/domain/floor/table.h"
#include "tarvos/internal/pos/domain/inventory/recipe.h"
#include "tarvos/internal/pos/domain/inventory/stop_list.h"
#include "tarvos/internal/pos/domain/inventory/warehouse.h"
#include "tarvos/internal/pos/domain/menu/menu_item.h"
#include "tarvos/internal/pos/domain/pricing/pricing_policy.h"
#include "tarvos/internal/pos/domain/pricing/service_charge_rule.h"
#include "tarvos/internal/pos/domain/pricing/tax.h"
#include "tarvos/internal/pos/domain/receipt/printer.h"
#include "tarvos/internal/pos/domain/receipt/receipt_template.h"
#include "tarvos/internal/pos/domain/restaurant/restaurant.h"

namespace tarvos::pos::app::mastersync {

using TimePoint = ::platform::clock::TimePoint;

// "<sentinel>: master-data validation failed: stream=S row_kind=K row_index=N
// row_id=ID: <cause>"; the id trimmed and masked, "empty" when blank.
::platform::Error MasterDataValidationError(std::string_view stream, std::string_view row_kind, int row_index,
                                            std::string_view row_id, const ::platform::Error& cause);

// Restaurants and devices.
void NormalizeRestaurant(domain::restaurant::Restaurant& r, TimePoint applied_at);
::platform::Status ValidateRestaurant(const domain::restaurant::Restaurant& r);
void NormalizeDevice(domain::device::Device& d, TimePoint applied_at);
::platform::Status ValidateDevice(const domain::device::Device& d);

// Staff. A role's permissions are stored in their canonical form with only
// the catalog's ids; text that is not JSON is kept for the validator to refuse.
void NormalizeRole(domain::employee::Role& r, TimePoint applied_at);
::platform::Status ValidateRole(const domain::employee::Role& r);
void NormalizeEmployee(domain::employee::Employee& e, TimePoint applied_at);
::platform::Status ValidateEmployee(const domain::employee::Employee& e);

// Floor.
void NormalizeHall(domain::floor::Hall& h, TimePoint applied_at);
::platform::Status ValidateHall(const domain::floor::Hall& h);
void NormalizeTable(domain::floor::Table& t, TimePoint applied_at);
::platform::Status ValidateTable(const domain::floor::Table& t);
void NormalizeSalesPoint(domain::floor::SalesPoint& s, TimePoint applied_at);
::platform::Status ValidateSalesPoint(const domain::floor::SalesPoint& s);
void NormalizeRestaurantSection(domain::floor::RestaurantSection& s, TimePoint applied_at);
::platform::Status ValidateRestaurantSection(const domain::floor::RestaurantSection& s);

// Catalog.
void NormalizeCatalogFolder(domain::catalog::CatalogFolder& f);
::platform::Status ValidateCatalogFolder(const domain::catalog::CatalogFolder& f);
void NormalizeFolderParameter(domain::catalog::FolderParameter& p);
::platform::Status ValidateFolderParameter(const domain::catalog::FolderParameter& p);
void NormalizeCatalogTag(domain::catalog::CatalogTag& t);
::platform::Status ValidateCatalogTag(const domain::catalog::CatalogTag& t);
void NormalizeCatalogItem(domain::catalog::CatalogItem& i, TimePoint applied_at);
::platform::Status ValidateCatalogItem(const domain::catalog::CatalogItem& i);
void NormalizeCatalogItemTag(domain::catalog::CatalogItemTag& t);
::platform::Status ValidateCatalogItemTag(const domain::catalog::CatalogItemTag& t);
void NormalizeModifierGroup(domain::catalog::ModifierGroup& g);
::platform::Status ValidateModifierGroup(const domain::catalog::ModifierGroup& g);
void NormalizeModifierOption(domain::catalog::ModifierOption& o);
::platform::Status ValidateModifierOption(const domain::catalog::ModifierOption& o);
void NormalizeModifierGroupBinding(domain::catalog::ModifierGroupBinding& b);
::platform::Status ValidateModifierGroupBinding(const domain::catalog::ModifierGroupBinding& b);
void NormalizeMenuItemModifierGroup(domain::catalog::MenuItemModifierGroup& l);
::platform::Status ValidateMenuItemModifierGroup(const domain::catalog::MenuItemModifierGroup& l);

// Menu.
void NormalizeMenuItem(domain::menu::MenuItem& m, TimePoint applied_at);
::platform::Status ValidateMenuItem(const domain::menu::MenuItem& m);

// Pricing.
void NormalizeTaxProfile(domain::pricing::TaxProfile& p, TimePoint applied_at);
::platform::Status ValidateTaxProfile(const domain::pricing::TaxProfile& p);
void NormalizeTaxRule(domain::pricing::TaxRule& r, TimePoint applied_at);
::platform::Status ValidateTaxRule(const domain::pricing::TaxRule& r);
void NormalizeServiceChargeRule(domain::pricing::ServiceChargeRule& r, TimePoint applied_at);
::platform::Status ValidateServiceChargeRule(const domain::pricing::ServiceChargeRule& r);
void NormalizePricingPolicy(domain::pricing::PricingPolicy& p, TimePoint applied_at);
::platform::Status ValidatePricingPolicy(const domain::pricing::PricingPolicy& p);

// Recipes and inventory. A blank restaurant id takes the package's.
void NormalizeRecipeVersion(domain::inventory::RecipeVersion& v, TimePoint applied_at);
::platform::Status ValidateRecipeVersion(const domain::inventory::RecipeVersion& v);
void NormalizeRecipeLine(domain::inventory::RecipeLine& l, TimePoint applied_at);
::platform::Status ValidateRecipeLine(const domain::inventory::RecipeLine& l);
void NormalizeWarehouseReference(domain::inventory::WarehouseReference& w, std::string_view package_restaurant_id,
                                 TimePoint applied_at);
::platform::Status ValidateWarehouseReference(const domain::inventory::WarehouseReference& w);
void NormalizeStopListEntry(domain::inventory::StopListEntry& e, std::string_view package_restaurant_id,
                            TimePoint applied_at);
::platform::Status ValidateStopListEntry(const domain::inventory::StopListEntry& e);

// Receipts, payments and currencies. Templates, printers and currency
// profiles are then checked by the record's own Validate.
void NormalizeReceiptTemplate(domain::receipt::Template& t);
void NormalizeReceiptPrinter(domain::receipt::Printer& p, std::string_view package_restaurant_id);
void NormalizePaymentMethod(domain::check::PaymentMethodRef& m, std::string_view package_restaurant_id,
                            TimePoint applied_at);
::platform::Status ValidatePaymentMethod(const domain::check::PaymentMethodRef& m);
void NormalizeCurrencyProfile(domain::currency::Profile& p);

}  // namespace tarvos::pos::app::mastersync
