/*
 * Runs Resolve with a fake lookup over unset, blank and padded values, so the result does not
 * depend on the process environment.
 */
#include "tarvos/internal/platform/version/version.h"

#include <gtest/gtest.h>

namespace tarvos::platform::version {
namespace {

TEST(ResolveTest, TrimmedValueOrBuiltInVersion) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "0.1.26"},
      {"", "0.1.26"},
      {" \t ", "0.1.26"},
      {"1.2.3", "1.2.3"},
      {"  1.2.3-rc1\n", "1.2.3-rc1"},
  };
  for (const auto& [value, want] : cases) {
    std::string asked;
    auto lookup = [&](const std::string& name) {
      asked = name;
      return value;
    };
    EXPECT_EQ(Resolve("ZR_POS_VERSION", lookup), want) << value.value_or("<unset>");
    // asked starts empty for each row, so this also fails when Resolve never calls the lookup.
    EXPECT_EQ(asked, "ZR_POS_VERSION");
  }
}

}  // namespace
}  // namespace tarvos::platform::version
