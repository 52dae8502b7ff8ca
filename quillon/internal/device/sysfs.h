// The USB printers the kernel's printer driver exposes, read from sysfs: each
// "lp<N>" entry of "class/usbmisc" under the sysfs root, with the vendor id,
// product id and serial of the USB device its interface belongs to, and its
// device node ("DEVNAME" of its uevent) under the device root. The roots are
// settings, so tests walk a tree of their own. Reads only; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "quillon/internal/service/device_io.h"

namespace quillon::device {

struct SysfsRoots {
  std::string sysfs = "/sys";
  std::string devices = "/dev";
};

// One printer interface as sysfs shows it.
struct LinePrinter {
  std::string node{};        // "lp0"
  std::string vendor_id{};   // four hex digits, lower case
  std::string product_id{};  // four hex digits, lower case
  std::string serial{};      // trimmed; may be empty
  std::string usb_device{};   // the USB device's kernel name ("1-1.4"): its port
  std::string device_path{};  // the raw device ("/dev/usb/lp0")

  // The interface path: the serial tells printers apart, else the port.
  std::string InterfacePath() const;
  // The stable reference of that path; empty without vendor/product.
  std::string BindingRef() const;
};

// In the order of their numbers; an entry without readable ids is left out.
// No "class/usbmisc" directory means no printers, not an error.
::platform::Result<std::vector<LinePrinter>> ListLinePrinters(const ::platform::Context& ctx, const SysfsRoots& roots);

// The present printer that carries binding_ref now, by the walk above; of
// several that carry it, the one whose node is hint. nullopt: none does. The
// kernel numbers the nodes in plug order, so a stored node names no printer.
::platform::Result<std::optional<LinePrinter>> FindLinePrinter(const ::platform::Context& ctx, const SysfsRoots& roots,
                                                               std::string_view binding_ref, std::string_view hint);

// The present printers as the request service wants them, queue state
// "unconfigured"; an interface path without vendor/product is left out.
std::vector<service::DiscoveredUSBDevice> DevicesOf(const std::vector<LinePrinter>& printers);

}  // namespace quillon::device
