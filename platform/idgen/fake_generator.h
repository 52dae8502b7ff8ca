// A predictable Generator for tests: "<prefix>1", "<prefix>2", ...
// Thread-safe.
#pragma once

#include <atomic>
#include <string>

#include "platform/idgen/generator.h"

namespace platform::idgen {

class SequenceGenerator final : public Generator {
 public:
  explicit SequenceGenerator(std::string prefix = "id-") : prefix_(std::move(prefix)) {}
  std::string NewID() const override { return prefix_ + std::to_string(++next_); }

 private:
  std::string prefix_;
  mutable std::atomic<uint64_t> next_{0};
};

}  // namespace platform::idgen
