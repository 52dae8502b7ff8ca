// UUIDv7 generation. Within one millisecond (or while the clock is behind the
// last id) the 74 bits after the timestamp grow by a random step, so ids stay
// ordered yet hard to guess; when they would overflow, the timestamp field is
// moved one millisecond ahead of the clock.
#include "platform/idgen/uuid_generator.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::idgen {

struct UUIDGenerator::State {
  std::mutex mu;
  int64_t last_ms = -1;
  uint16_t rand_a = 0;  // 12 bits
  uint64_t rand_b = 0;  // 62 bits
};

namespace {

constexpr uint64_t kRandBLimit = uint64_t{1} << 62;
constexpr uint16_t kRandALimit = 1 << 12;

// Forks seen by this process; a pool filled before the last one is dropped.
std::atomic<uint64_t> g_forks{0};

void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

// Drawn from OpenSSL a block at a time: one call into its generator costs
// more than the few bytes an id takes, and commands make several ids while
// every terminal waits for their transaction. Each thread has its block; a
// forked child draws a new one, so it never repeats its parent's bytes.
bool OpenSSLRandom(std::span<uint8_t> out) {
  static const int registered = pthread_atfork(nullptr, nullptr, CountFork);
  (void)registered;
  struct Pool {
    uint8_t bytes[256];
    size_t used = sizeof bytes;
    uint64_t forks = 0;
  };
  thread_local Pool pool;
  if (out.size() > sizeof pool.bytes) return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
  const uint64_t forks = g_forks.load(std::memory_order_relaxed);
  if (pool.forks != forks || sizeof pool.bytes - pool.used < out.size()) {
    if (RAND_bytes(pool.bytes, sizeof pool.bytes) != 1) return false;
    pool.used = 0;
    pool.forks = forks;
  }
  std::memcpy(out.data(), pool.bytes + pool.used, out.size());
  OPENSSL_cleanse(pool.bytes + pool.used, out.size());
  pool.used += out.size();
  return true;
}

int64_t WallMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

[[noreturn]] void Fatal() {
  char reason[256] = "random source failed";
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
  std::fprintf(stderr, "generate uuidv7: %s\n", reason);
  std::fflush(stderr);
  std::abort();
}

void Fill(const UUIDGenerator::RandomSource& random, std::span<uint8_t> out) {
  if (!random(out)) Fatal();
}

uint64_t BigEndian(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

void Reseed(UUIDGenerator::State& s, const UUIDGenerator::RandomSource& random) {
  uint8_t bytes[10];
  Fill(random, bytes);
  s.rand_a = static_cast<uint16_t>(BigEndian(std::span(bytes, 2)) & (kRandALimit - 1));
  s.rand_b = BigEndian(std::span(bytes + 2, 8)) & (kRandBLimit - 1);
}

// Adds step to the 74-bit value rand_a:rand_b; false on overflow.
bool Increment(UUIDGenerator::State& s, uint64_t step) {
  uint64_t b = s.rand_b + step;  // both below 2^62: no wrap
  uint16_t a = s.rand_a;
  if (b >= kRandBLimit) {
    b -= kRandBLimit;
    if (++a >= kRandALimit) return false;
  }
  s.rand_a = a;
  s.rand_b = b;
  return true;
}

}  // namespace

UUIDGenerator::UUIDGenerator() : millis_(WallMillis), random_(OpenSSLRandom) {
  static const auto shared = std::make_shared<State>();
  state_ = shared;
}

UUIDGenerator::UUIDGenerator(MillisSource millis, RandomSource random)
    : millis_(millis ? std::move(millis) : MillisSource(WallMillis)),
      random_(random ? std::move(random) : RandomSource(OpenSSLRandom)),
      state_(std::make_shared<State>()) {}

std::string UUIDGenerator::NewID() const {
  uint64_t ms;
  uint16_t rand_a;
  uint64_t rand_b;
  {
    std::lock_guard lock(state_->mu);
    State& s = *state_;
    int64_t now = millis_();
    if (now > s.last_ms) {
      s.last_ms = now;
      Reseed(s, random_);
    } else {
      uint8_t bytes[4];
      Fill(random_, bytes);
      uint64_t step = BigEndian(bytes) + 1;
      if (!Increment(s, step)) {
        ++s.last_ms;
        Reseed(s, random_);
      }
    }
    ms = static_cast<uint64_t>(s.last_ms) & ((uint64_t{1} << 48) - 1);
    rand_a = s.rand_a;
    rand_b = s.rand_b;
  }

  uint8_t u[16];
  for (int i = 0; i < 6; ++i) u[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  u[6] = static_cast<uint8_t>(0x70 | (rand_a >> 8));
  u[7] = static_cast<uint8_t>(rand_a);
  u[8] = static_cast<uint8_t>(0x80 | (rand_b >> 56));
  for (int i = 9; i < 16; ++i) u[i] = static_cast<uint8_t>(rand_b >> (8 * (15 - i)));

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[u[i] >> 4]);
    text.push_back(kHex[u[i] & 0xF]);
  }
  return text;
}

}  // namespace platform::idgen
