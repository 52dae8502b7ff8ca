/*
 * Pins down the employee record's one-way PIN hash and its lenient reading. The tests feed JSON
 * text to UnmarshalJSON, or to wire::Unmarshal for a list, then look at single fields. The hash is
 * expected after reading and searched for in vain after writing.
 */
#include "tarvos/internal/pos/domain/employee/employee.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::employee {
namespace {

constexpr std::string_view kPackaged =
    R"({"id":"e-1","restaurant_id":"r-1","role_id":"ro-1","name":"Ana","pin_hash":"pbkdf2$abc",)"
    R"("active":true,"created_at":"2024-10-04T08:00:00Z","updated_at":"2024-10-04T09:00:00Z"})";

TEST(EmployeeTest, ReadsThePINHashButNeverWritesIt) {
  Employee e;
  ASSERT_TRUE(e.UnmarshalJSON(kPackaged).has_value());
  EXPECT_EQ(e.pin_hash, "pbkdf2$abc");
  EXPECT_TRUE(e.active);

  std::string text = wire::Marshal(e.ToJSON());
  EXPECT_EQ(text.find("pin_hash"), std::string::npos);
  // Looking for the value as well catches a hash written under another key.
  EXPECT_EQ(text.find("pbkdf2"), std::string::npos);
  EXPECT_EQ(text,
            R"({"id":"e-1","restaurant_id":"r-1","role_id":"ro-1","name":"Ana","active":true,)"
            R"("created_at":"2024-10-04T08:00:00Z","updated_at":"2024-10-04T09:00:00Z"})");
}

TEST(EmployeeTest, IgnoresUndeclaredKeysAndZeroesMissingOnes) {
  Employee e;
  // Stale values are set first because a fresh record would already be empty and prove nothing
  // about missing keys.
  e.name = "stale";
  e.pin_hash = "stale-hash";
  ASSERT_TRUE(e.UnmarshalJSON(R"({"id":"e-2","nickname":"Bo","extra":{"x":[1]}})").has_value());
  EXPECT_EQ(e.id, "e-2");
  EXPECT_EQ(e.name, "");
  EXPECT_EQ(e.pin_hash, "");
  EXPECT_FALSE(e.active);
  EXPECT_EQ(e.created_at, kZeroTime);
}

TEST(EmployeeTest, MalformedInputFailsAndLeavesTheRecordUnchanged) {
  // In order: cut-off text, a non-object, a string where a bool belongs, and a number where a
  // string belongs.
  for (std::string_view bad : {R"({"id":)", R"([1,2])", R"({"id":"e-3","active":"yes"})", R"({"id":7})"}) {
    Employee e;
    ASSERT_TRUE(e.UnmarshalJSON(kPackaged).has_value());
    auto st = e.UnmarshalJSON(bad);
    ASSERT_FALSE(st.has_value()) << bad;
    EXPECT_TRUE(st.error().Is(ErrInvalidOperation)) << bad;
    EXPECT_EQ(e.id, "e-1") << bad;
    EXPECT_EQ(e.pin_hash, "pbkdf2$abc") << bad;
  }
}

TEST(EmployeeTest, NestedInAListTheLenientReadingStillApplies) {
  struct Package {
    std::vector<Employee> employees;
    static ::platform::Result<Package> FromJSON(const wire::Json& j) {
      Package p;
      // Package's own reader is strict, yet "shoe_size" passes because each list element is read
      // through Employee::FromJSON, which filters it out first.
      wire::Reader r(j, "Package");
      r.Field("employees", p.employees);
      if (auto st = r.Finish(); !st) return std::unexpected(st.error());
      return p;
    }
  };
  auto p = wire::Unmarshal<Package>(R"({"employees":[{"id":"e-1","pin_hash":"h","shoe_size":44}]})");
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  ASSERT_EQ(p->employees.size(), 1u);
  EXPECT_EQ(p->employees[0].pin_hash, "h");
}

}  // namespace
}  // namespace tarvos::pos::domain::employee
