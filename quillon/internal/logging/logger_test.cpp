/*
 * Checks the whole line a Logger hands to its sink and, through FormatRecord alone, which text
 * values get quotes.
 */
#include "quillon/internal/logging/logger.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/logging/memory_sink.h"

namespace quillon::logging {
namespace {

TEST(LoggerTest, ALineHasTheLocalTimeLevelMessageAndAttributesInOrder) {
  auto sink = std::make_shared<::platform::logging::MemorySink>();
  Logger logger(sink);
  logger.Warn("quillon standalone session ended; reconnecting",
              {{"operation", "adapter.startup"}, {"backoff_ms", 2000}, {"error", "<nil>"}, {"ok", false}});
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // regex_match has to cover the whole string and the dot matches no line break, so this also
  // proves that the only break is the last character.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d WARN .*\n)"))) << lines[0];
  // Date, space, time and space take 10 + 1 + 8 + 1 = 20 characters, so the rest starts at the
  // level.
  EXPECT_EQ(lines[0].substr(20),
            "WARN quillon standalone session ended; reconnecting operation=adapter.startup backoff_ms=2000 "
            "error=<nil> ok=false\n");
}

TEST(LoggerTest, ValuesThatNeedItAreQuoted) {
  struct Case {
    std::string value;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"a=b", R"("a=b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"adapter.hello", "adapter.hello"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRecord(Level::kError, "m", {{"error", c.value}}), "ERROR m error=" + c.want + "\n") << c.value;
  }
}

}  // namespace
}  // namespace quillon::logging
