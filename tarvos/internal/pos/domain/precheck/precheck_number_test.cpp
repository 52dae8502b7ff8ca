/*
 * Checks the shortened number on fixed ids and on two generated within one millisecond.
 */
#include "tarvos/internal/pos/domain/precheck/precheck_number.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/idgen/uuid_generator.h"

namespace tarvos::pos::domain::precheck {
namespace {

TEST(PrecheckNumberTest, TakesTheLastEightHexDigits) {
  struct Case {
    std::string id;
    std::string want;
  };
  // Covers outer whitespace, a hyphen inside the tail, and ids with fewer than eight digits, which
  // come back whole.
  const std::vector<Case> cases = {
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "2e3f4a5b"},
      {"  0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b\n", "2e3f4a5b"},
      // Hyphens are skipped, not counted.
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3-f4a5b", "2e3f4a5b"},
      {"ab-cd", "abcd"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(PrecheckNumber(c.id), c.want);
  }
}

TEST(PrecheckNumberTest, BillsIssuedTogetherGetDifferentNumbers) {
  // Version-7 ids drawn in the same millisecond share their leading digits.
  ::platform::idgen::UUIDGenerator ids([] { return int64_t{1751447700000}; }, nullptr);
  const std::string a = ids.NewID();
  const std::string b = ids.NewID();
  // Confirms the premise first: numbers taken from the front would collide here.
  ASSERT_EQ(a.substr(0, 8), b.substr(0, 8));
  EXPECT_NE(PrecheckNumber(a), PrecheckNumber(b));
  // The last group of a UUID has twelve digits, so its final eight characters contain no hyphen.
  EXPECT_EQ(PrecheckNumber(a), a.substr(a.size() - 8));
}

}  // namespace
}  // namespace tarvos::pos::domain::precheck
