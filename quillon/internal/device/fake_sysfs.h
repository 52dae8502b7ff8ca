// Test helper: a sysfs tree and a device directory of its own, laid out as
// the kernel's printer driver shows its printers: "class/usbmisc/lp<N>" links
// to the interface's "usbmisc/lp<N>", whose "device" leads to the interface
// under the USB device that holds "idVendor", "idProduct" and "serial". The
// device node is a regular file unless a test makes it something else. Test
// code only.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "quillon/internal/device/sysfs.h"

namespace quillon::device::testing {

class FakeSysfs {
 public:
  // Both trees under base, which must exist.
  explicit FakeSysfs(const std::filesystem::path& base) : sys_(base / "sys"), dev_(base / "dev") {
    std::filesystem::create_directories(sys_ / "class");
    std::filesystem::create_directories(dev_ / "usb");
  }

  SysfsRoots Roots() const { return {.sysfs = sys_.string(), .devices = dev_.string()}; }
  // The raw device of lp<n>.
  std::string Node(int n) const { return (dev_ / "usb" / ("lp" + std::to_string(n))).string(); }

  // Printer lp<n> on USB device usb_device ("1-1.4"); no serial file when
  // serial is nullopt; no id files when vendor is empty. The node is an empty
  // regular file when make_node.
  void AddPrinter(int n, const std::string& usb_device, const std::string& vendor, const std::string& product,
                  std::optional<std::string> serial, bool make_node = true) const {
    namespace fs = std::filesystem;
    const std::string node = "lp" + std::to_string(n);
    const fs::path usb = sys_ / "devices" / "pci0000:00" / "usb1" / usb_device;
    const fs::path interface = usb / (usb_device + ":1.0");
    const fs::path entry = interface / "usbmisc" / node;
    fs::create_directories(entry);
    if (!vendor.empty()) {
      Write(usb / "idVendor", vendor + "\n");
      Write(usb / "idProduct", product + "\n");
    }
    if (serial) Write(usb / "serial", *serial + "\n");
    Write(entry / "uevent", "MAJOR=180\nMINOR=" + std::to_string(n) + "\nDEVNAME=usb/" + node + "\n");
    fs::create_symlink("../..", entry / "device");
    fs::create_directories(sys_ / "class" / "usbmisc");
    fs::create_symlink(fs::relative(entry, sys_ / "class" / "usbmisc"), sys_ / "class" / "usbmisc" / node);
    if (make_node) Write(Node(n), "");
  }
  // Printer lp<n> unplugged: its class entry, its interface's entry and its
  // node gone, as the kernel leaves them. Plugged in again it may come back
  // under another number (AddPrinter with the same USB device).
  void Unplug(int n) const {
    namespace fs = std::filesystem;
    const fs::path link = sys_ / "class" / "usbmisc" / ("lp" + std::to_string(n));
    std::error_code ec;
    const fs::path entry = fs::canonical(link, ec);
    fs::remove(link);
    if (!ec) fs::remove_all(entry);
    fs::remove(Node(n));
  }
  // Another member of the class that is no printer.
  void AddOther(const std::string& name) const {
    std::filesystem::create_directories(sys_ / "class" / "usbmisc" / name);
  }

 private:
  static void Write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  std::filesystem::path sys_;
  std::filesystem::path dev_;
};

}  // namespace quillon::device::testing
