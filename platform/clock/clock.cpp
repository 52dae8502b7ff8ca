// The wall clock of the operating system.
#include "platform/clock/clock.h"

namespace platform::clock {

TimePoint SystemClock::Now() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace platform::clock
