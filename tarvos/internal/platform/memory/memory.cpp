#include "tarvos/internal/platform/memory/memory.h"

#include <malloc.h>

#include <mutex>

namespace tarvos::platform::memory {

namespace {
// Fixed, so a large free no longer raises it. Above what a few dozen busy
// connections' read buffers take and give back on every request: with the
// allocator's first value (128 KiB) each arena shrank and regrew its heap
// (page faults and madvise on the reactor) all through a keep-alive load.
// A peak's memory still goes back with Trim, which ignores the threshold.
constexpr int kTrimThreshold = 2 * 1024 * 1024;
constexpr int kTopPad = 64 * 1024;
// Every arena keeps pieces of a peak that its few live blocks pin; with one
// per thread (up to eight per core) that was most of the resident memory
// after a load. Four keep the workers from queueing on one lock.
constexpr int kArenas = 4;

std::mutex release_mu;
std::function<void()> release_fn;  // guarded by release_mu
}  // namespace

void GiveBackFreedMemory() {
  (void)mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  (void)mallopt(M_TOP_PAD, kTopPad);
  (void)mallopt(M_ARENA_MAX, kArenas);
}

void Trim() {
  {
    std::lock_guard lock(release_mu);
    if (release_fn) release_fn();
  }
  (void)malloc_trim(0);  // returns only whether memory was freed
}

CacheRelease::CacheRelease(std::function<void()> release) {
  std::lock_guard lock(release_mu);
  release_fn = std::move(release);
}

CacheRelease::~CacheRelease() {
  std::lock_guard lock(release_mu);
  release_fn = nullptr;
}

}  // namespace tarvos::platform::memory
