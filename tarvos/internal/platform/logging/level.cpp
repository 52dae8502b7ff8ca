// Level parsing and naming.
#include "tarvos/internal/platform/logging/level.h"

#include <string>

#include "tarvos/internal/platform/logging/format.h"

namespace tarvos::platform::logging {

Level ParseLevel(std::string_view text, Level fallback) {
  std::string word(TrimSpace(text));
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (word == "TRACE") return Level::kTrace;
  if (word == "DEBUG") return Level::kDebug;
  if (word == "INFO") return Level::kInfo;
  if (word == "WARN" || word == "WARNING") return Level::kWarn;
  if (word == "ERROR") return Level::kError;
  return fallback;
}

std::string_view LevelName(Level level) {
  int value = static_cast<int>(level);
  if (value <= -8) return "TRACE";
  if (value <= -4) return "DEBUG";
  if (value <= 0) return "INFO";
  if (value <= 4) return "WARN";
  return "ERROR";
}

}  // namespace tarvos::platform::logging
