// The text file handler: key=value pairs, values quoted only when needed.
// Blank texts and empty values are dropped, the message included, so file
// lines carry only what says something.
#include <mutex>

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

class TextHandler final : public Handler {
 public:
  TextHandler(std::shared_ptr<Sink> sink, Level min) : sink_(std::move(sink)), min_(min) {}
  bool Enabled(Level level) const override { return static_cast<int>(level) >= static_cast<int>(min_); }
  ::platform::Status Handle(const Record& record) override {
    std::string line = FormatTextLine(record);
    std::lock_guard lock(mu_);
    return sink_->Write(line);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<Sink> sink_;
  Level min_;
};

}  // namespace

std::string FormatTextLine(const Record& record) {
  std::string out;
  AppendPair(out, "time", FormatTime(record.time));
  AppendPair(out, "level", std::string(LevelName(record.level)));
  AppendPair(out, "msg", record.message);
  for (const Attr& attr : record.attrs) AppendPair(out, attr.key, attr.value);
  out.push_back('\n');
  return out;
}

std::shared_ptr<Handler> NewTextHandler(std::shared_ptr<Sink> sink, Level min) {
  return std::make_shared<TextHandler>(std::move(sink), min);
}

}  // namespace tarvos::platform::logging
