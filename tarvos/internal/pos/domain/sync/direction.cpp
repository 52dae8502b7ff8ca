#include "tarvos/internal/pos/domain/sync/direction.h"

#include <algorithm>
#include <array>

#include "tarvos/internal/pos/domain/sync/enums.h"

namespace tarvos::pos::domain::sync {

namespace {

// The event types of the contract with the cloud, sorted byte-wise for the
// binary search. "CheckRefunded", "PaymentRefunded" and "DeviceRegistered" are
// part of the contract although nothing on this node writes them yet.
constexpr std::array<std::string_view, 40> kEdgeToCloudEventTypes = {
    "AuthSessionRevoked",
    "AuthSessionStarted",
    "CancellationRecorded",
    "CashDrawerEventRecorded",
    "CashSessionClosed",
    "CashSessionOpened",
    "CatalogItemChangeSuggested",
    "CheckClosed",
    "CheckCreated",
    "CheckRefunded",
    "CheckReprinted",
    "CheckerEntranceSectionSelected",
    "DeviceRegistered",
    "EdgePrinterUpserted",
    "HardwareDeviceDiscovered",
    "InventoryCountCaptured",
    "ItemServed",
    "KitchenTicketStatusChanged",
    "OrderClosed",
    "OrderCreated",
    "OrderLineAdded",
    "OrderLineQuantityChanged",
    "OrderLineVoided",
    "PaymentCaptured",
    "PaymentRefunded",
    "PrecheckCancelled",
    "PrecheckIssued",
    "PrecheckReprinted",
    "ProductionCompleted",
    "RecipeChangeSuggested",
    "RefundRecorded",
    "ReopenedOrderLineWrittenOff",
    "ShiftClosed",
    "ShiftOpened",
    "StockReceiptCaptured",
    "StockWriteOffCaptured",
    "StopListUpdated",
    "TicketCodeChecked",
    "TicketIssued",
    "TicketServiceUsed",
};
static_assert(std::ranges::is_sorted(kEdgeToCloudEventTypes));

// Aggregates owned by the cloud's master data: their changes belong to the
// cloud whatever the origin.
constexpr std::array<std::string_view, 11> kCloudOwnedAggregates = {
    "Hall",       "Role",        "Table",         "Device",        "Employee",           "MenuItem",
    "RecipeLine", "Restaurant",  "CatalogItem",   "RecipeVersion", "InventoryReference",
};

}  // namespace

bool IsEdgeToCloudEventType(std::string_view event_type) {
  return std::ranges::binary_search(kEdgeToCloudEventTypes, event_type);
}

std::string_view DirectionForOutbox(std::string_view origin, std::string_view aggregate_type,
                                    std::string_view event_type) {
  if (origin == kCommandOriginEdgeDevice && IsEdgeToCloudEventType(event_type)) return kSyncDirectionEdgeToCloud;
  if (origin == kCommandOriginCloudSync) return kSyncDirectionCloudToEdge;
  if (std::ranges::find(kCloudOwnedAggregates, aggregate_type) != kCloudOwnedAggregates.end()) {
    return kSyncDirectionCloudToEdge;
  }
  return kSyncDirectionLocalOnly;
}

}  // namespace tarvos::pos::domain::sync
