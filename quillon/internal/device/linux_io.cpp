/*
 * Turns a stored device record into work on the printer that is plugged in now: listing printers,
 * writing raw bytes, and making, renaming or removing print queues. Raw writes and queue creation
 * go through Locate, which searches sysfs again by binding reference. EnsureQueue and UpdateQueue
 * share Ensure, which returns an existing queue untouched or makes one after the printer, its port
 * and the driver have been checked. A failed step ends the call with its error, and what earlier
 * steps changed stays changed.
 */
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

Result<LinePrinter> LinuxIO::Locate(const Context& ctx, const store::DiscoveredDevice& device) {
  std::string ref(TrimSpace(device.binding_ref));
  if (ref.empty()) return Fail(Error::Of(service::kPrinterOffline, "device has no binding reference"));
  auto found = FindLinePrinter(ctx, roots_, ref, device.raw_device_path);
  if (!found) return Fail(found.error());
  // A search that fails keeps its own error above; one that ran and found nothing becomes
  // kPrinterOffline here.
  if (!*found) return Fail(Error::Of(service::kPrinterOffline, "no printer carries " + ref));
  return std::move(**found);
}

Status LinuxIO::WriteRawUSB(const Context& ctx, const store::DiscoveredDevice& device, std::string_view bytes,
                            std::chrono::milliseconds limit) {
  // Nothing to write succeeds without looking for the printer. Ensure therefore calls WriteDevice
  // itself for its open check, since empty bytes passed here would never reach the device.
  if (bytes.empty()) return {};
  // Found afresh for every job: a replugged printer gets another node, and
  // two of one model may swap theirs.
  auto printer = Locate(ctx, device);
  if (!printer) return Fail(printer.error());
  return WriteDevice(ctx, printer->device_path, bytes, limit);
}

Status LinuxIO::EnsureModel(const Context& ctx, const std::string& model) {
  auto exists = system_.ModelExists(ctx, model);
  if (!exists) return Fail(exists.error());
  if (!*exists) return Fail(Error::Of(service::kPrinterOffline, "driver " + model + " not found"));
  return {};
}

Result<std::string> LinuxIO::PortFor(const Context& ctx, const LinePrinter& printer) {
  auto devices = system_.Devices(ctx);
  if (!devices) return Fail(devices.error());
  std::string port = USBPortFor(*devices, printer.serial);
  if (port.empty()) return Fail(Error::Of(service::kPrinterOffline, "no USB printer port"));
  return port;
}

Result<std::string> LinuxIO::Ensure(const Context& ctx, const store::DiscoveredDevice& device,
                                    const std::string& queue, std::string_view driver) {
  if (auto err = ctx.Err()) return Fail(*err);
  auto found = system_.FindQueue(ctx, queue);
  if (!found) return Fail(found.error());
  // This is the name as the print system spells it, which may differ in case from the one asked
  // for. The printer need not be plugged in on this path.
  if (*found) return (*found)->name;
  // A printer that is gone or cannot be opened fails before the print
  // system is changed.
  auto printer = Locate(ctx, device);
  if (!printer) return Fail(printer.error());
  if (auto opened = WriteDevice(ctx, printer->device_path, "", kOpenCheckLimit); !opened) return Fail(opened.error());
  auto port = PortFor(ctx, *printer);
  if (!port) return Fail(port.error());
  std::string model = ModelFor(driver);
  if (auto ok = EnsureModel(ctx, model); !ok) return Fail(ok.error());
  // The first call here that changes the print system; every check has to stay above it.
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
  // ModelFor gives a model even for an empty driver name ("raw"), so this flag, not the model,
  // decides whether an existing queue's driver may change.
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
    // The order is add, set state, remove: a failure before the removal leaves the old queue in
    // place.
    if (auto added = system_.AddQueue(ctx, wanted, copy_model, old->uri); !added) return Fail(added.error());
    // lpadmin's -E leaves the copy enabled and accepting, so only a paused or refusing queue needs
    // this step.
    if (!old->enabled || !old->accepting) {
      if (auto set = system_.SetState(ctx, wanted, old->enabled, old->accepting); !set) return Fail(set.error());
    }
    if (auto removed = system_.RemoveQueue(ctx, current); !removed) return Fail(removed.error());
    current = wanted;
  }
  if (driver_given) {
    // Needed for a queue that existed and kept its name, since Ensure leaves its driver alone.
    // After a creation or a rename it sets the same model again.
    if (auto set = system_.SetModel(ctx, current, model); !set) return Fail(set.error());
  }
  return current;
}

Result<bool> LinuxIO::DeleteQueue(const Context& ctx, std::string_view queue_name) {
  std::string_view name = TrimSpace(queue_name);
  if (name.empty()) return Fail(Error::Of(service::kPrinterOffline, "no queue name"));
  // The lookup ignores case, so the removal below uses the name found: " counter " removes
  // "Counter". A missing queue gives false, not an error.
  auto found = system_.FindQueue(ctx, SystemQueueName(name));
  if (!found) return Fail(found.error());
  if (!*found) return false;
  if (auto removed = system_.RemoveQueue(ctx, (*found)->name); !removed) return Fail(removed.error());
  return true;
}

}  // namespace quillon::device
