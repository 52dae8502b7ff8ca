// Master-data writes: one upsert per record kind the cloud owns, each
// carrying the sync columns of its package, and the deactivation of the
// employees a staff package no longer lists. The apply runs them all inside
// the transaction of one package; none of them deletes. Stateless beyond the
// handle; thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/master_data.h"

namespace tarvos::pos::infra::sqlite {

class CurrencyStore;
class PaymentMethodStore;
class PrinterStore;
class KitchenStore;

// The whole-set replacements and the kitchen feedback of the port live in
// their own area stores; this class carries the rest with the port's
// signatures.
class MasterDataStore : public ports::MasterDataRepository, protected StoreBase {
 public:
  using Meta = ::tarvos::pos::domain::sync::MasterRecordSyncMeta;

  // The whole-set replacements and the kitchen feedback are written by their
  // own area stores; the port's calls for them are passed on.
  MasterDataStore(::platform::sqlite::Database& db, CurrencyStore& currencies,
                  PaymentMethodStore& payment_methods, PrinterStore& printers, KitchenStore& kitchen)
      : StoreBase(db),
        currencies_(currencies),
        payment_methods_(payment_methods),
        printers_(printers),
        kitchen_(kitchen) {}

  ::platform::Status ReplaceMasterCurrencyProfiles(const Context& ctx,
                                                   const std::vector<domain::currency::Profile>& profiles,
                                                   std::string_view synced_at) override;
  ::platform::Status ReplaceMasterReceiptTemplates(const Context& ctx,
                                                   const std::vector<domain::receipt::Template>& templates,
                                                   std::string_view synced_at) override;
  ::platform::Status ReplaceMasterPaymentMethods(const Context& ctx, std::string_view restaurant_id,
                                                 const std::vector<domain::check::PaymentMethodRef>& methods,
                                                 std::string_view synced_at) override;
  ::platform::Status ReplaceMasterReceiptPrinters(const Context& ctx, std::string_view restaurant_id,
                                                  const std::vector<domain::receipt::Printer>& printers,
                                                  std::string_view synced_at) override;
  ::platform::Status ApplyKitchenProposalFeedback(const Context& ctx, std::string_view kind,
                                                  std::string_view proposal_id, std::string_view status,
                                                  int64_t cloud_version, std::string_view cloud_updated_at,
                                                  std::string_view now) override;

  // Staff, devices and the restaurant itself.
  ::platform::Status UpsertMasterRestaurant(const Context& ctx, const domain::restaurant::Restaurant& r,
                                            const Meta& meta) override;
  ::platform::Status UpsertMasterDevice(const Context& ctx, const domain::device::Device& d, const Meta& meta) override;
  ::platform::Status UpsertMasterRole(const Context& ctx, const domain::employee::Role& role, const Meta& meta) override;
  ::platform::Status UpsertMasterEmployee(const Context& ctx, const domain::employee::Employee& e,
                                          const Meta& meta) override;
  // Every employee of the restaurant whose id is not kept, inactive ones
  // too; an empty keep list deactivates them all. Sync columns stay.
  ::platform::Status DeactivateMissingMasterEmployees(const Context& ctx, std::string_view restaurant_id,
                                                      const std::vector<std::string>& keep_employee_ids,
                                                      std::string_view now) override;

  // Floor. Sales points and sections keep only the version and the apply
  // time; the record's own sync fields are ignored.
  ::platform::Status UpsertMasterHall(const Context& ctx, const domain::floor::Hall& hall, const Meta& meta) override;
  ::platform::Status UpsertMasterTable(const Context& ctx, const domain::floor::Table& table, const Meta& meta) override;
  ::platform::Status UpsertMasterSalesPoint(const Context& ctx, const domain::floor::SalesPoint& point,
                                            const Meta& meta) override;
  ::platform::Status UpsertMasterRestaurantSection(const Context& ctx,
                                                   const domain::floor::RestaurantSection& section,
                                                   const Meta& meta) override;

  // Catalog and menu.
  ::platform::Status UpsertMasterCatalogItem(const Context& ctx, const domain::catalog::CatalogItem& item,
                                             const Meta& meta) override;
  ::platform::Status UpsertMasterCatalogFolder(const Context& ctx, const domain::catalog::CatalogFolder& folder,
                                               const Meta& meta) override;
  ::platform::Status UpsertMasterFolderParameter(const Context& ctx,
                                                 const domain::catalog::FolderParameter& parameter,
                                                 const Meta& meta) override;
  ::platform::Status UpsertMasterCatalogTag(const Context& ctx, const domain::catalog::CatalogTag& tag,
                                            const Meta& meta) override;
  // An existing link only takes the new sync columns.
  ::platform::Status UpsertMasterCatalogItemTag(const Context& ctx, const domain::catalog::CatalogItemTag& link,
                                                const Meta& meta) override;
  ::platform::Status UpsertMasterModifierGroup(const Context& ctx, const domain::catalog::ModifierGroup& group,
                                               const Meta& meta) override;
  ::platform::Status UpsertMasterModifierOption(const Context& ctx, const domain::catalog::ModifierOption& option,
                                                const Meta& meta) override;
  ::platform::Status UpsertMasterModifierGroupBinding(const Context& ctx,
                                                      const domain::catalog::ModifierGroupBinding& binding,
                                                      const Meta& meta) override;
  // The link row of the catalog area, not the menu's completed group.
  ::platform::Status UpsertMasterMenuItemModifierGroup(const Context& ctx,
                                                       const domain::catalog::MenuItemModifierGroup& link,
                                                       const Meta& meta) override;
  // Only the menu's own columns; the fields filled on read are not stored.
  ::platform::Status UpsertMasterMenuItem(const Context& ctx, const domain::menu::MenuItem& item, const Meta& meta) override;

  // Taxes and pricing policies.
  ::platform::Status UpsertMasterTaxProfile(const Context& ctx, const domain::pricing::TaxProfile& profile,
                                            const Meta& meta) override;
  ::platform::Status UpsertMasterTaxRule(const Context& ctx, const domain::pricing::TaxRule& rule,
                                         const Meta& meta) override;
  ::platform::Status UpsertMasterServiceChargeRule(const Context& ctx,
                                                   const domain::pricing::ServiceChargeRule& rule,
                                                   const Meta& meta) override;
  ::platform::Status UpsertMasterPricingPolicy(const Context& ctx, const domain::pricing::PricingPolicy& policy,
                                               const Meta& meta) override;

  // Recipes, stop lists and warehouses.
  ::platform::Status UpsertMasterRecipeVersion(const Context& ctx, const domain::inventory::RecipeVersion& version,
                                               const Meta& meta) override;
  ::platform::Status UpsertMasterRecipeLine(const Context& ctx, const domain::inventory::RecipeLine& line,
                                            const Meta& meta) override;
  // Keyed by restaurant and item; the cloud's write takes the row over,
  // id included, whatever the edge wrote there.
  ::platform::Status UpsertMasterStopListEntry(const Context& ctx, const domain::inventory::StopListEntry& entry,
                                               const Meta& meta) override;
  ::platform::Status UpsertMasterWarehouseReference(const Context& ctx,
                                                    const domain::inventory::WarehouseReference& warehouse,
                                                    const Meta& meta) override;

 private:
  // Runs one write; the changed-row count does not matter to an upsert.
  ::platform::Status Write(const Context& ctx, std::string_view sql,
                           std::span<const ::platform::sqlite::Arg> args);
  // As Write, with the four sync columns of the meta bound after args.
  ::platform::Status WriteWithSync(const Context& ctx, std::string_view sql,
                                   std::vector<::platform::sqlite::Arg> args, const Meta& meta);
  // Optional reference columns: an empty id is stored as NULL.
  static std::optional<std::string> NullIfEmpty(std::string_view text);

  CurrencyStore& currencies_;
  PaymentMethodStore& payment_methods_;
  PrinterStore& printers_;
  KitchenStore& kitchen_;
};

}  // namespace tarvos::pos::infra::sqlite
