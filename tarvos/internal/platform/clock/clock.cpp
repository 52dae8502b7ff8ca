// The wall clock of the operating system.
#include "tarvos/internal/platform/clock/clock.h"

namespace tarvos::platform::clock {

TimePoint SystemClock::Now() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace tarvos::platform::clock
