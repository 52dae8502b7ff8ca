// The monitors velmira can cover and how it finds the configured one again
// after monitors were renamed, moved or plugged back. Pure values and
// functions, safe from any thread; the system's list comes from a
// MonitorSource (source.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmira::monitor {

// One monitor: as configured, or as the system lists it now (active false).
// Bounds are the full monitor rectangle in desktop coordinates.
struct MonitorConfig {
  std::string name;  // the system's output name, matched first
  bool is_primary = false;
  bool active = false;  // the monitor chosen for the window (configuration only)
  int64_t position_x = 0;
  int64_t position_y = 0;
  int64_t width = 0;
  int64_t height = 0;

  bool operator==(const MonitorConfig&) const = default;
};

// Why a target was or was not matched; the texts appear in log lines.
inline constexpr std::string_view kExactName = "exact-name";
inline constexpr std::string_view kExactBounds = "exact-bounds";
inline constexpr std::string_view kUniqueSize = "unique-size";
inline constexpr std::string_view kNoCandidate = "no-candidate";
inline constexpr std::string_view kAmbiguousSize = "ambiguous-size";

struct MatchResult {
  MonitorConfig monitor;  // the connected monitor as listed; empty when not matched
  std::string_view reason;
  bool matched = false;
};

bool SameBounds(const MonitorConfig& a, const MonitorConfig& b);

// Exact name (non-empty, case-sensitive), then exact bounds, then the only
// connected monitor of the target's size; the first rule that decides wins.
MatchResult FindBestMonitorWithReason(const MonitorConfig& target, std::span<const MonitorConfig> connected);
// The same match without its reason.
std::optional<MonitorConfig> FindBestMonitor(const MonitorConfig& target, std::span<const MonitorConfig> connected);

// The configured target of a monitor list: its first active monitor, else its
// first monitor; nullptr for an empty list. Points into monitors.
const MonitorConfig* ActiveMonitor(std::span<const MonitorConfig> monitors);

// "<name> 1920x1080@1920,0 primary=false active=true".
std::string FormatMonitor(const MonitorConfig& monitor);
// "[]", or "[" + the monitors' texts joined by "; " + "]".
std::string FormatMonitors(std::span<const MonitorConfig> monitors);

}  // namespace velmira::monitor
