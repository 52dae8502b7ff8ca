// The port to the USB printers and their print queues: the request service
// reaches devices only through it. The production implementation is the
// platform's device layer; tests use FakeDeviceIO. Implementations are called
// by one request at a time; every call ends when its context ends.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "quillon/internal/store/store.h"

namespace quillon::service {

using ::platform::Context;
using ::platform::Result;
using ::platform::Status;

// The port's errors, each with its code as text. Other errors may pass through.
inline constexpr ::platform::Sentinel kAccessDenied{"access_denied"};
inline constexpr ::platform::Sentinel kPrinterOffline{"printer_offline"};
inline constexpr ::platform::Sentinel kQueuePaused{"queue_paused"};
inline constexpr ::platform::Sentinel kIOError{"io_error"};

// What a queue call is asked for; an empty text means not given.
struct QueueOptions {
  std::string queue_name{};
  std::string new_queue_name{};
  std::string driver_name{};
};

// One present USB printer as the device layer reports it.
struct DiscoveredUSBDevice {
  // "usb:", vendor id, product id and 16 hex digits joined by colons.
  std::string binding_ref{};
  std::string display_vendor{};
  std::string display_model{};
  std::string display_label{};
  std::string queue_state{};      // "unconfigured" unless the layer knows better
  std::string raw_device_path{};  // where raw bytes went at discovery
};

class DeviceIO {
 public:
  virtual ~DeviceIO() = default;
  // Whether a queue of that name was removed.
  virtual Result<bool> DeleteQueue(const Context& ctx, std::string_view queue_name) = 0;
  virtual Result<std::vector<DiscoveredUSBDevice>> DiscoverUSB(const Context& ctx) = 0;
  // The queue name in use afterwards.
  virtual Result<std::string> EnsureQueue(const Context& ctx, const store::DiscoveredDevice& device,
                                          const QueueOptions& options) = 0;
  virtual Result<std::string> UpdateQueue(const Context& ctx, const store::DiscoveredDevice& device,
                                          const QueueOptions& options) = 0;
  // Every byte to the printer that carries the device's binding reference
  // now, or an error (kPrinterOffline when none does); its stored path is a
  // hint only. Ends at the limit with kIOError.
  virtual Status WriteRawUSB(const Context& ctx, const store::DiscoveredDevice& device, std::string_view bytes,
                             std::chrono::milliseconds limit) = 0;
};

}  // namespace quillon::service
