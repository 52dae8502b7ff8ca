/*
 * Covers the JSON forms of the pairing answer, the node's own device row and a client device. The
 * round trips encode a value, decode it and encode it again; equal texts show that the writing and
 * reading sides name the same keys. Times come from one helper, so the expected texts are fixed.
 */
#include "tarvos/internal/pos/domain/device/node_identity.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tarvos/internal/pos/domain/device/client_device.h"
#include "tarvos/internal/pos/domain/device/device.h"

namespace tarvos::pos::domain::device {
namespace {

// Counts 20000 whole days from the epoch, which lands on 2024-10-04, then adds the hour: At(9) is
// 2024-10-04T09:00:00Z.
TimePoint At(int hour) { return TimePoint{} + std::chrono::hours(24 * 20000 + hour); }

TEST(PairingStatusTest, UnpairedNodeAnswersPairedFalseAndNothingElse) {
  EXPECT_EQ(wire::Marshal(PairingStatus{}.ToJSON()), R"({"paired":false})");
}

TEST(PairingStatusTest, PairedNodeCarriesItsIdentityAndRoundTrips) {
  EdgeNodeIdentity id;
  id.id = std::string(kEdgeNodeIdentityID);
  id.node_device_id = "node-1";
  id.restaurant_id = "r-1";
  id.status = std::string(kEdgeNodeStatusPaired);
  id.paired_at = id.created_at = id.updated_at = At(9);
  ASSERT_TRUE(id.Paired());
  // Has to run before the hash is filled in below, as it checks that an empty hash writes no key.
  EXPECT_FALSE(id.ToJSON().contains("pairing_code_hash"));
  id.pairing_code_hash = "pairing.hmac-sha256.v1:00ff";

  // Filled by position, so the order of the members in PairingStatus matters: flag, identity, node
  // device id, restaurant id. The two ids are strings and would swap without a compile error.
  PairingStatus p{id.Paired(), id, id.node_device_id, id.restaurant_id};
  std::string text = wire::Marshal(p.ToJSON());
  auto back = wire::Unmarshal<PairingStatus>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  ASSERT_TRUE(back->identity.has_value());
  EXPECT_EQ(back->identity->pairing_code_hash, "pairing.hmac-sha256.v1:00ff");
  EXPECT_EQ(wire::Marshal(back->ToJSON()), text);
}

TEST(DeviceTest, NodeDeviceRowAndRoundTrip) {
  Device d = NodeDevice("node-1", "r-1", At(9));
  EXPECT_EQ(wire::Marshal(d.ToJSON()),
            R"({"id":"node-1","restaurant_id":"r-1","device_code":"EDGE-NODE","name":"Corvane Node",)"
            R"("type":"edge-node","active":true,"registered_at":"2024-10-04T09:00:00Z",)"
            R"("created_at":"2024-10-04T09:00:00Z","updated_at":"2024-10-04T09:00:00Z"})");
  auto back = wire::Unmarshal<Device>(wire::Marshal(d.ToJSON()));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_TRUE(back->active);
}

TEST(ClientDeviceTest, RoundTrips) {
  // Also filled by position. First and last seen differ, 8 and 10 o'clock, so mixing up those two
  // keys on one side would show.
  ClientDevice c{"cd-1", "r-1", "node-1", "pad-7", std::string(kClientDeviceStatusActive),
                 At(8), At(10), At(8), At(10)};
  std::string text = wire::Marshal(c.ToJSON());
  auto back = wire::Unmarshal<ClientDevice>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->last_seen_at, At(10));
  EXPECT_EQ(wire::Marshal(back->ToJSON()), text);
}

}  // namespace
}  // namespace tarvos::pos::domain::device
