/*
 * Formats log lines and sends them to the current sink, which a single mutex-guarded record
 * selects together with the time format. Set-up, closing and redirecting replace that record as a
 * whole, so a writer never sees a sink with another sink's format. Files are closed and lines
 * written outside the lock.
 */
#include "velmira/logging/log.h"

#include <ctime>
#include <filesystem>
#include <mutex>

#include "velmira/host/host.h"

namespace velmira::logging {
namespace {

struct Output {
  std::shared_ptr<platform::logging::Sink> sink = platform::logging::StderrSink();
  bool micros = false;
  std::shared_ptr<platform::logging::FileSink> file;  // owned while file logging is on
};

// Created on first use, as is the record below, so logging works from other files' static
// initialisers.
std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

Output& Current() {
  static Output output;
  return output;
}

}  // namespace

std::string FormatLogTime(std::chrono::system_clock::time_point time, bool micros) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  std::string out = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (micros) {
    // The remainder is the part within the second: 42 microseconds past it prints as ".000042".
    auto since = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count() % 1000000;
    if (since < 0) since += 1000000;
    out += fmt::format(".{:06}", since);
  }
  return out;
}

void Log(std::string_view message) {
  std::shared_ptr<platform::logging::Sink> sink;
  bool micros = false;
  {
    std::lock_guard lock(Mu());
    // The copied pointer keeps the sink alive if another thread replaces it before the write, and
    // a slow write does not hold up the others.
    sink = Current().sink;
    micros = Current().micros;
  }
  if (!sink) return;  // closed: discard
  std::string line = FormatLogTime(std::chrono::system_clock::now(), micros);
  line += ' ';
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  (void)sink->Write(line);  // a log line that cannot be written is lost; the caller goes on
}

std::string LogPathForExecutable(std::string_view executable) {
  return (std::filesystem::path(executable).parent_path() / "velmira.log").string();
}

platform::Status InitFileLogging(const std::string& executable) {
  std::string path = LogPathForExecutable(executable);
  std::error_code ec;
  auto dir = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(dir, ec);
  // Early returns come before the record changes, so after a failure logging goes on where it was.
  if (ec) return platform::Fail("create log directory " + dir.string() + ": " + host::ErrnoText(ec.value()));
  auto file = platform::logging::OpenFileSink(path, 0644);
  if (!file) return std::unexpected(file.error());
  std::shared_ptr<platform::logging::FileSink> old;
  {
    std::lock_guard lock(Mu());
    // Moved out first, as the assignment below would drop the reference needed to close it.
    old = std::move(Current().file);
    Current() = {*file, true, *file};
  }
  if (old) (void)old->Close();  // the earlier file is replaced; its close error changes nothing
  // Must follow the unlock: Log takes the same mutex, which is not recursive.
  Logf("logging initialized: {}", path);
  return {};
}

void CloseFileLogging() {
  std::shared_ptr<platform::logging::FileSink> file;
  {
    std::lock_guard lock(Mu());
    // Without a file the current sink stays, so standard error or a redirect keeps working.
    if (!Current().file) return;
    file = std::move(Current().file);
    Current() = {nullptr, false, nullptr};
  }
  (void)file->Close();  // nothing is logged any more to report it to
}

void RedirectForTesting(std::shared_ptr<platform::logging::Sink> sink, bool micros) {
  std::lock_guard lock(Mu());
  // Drops the file reference without calling Close, so a later CloseFileLogging finds nothing to
  // close.
  Current() = {std::move(sink), micros, nullptr};
}

}  // namespace velmira::logging
