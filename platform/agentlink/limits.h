// Time limits both ends of the agent link agree on. quillon bounds its own
// work on a request by them, and corvane waits for an answer at least that
// long plus kAnswerMargin, so the agent always answers before corvane gives
// up (a request that times out ends the session). Pure values.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace platform::agentlink {

// The longest limit either side accepts; a larger timeout_ms is cut to it
// before any deadline is built from it.
inline constexpr std::chrono::milliseconds kMaxRequestLimit{60000};
// What corvane adds to the agent's limit: the agent decodes the request and
// reads and writes its store around the device work.
inline constexpr std::chrono::milliseconds kAnswerMargin{3000};
// The agent's bound on one queue request (all print system tools together).
inline constexpr std::chrono::milliseconds kQueueRequestLimit{7000};

// timeout_ms as a limit: fallback when 0 or less, at most kMaxRequestLimit.
inline std::chrono::milliseconds RequestLimit(int64_t timeout_ms, std::chrono::milliseconds fallback) {
  if (timeout_ms <= 0) return fallback;
  return std::chrono::milliseconds(std::min<int64_t>(timeout_ms, kMaxRequestLimit.count()));
}

}  // namespace platform::agentlink
