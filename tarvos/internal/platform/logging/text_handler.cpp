// The text file handler: key=value pairs, values quoted only when needed.
// Blank texts and empty values are dropped, the message included, so file
// lines carry only what says something.
#include "tarvos/internal/platform/logging/handler.h"

namespace tarvos::platform::logging {
namespace {

void AppendText(std::string& out, std::string_view text) {
  if (NeedsQuoting(text)) {
    out.append(Quote(text));
  } else {
    out.append(text);
  }
}

void AppendPair(std::string& out, std::string_view key, const Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return;
  if (const auto* text = std::get_if<std::string>(&value); text != nullptr && TrimSpace(*text).empty()) return;
  if (!out.empty()) out.push_back(' ');
  AppendText(out, key);
  out.push_back('=');
  if (const auto* text = std::get_if<std::string>(&value)) {
    AppendText(out, *text);
  } else if (const auto* i = std::get_if<int64_t>(&value)) {
    out.append(std::to_string(*i));
  } else if (const auto* d = std::get_if<double>(&value)) {
    out.append(FormatTextFloat(*d));
  } else {
    out.append(std::get<bool>(value) ? "true" : "false");
  }
}


}  // namespace

std::string FormatTextLine(const Record& record) {
  std::string out;
  out.reserve(kLineReserve);
  AppendPair(out, "time", FormatTime(record.time));
  AppendPair(out, "level", std::string(LevelName(record.level)));
  AppendPair(out, "msg", record.message);
  for (const Attr& attr : record.attrs) AppendPair(out, attr.key, attr.value);
  out.push_back('\n');
  return out;
}

std::shared_ptr<Handler> NewTextHandler(std::shared_ptr<::platform::logging::Sink> sink, Level min) {
  return NewLineHandler(std::move(sink), min, FormatTextLine);
}

}  // namespace tarvos::platform::logging
