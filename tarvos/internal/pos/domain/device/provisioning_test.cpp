/*
 * Guards the rule that the credentials token stays out of JSON, and fixes which fields the state
 * and the view show. Assigned supplies a state with a token, so a leak would be seen. The token
 * tests search the encoded text, while the view test compares it whole.
 */
#include "tarvos/internal/pos/domain/device/provisioning.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::device {
namespace {

constexpr std::string_view kToken = "tok-9f2c-secret";

// Times, last error and credentials problem keep their defaults; tests that need one set it
// themselves.
EdgeProvisioningState Assigned() {
  EdgeProvisioningState s;
  s.id = std::string(kProvisioningStateID);
  s.node_device_id = "node-1";
  s.cloud_url = "https://cloud.example";
  s.restaurant_id = "r-1";
  s.status = std::string(kProvisioningAssignedDownloadingSnapshot);
  s.credentials_type = "bearer";
  s.credentials_token = std::string(kToken);
  return s;
}

TEST(ProvisioningTest, StateShowsTheCredentialsTypeButNeverTheToken) {
  EdgeProvisioningState s = Assigned();
  std::string text = wire::Marshal(s.ToJSON());
  EXPECT_NE(text.find(R"("credentials_type":"bearer")"), std::string::npos);
  // Looks for the value as well as the key name, so a token written under another key would be
  // caught too.
  EXPECT_EQ(text.find(kToken), std::string::npos);
  EXPECT_EQ(text.find("credentials_token"), std::string::npos);
  EXPECT_TRUE(s.HasCredentials());

  // Reading back never fills the token, and a token key is refused outright.
  auto back = wire::Unmarshal<EdgeProvisioningState>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_FALSE(back->HasCredentials());
  auto smuggled = wire::Unmarshal<EdgeProvisioningState>(R"({"id":"local","credentials_token":"x"})");
  ASSERT_FALSE(smuggled.has_value());
  EXPECT_TRUE(smuggled.error().Is(ErrInvalidOperation));
}

// Only the four texts that may be left out are looked up; the id, status and times are written in
// any case.
TEST(ProvisioningTest, FreshStateLeavesEmptyTextsOut) {
  EdgeProvisioningState s;
  s.id = std::string(kProvisioningStateID);
  s.node_device_id = "node-1";
  s.status = std::string(kProvisioningNotConfigured);
  wire::Json j = s.ToJSON();
  for (const char* key : {"cloud_url", "restaurant_id", "credentials_type", "last_error"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
}

TEST(ProvisioningTest, ViewCopiesThePublicFieldsOnly) {
  // The problem text is empty here, so Of passes the stored last error through. True is given
  // although the status is not "paired", which shows that the flag is not derived from the status.
  EdgeProvisioningState s = Assigned();
  s.last_error = "snapshot download failed";
  ProvisioningStatusView v = ProvisioningStatusView::Of(s, true);
  std::string text = wire::Marshal(v.ToJSON());
  // The exact text also proves that the credentials type, which the state does write, does not
  // reach the view.
  EXPECT_EQ(text,
            R"({"node_device_id":"node-1","cloud_url":"https://cloud.example","restaurant_id":"r-1",)"
            R"("status":"assigned_downloading_snapshot","paired":true,"last_error":"snapshot download failed"})");
  auto back = wire::Unmarshal<ProvisioningStatusView>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_TRUE(back->paired);
}

}  // namespace
}  // namespace tarvos::pos::domain::device
