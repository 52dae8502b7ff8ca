// Version-7 UUIDs (48-bit Unix milliseconds, then 74 bits that start random and
// count up within a millisecond), canonical lower-case text. Ids of one process
// strictly increase as text, also when several fall in one millisecond or the
// wall clock steps back. Thread-safe: one mutex guards the sequence state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/idgen/generator.h"

namespace platform::idgen {

class UUIDGenerator final : public Generator {
 public:
  // Milliseconds since the Unix epoch.
  using MillisSource = std::function<int64_t()>;
  // Fills the buffer with random bytes; false on failure.
  using RandomSource = std::function<bool(std::span<uint8_t>)>;

  // The wall clock and OpenSSL's RAND_bytes; every default-built generator
  // shares one process-wide sequence, so ids stay ordered across instances.
  UUIDGenerator();
  // For tests: own sequence state over the given sources (null: the defaults).
  UUIDGenerator(MillisSource millis, RandomSource random);

  // Aborts the process after writing "generate uuidv7: ..." to stderr when
  // the random source fails.
  std::string NewID() const override;

  struct State;

 private:
  MillisSource millis_;
  RandomSource random_;
  std::shared_ptr<State> state_;
};

}  // namespace platform::idgen
