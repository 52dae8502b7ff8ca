// Tests only: installs a console logger on a memory sink as the process
// default for the life of the object, and reads back the JSON lines.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvos/internal/platform/logging/logger.h"
#include "platform/logging/memory_sink.h"

namespace tarvos::platform::http {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<::platform::logging::MemorySink>()), previous_(logging::Default()) {
    logging::SetDefault(logging::NewConsoleLogger(sink_, logging::Level::kTrace));
  }
  ~LogCapture() { logging::SetDefault(previous_); }

  std::vector<nlohmann::ordered_json> Lines() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& line : sink_->Lines()) out.push_back(nlohmann::ordered_json::parse(line));
    return out;
  }
  // Lines whose "msg" is msg.
  std::vector<nlohmann::ordered_json> With(std::string_view msg) const {
    std::vector<nlohmann::ordered_json> out;
    for (auto& line : Lines()) {
      if (line.value("msg", "") == msg) out.push_back(std::move(line));
    }
    return out;
  }
  // The attribute keys of a line after time, level and msg, in order.
  static std::vector<std::string> Keys(const nlohmann::ordered_json& line) {
    std::vector<std::string> out;
    for (auto it = line.begin(); it != line.end(); ++it) {
      if (it.key() != "time" && it.key() != "level" && it.key() != "msg") out.push_back(it.key());
    }
    return out;
  }

 private:
  std::shared_ptr<::platform::logging::MemorySink> sink_;
  std::shared_ptr<logging::Logger> previous_;
};

}  // namespace tarvos::platform::http
