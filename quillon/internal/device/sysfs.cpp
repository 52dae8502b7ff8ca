/*
 * Finds the USB printers of a Linux machine by walking sysfs and gives each a reference that
 * outlives its lp number. ListLinePrinters collects the lp<N> entries, follows each one to its USB
 * device and reads the ids, serial and node name there. FindLinePrinter repeats that walk on each
 * call with a non-blank reference and compares references, so a replugged printer is found under
 * its new number. DevicesOf reshapes the same list for the request service. Nothing is cached
 * between calls; the reference comes from ids and serial or port, not from the node.
 */
#include "quillon/internal/device/sysfs.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/text/text.h"
#include "quillon/internal/device/usb_path.h"

namespace quillon::device {

namespace fs = std::filesystem;
using ::platform::Fail;
using ::platform::text::AsciiLower;
using ::platform::text::TrimSpace;

namespace {

// A sysfs attribute, trimmed; empty when it cannot be read.
std::string Attribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return "";
  std::stringstream text;
  text << in.rdbuf();
  return std::string(TrimSpace(text.str()));
}

// An attribute that could not be read arrives as "" and fails the length test. The cast matters
// because isxdigit is undefined for the negative values a plain char can hold.
bool IsHexId(const std::string& id) {
  return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// "lp<N>": its number; -1 for any other name (hiddev0 shares the class).
int LineNumber(const std::string& name) {
  if (name.size() < 3 || name.compare(0, 2, "lp") != 0) return -1;
  int n = -1;
  auto [end, ec] = std::from_chars(name.data() + 2, name.data() + name.size(), n);
  // The digits must run to the end of the name: "lp10" gives 10, "lp1x" gives -1, and so does a
  // number too large for int.
  return ec == std::errc() && end == name.data() + name.size() ? n : -1;
}

// The node's name under the device root: "DEVNAME" of its uevent, else usb/<node>.
std::string DeviceName(const fs::path& entry, const std::string& node) {
  std::ifstream in(entry / "uevent");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("DEVNAME=", 0) == 0) {
      // The 8 is the length of "DEVNAME=". A name starting with '/' has to be refused because
      // path's operator/ would drop the device root and keep only that name. A refused value does
      // not end the search; later lines are still tried before the fallback.
      std::string name(TrimSpace(std::string_view(line).substr(8)));
      // The kernel's name never climbs out of the device root.
      if (!name.empty() && name.find("..") == std::string::npos && name[0] != '/') return name;
    }
  }
  return "usb/" + node;
}

// The instance part must not hold the path's separator.
std::string InstanceText(std::string text) {
  for (char& c : text) {
    // "SN#1" becomes "SN_1". Left alone, BindingRefForUSBPath would split inside the serial and
    // hash only "sn", so "SN#1" and "SN#2" would share one reference.
    if (c == '#' || static_cast<unsigned char>(c) < ' ') c = '_';
  }
  return text;
}

}  // namespace

std::string LinePrinter::InterfacePath() const {
  // A printer without a serial is bound to its port, so its reference changes when it is plugged
  // in elsewhere.
  return USBInterfacePath(vendor_id, product_id, InstanceText(serial.empty() ? usb_device : serial));
}

std::string LinePrinter::BindingRef() const { return BindingRefForUSBPath(InterfacePath()); }

::platform::Result<std::vector<LinePrinter>> ListLinePrinters(const ::platform::Context& ctx, const SysfsRoots& roots) {
  const fs::path dir = fs::path(roots.sysfs) / "class" / "usbmisc";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::vector<LinePrinter>{};
  if (ec) return Fail("sysfs read " + dir.string() + ": " + ec.message());
  std::vector<std::pair<int, std::string>> nodes;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail("sysfs read " + dir.string() + ": " + ec.message());
    std::string name = it->path().filename().string();
    if (int n = LineNumber(name); n >= 0) nodes.emplace_back(n, name);
  }
  // Directory order is unspecified. Pairs compare by number first, so lp2 comes before lp10, which
  // sorting by name would reverse.
  std::sort(nodes.begin(), nodes.end());

  std::vector<LinePrinter> out;
  for (const auto& [number, node] : nodes) {
    // Looked at once per printer, so a walk that finds none succeeds even when ctx has ended.
    if (auto err = ctx.Err()) return Fail(*err);
    const fs::path entry = dir / node;
    // device -> the printer interface; its parent is the USB device.
    fs::path interface = fs::canonical(entry / "device", ec);
    // The link may no longer resolve, for instance when the printer was unplugged after the
    // directory was read. That entry is skipped and the others are still listed.
    if (ec) continue;
    const fs::path usb = interface.parent_path();
    LinePrinter printer{.node = node,
                        .vendor_id = AsciiLower(Attribute(usb / "idVendor")),
                        .product_id = AsciiLower(Attribute(usb / "idProduct")),
                        .serial = Attribute(usb / "serial"),
                        .usb_device = usb.filename().string(),
                        .device_path = (fs::path(roots.devices) / DeviceName(entry, node)).string()};
    if (!IsHexId(printer.vendor_id) || !IsHexId(printer.product_id)) continue;
    out.push_back(std::move(printer));
  }
  return out;
}

::platform::Result<std::optional<LinePrinter>> FindLinePrinter(const ::platform::Context& ctx, const SysfsRoots& roots,
                                                               std::string_view binding_ref, std::string_view hint) {
  const std::string_view ref = TrimSpace(binding_ref);
  if (ref.empty()) return std::optional<LinePrinter>{};
  auto printers = ListLinePrinters(ctx, roots);
  if (!printers) return Fail(printers.error());
  std::optional<LinePrinter> found;
  for (auto& printer : *printers) {
    if (printer.BindingRef() != ref) continue;
    // The hint only settles ties. If lp1 and lp3 both carry the reference, a hint of lp3's path
    // picks lp3, while a hint that fits neither gives lp1, the lowest number.
    if (printer.device_path == TrimSpace(hint)) return std::optional<LinePrinter>(std::move(printer));
    if (!found) found = std::move(printer);
  }
  return found;
}

std::vector<service::DiscoveredUSBDevice> DevicesOf(const std::vector<LinePrinter>& printers) {
  std::vector<service::DiscoveredUSBDevice> out;
  for (const auto& printer : printers) {
    std::string path = printer.InterfacePath();
    std::string ref = printer.BindingRef();
    if (ref.empty()) continue;
    auto [vendor, model] = DisplayParts(path);
    // Must be built before the push_back below moves vendor and model away.
    std::string label(TrimSpace(vendor + " " + model + " (USB)"));
    out.push_back({.binding_ref = std::move(ref),
                   .display_vendor = std::move(vendor),
                   .display_model = std::move(model),
                   .display_label = std::move(label),
                   .queue_state = std::string(store::kQueueUnconfigured),
                   .raw_device_path = printer.device_path});
  }
  return out;
}

}  // namespace quillon::device
