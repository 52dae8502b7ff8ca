/*
 * Checks the JSON shape of the session, PIN login, override audit and role records. Each round
 * trip goes from a value through ToJSON and Marshal to text, then through Unmarshal back to a
 * value. The login and role tests marshal that value again and compare the texts, while the audit
 * test looks at single fields.
 */
#include "tarvos/internal/pos/domain/employee/auth_session.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tarvos/internal/pos/domain/employee/manager_override_audit.h"
#include "tarvos/internal/pos/domain/employee/pin_login_result.h"
#include "tarvos/internal/pos/domain/employee/role.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::employee {
namespace {

// Hour 0 is midnight UTC on day 20000 after the clock's epoch, which is 2024-10-04, so At(17)
// marshals as 2024-10-04T17:00:00Z.
TimePoint At(int hour) { return TimePoint{} + std::chrono::hours(24 * 20000 + hour); }

AuthSession ActiveSession() {
  AuthSession s;
  s.id = "as-1";
  s.restaurant_id = "r-1";
  s.node_device_id = "node-1";
  s.client_device_id = "pad-7";
  s.employee_id = "e-1";
  s.status = std::string(kAuthSessionStatusActive);
  s.started_at = s.last_seen_at = s.created_at = s.updated_at = At(8);
  return s;
}

TEST(AuthSessionTest, NoExpiryKeyAndNoRevocationKeyUntilLogout) {
  AuthSession s = ActiveSession();
  wire::Json j = s.ToJSON();
  EXPECT_FALSE(j.contains("expires_at"));
  EXPECT_FALSE(j.contains("revoked_at"));

  s.status = std::string(kAuthSessionStatusRevoked);
  s.revoked_at = At(17);
  j = s.ToJSON();
  EXPECT_FALSE(j.contains("expires_at"));
  EXPECT_EQ(j["revoked_at"], "2024-10-04T17:00:00Z");
}

TEST(PinLoginResultTest, NestsSessionAndActorAndRoundTrips) {
  PinLoginResult res;
  res.session = ActiveSession();
  res.actor = {"e-1", "r-1", "ro-1", "Ana", {"pos.order.create", "pos.payment.cash"}};
  res.permissions = res.actor.permissions;

  wire::Json j = res.ToJSON();
  EXPECT_EQ(j["session"]["id"], "as-1");
  EXPECT_EQ(j["actor"]["permissions"][1], "pos.payment.cash");
  std::string text = wire::Marshal(j);
  auto back = wire::Unmarshal<PinLoginResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(wire::Marshal(back->ToJSON()), text);

  // Strictness reaches nested records too.
  auto bad = wire::Unmarshal<PinLoginResult>(R"({"session":{"id":"as-1","pin":"1234"}})");
  // The undeclared "pin" key sits inside the session, so the nested reader's error has to come out
  // through the outer one with its kind intact.
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(ErrInvalidOperation));
}

TEST(ManagerOverrideAuditTest, AbsentRequesterFieldsAreLeftOut) {
  ManagerOverrideAudit a;
  a.id = "mo-1";
  a.action = std::string(kOverrideActionCancelPrecheck);
  a.reason = "guest left";
  wire::Json j = a.ToJSON();
  for (const char* key : {"client_device_id", "actor_employee_id", "session_id"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
  // Setting one of the three optionals shows that a present one survives the trip while an absent
  // one comes back without a value, not as an empty string.
  a.session_id = "as-1";
  auto back = wire::Unmarshal<ManagerOverrideAudit>(wire::Marshal(a.ToJSON()));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->session_id, "as-1");
  EXPECT_FALSE(back->client_device_id.has_value());
}

TEST(RoleTest, RoundTrips) {
  // The permissions are a string that itself holds JSON, so its quotes must be escaped on writing
  // and restored on reading.
  Role role{"ro-1", "Cashier", R"({"pos.payment.cash":true})", true, At(1), At(2)};
  std::string text = wire::Marshal(role.ToJSON());
  auto back = wire::Unmarshal<Role>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->permissions_json, role.permissions_json);
  EXPECT_EQ(wire::Marshal(back->ToJSON()), text);
}

}  // namespace
}  // namespace tarvos::pos::domain::employee
