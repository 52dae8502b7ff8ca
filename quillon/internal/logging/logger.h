// quillon's process log: one text line per record, the local date and time
// ("2026/12/16 10:31:05"), the level, the message, then the attributes as
// key=value in the order given (a value that needs it is quoted). Every
// record of quillon's own carries operation, action and result first.
// Immutable after construction and safe from any thread; the sink serialises
// the lines.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/logging/sink.h"

namespace quillon::logging {

enum class Level { kInfo, kWarn, kError };

struct Attr {
  using Value = std::variant<std::string, int64_t, bool>;

  Attr(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Attr(std::string k, I v) : key(std::move(k)), value(static_cast<int64_t>(v)) {}

  std::string key;
  Value value;
};

class Logger {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // now: the time of records; empty means the system clock.
  explicit Logger(std::shared_ptr<::platform::logging::Sink> sink, Now now = {});

  // A failed write is dropped: logging never fails its caller.
  void Write(Level level, std::string_view msg, const std::vector<Attr>& attrs = {}) const;
  void Info(std::string_view msg, const std::vector<Attr>& attrs = {}) const { Write(Level::kInfo, msg, attrs); }
  void Warn(std::string_view msg, const std::vector<Attr>& attrs = {}) const { Write(Level::kWarn, msg, attrs); }
  void Error(std::string_view msg, const std::vector<Attr>& attrs = {}) const { Write(Level::kError, msg, attrs); }

 private:
  std::shared_ptr<::platform::logging::Sink> sink_;
  Now now_;
};

// The line of one record without its time, for tests: "INFO msg k=v\n".
std::string FormatRecord(Level level, std::string_view msg, const std::vector<Attr>& attrs);

}  // namespace quillon::logging
