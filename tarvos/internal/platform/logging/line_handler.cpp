// A handler that formats each enabled record into one line and writes it
// whole. The sink serialises its writes, so no lock of its own: every
// reactor and worker logs each request, and a second lock around the sink's
// own cost each of them one more.
#include "tarvos/internal/platform/logging/handler.h"

namespace tarvos::platform::logging {
namespace {

class LineHandler final : public Handler {
 public:
  LineHandler(std::shared_ptr<::platform::logging::Sink> sink, Level min, std::string (*format)(const Record&))
      : sink_(std::move(sink)), min_(min), format_(format) {}
  bool Enabled(Level level) const override { return static_cast<int>(level) >= static_cast<int>(min_); }
  ::platform::Status Handle(const Record& record) override {
    auto status = sink_->Write(format_(record));
    // A warning or an error is out before the call returns: those are the
    // lines a crash right after must not take.
    if (status && static_cast<int>(record.level) >= static_cast<int>(Level::kWarn)) return sink_->Flush();
    return status;
  }

 private:
  std::shared_ptr<::platform::logging::Sink> sink_;
  Level min_;
  std::string (*format_)(const Record&);
};

}  // namespace

std::shared_ptr<Handler> NewLineHandler(std::shared_ptr<::platform::logging::Sink> sink, Level min, std::string (*format)(const Record&)) {
  return std::make_shared<LineHandler>(std::move(sink), min, format);
}

}  // namespace tarvos::platform::logging
