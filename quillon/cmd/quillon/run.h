// quillon's process: start-up (settings, the store and its schema), then one
// link session with corvane, or in the standalone arrangement sessions one
// after another with a growing wait between failed ones. Everything that must
// outlive a session lives in the store. Run and Main are called once, from
// the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/agentlink/payloads.h"
#include "platform/config/source.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "quillon/cmd/quillon/settings.h"
#include "quillon/internal/logging/logger.h"
#include "quillon/internal/service/device_io.h"
#include "quillon/internal/service/service.h"

namespace quillon::cmd::quillon {

using Duration = std::chrono::nanoseconds;

inline constexpr std::string_view kAdapterKind = "quillon";
inline constexpr std::string_view kAdapterVersion = "0.3.0-iteration3b";
// Dialling and the greeting each.
inline constexpr std::chrono::seconds kConnectLimit{10};

// Builds the device layer from the settings once an endpoint is known.
using DeviceFactory = std::function<std::shared_ptr<service::DeviceIO>(const Settings&)>;

struct Options {
  ::platform::config::Environment env = ::platform::config::ProcessEnvironment();
  std::shared_ptr<const logging::Logger> logger;
  // Null: a service without devices, whose device requests answer "unknown".
  DeviceFactory devices{};
};

// The production device layer: sysfs, the device nodes and the print
// system's tools.
std::shared_ptr<service::DeviceIO> LinuxDevices(const Settings& settings);

// The greeting of this agent.
::platform::agentlink::HelloPayload HelloFor(std::string instance_id, std::string token);

// The waits between standalone sessions: 1 s after a clean end or a session
// longer than 30 s, else the previous wait doubled up to 30 s.
class ReconnectBackoff {
 public:
  Duration Next(bool clean_end, Duration lasted);

 private:
  Duration next_ = std::chrono::seconds(1);
};

// Start-up and the sessions; ends without error when ctx ends.
::platform::Status Run(const ::platform::Context& ctx, const Options& options);

// One session: dial (the socket when pipe_name is set, else TCP), greet, serve.
::platform::Status RunSession(const ::platform::Context& ctx, service::Service& service, const logging::Logger& log,
                              const std::string& pipe_name, const std::string& core_addr, const std::string& token,
                              const std::string& instance_id);

// The whole program: signals end it cleanly; an error is logged as "quillon
// agent stopped" and gives exit code 1.
int Main(DeviceFactory devices);

}  // namespace quillon::cmd::quillon
