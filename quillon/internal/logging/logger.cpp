/*
 * Builds the text line for a record and hands it to the sink. Write puts the local time in front
 * of what FormatRecord returns, so FormatRecord reads no clock and gives the same text for the
 * same input.
 */
#include "quillon/internal/logging/logger.h"

#include <ctime>

#include <fmt/format.h>

#include "platform/logging/text_value.h"

namespace quillon::logging {

namespace {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  // Reached only by a value outside the enum, which then reads as INFO.
  return "INFO";
}

std::string LocalTime(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  // Fills a struct of the caller's own, so threads logging at once share no buffer.
  localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0: 126 and 11 print as 2026/12.
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

// Calling an empty std::function throws, so an empty now is replaced here, once.
Logger::Logger(std::shared_ptr<::platform::logging::Sink> sink, Now now)
    : sink_(std::move(sink)), now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); })) {}

void Logger::Write(Level level, std::string_view msg, const std::vector<Attr>& attrs) const {
  (void)sink_->Write(LocalTime(now_()) + " " + FormatRecord(level, msg, attrs));  // nowhere left to report it
}

std::string FormatRecord(Level level, std::string_view msg, const std::vector<Attr>& attrs) {
  std::string line(LevelName(level));
  line.append(" ").append(msg);
  for (const Attr& attr : attrs) {
    line.append(" ").append(attr.key).append("=");
    if (const auto* text = std::get_if<std::string>(&attr.value)) {
      line.append(::platform::logging::QuoteIfNeeded(*text));
    } else if (const auto* flag = std::get_if<bool>(&attr.value)) {
      line.append(*flag ? "true" : "false");
    } else {
      line.append(std::to_string(std::get<int64_t>(attr.value)));
    }
  }
  line.push_back('\n');
  return line;
}

}  // namespace quillon::logging
