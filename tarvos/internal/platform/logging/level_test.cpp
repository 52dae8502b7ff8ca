#include "tarvos/internal/platform/logging/level.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvos::platform::logging {
namespace {

TEST(ParseLevelTest, NamesTrimmedAnyCaseElseFallback) {
  const std::pair<std::string, Level> cases[] = {
      {"TRACE", Level::kTrace}, {"  debug \t", Level::kDebug}, {"Info", Level::kInfo},
      {"warn", Level::kWarn},   {"WARNING", Level::kWarn},     {"wArNiNg", Level::kWarn},
      {"error", Level::kError}, {"", Level::kError},           {"   ", Level::kError},
      {"verbose", Level::kError}, {"ERR", Level::kError},      {"INFO1", Level::kError},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseLevel(text, Level::kError), want) << "'" << text << "'";
  EXPECT_EQ(ParseLevel("nonsense", Level::kInfo), Level::kInfo);
}

TEST(LevelNameTest, ByRange) {
  const std::pair<int, std::string_view> cases[] = {
      {-100, "TRACE"}, {-8, "TRACE"}, {-7, "DEBUG"}, {-6, "DEBUG"}, {-4, "DEBUG"}, {-3, "INFO"}, {0, "INFO"},
      {1, "WARN"},     {4, "WARN"},   {5, "ERROR"},  {6, "ERROR"},  {100, "ERROR"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(LevelName(static_cast<Level>(value)), want) << value;
}

}  // namespace
}  // namespace tarvos::platform::logging
