#include "quillon/internal/device/linux_io.h"

#include "platform/text/text.h"
#include "quillon/internal/device/raw_write.h"
#include "quillon/internal/device/usb_path.h"

namespace quillon::device {

using ::platform::Error;
using ::platform::Fail;
using ::platform::text::AsciiLower;
using ::platform::text::TrimSpace;

LinuxIO::LinuxIO(SysfsRoots roots, std::shared_ptr<::platform::process::Runner> runner,
                 std::chrono::milliseconds tool_limit)
    : roots_(std::move(roots)), system_(std::move(runner), tool_limit) {}

Result<std::vector<service::DiscoveredUSBDevice>> LinuxIO::DiscoverUSB(const Context& ctx) {
  auto printers = ListLinePrinters(ctx, roots_);
  if (!printers) return Fail(printers.error());
  return DevicesOf(*printers);
}

Status LinuxIO::WriteRawUSB(const Context& ctx, std::string_view device_path, std::string_view bytes,
                            std::chrono::milliseconds limit) {
  std::string_view path = TrimSpace(device_path);
  if (path.empty()) return Fail(Error::Of(service::kPrinterOffline, "device has no path"));
  if (bytes.empty()) return {};
  return WriteDevice(ctx, path, bytes, limit);
}

Status LinuxIO::EnsureModel(const Context& ctx, const std::string& model) {
  auto exists = system_.ModelExists(ctx, model);
  if (!exists) return Fail(exists.error());
  if (!*exists) return Fail(Error::Of(service::kPrinterOffline, "driver " + model + " not found"));
  return {};
}

Result<std::string> LinuxIO::PortFor(const Context& ctx, const store::DiscoveredDevice& device) {
  auto devices = system_.Devices(ctx);
  if (!devices) return Fail(devices.error());
  // The serial is read afresh from sysfs: the store keeps only the node.
  std::string serial;
  auto printers = ListLinePrinters(ctx, roots_);
  if (!printers) return Fail(printers.error());
  for (const auto& printer : *printers) {
    if (printer.device_path == TrimSpace(device.raw_device_path)) serial = printer.serial;
  }
  std::string port = USBPortFor(*devices, serial);
  if (port.empty()) return Fail(Error::Of(service::kPrinterOffline, "no USB printer port"));
  return port;
}

Result<std::string> LinuxIO::Ensure(const Context& ctx, const store::DiscoveredDevice& device,
                                    const std::string& queue, std::string_view driver) {
  if (auto err = ctx.Err()) return Fail(*err);
  std::string path(TrimSpace(device.raw_device_path));
  if (path.empty()) return Fail(Error::Of(service::kPrinterOffline, "device has no path"));
  auto found = system_.FindQueue(ctx, queue);
  if (!found) return Fail(found.error());
  if (*found) return (*found)->name;
  // A printer that cannot be opened fails before the print system is changed.
  if (auto opened = WriteDevice(ctx, path, "", kOpenCheckLimit); !opened) return Fail(opened.error());
  auto port = PortFor(ctx, device);
  if (!port) return Fail(port.error());
  std::string model = ModelFor(driver);
  if (auto ok = EnsureModel(ctx, model); !ok) return Fail(ok.error());
  if (auto added = system_.AddQueue(ctx, queue, model, *port); !added) return Fail(added.error());
  return queue;
}

Result<std::string> LinuxIO::EnsureQueue(const Context& ctx, const store::DiscoveredDevice& device,
                                         const service::QueueOptions& options) {
  return Ensure(ctx, device, SystemQueueName(QueueNameForDevice(options.queue_name, device)), options.driver_name);
}

Result<std::string> LinuxIO::UpdateQueue(const Context& ctx, const store::DiscoveredDevice& device,
                                         const service::QueueOptions& options) {
  std::string current = SystemQueueName(QueueNameForDevice(options.queue_name, device));
  std::string_view asked_new = TrimSpace(options.new_queue_name);
  auto ensured = Ensure(ctx, device, current, options.driver_name);
  if (!ensured) return Fail(ensured.error());
  current = *ensured;
  std::string wanted = asked_new.empty() ? current : SystemQueueName(asked_new);
  const bool driver_given = !TrimSpace(options.driver_name).empty();
  const std::string model = ModelFor(options.driver_name);
  // Checked once: listing the drivers takes seconds of the request's limit.
  if (driver_given) {
    if (auto ok = EnsureModel(ctx, model); !ok) return Fail(ok.error());
  }
  // The print system has no rename and its names ignore case: a copy on the
  // same device, with the same driver and state, replaces the old queue. A
  // name that differs only in case is the same queue already.
  if (wanted != current && AsciiLower(wanted) != AsciiLower(current)) {
    auto old = system_.Settings(ctx, current);
    if (!old) return Fail(old.error());
    std::string copy_model = model;
    if (!driver_given) {
      auto kept = system_.ModelOf(ctx, old->make_and_model);
      if (!kept) return Fail(kept.error());
      copy_model = *kept;
    }
    if (auto added = system_.AddQueue(ctx, wanted, copy_model, old->uri); !added) return Fail(added.error());
    if (!old->enabled || !old->accepting) {
      if (auto set = system_.SetState(ctx, wanted, old->enabled, old->accepting); !set) return Fail(set.error());
    }
    if (auto removed = system_.RemoveQueue(ctx, current); !removed) return Fail(removed.error());
    current = wanted;
  }
  if (driver_given) {
    if (auto set = system_.SetModel(ctx, current, model); !set) return Fail(set.error());
  }
  return current;
}

Result<bool> LinuxIO::DeleteQueue(const Context& ctx, std::string_view queue_name) {
  std::string_view name = TrimSpace(queue_name);
  if (name.empty()) return Fail(Error::Of(service::kPrinterOffline, "no queue name"));
  auto found = system_.FindQueue(ctx, SystemQueueName(name));
  if (!found) return Fail(found.error());
  if (!*found) return false;
  if (auto removed = system_.RemoveQueue(ctx, (*found)->name); !removed) return Fail(removed.error());
  return true;
}

}  // namespace quillon::device
