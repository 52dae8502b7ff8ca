// An in-memory Sink for tests: keeps every line, or fails on demand.
// Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
  // Every line as written, one after the other.
  std::string Text() const {
    std::lock_guard lock(mu_);
    std::string text;
    for (const auto& line : lines_) text += line;
    return text;
  }
  // How often needle stands in Text().
  size_t Count(std::string_view needle) const {
    const std::string text = Text();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::optional<std::string> failure_;
};

}  // namespace platform::logging
