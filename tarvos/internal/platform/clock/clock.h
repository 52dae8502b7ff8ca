// The time source services take business times from. Services receive a Clock
// at construction so tests can substitute a fake; implementations must be safe
// to call from any thread.
#pragma once

#include <chrono>

namespace tarvos::platform::clock {

// Wall-clock time in UTC with nanosecond resolution; no monotonic reading, so
// values compare, subtract and serialise as plain wall-clock times.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint Now() const override;
};

}  // namespace tarvos::platform::clock
