// The cloud application version last reported by the sync sender, read by the
// start-up status from any request. Replaced as a whole; a reader never sees a
// partly written value.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace tarvos::cmd::corvane {

class CloudVersionHolder {
 public:
  void Store(std::string version) { value_.store(std::make_shared<const std::string>(std::move(version))); }
  std::string Load() const {
    auto current = value_.load();
    return current ? *current : std::string();
  }

 private:
  std::atomic<std::shared_ptr<const std::string>> value_;
};

}  // namespace tarvos::cmd::corvane
