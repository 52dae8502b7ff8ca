// How corvane's allocator gives memory back. A peak (many terminals, many
// event streams) runs on many threads, and each thread allocates from an
// arena of its own; by default an arena keeps its free top for reuse and
// raises its own trim threshold after large frees, so a peak's memory stays
// resident long after the peak.
#pragma once

namespace tarvos::platform::memory {

// Fixed, small trim threshold and top pad for every arena, and at most four
// arenas. Call once at start-up, before other threads start.
void GiveBackFreedMemory();

// Returns the free pages the allocator holds to the system; after a peak.
void Trim();

}  // namespace tarvos::platform::memory
