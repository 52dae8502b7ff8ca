// The time source services take business times from. Services receive a Clock
// at construction so tests can substitute a fake; implementations must be safe
// to call from any thread.
#pragma once

#include <chrono>

namespace platform::clock {

// Nanoseconds counted in 128 bits: 64 bits end in 2262, and stored and
// exchanged times reach from year 1 to year 9999.
__extension__ typedef __int128 WideCount;
using Nanoseconds = std::chrono::duration<WideCount, std::nano>;

// Wall-clock time in UTC with nanosecond resolution; no monotonic reading, so
// values compare, subtract and serialise as plain wall-clock times.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Nanoseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint Now() const override;
};

}  // namespace platform::clock
