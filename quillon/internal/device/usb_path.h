// The texts quillon derives from a USB printer's interface path: the stable
// binding reference, the display vendor and model, and the print queue's
// name. The path has parts separated by "#": a prefix, a hardware part with
// the vendor and product ids, an instance part, and the interface class. Pure
// functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "quillon/internal/store/store.h"

namespace quillon::device {

// The interface class of USB printers, the last part of their paths.
inline constexpr std::string_view kUSBPrintClass = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

// The path text of a printer interface: vendor and product as four hex
// digits, instance the part that tells two printers of one model apart.
std::string USBInterfacePath(std::string_view vendor_id, std::string_view product_id, std::string_view instance);

// "usb:<vendor>:<product>:<16 hex digits of SHA-256 of the instance part>",
// lower case; empty when the path has no vendor/product part.
std::string BindingRefForUSBPath(std::string_view path);

// {"USB", "VID_0FE6 PID_811E"}, or {"USB", "Printer"} without the ids.
std::pair<std::string, std::string> DisplayParts(std::string_view path);

// The asked name, else the stored one, else "USB_<VID>-<PID>" from the
// reference, else "USB_VID-PID". Printers of one model share the derived name.
std::string QueueNameForDevice(std::string_view asked, const store::DiscoveredDevice& device);

// Letters, digits, blank, "-", "_", "(" and ")" only; runs of blanks made one.
std::string SanitizeQueueName(std::string_view text);

// A name the print system accepts: every character it refuses in a queue
// name (blanks and controls, "/", "\", "?", "'", '"', "#", "@") becomes "_",
// at most 127 bytes (cut at a character boundary).
std::string SystemQueueName(std::string_view name);

}  // namespace quillon::device
