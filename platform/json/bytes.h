// Eight bytes of a text tested at once, for scans over long JSON texts that
// hold few bytes of interest.
#pragma once

#include <cstdint>
#include <cstring>

namespace platform::json::bytes {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighs = 0x8080808080808080ULL;

inline uint64_t Load(const void* at) {
  uint64_t word;
  std::memcpy(&word, at, 8);
  return word;
}

// Non-zero when some byte of word is b (the has-zero-byte test on word ^ b).
constexpr uint64_t HasByte(uint64_t word, unsigned char b) {
  const uint64_t x = word ^ (kOnes * b);
  return (x - kOnes) & ~x & kHighs;
}

// Non-zero when some byte of word is below n (n at most 128).
constexpr uint64_t HasByteBelow(uint64_t word, unsigned char n) { return (word - kOnes * n) & ~word & kHighs; }

}  // namespace platform::json::bytes
