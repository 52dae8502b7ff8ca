// The master-data package the cloud sends to a node, the answer of its apply,
// the backup hook's argument, and the pure rules on a package: which streams
// it selects by content and how many rows each stream carries. The apply
// service and the three roads that feed it (ingest routes, sync exchange,
// provisioning) share these. Plain values; thread-safe as values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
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
#include "tarvos/internal/pos/domain/sync/enums.h"
#include "tarvos/internal/pos/domain/sync/master_data_sync_state.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::mastersync {

namespace wire = ::tarvos::pos::domain::wire;
namespace sync = ::tarvos::pos::domain::sync;

// Why the cloud sends a full snapshot; travels to the backup hook and the
// logs, never stored.
inline constexpr std::string_view kFullSnapshotReasonTerminalRestaurantChanged = "terminal_restaurant_changed";
inline constexpr std::string_view kFullSnapshotReasonNodeRoleChanged = "node_role_changed";

// The cloud's review states of a kitchen proposal.
inline constexpr std::string_view kProposalFeedbackPending = "pending";
inline constexpr std::string_view kProposalFeedbackApproved = "approved";
inline constexpr std::string_view kProposalFeedbackRejected = "rejected";
inline constexpr std::string_view kProposalFeedbackChangesRequested = "changes_requested";

// The streams in the order a package applies them. Not the order the sync
// exchange lists them (sync::kMasterDataStreams): currencies come last here.
inline constexpr std::array<std::string_view, 16> kApplyOrder = {
    sync::kStreamRestaurants,      sync::kStreamDevices,         sync::kStreamStaff,
    sync::kStreamCatalog,          sync::kStreamRestaurantSections, sync::kStreamFloor,
    sync::kStreamMenu,             sync::kStreamPricingPolicy,   sync::kStreamRecipes,
    sync::kStreamInventoryReference, sync::kStreamProposalFeedback, sync::kStreamReceiptTemplates,
    sync::kStreamPrinters,         sync::kStreamSalesPoints,     sync::kStreamPaymentMethods,
    sync::kStreamCurrencies,
};

// The cloud's review of one kitchen proposal (catalog or recipe suggestion).
// The comment and the reviewer are carried, never stored.
struct ProposalFeedback {
  std::string id;             // the proposal id when suggestion_id is blank
  std::string suggestion_id;  // the proposal id
  std::string status;         // kProposalFeedback*, compared after trimming
  std::string review_comment;
  std::string reviewed_by_employee_id;

  wire::Json ToJSON() const;
  static ::platform::Result<ProposalFeedback> FromJSON(const wire::Json& j);
};

// One master-data package. The metadata keys sit at the top level beside
// the header; every key may be absent and an absent array is empty.
struct ApplyMasterDataCommand {
  shared::CommandMeta meta;
  std::string restaurant_id;
  std::string stream;                // empty: the streams are chosen by content
  std::string sync_mode;             // empty: incremental; compared exactly
  std::string full_snapshot_reason;  // kFullSnapshotReason*, after trim and lower-case
  std::string checkpoint_token;
  int64_t cloud_version = 0;
  std::string cloud_updated_at;  // kept as text, never parsed

  std::vector<domain::restaurant::Restaurant> restaurants;
  std::vector<domain::device::Device> devices;
  std::vector<domain::employee::Role> roles;
  std::vector<domain::employee::Employee> employees;
  std::vector<domain::floor::Hall> halls;
  std::vector<domain::floor::Table> tables;
  std::vector<domain::catalog::CatalogItem> catalog_items;
  std::vector<domain::catalog::CatalogFolder> folders;
  std::vector<domain::catalog::FolderParameter> folder_parameters;
  std::vector<domain::catalog::CatalogTag> tags;
  std::vector<domain::catalog::CatalogItemTag> item_tags;
  std::vector<domain::catalog::ModifierGroup> modifier_groups;
  std::vector<domain::catalog::ModifierOption> modifier_options;
  std::vector<domain::catalog::ModifierGroupBinding> modifier_bindings;
  std::vector<domain::catalog::MenuItemModifierGroup> menu_item_modifier_groups;
  std::vector<domain::menu::MenuItem> menu_items;
  std::vector<domain::pricing::TaxProfile> tax_profiles;
  std::vector<domain::pricing::TaxRule> tax_rules;
  std::vector<domain::pricing::ServiceChargeRule> service_charge_rules;
  std::vector<domain::pricing::PricingPolicy> pricing_policies;
  std::vector<domain::inventory::RecipeVersion> recipe_versions;
  std::vector<domain::inventory::RecipeLine> recipe_lines;
  std::vector<domain::inventory::StopListEntry> stop_lists;
  std::vector<domain::inventory::WarehouseReference> warehouses;
  std::vector<ProposalFeedback> catalog_suggestions;
  std::vector<ProposalFeedback> recipe_suggestions;
  std::vector<domain::receipt::Template> receipt_templates;
  std::vector<domain::receipt::Printer> printers;
  std::vector<domain::floor::SalesPoint> sales_points;
  std::vector<domain::floor::RestaurantSection> restaurant_sections;
  std::vector<domain::check::PaymentMethodRef> payment_methods;
  std::vector<domain::currency::Profile> currencies;

  static ::platform::Result<ApplyMasterDataCommand> FromJSON(const wire::Json& j);
};

// The answer of a successful apply; every key is always written.
struct ApplyMasterDataResult {
  std::string node_device_id;
  std::string applied_at;                    // time text of the apply
  std::vector<std::string> applied_streams;  // in apply order
  std::map<std::string, int64_t> counts;     // rows written per applied stream
  std::vector<sync::MasterDataSyncState> sync_states;  // one per applied stream

  wire::Json ToJSON() const;
};

// What the backup hook learns of the full snapshot about to be applied.
// In-process only, never encoded.
struct BackupRequest {
  std::string node_device_id;            // the effective one
  std::string restaurant_id;             // trimmed
  std::vector<std::string> streams;      // about to be applied, in apply order
  int64_t cloud_version = 0;
  std::string full_snapshot_reason;      // as recognised
  std::string applied_at;                // time text of the apply
  std::string cloud_updated_at;          // trimmed, else the apply time
};

// Supplied by start-up; called before a full snapshot is written.
using BackupFunc = std::function<::platform::Status(const ::platform::Context&, const BackupRequest&)>;

// True when a package that names no stream selects this stream by its
// content. A name outside the sixteen is never selected.
bool SelectedByContent(const ApplyMasterDataCommand& package, std::string_view stream);
// The streams a package that names no stream selects, in apply order; empty
// when every array is empty. Ignores the package's own stream name.
std::vector<std::string> StreamsByContent(const ApplyMasterDataCommand& package);
// The stream that writes the package's menu item modifier groups ("menu" or
// "catalog"), or the empty text when the named stream writes none.
std::string_view MenuItemModifierGroupsStream(const ApplyMasterDataCommand& package);
// The package rows a stream carries: for "catalog" the groups always count,
// for "menu" only its menu items. 0 for a name outside the sixteen.
int64_t StreamRowCount(const ApplyMasterDataCommand& package, std::string_view stream);

}  // namespace tarvos::pos::app::mastersync
