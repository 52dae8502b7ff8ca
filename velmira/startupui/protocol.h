// What velmira and its window helper (the velmira-ui program) agree on: the
// status file that the progress window follows, its close marker, the URL
// dialog's environment and texts, and how the window shows a status. Pure
// functions, safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmira::startupui {

// The whole content of a status file that tells the window to close.
inline constexpr std::string_view kCloseMarker = "__CLOSE__";
// How often the window reads the status file.
inline constexpr std::chrono::milliseconds kStatusInterval{250};

// The URL dialog's environment: "1" on a first run, else "0"; the installed
// web runtime's version, empty when none was given.
inline constexpr std::string_view kFirstRunEnv = "VELMIRA_FIRST_RUN";
inline constexpr std::string_view kRuntimeVersionEnv = "VELMIRA_WEBKIT_VERSION";

inline constexpr std::string_view kWindowTitle = "Velmira";

// What the message box writes on its standard output: its OK was pressed
// (or it was closed), or its time ran out and it closed by itself.
inline constexpr std::string_view kMessageAnswered = "ok";
inline constexpr std::string_view kMessageTimedOut = "timeout";

// "text\nreceived\ntotal\n", the text's line feeds as blanks; -1 for no
// download progress.
std::string FormatStartupStatus(std::string_view text, int64_t received, int64_t total);

// What the progress window shows for one reading of the status file.
struct StatusView {
  bool close = false;
  std::optional<std::string> label;  // a new status text; none keeps the old one
  std::optional<int> percent;        // 0..100; none: the moving bar
  std::string detail;
};

// The window's rules: the trimmed close marker closes; a non-blank first line
// is the label; with a total above 0 and a received count of at least 0 the
// bar shows the rounded percentage and the detail "P%  (received / total)",
// else the moving bar with the received size, or "Please wait..." for none.
StatusView ReadStatus(std::string_view content);

// Below 1 MiB in KB (bytes / 1024), else in MB (bytes / 1048576), one
// decimal unless whole ("512 KB", "1.5 MB"); a negative size is "".
std::string FormatSize(int64_t bytes);

// The URL dialog's message: the first-run text, the start-up check text with
// the runtime version, or the plain one.
std::string DialogMessage(bool first_run, std::string_view runtime_version);

}  // namespace velmira::startupui
