// Logger construction and the process default.
#include "tarvos/internal/platform/logging/logger.h"

#include <chrono>
#include <mutex>

namespace tarvos::platform::logging {
namespace {

TimePoint SystemNow() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

struct DefaultHolder {
  std::mutex mu;
  std::shared_ptr<Logger> logger = NewTextLogger(::platform::logging::StderrSink(), Level::kInfo);
};

DefaultHolder& Holder() {
  static DefaultHolder* holder = new DefaultHolder();  // never destroyed: logging may run during exit
  return *holder;
}

}  // namespace

Logger::Logger(std::shared_ptr<Handler> handler, Now now)
    : handler_(std::move(handler)), now_(now ? std::move(now) : Now(SystemNow)) {}

bool Logger::Enabled(Level level) const { return handler_->Enabled(level); }

void Logger::Write(Level level, std::string_view msg, std::vector<Attr> attrs) const {
  if (!handler_->Enabled(level)) return;
  Record record{now_(), level, std::string(msg), std::move(attrs)};
  (void)handler_->Handle(record);
}

std::shared_ptr<Logger> NewProcessLogger(std::shared_ptr<::platform::logging::Sink> console, std::shared_ptr<::platform::logging::Sink> file, Level min) {
  return std::make_shared<Logger>(
      NewTeeHandler({NewJSONHandler(std::move(console), min), NewTextHandler(std::move(file), min)}));
}

std::shared_ptr<Logger> NewConsoleLogger(std::shared_ptr<::platform::logging::Sink> console, Level min) {
  return std::make_shared<Logger>(NewJSONHandler(std::move(console), min));
}

std::shared_ptr<Logger> NewTextLogger(std::shared_ptr<::platform::logging::Sink> sink, Level min) {
  return std::make_shared<Logger>(NewTextHandler(std::move(sink), min));
}

void SetDefault(std::shared_ptr<Logger> logger) {
  if (!logger) return;
  DefaultHolder& holder = Holder();
  std::lock_guard lock(holder.mu);
  holder.logger = std::move(logger);
}

std::shared_ptr<Logger> Default() {
  DefaultHolder& holder = Holder();
  std::lock_guard lock(holder.mu);
  return holder.logger;
}

}  // namespace tarvos::platform::logging
