#include "quillon/internal/device/usb_path.h"

#include <openssl/evp.h>
#include <re2/re2.h>

#include <vector>

#include "platform/text/cut.h"
#include "platform/text/text.h"

namespace quillon::device {

using ::platform::text::AsciiLower;
using ::platform::text::AsciiUpper;
using ::platform::text::TrimSpace;

namespace {

const RE2& VendorProductPattern() {
  // Compiled once, on first use; the initialisation of a function's static is thread-safe, and so
  // is matching with a const RE2.
  static const RE2 pattern("(?i)vid_([0-9a-f]{4}).*pid_([0-9a-f]{4})");
  return pattern;
}

// Empty parts are kept, so "a##b" gives "a", "" and "b". Even an empty text gives one part, which
// makes parts[0] valid for callers.
std::vector<std::string> SplitAt(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool MatchIds(const std::string& hardware, std::string& vendor, std::string& product) {
  return RE2::PartialMatch(hardware, VendorProductPattern(), &vendor, &product);
}

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0x9a becomes "9a".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

}  // namespace

// The instance goes in as it is, so the caller must have removed any '#' from it.
std::string USBInterfacePath(std::string_view vendor_id, std::string_view product_id, std::string_view instance) {
  return "\\\\?\\usb#vid_" + AsciiLower(vendor_id) + "&pid_" + AsciiLower(product_id) + "#" + std::string(instance) +
         "#" + std::string(kUSBPrintClass);
}

std::string BindingRefForUSBPath(std::string_view path) {
  auto parts = SplitAt(AsciiLower(path), '#');
  std::string vendor, product;
  if (parts.size() < 3 || !MatchIds(parts[1], vendor, product)) return "";
  // Serial "SN-0001" is hashed as "sn-0001" and gives usb:0fe6:811e:116505b085d0f8d0. Changing the
  // input or the cut to 16 digits would give printers new references that no longer match stored
  // ones.
  return "usb:" + vendor + ":" + product + ":" + Sha256Hex(parts[2]).substr(0, 16);
}

std::pair<std::string, std::string> DisplayParts(std::string_view path) {
  auto parts = SplitAt(AsciiLower(path), '#');
  std::string vendor, product;
  // Two parts are enough here because the instance is not shown.
  if (parts.size() < 2 || !MatchIds(parts[1], vendor, product)) return {"USB", "Printer"};
  return {"USB", "VID_" + AsciiUpper(vendor) + " PID_" + AsciiUpper(product)};
}

std::string SanitizeQueueName(std::string_view text) {
  std::string kept;
  for (char c : TrimSpace(text)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
              c == '_' || c == '(' || c == ')';
    if (ok) kept.push_back(c);
  }
  // Spaces are collapsed only after the filter, because dropping a character can bring two
  // together: "A / B" is first "A  B", then "A B".
  std::string out;
  for (char c : kept) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string QueueNameForDevice(std::string_view asked, const store::DiscoveredDevice& device) {
  if (auto name = TrimSpace(asked); !name.empty()) return std::string(name);
  if (auto name = TrimSpace(device.queue_name); !name.empty()) return std::string(name);
  auto parts = SplitAt(device.binding_ref, ':');
  if (parts.size() >= 3 && AsciiLower(parts[0]) == "usb") {
    std::string vendor = SanitizeQueueName(AsciiUpper(parts[1]));
    std::string product = SanitizeQueueName(AsciiUpper(parts[2]));
    // Either part may be empty after sanitizing, and then the fixed name below is used.
    if (!vendor.empty() && !product.empty()) return "USB_" + vendor + "-" + product;
  }
  return "USB_VID-PID";
}

std::string SystemQueueName(std::string_view name) {
  std::string out;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // Compared as unsigned: bytes of a multi-byte UTF-8 character could be negative as plain char
    // and would count as below a space. "Till 1/A" becomes "Till_1_A".
    bool refused = u <= ' ' || u == 127 || c == '/' || c == '\\' || c == '?' || c == '\'' || c == '"' || c == '#' ||
                   c == '@';
    out.push_back(refused ? '_' : c);
  }
  return std::string(::platform::text::CutUTF8(out, 127));
}

}  // namespace quillon::device
