// velmira's process logger: plain text lines, on standard error until file
// logging is set up, then only in "velmira.log" beside the executable, then
// nowhere once it is closed. Each line starts with the local date and time
// ("2026/12/16 06:30:00 ", with ".123456" microseconds in the file); a message
// gets a final line break, and its further lines (a stack trace) no prefix.
// Every call writes its whole message at once, from any thread.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/logging/sink.h"

namespace velmira::logging {

void Log(std::string_view message);

template <class... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// "<dir of executable>/velmira.log".
std::string LogPathForExecutable(std::string_view executable);

// Creates the log file's directory (0755) and opens the file for appending
// (created 0644), then points the logger at it and logs "logging initialized".
platform::Status InitFileLogging(const std::string& executable);
// Closes the log file and discards all later output; nothing without one.
void CloseFileLogging();

// "2026/12/16 06:30:00" or, with micros, "2026/12/16 06:30:00.123456", local time.
std::string FormatLogTime(std::chrono::system_clock::time_point time, bool micros);

// Points the logger at sink (micros: the file's prefix) until the next
// InitFileLogging, CloseFileLogging or redirect; for tests and start-up.
void RedirectForTesting(std::shared_ptr<platform::logging::Sink> sink, bool micros);

}  // namespace velmira::logging
