/*
 * Pins down the rules that give an outbox event its direction, and the order of the master-data
 * streams. Expected values are spelled out as literals rather than taken from the constants, so a
 * changed constant fails here too. The first test walks the whole event contract, the second takes
 * single cases where rules compete or texts nearly match, and the third walks the cloud-owned
 * aggregates.
 */
#include "tarvos/internal/pos/domain/sync/direction.h"

#include <gtest/gtest.h>

#include <string>

#include "tarvos/internal/pos/domain/sync/enums.h"

namespace tarvos::pos::domain::sync {
namespace {

// Written out again here, not taken from the code, so a dropped or misspelt
// entry fails.
constexpr std::string_view kContractTypes[] = {
    "AuthSessionRevoked",      "AuthSessionStarted",         "CancellationRecorded",
    "CashDrawerEventRecorded", "CashSessionClosed",          "CashSessionOpened",
    "CatalogItemChangeSuggested", "CheckClosed",             "CheckCreated",
    "CheckRefunded",           "CheckReprinted",             "CheckerEntranceSectionSelected",
    "DeviceRegistered",        "EdgePrinterUpserted",        "HardwareDeviceDiscovered",
    "InventoryCountCaptured",  "ItemServed",                 "KitchenTicketStatusChanged",
    "OrderClosed",             "OrderCreated",               "OrderLineAdded",
    "OrderLineQuantityChanged", "OrderLineVoided",           "PaymentCaptured",
    "PaymentRefunded",         "PrecheckCancelled",          "PrecheckIssued",
    "PrecheckReprinted",       "ProductionCompleted",        "RecipeChangeSuggested",
    "RefundRecorded",          "ReopenedOrderLineWrittenOff", "ShiftClosed",
    "ShiftOpened",             "StockReceiptCaptured",       "StockWriteOffCaptured",
    "StopListUpdated",         "TicketCodeChecked",          "TicketIssued",
    "TicketServiceUsed",
};
// The array takes its size from its entries, so losing one stops the build instead of quietly
// shortening the loop below.
static_assert(std::size(kContractTypes) == 40);

// "Order" is not a cloud-owned aggregate, so in this test the result depends on origin and event
// type alone.
TEST(DirectionForOutboxTest, EveryContractTypeFromTheEdgeLeavesTheNode) {
  for (std::string_view type : kContractTypes) {
    EXPECT_EQ(DirectionForOutbox("edge_device", "Order", type), "edge_to_cloud") << type;
    EXPECT_TRUE(IsEdgeToCloudEventType(type)) << type;
    // The list matters only for the edge origin.
    EXPECT_EQ(DirectionForOutbox("system_seed", "Order", type), "local_only") << type;
    // The edge rule needs the "edge_device" origin, so a contract type from "cloud_sync" falls to
    // the second rule.
    EXPECT_EQ(DirectionForOutbox("cloud_sync", "Order", type), "cloud_to_edge") << type;
  }
}

// Rule order matters here. For "edge_device", "Device", "DeviceRegistered" the event type matches
// first and gives "edge_to_cloud"; if the aggregate were looked up first, the same row would give
// "cloud_to_edge".
TEST(DirectionForOutboxTest, Rules) {
  struct Case {
    std::string_view origin, aggregate, type, want;
  } cases[] = {
      {"edge_device", "Order", "OrderCreated", "edge_to_cloud"},
      {"edge_device", "Order", "OrderCancelled", "local_only"},
      {"edge_device", "EdgeNode", "EdgeNodePaired", "local_only"},
      {"edge_device", "Ticket", "TicketReprinted", "local_only"},
      {"edge_device", "Check", "CheckPrintUnconfirmedRefunded", "local_only"},
      // A master-data aggregate belongs to the cloud unless the type is sent.
      {"edge_device", "Employee", "EmployeePinChanged", "cloud_to_edge"},
      {"edge_device", "Device", "DeviceRegistered", "edge_to_cloud"},
      // A cloud origin never sends.
      {"cloud_sync", "Order", "OrderCreated", "cloud_to_edge"},
      {"cloud_sync", "Anything", "", "cloud_to_edge"},
      {"system_seed", "Restaurant", "RestaurantSeeded", "cloud_to_edge"},
      {"system_seed", "Order", "OrderCreated", "local_only"},
      // The writer fills an empty origin first; here it is not "edge_device".
      {"", "Order", "OrderCreated", "local_only"},
      {"", "Table", "OrderCreated", "cloud_to_edge"},
      // Exact comparison everywhere: case and surrounding blanks count.
      {"edge_device", "Order", "ordercreated", "local_only"},
      {"edge_device", "Order", "OrderCreated ", "local_only"},
      {"edge_device", "Order", " OrderCreated", "local_only"},
      {"Edge_Device", "Order", "OrderCreated", "local_only"},
      {"edge_device ", "Order", "OrderCreated", "local_only"},
      {"Cloud_Sync", "Order", "OrderCreated", "local_only"},
      {"edge_device", "employee", "Unknown", "local_only"},
      {"edge_device", " Employee", "Unknown", "local_only"},
  };
  // The rows share one expectation, so the message prints all three inputs to tell which row
  // failed.
  for (const auto& c : cases) {
    EXPECT_EQ(DirectionForOutbox(c.origin, c.aggregate, c.type), c.want)
        << "origin=" << c.origin << " aggregate=" << c.aggregate << " type=" << c.type;
  }
}

TEST(DirectionForOutboxTest, EveryMasterDataAggregateStaysWithTheCloud) {
  for (std::string_view aggregate : {"Hall", "Role", "Table", "Device", "Employee", "MenuItem", "RecipeLine",
                                     "Restaurant", "CatalogItem", "RecipeVersion", "InventoryReference"}) {
    // "SomethingLocal" is not a contract type, so the edge rule is passed over and the aggregate
    // decides.
    EXPECT_EQ(DirectionForOutbox("edge_device", aggregate, "SomethingLocal"), "cloud_to_edge") << aggregate;
    // Here the type is in the contract but the origin is not the edge, which again leaves the
    // decision to the aggregate.
    EXPECT_EQ(DirectionForOutbox("system_seed", aggregate, "OrderCreated"), "cloud_to_edge") << aggregate;
  }
}

TEST(MasterDataStreamsTest, SixteenInExchangeOrder) {
  // An assertion rather than an expectation, so that a wrong size ends the test before the entries
  // are indexed.
  ASSERT_EQ(kMasterDataStreams.size(), 16u);
  EXPECT_EQ(kMasterDataStreams.front(), "currencies");
  // Index 7 is the eighth stream; together with both ends it catches a shift in the middle of the
  // list.
  EXPECT_EQ(kMasterDataStreams[7], "pricing_policy");
  EXPECT_EQ(kMasterDataStreams.back(), "payment_methods");
  EXPECT_TRUE(IsMasterDataStream("restaurant_sections"));
  EXPECT_FALSE(IsMasterDataStream("Catalog"));
  EXPECT_FALSE(IsMasterDataStream(" catalog"));
}

}  // namespace
}  // namespace tarvos::pos::domain::sync
