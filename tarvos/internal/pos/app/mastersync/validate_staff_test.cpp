// Restaurants, devices, roles and employees: normal forms, the messages, and
// the row error that names a failing staff row.
#include <gtest/gtest.h>

#include <functional>

#include "tarvos/internal/pos/app/mastersync/validate.h"
#include "tarvos/internal/pos/app/mastersync/validate_test_support.h"

namespace tarvos::pos::app::mastersync {
namespace {

using testing::ErrorText;
using testing::Invalid;
using testing::kAppliedAt;

domain::employee::Role MakeRole(std::string id, std::string name, std::string permissions_json) {
  domain::employee::Role r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.permissions_json = std::move(permissions_json);
  return r;
}

TEST(MasterDataValidationErrorTest, PrintsTheMaskedTrimmedIdOrEmpty) {
  auto cause = domain::Errorf(domain::ErrInvalidOperation, "employee id, restaurant_id, role_id, name and pin_hash are required");
  struct Case {
    std::string id;
    std::string printed;
  } cases[] = {
      {"", "empty"},
      {" \t ", "empty"},
      {"12345678", "12345678"},
      {"123456789", "12345678..."},
      {"  abc  ", "abc"},
  };
  for (const auto& c : cases) {
    auto err = MasterDataValidationError("staff", "employee", 3, c.id, cause);
    EXPECT_TRUE(err.Is(domain::ErrInvalidOperation));
    EXPECT_EQ(err.Text(), Invalid("master-data validation failed: stream=staff row_kind=employee row_index=3 row_id=" +
                                  c.printed + ": " + cause.Text()))
        << "id " << c.id;
  }
}

TEST(MasterDataValidationErrorTest, WrapsABadRoleWithItsOwnError) {
  domain::employee::Role role = MakeRole("role-0123456789", "Cashier", "{not json");
  NormalizeRole(role, kAppliedAt);
  auto status = ValidateRole(role);
  ASSERT_FALSE(status);
  auto err = MasterDataValidationError("staff", "role", 2, role.id, status.error());
  EXPECT_EQ(err.Text(),
            "invalid domain operation: master-data validation failed: stream=staff row_kind=role row_index=2 "
            "row_id=role-012...: invalid domain operation: role id, name and valid permissions_json are required");
}

TEST(RoleTest, StoresCanonicalKnownPermissions) {
  struct Case {
    std::string sent;
    std::string stored;
  } cases[] = {
      {"", "{}"},
      {"  ", "{}"},
      {"[\"pos.order.view\"]", "{}"},  // valid JSON, but not an object: grants nothing
      {"\"pos.order.view\"", "{}"},
      {R"({ "pos.order.view": true, "pos.order.create": true })", R"({"pos.order.create":true,"pos.order.view":true})"},
      {R"({"pos.order.view":true,"pos.not.a.permission":true})", R"({"pos.order.view":true})"},
      {R"({"pos.order.view":false,"pos.check.view":1,"permissions":["pos.sync.view","","bogus","pos.sync.view"]})",
       R"({"pos.sync.view":true})"},
      {R"({"bogus":true})", "{}"},
  };
  for (const auto& c : cases) {
    domain::employee::Role role = MakeRole("r1", "Waiter", c.sent);
    NormalizeRole(role, kAppliedAt);
    EXPECT_EQ(role.permissions_json, c.stored) << "sent " << c.sent;
    EXPECT_EQ(ErrorText(ValidateRole(role)), "") << "sent " << c.sent;
  }
}

TEST(RoleTest, RefusesMissingFieldsAndTextThatIsNotJSON) {
  const std::string message = Invalid("role id, name and valid permissions_json are required");
  struct Case {
    const char* name;
    domain::employee::Role role;
  } cases[] = {
      {"blank id", MakeRole("  ", "Waiter", "{}")},
      {"blank name", MakeRole("r1", "", "{}")},
      {"not JSON", MakeRole("r1", "Waiter", " {\"a\": true ")},
      {"two texts", MakeRole("r1", "Waiter", "{} {}")},
  };
  for (auto c : cases) {
    NormalizeRole(c.role, kAppliedAt);
    EXPECT_EQ(ErrorText(ValidateRole(c.role)), message) << c.name;
  }
  domain::employee::Role kept = MakeRole("r1", "Waiter", " {oops ");
  NormalizeRole(kept, kAppliedAt);
  EXPECT_EQ(kept.permissions_json, "{oops");

  // Validation alone, without normalising, still refuses an unknown id.
  domain::employee::Role raw = MakeRole("r1", "Waiter", R"({"bogus":true})");
  EXPECT_EQ(ErrorText(ValidateRole(raw)), message);
}

TEST(RoleTest, TimesDefaultToTheApplyTimeOnlyWhenZero) {
  const TimePoint earlier = kAppliedAt - std::chrono::hours(24);
  auto role = MakeRole("r1", "Waiter", "{}");
  role.created_at = earlier;
  NormalizeRole(role, kAppliedAt);
  EXPECT_EQ(role.created_at, earlier);
  EXPECT_EQ(role.updated_at, kAppliedAt);
}

domain::restaurant::Restaurant ValidRestaurant() {
  domain::restaurant::Restaurant r;
  r.id = "rest-1";
  r.name = "Main";
  r.timezone = "Europe/Moscow";
  r.currency = "RUB";
  return r;
}

TEST(RestaurantTest, Messages) {
  struct Case {
    const char* name;
    std::function<void(domain::restaurant::Restaurant&)> change;
    std::string error;
  } cases[] = {
      {"valid", [](auto&) {}, ""},
      {"blank timezone", [](auto& r) { r.timezone = " "; }, Invalid("restaurant id, name, timezone and currency are required")},
      {"no currency", [](auto& r) { r.currency = ""; }, Invalid("restaurant id, name, timezone and currency are required")},
      {"lower-case currency", [](auto& r) { r.currency = " rub "; }, ""},
      {"unknown currency", [](auto& r) { r.currency = "xqz"; }, Invalid("unsupported currency code \"XQZ\"")},
      {"24_7", [](auto& r) { r.business_day_mode = "24_7"; }, ""},
      {"mode with a leading blank", [](auto& r) { r.business_day_mode = " standard"; },
       Invalid("unsupported business_day_mode")},
      {"blank mode", [](auto& r) { r.business_day_mode = "  "; }, Invalid("unsupported business_day_mode")},
      {"bad boundary", [](auto& r) { r.business_day_boundary_local_time = "25:00"; },
       Invalid("business_day_boundary_local_time is out of range")},
      {"unknown zone passes", [](auto& r) { r.timezone = "Mars/Olympus"; }, ""},
  };
  for (const auto& c : cases) {
    auto r = ValidRestaurant();
    c.change(r);
    NormalizeRestaurant(r, kAppliedAt);
    EXPECT_EQ(ErrorText(ValidateRestaurant(r)), c.error) << c.name;
  }
}

TEST(RestaurantTest, NormalForm) {
  domain::restaurant::Restaurant r;
  r.id = " rest-1 ";
  r.name = " Main ";
  r.timezone = " Europe/Moscow ";
  r.currency = " rub ";
  r.business_day_boundary_local_time = "  ";
  NormalizeRestaurant(r, kAppliedAt);
  EXPECT_EQ(r.id, "rest-1");
  EXPECT_EQ(r.name, "Main");
  EXPECT_EQ(r.timezone, "Europe/Moscow");
  EXPECT_EQ(r.currency, "RUB");
  EXPECT_EQ(r.business_day_mode, "standard");
  EXPECT_EQ(r.business_day_boundary_local_time, "05:00");
  EXPECT_EQ(r.created_at, kAppliedAt);
  EXPECT_EQ(r.updated_at, kAppliedAt);
}

TEST(DeviceAndEmployeeTest, Messages) {
  const std::string device_message = Invalid("device id, restaurant_id, device_code, name and type are required");
  domain::device::Device device{.id = " d1 ", .restaurant_id = "r1", .device_code = "POS-1", .name = "Till",
                                .type = "any kind"};
  NormalizeDevice(device, kAppliedAt);
  EXPECT_EQ(ErrorText(ValidateDevice(device)), "");
  EXPECT_EQ(device.registered_at, kAppliedAt);
  device.type = "";
  EXPECT_EQ(ErrorText(ValidateDevice(device)), device_message);

  const std::string employee_message = Invalid("employee id, restaurant_id, role_id, name and pin_hash are required");
  domain::employee::Employee employee{.id = "e1", .restaurant_id = "r1", .role_id = "role-1", .name = "Ann",
                                      .pin_hash = " hash "};
  NormalizeEmployee(employee, kAppliedAt);
  EXPECT_EQ(employee.pin_hash, "hash");
  EXPECT_EQ(ErrorText(ValidateEmployee(employee)), "");
  employee.pin_hash = "\u00a0";
  NormalizeEmployee(employee, kAppliedAt);
  EXPECT_EQ(ErrorText(ValidateEmployee(employee)), employee_message);
  employee.pin_hash = "h";
  employee.role_id = "";
  EXPECT_EQ(ErrorText(ValidateEmployee(employee)), employee_message);
}

}  // namespace
}  // namespace tarvos::pos::app::mastersync
