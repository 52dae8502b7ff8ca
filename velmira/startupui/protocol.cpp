/*
 * Turns a status into the three-line file content and turns such content back into what the window
 * draws. ReadStatus first rules out the close marker, then splits the content with Lines, takes
 * the label from the first line and passes the next two through WholeNumber, where -1 stands for a
 * missing or unusable number. The two numbers decide between a percentage and the moving bar, with
 * FormatSize supplying the readable sizes. No state is kept between calls.
 */
#include "velmira/startupui/protocol.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "platform/text/text.h"

namespace velmira::startupui {
namespace {

// The views point into content, which must outlive them. A final line feed adds no empty line:
// "a\nb\n" gives two lines. One '\r' at a line's end is dropped.
std::vector<std::string_view> Lines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

int64_t WholeNumber(const std::vector<std::string_view>& lines, size_t i) {
  if (i >= lines.size()) return -1;
  std::string_view s = platform::text::TrimSpace(lines[i]);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number has to fill the whole trimmed line: "12x" stops at the x and counts as -1, as do an
  // empty line and a value too large for 64 bits.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return -1;
  return value;
}

}  // namespace

std::string FormatStartupStatus(std::string_view text, int64_t received, int64_t total) {
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', ' ');
  return fmt::format("{}\n{}\n{}\n", line, received, total);
}

StatusView ReadStatus(std::string_view content) {
  StatusView view;
  if (platform::text::TrimSpace(content) == kCloseMarker) {
    view.close = true;
    return view;
  }
  auto lines = Lines(content);
  if (!lines.empty() && !platform::text::TrimSpace(lines[0]).empty()) view.label = std::string(lines[0]);
  int64_t received = WholeNumber(lines, 1);
  int64_t total = WholeNumber(lines, 2);
  if (total > 0 && received >= 0) {
    // Multiplied as doubles, since received * 100 could overflow as an integer. 2 MiB of 3 MiB is
    // 66.67, rounded to 67; 400 of 300 is 133, which the clamp below holds at 100.
    double percent = std::round(static_cast<double>(received) * 100.0 / static_cast<double>(total));
    view.percent = static_cast<int>(std::clamp(percent, 0.0, 100.0));
    view.detail = fmt::format("{}%  ({} / {})", *view.percent, FormatSize(received), FormatSize(total));
  } else {
    view.detail = received > 0 ? FormatSize(received) : "Please wait...";
  }
  return view;
}

std::string FormatSize(int64_t bytes) {
  if (bytes < 0) return "";
  constexpr int64_t kMiB = 1 << 20;
  // The unit is chosen before rounding, so 1048575 bytes stays in KB and shows as "1024 KB".
  bool mib = bytes >= kMiB;
  double value = static_cast<double>(bytes) / (mib ? static_cast<double>(kMiB) : 1024.0);
  double tenths = std::round(value * 10.0);
  // Rounding to tenths first decides whether a decimal is shown: 1536 bytes is 15 tenths, "1.5
  // KB", and 1024 bytes is 10 tenths, "1 KB".
  std::string number = std::fmod(tenths, 10.0) == 0 ? fmt::format("{:.0f}", tenths / 10.0)
                                                      : fmt::format("{:.1f}", tenths / 10.0);
  return number + (mib ? " MB" : " KB");
}

std::string DialogMessage(bool first_run, std::string_view runtime_version) {
  // A first run wins even when a runtime version is given.
  if (first_run) return "First start: config was created. Set the page URL here, then use tray Start when ready.";
  if (!platform::text::TrimSpace(runtime_version).empty()) {
    return "Startup check complete. WebKitGTK: " + std::string(runtime_version) +
           ". Confirm the page URL before the browser starts.";
  }
  return "Set the web page URL. The browser window will restart if it is currently running.";
}

}  // namespace velmira::startupui
