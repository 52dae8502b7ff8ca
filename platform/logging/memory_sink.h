// An in-memory Sink for tests: keeps every line, or fails on demand.
// Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/logging/sink.h"

namespace platform::logging {

class MemorySink final : public Sink {
 public:
  ::platform::Status Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    if (failure_) return ::platform::Fail(*failure_);
    lines_.emplace_back(line);
    return {};
  }
  // Every later Write fails with this text (nullopt: succeed again).
  void FailWith(std::optional<std::string> failure) {
    std::lock_guard lock(mu_);
    failure_ = std::move(failure);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::optional<std::string> failure_;
};

}  // namespace platform::logging
