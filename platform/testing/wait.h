// Waiting in tests for a condition instead of sleeping for a guess.
#pragma once

#include <chrono>
#include <functional>

namespace platform::testing {

// Polls pred until it holds or the limit has passed; its last answer.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace platform::testing
