/*
 * Checks that Trim calls a registered release function while its CacheRelease lives, and no longer
 * calls it once that object is destroyed.
 */
#include "tarvos/internal/platform/memory/memory.h"

#include <gtest/gtest.h>

namespace tarvos::platform::memory {
namespace {

TEST(MemoryTest, TrimEmptiesTheRegisteredCachesOnlyWhileTheyAreRegistered) {
  int released = 0;
  Trim();
  {
    CacheRelease caches([&] { ++released; });
    Trim();
    Trim();
    EXPECT_EQ(released, 2);
  }
  Trim();
  EXPECT_EQ(released, 2) << "a cache gone is never called";
}

}  // namespace
}  // namespace tarvos::platform::memory
