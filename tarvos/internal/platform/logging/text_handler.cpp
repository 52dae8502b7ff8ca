// The text file handler: key=value pairs, values quoted only when needed.
// Blank texts and empty values are dropped, the message included, so file
// lines carry only what says something.
#include "tarvos/internal/platform/logging/handler.h"

#include "platform/logging/text_value.h"

namespace tarvos::platform::logging {
namespace {

void AppendText(std::string& out, std::string_view text) {
  if (NeedsQuoting(text)) {
    ::platform::logging::AppendQuoted(out, text);
  } else {
    out.append(text);
  }
}

void AppendKey(std::string& out, std::string_view key) {
  if (!out.empty()) out.push_back(' ');
  AppendText(out, key);
  out.push_back('=');
}

// A blank text says nothing: the pair is left out.
void AppendTextPair(std::string& out, std::string_view key, std::string_view text) {
  if (TrimSpace(text).empty()) return;
  AppendKey(out, key);
  AppendText(out, text);
}

void AppendPair(std::string& out, std::string_view key, const Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return;
  if (const auto* text = std::get_if<std::string>(&value)) return AppendTextPair(out, key, *text);
  AppendKey(out, key);
  if (const auto* i = std::get_if<int64_t>(&value)) {
    AppendInt(out, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    out.append(FormatTextFloat(*d));
  } else {
    out.append(std::get<bool>(value) ? "true" : "false");
  }
}

}  // namespace

void FormatTextLineInto(const Record& record, std::string& out) {
  out.clear();
  out.reserve(kLineReserve);
  AppendTextPair(out, "time", FormatTime(record.time));
  AppendTextPair(out, "level", LevelName(record.level));
  AppendTextPair(out, "msg", record.message);
  for (const Attr& attr : record.attrs) AppendPair(out, attr.key, attr.value);
  out.push_back('\n');
}

std::string FormatTextLine(const Record& record) {
  std::string out;
  FormatTextLineInto(record, out);
  return out;
}

std::shared_ptr<Handler> NewTextHandler(std::shared_ptr<::platform::logging::Sink> sink, Level min) {
  return NewLineHandler(std::move(sink), min, FormatTextLineInto);
}

}  // namespace tarvos::platform::logging
