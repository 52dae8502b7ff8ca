// Port of the master-data writes: one upsert per record kind, each with the
// cloud's sync columns of its package, the whole-set replacements, the staff
// deactivation and the cloud's answer to kitchen proposals. The apply calls
// them all inside the one transaction of a package.
#pragma once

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
#include "tarvos/internal/pos/domain/sync/master_data_sync_state.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace catalog = ::tarvos::pos::domain::catalog;
namespace check = ::tarvos::pos::domain::check;
namespace currency = ::tarvos::pos::domain::currency;
namespace device = ::tarvos::pos::domain::device;
namespace employee = ::tarvos::pos::domain::employee;
namespace floor = ::tarvos::pos::domain::floor;
namespace inventory = ::tarvos::pos::domain::inventory;
namespace menu = ::tarvos::pos::domain::menu;
namespace pricing = ::tarvos::pos::domain::pricing;
namespace receipt = ::tarvos::pos::domain::receipt;
namespace restaurant = ::tarvos::pos::domain::restaurant;
namespace sync = ::tarvos::pos::domain::sync;

// Every upsert inserts the record or overwrites the stored one with the same
// key, last write wins; none of them deletes. Only the replacements delete,
// and only the set they name.
class MasterDataRepository {
 public:
  // Virtual so that the one store type behind all the ports is destroyed in full when its owner
  // holds it through this interface.
  virtual ~MasterDataRepository() = default;
  // The context carries the package's open transaction, so a call made with another context would
  // write outside it and would not be undone with the rest. Since the last write wins, the caller
  // keeps the order: applying version 7 of a record and then version 6 leaves the values of 6
  // stored.
  virtual Status UpsertMasterRestaurant(const Context& ctx, const restaurant::Restaurant& r,
                                        const sync::MasterRecordSyncMeta& meta) = 0;
  // Takes the same device record as DeviceRepository::CreateDevice, but a device already stored
  // under the key is overwritten, so a package can be applied twice with the same result.
  virtual Status UpsertMasterDevice(const Context& ctx, const device::Device& d,
                                    const sync::MasterRecordSyncMeta& meta) = 0;
  // A role that a later package leaves out stays stored as it was, because an upsert touches only
  // the record it is given.
  virtual Status UpsertMasterRole(const Context& ctx, const employee::Role& role,
                                  const sync::MasterRecordSyncMeta& meta) = 0;
  // Covers only the employees the package lists; the others need DeactivateMissingMasterEmployees
  // with the listed ids. With A, B and C stored and a package of A and C, the two upserts leave B
  // untouched, and the deactivation with A and C to keep then deactivates B.
  virtual Status UpsertMasterEmployee(const Context& ctx, const employee::Employee& e,
                                      const sync::MasterRecordSyncMeta& meta) = 0;
  virtual Status UpsertMasterHall(const Context& ctx, const floor::Hall& hall,
                                  const sync::MasterRecordSyncMeta& meta) = 0;
  // Active orders are looked up by table id, so a table has to keep its id across packages for its
  // running orders to be found.
  virtual Status UpsertMasterTable(const Context& ctx, const floor::Table& table,
                                   const sync::MasterRecordSyncMeta& meta) = 0;
  virtual Status UpsertMasterSalesPoint(const Context& ctx, const floor::SalesPoint& point,
                                        const sync::MasterRecordSyncMeta& meta) = 0;
  virtual Status UpsertMasterRestaurantSection(const Context& ctx, const floor::RestaurantSection& section,
                                               const sync::MasterRecordSyncMeta& meta) = 0;
  // An item is withdrawn by overwriting it as inactive, not by removing the row. ListCatalogItems
  // still returns it afterwards, which is why its callers filter.
  virtual Status UpsertMasterCatalogItem(const Context& ctx, const catalog::CatalogItem& item,
                                         const sync::MasterRecordSyncMeta& meta) = 0;
  virtual Status UpsertMasterCatalogFolder(const Context& ctx, const catalog::CatalogFolder& folder,
                                           const sync::MasterRecordSyncMeta& meta) = 0;
  virtual Status UpsertMasterFolderParameter(const Context& ctx, const catalog::FolderParameter& parameter,
                                             const sync::MasterRecordSyncMeta& meta) = 0;
  virtual Status UpsertMasterCatalogTag(const Context& ctx, const catalog::CatalogTag& tag,
                                        const sync::MasterRecordSyncMeta& meta) = 0;
  // Adds or overwrites one link between an item and a tag. A link missing from a later package is
  // not removed by writing the item's other links.
  virtual Status UpsertMasterCatalogItemTag(const Context& ctx, const catalog::CatalogItemTag& link,
                                            const sync::MasterRecordSyncMeta& meta) = 0;
  // A group written here reaches a menu item only once it is linked to it as well, and
  // ListModifierGroupsForMenuItem returns it only while it is active.
  virtual Status UpsertMasterModifierGroup(const Context& ctx, const catalog::ModifierGroup& group,
                                           const sync::MasterRecordSyncMeta& meta) = 0;
  // Overwriting a group's last active option as inactive removes the group's entry from
  // ListModifierOptionsByGroupIDs. Asked for G1 and G2 when only G1 has active options, that read
  // answers with G1 alone, so its callers must expect a missing key.
  virtual Status UpsertMasterModifierOption(const Context& ctx, const catalog::ModifierOption& option,
                                            const sync::MasterRecordSyncMeta& meta) = 0;
  virtual Status UpsertMasterModifierGroupBinding(const Context& ctx, const catalog::ModifierGroupBinding& binding,
                                                  const sync::MasterRecordSyncMeta& meta) = 0;
  // The link row of the catalog area, not the menu's completed group.
  virtual Status UpsertMasterMenuItemModifierGroup(const Context& ctx, const catalog::MenuItemModifierGroup& link,
                                                   const sync::MasterRecordSyncMeta& meta) = 0;
  // The catalog type, stop-list state and modifiers that GetMenuItem adds belong to other records,
  // so a change to them arrives through the upserts of those records.
  virtual Status UpsertMasterMenuItem(const Context& ctx, const menu::MenuItem& item,
                                      const sync::MasterRecordSyncMeta& meta) = 0;
  // The profile and its rules are separate records: overwriting the profile leaves the stored
  // rules as they are.
  virtual Status UpsertMasterTaxProfile(const Context& ctx, const pricing::TaxProfile& profile,
                                        const sync::MasterRecordSyncMeta& meta) = 0;
  // One rule at a time, not the profile's whole set. If a profile has R1 and R2 and the package
  // brings only R1, R2 stays stored under it.
  virtual Status UpsertMasterTaxRule(const Context& ctx, const pricing::TaxRule& rule,
                                     const sync::MasterRecordSyncMeta& meta) = 0;
  virtual Status UpsertMasterServiceChargeRule(const Context& ctx, const pricing::ServiceChargeRule& rule,
                                               const sync::MasterRecordSyncMeta& meta) = 0;
  virtual Status UpsertMasterPricingPolicy(const Context& ctx, const pricing::PricingPolicy& policy,
                                           const sync::MasterRecordSyncMeta& meta) = 0;
  // The version in use is chosen at read time as the highest active one. With 3 and 4 active,
  // writing an active 5 makes 5 current without touching the others, and overwriting 5 as inactive
  // brings 4 back.
  virtual Status UpsertMasterRecipeVersion(const Context& ctx, const inventory::RecipeVersion& version,
                                           const sync::MasterRecordSyncMeta& meta) = 0;
  // Lines are read by the id of their recipe version, so version and lines must be committed
  // together, or a reader could find a current recipe with lines missing. A line left out of a
  // later package stays under its version.
  virtual Status UpsertMasterRecipeLine(const Context& ctx, const inventory::RecipeLine& line,
                                        const sync::MasterRecordSyncMeta& meta) = 0;
  // Keyed by restaurant and item; a cloud write always takes the row back
  // from an edge stop.
  virtual Status UpsertMasterStopListEntry(const Context& ctx, const inventory::StopListEntry& entry,
                                           const sync::MasterRecordSyncMeta& meta) = 0;
  // Reads see active warehouses only, so overwriting one as inactive makes GetWarehouseReference
  // answer ErrNotFound although the row remains. This is the last write to take per-record sync
  // columns; the replacements that follow take one sync time for the whole set, as text already in
  // the stored form.
  virtual Status UpsertMasterWarehouseReference(const Context& ctx, const inventory::WarehouseReference& warehouse,
                                                const sync::MasterRecordSyncMeta& meta) = 0;

  // Replaces every currency of the node.
  virtual Status ReplaceMasterCurrencyProfiles(const Context& ctx, const std::vector<currency::Profile>& profiles,
                                               std::string_view synced_at) = 0;
  // Replaces every receipt template of the node.
  virtual Status ReplaceMasterReceiptTemplates(const Context& ctx, const std::vector<receipt::Template>& templates,
                                               std::string_view synced_at) = 0;
  // Replaces one restaurant's payment methods.
  virtual Status ReplaceMasterPaymentMethods(const Context& ctx, std::string_view restaurant_id,
                                             const std::vector<check::PaymentMethodRef>& methods,
                                             std::string_view synced_at) = 0;
  // Replaces one restaurant's cloud printers; printers made on the node stay.
  virtual Status ReplaceMasterReceiptPrinters(const Context& ctx, std::string_view restaurant_id,
                                              const std::vector<receipt::Printer>& printers,
                                              std::string_view synced_at) = 0;
  // Deactivates the restaurant's employees that the staff package no longer lists.
  virtual Status DeactivateMissingMasterEmployees(const Context& ctx, std::string_view restaurant_id,
                                                  const std::vector<std::string>& keep_employee_ids,
                                                  std::string_view now) = 0;
  // Feedback for a proposal that does not exist under that kind changes
  // nothing and is no error.
  virtual Status ApplyKitchenProposalFeedback(const Context& ctx, std::string_view kind, std::string_view proposal_id,
                                              std::string_view status, int64_t cloud_version,
                                              std::string_view cloud_updated_at, std::string_view now) = 0;
};

}  // namespace tarvos::pos::ports
