/*
 * Polls a condition every 20 ms.
 */
#include "platform/testing/wait.h"

#include <thread>

namespace platform::testing {

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Asks once more, so a condition met during the last sleep counts.
  return pred();
}

}  // namespace platform::testing
