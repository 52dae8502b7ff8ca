// The logger every component writes through, and the process default that
// start-up installs. A Logger is immutable after construction and safe to use
// from any thread; the default is swapped under a mutex.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "tarvos/internal/platform/logging/attr.h"
#include "tarvos/internal/platform/logging/handler.h"
#include "tarvos/internal/platform/logging/level.h"
#include "platform/logging/sink.h"

namespace tarvos::platform::logging {

class Logger {
 public:
  using Now = std::function<TimePoint()>;

  // now: the time source of records; empty means the system clock.
  explicit Logger(std::shared_ptr<Handler> handler, Now now = {});

  bool Enabled(Level level) const;
  // Writes one record when the level is enabled; output failures are dropped,
  // logging never fails its caller.
  void Write(Level level, std::string_view msg, std::vector<Attr> attrs = {}) const;
  void Trace(std::string_view msg, std::vector<Attr> attrs = {}) const { Write(Level::kTrace, msg, std::move(attrs)); }
  void Debug(std::string_view msg, std::vector<Attr> attrs = {}) const { Write(Level::kDebug, msg, std::move(attrs)); }
  void Info(std::string_view msg, std::vector<Attr> attrs = {}) const { Write(Level::kInfo, msg, std::move(attrs)); }
  void Warn(std::string_view msg, std::vector<Attr> attrs = {}) const { Write(Level::kWarn, msg, std::move(attrs)); }
  void Error(std::string_view msg, std::vector<Attr> attrs = {}) const { Write(Level::kError, msg, std::move(attrs)); }

  const std::shared_ptr<Handler>& GetHandler() const { return handler_; }

 private:
  std::shared_ptr<Handler> handler_;
  Now now_;
};

// JSON lines on console, then text lines on file, both from min.
std::shared_ptr<Logger> NewProcessLogger(std::shared_ptr<::platform::logging::Sink> console, std::shared_ptr<::platform::logging::Sink> file, Level min);
// JSON lines on console only (file logging off).
std::shared_ptr<Logger> NewConsoleLogger(std::shared_ptr<::platform::logging::Sink> console, Level min);
// Text lines alone; the form of the default before start-up installs one.
std::shared_ptr<Logger> NewTextLogger(std::shared_ptr<::platform::logging::Sink> sink, Level min);

// The process default: a text logger on stderr at INFO until SetDefault.
// A null logger is ignored.
void SetDefault(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> Default();

}  // namespace tarvos::platform::logging
