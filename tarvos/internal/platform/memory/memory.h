// How corvane's allocator gives memory back. A peak (many terminals, many
// event streams) runs on many threads, and each thread allocates from an
// arena of its own; by default an arena keeps its free top for reuse and
// raises its own trim threshold after large frees, so a peak's memory stays
// resident long after the peak.
#pragma once

#include <functional>

namespace tarvos::platform::memory {

// Fixed trim threshold and top pad for every arena, and at most four
// arenas. Call once at start-up, before other threads start.
void GiveBackFreedMemory();

// Returns the free pages the allocator holds to the system; after a peak.
// Caches registered with CacheRelease are emptied first.
void Trim();

// While it lives, Trim calls release first: for caches that refill on their
// own (the database connections' pages). The destructor waits for a running
// call. One at a time.
class CacheRelease {
 public:
  explicit CacheRelease(std::function<void()> release);
  ~CacheRelease();
  CacheRelease(const CacheRelease&) = delete;
  CacheRelease& operator=(const CacheRelease&) = delete;
};

}  // namespace tarvos::platform::memory
