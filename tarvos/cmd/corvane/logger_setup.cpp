#include "tarvos/cmd/corvane/logger_setup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include "platform/logging/batched_sink.h"
#include "tarvos/internal/platform/logging/logger.h"

namespace tarvos::cmd::corvane {

namespace fs = std::filesystem;
namespace logging = ::tarvos::platform::logging;
using ::platform::Error;
using ::platform::Fail;

::platform::Result<LoggerSetup> ConfigureLogger(const Settings& settings) {
  logging::Level level = logging::ParseLevel(settings.log_level, logging::Level::kInfo);
  // Every request logs a line: they go out many to a write (see BatchedSink).
  auto console = ::platform::logging::NewBatchedSink(::platform::logging::StdoutSink());
  if (settings.log_file.empty()) {
    logging::SetDefault(logging::NewConsoleLogger(console, level));
    return LoggerSetup{"", [console] { console->Stop(); }};
  }
  fs::path dir = fs::path(settings.log_file).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Fail(fmt::format("create POS_LOG_FILE directory: mkdir {}: {}", dir.string(), ec.message()));
  }
  int fd = ::open(settings.log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return Fail(fmt::format("open POS_LOG_FILE: open {}: {}", settings.log_file, std::strerror(errno)));
  }
  // The sink owns the descriptor: it is closed only when no logger can write to
  // it any more, so a late line never lands in a reused descriptor.
  auto file = ::platform::logging::NewBatchedSink(::platform::logging::FdSink(fd, true));
  logging::SetDefault(logging::NewProcessLogger(console, file, level));
  // After it, lines go out one by one: the last ones of the process come
  // after every thread that batches is gone.
  return LoggerSetup{settings.log_file, [level, console, file] {
                       logging::SetDefault(logging::NewConsoleLogger(console, level));
                       file->Stop();
                       console->Stop();
                     }};
}

}  // namespace tarvos::cmd::corvane
