// The tee: one record to several handlers, in order. A failing member does
// not stop the later ones.
#include "tarvos/internal/platform/logging/handler.h"

namespace tarvos::platform::logging {
namespace {

class TeeHandler final : public Handler {
 public:
  explicit TeeHandler(std::vector<std::shared_ptr<Handler>> members) : members_(std::move(members)) {}

  bool Enabled(Level level) const override {
    for (const auto& member : members_) {
      if (member->Enabled(level)) return true;
    }
    return false;
  }

  ::platform::Status Handle(const Record& record) override {
    std::string failures;
    for (const auto& member : members_) {
      if (!member->Enabled(record.level)) continue;
      // Members only read the record, so they can share it.
      if (auto status = member->Handle(record); !status) {
        if (!failures.empty()) failures.push_back('\n');
        failures.append(status.error().Text());
      }
    }
    if (!failures.empty()) return ::platform::Fail(std::move(failures));
    return {};
  }

 private:
  std::vector<std::shared_ptr<Handler>> members_;
};

}  // namespace

std::shared_ptr<Handler> NewTeeHandler(std::vector<std::shared_ptr<Handler>> members) {
  return std::make_shared<TeeHandler>(std::move(members));
}

}  // namespace tarvos::platform::logging
