// Print queues through the print system's command-line tools (lpstat,
// lpinfo, lpadmin), run by a process runner as fixed shell scripts: names
// travel only in the environment variables "ZR_QUEUE_NAME",
// "ZR_NEW_QUEUE_NAME", "ZR_DRIVER_NAME" and "ZR_PORT_NAME", never in a
// command line, and the tools speak the C locale so their output can be read.
// A raw queue stands in for the text-only driver. Calls block the caller
// until the tool ends, its limit passes or ctx ends; no state of its own;
// thread-safe when the runner is.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/process/process.h"

namespace quillon::device {

using ::platform::Context;
using ::platform::Result;
using ::platform::Status;

inline constexpr std::string_view kDefaultDriver = "Generic / Text Only";
inline constexpr std::string_view kRawModel = "raw";
// How long one tool may run before it is killed.
inline constexpr std::chrono::seconds kToolLimit{4};

// One queue as "lpstat -p" lists it; a disabled queue is paused.
struct SystemQueue {
  std::string name{};
  bool paused = false;
  bool operator==(const SystemQueue&) const = default;
};

// What a rename carries over from the old queue to the new one.
struct QueueSettings {
  std::string uri{};
  std::string make_and_model{};  // "Local Raw Printer" for a raw queue
  bool enabled = true;
  bool accepting = true;
  bool operator==(const QueueSettings&) const = default;
};

// One line of "lpinfo -v": the backend's class and the device URI.
struct DeviceURI {
  std::string device_class{};
  std::string uri{};
  bool operator==(const DeviceURI&) const = default;
};

std::vector<SystemQueue> ParseQueueList(std::string_view lpstat_p);
std::vector<DeviceURI> ParseDeviceList(std::string_view lpinfo_v);
// The options "lpoptions -p" lists: name=value pairs apart by blanks, a value
// quoted with ' or " or escaped with a backslash where it holds blanks.
std::map<std::string, std::string> ParseOptions(std::string_view lpoptions);
// The settings of a queue from its options; nullopt without a device URI.
std::optional<QueueSettings> SettingsOf(const std::map<std::string, std::string>& options);
// The model "lpinfo -m" lists with this make and model; "raw" for a raw
// queue; nullopt when none is listed.
std::optional<std::string> ModelNamed(std::string_view lpinfo_m, std::string_view make_and_model);
// Whether "lpinfo -m" lists the model as its first column.
bool ListsModel(std::string_view lpinfo_m, std::string_view model);
// The "serial" parameter of a URI's query, percent-decoded; empty without one.
std::string SerialOfURI(std::string_view uri);
// The USB device URI of the printer with this serial; without a serial or a
// match, the first USB URI; empty when there is none.
std::string USBPortFor(const std::vector<DeviceURI>& devices, std::string_view serial);
// The model to give lpadmin: "raw" for no driver or the text-only one.
std::string ModelFor(std::string_view driver);
// A failed tool by its output: refused rights are kAccessDenied, a paused
// queue kQueuePaused, a queue or driver not found kPrinterOffline, anything
// else kIOError.
::platform::Error MapToolError(std::string_view output, std::string_view failure);

class PrintSystem {
 public:
  // tool_limit: how long one tool may run (tests of a loaded machine give more).
  explicit PrintSystem(std::shared_ptr<::platform::process::Runner> runner,
                       std::chrono::milliseconds tool_limit = kToolLimit)
      : runner_(std::move(runner)), tool_limit_(tool_limit) {}

  Result<std::vector<SystemQueue>> Queues(const Context& ctx);
  // The queue whose name equals name ignoring ASCII case, as the print system
  // names it; nullopt when there is none.
  Result<std::optional<SystemQueue>> FindQueue(const Context& ctx, std::string_view name);
  Result<std::vector<DeviceURI>> Devices(const Context& ctx);
  // kPrinterOffline when the queue is not known.
  Result<QueueSettings> Settings(const Context& ctx, std::string_view queue);
  // The model to give lpadmin for a queue's make and model; kPrinterOffline
  // when the print system lists none.
  Result<std::string> ModelOf(const Context& ctx, std::string_view make_and_model);
  // Stops or starts the queue and its taking of jobs.
  Status SetState(const Context& ctx, std::string_view queue, bool enabled, bool accepting);
  Result<bool> ModelExists(const Context& ctx, std::string_view model);
  // A new enabled queue that accepts jobs.
  Status AddQueue(const Context& ctx, std::string_view queue, std::string_view model, std::string_view uri);
  Status RemoveQueue(const Context& ctx, std::string_view queue);
  Status SetModel(const Context& ctx, std::string_view queue, std::string_view model);

 private:
  struct Param {
    std::string_view name;
    std::string_view value;
  };
  // The tool's output; a failed start or a non-zero exit is mapped.
  Result<std::string> Run(const Context& ctx, std::string_view script, const std::vector<Param>& params);

  std::shared_ptr<::platform::process::Runner> runner_;
  std::chrono::milliseconds tool_limit_;
};

}  // namespace quillon::device
