// quillon's device layer on Linux, the production DeviceIO: the USB printers
// that sysfs lists, their print queues through the print system's tools, and
// raw writes to their device nodes with a time limit. No state: every call
// starts from the system's current view. Called by one request at a time;
// every call ends by its time limit or its context, nothing runs on after it.
#pragma once

#include <memory>

#include "platform/process/process.h"
#include "quillon/internal/device/print_system.h"
#include "quillon/internal/device/sysfs.h"
#include "quillon/internal/service/device_io.h"

namespace quillon::device {

// How long the device may take to open before a queue is made for it (the
// open does not block: only a context that ended fails it sooner).
inline constexpr std::chrono::seconds kOpenCheckLimit{2};

class LinuxIO final : public service::DeviceIO {
 public:
  // tool_limit: how long one print system tool may run.
  LinuxIO(SysfsRoots roots, std::shared_ptr<::platform::process::Runner> runner,
          std::chrono::milliseconds tool_limit = kToolLimit);

  Result<bool> DeleteQueue(const Context& ctx, std::string_view queue_name) override;
  Result<std::vector<service::DiscoveredUSBDevice>> DiscoverUSB(const Context& ctx) override;
  Result<std::string> EnsureQueue(const Context& ctx, const store::DiscoveredDevice& device,
                                  const service::QueueOptions& options) override;
  Result<std::string> UpdateQueue(const Context& ctx, const store::DiscoveredDevice& device,
                                  const service::QueueOptions& options) override;
  Status WriteRawUSB(const Context& ctx, const store::DiscoveredDevice& device, std::string_view bytes,
                     std::chrono::milliseconds limit) override;

 private:
  // The queue of that name, made when missing: nothing is checked or changed
  // on a queue that exists.
  Result<std::string> Ensure(const Context& ctx, const store::DiscoveredDevice& device, const std::string& queue,
                             std::string_view driver);
  // The printer that carries the device's binding reference now
  // (kPrinterOffline when none does): its stored node is only a hint.
  Result<LinePrinter> Locate(const Context& ctx, const store::DiscoveredDevice& device);
  // The device URI of this printer: the one with its serial, else the first USB one.
  Result<std::string> PortFor(const Context& ctx, const LinePrinter& printer);
  // kPrinterOffline for a model the print system does not have.
  Status EnsureModel(const Context& ctx, const std::string& model);

  SysfsRoots roots_;
  PrintSystem system_;
};

}  // namespace quillon::device
