// A handler that formats each enabled record into one line and writes it
// whole. The sink serialises its writes, so no lock of its own: every
// reactor and worker logs each request, and a second lock around the sink's
// own cost each of them one more.
#include "tarvos/internal/platform/logging/handler.h"

namespace tarvos::platform::logging {
namespace {

// A line longer than this (a stack trace) does not keep its buffer.
constexpr size_t kKeptLine = 16u << 10;

class LineHandler final : public Handler {
 public:
  LineHandler(std::shared_ptr<::platform::logging::Sink> sink, Level min, void (*format)(const Record&, std::string&))
      : sink_(std::move(sink)), min_(min), format_(format) {}
  bool Enabled(Level level) const override { return static_cast<int>(level) >= static_cast<int>(min_); }
  ::platform::Status Handle(const Record& record) override {
    // Each thread makes its lines in one buffer that keeps its room: no
    // allocation per line. The sink copies what it keeps.
    thread_local std::string line;
    format_(record, line);
    auto status = sink_->Write(line);
    if (line.capacity() > kKeptLine) std::string().swap(line);
    // A warning or an error is out before the call returns: those are the
    // lines a crash right after must not take.
    if (status && static_cast<int>(record.level) >= static_cast<int>(Level::kWarn)) return sink_->Flush();
    return status;
  }

 private:
  std::shared_ptr<::platform::logging::Sink> sink_;
  Level min_;
  void (*format_)(const Record&, std::string&);
};

}  // namespace

std::shared_ptr<Handler> NewLineHandler(std::shared_ptr<::platform::logging::Sink> sink, Level min, void (*format)(const Record&, std::string&)) {
  return std::make_shared<LineHandler>(std::move(sink), min, format);
}

}  // namespace tarvos::platform::logging
