// The text enumerations of the sync model: who issued a command, where its
// event goes, the outbox row states, how a master-data package applies and
// the master-data streams. Texts are compared exactly (case and blanks count).
#pragma once

#include <array>
#include <string_view>

namespace tarvos::pos::domain::sync {

// CommandOrigin. The outbox writer reads an empty origin as "edge_device";
// "cloud_sync" and "system_seed" need no operator session.
inline constexpr std::string_view kCommandOriginEdgeDevice = "edge_device";
inline constexpr std::string_view kCommandOriginCloudSync = "cloud_sync";
inline constexpr std::string_view kCommandOriginSystemSeed = "system_seed";

// SyncDirection.
inline constexpr std::string_view kSyncDirectionEdgeToCloud = "edge_to_cloud";
inline constexpr std::string_view kSyncDirectionCloudToEdge = "cloud_to_edge";
inline constexpr std::string_view kSyncDirectionLocalOnly = "local_only";

// OutboxStatus.
inline constexpr std::string_view kOutboxStatusPending = "pending";
inline constexpr std::string_view kOutboxStatusProcessing = "processing";
inline constexpr std::string_view kOutboxStatusSent = "sent";
inline constexpr std::string_view kOutboxStatusFailed = "failed";
inline constexpr std::string_view kOutboxStatusSuspended = "suspended";

// SyncMode.
inline constexpr std::string_view kSyncModeFullSnapshot = "full_snapshot";
inline constexpr std::string_view kSyncModeIncremental = "incremental";

// MasterDataStream.
inline constexpr std::string_view kStreamCurrencies = "currencies";
inline constexpr std::string_view kStreamRestaurants = "restaurants";
inline constexpr std::string_view kStreamDevices = "devices";
inline constexpr std::string_view kStreamStaff = "staff";
inline constexpr std::string_view kStreamFloor = "floor";
inline constexpr std::string_view kStreamCatalog = "catalog";
inline constexpr std::string_view kStreamMenu = "menu";
inline constexpr std::string_view kStreamPricingPolicy = "pricing_policy";
inline constexpr std::string_view kStreamRecipes = "recipes";
inline constexpr std::string_view kStreamInventoryReference = "inventory_reference";
inline constexpr std::string_view kStreamProposalFeedback = "proposal_feedback";
inline constexpr std::string_view kStreamReceiptTemplates = "receipt_templates";
inline constexpr std::string_view kStreamPrinters = "printers";
inline constexpr std::string_view kStreamSalesPoints = "sales_points";
inline constexpr std::string_view kStreamRestaurantSections = "restaurant_sections";
inline constexpr std::string_view kStreamPaymentMethods = "payment_methods";

// The sixteen streams in the order the sync exchange lists them; the cloud
// expects exactly this order, which is not the order master data applies them.
inline constexpr std::array<std::string_view, 16> kMasterDataStreams = {
    kStreamCurrencies,        kStreamRestaurants,      kStreamDevices,           kStreamStaff,
    kStreamFloor,             kStreamCatalog,          kStreamMenu,              kStreamPricingPolicy,
    kStreamRecipes,           kStreamInventoryReference, kStreamProposalFeedback, kStreamReceiptTemplates,
    kStreamPrinters,          kStreamSalesPoints,      kStreamRestaurantSections, kStreamPaymentMethods,
};

// True for one of the sixteen stream names, compared exactly.
constexpr bool IsMasterDataStream(std::string_view name) {
  for (std::string_view stream : kMasterDataStreams) {
    if (stream == name) return true;
  }
  return false;
}

}  // namespace tarvos::pos::domain::sync
