/*
 * Matches a configured monitor against the connected ones, picks the configured target and formats
 * monitors for text output. Matching goes from the strictest rule to the loosest and returns a
 * copy of the connected record with the rule that decided.
 */
#include "velmira/monitor/monitor.h"

#include <fmt/format.h>

namespace velmira::monitor {

bool SameBounds(const MonitorConfig& a, const MonitorConfig& b) {
  return a.position_x == b.position_x && a.position_y == b.position_y && a.width == b.width && a.height == b.height;
}

MatchResult FindBestMonitorWithReason(const MonitorConfig& target, std::span<const MonitorConfig> connected) {
  // Without this check a target with no name would match the first nameless monitor.
  if (!target.name.empty()) {
    for (const auto& m : connected) {
      if (m.name == target.name) return {m, kExactName, true};
    }
  }
  // Position and size must both agree; if mirrored outputs share bounds, the first listed wins.
  for (const auto& m : connected) {
    if (SameBounds(m, target)) return {m, kExactBounds, true};
  }
  const MonitorConfig* only = nullptr;
  int same_size = 0;
  for (const auto& m : connected) {
    if (m.width == target.width && m.height == target.height) {
      // Keeps the first hit while the count goes on: two 1920x1080 monitors give 2, so neither is
      // chosen.
      if (same_size++ == 0) only = &m;
    }
  }
  if (same_size == 1) return {*only, kUniqueSize, true};
  // The monitor stays default-constructed here, so its name is empty.
  return {{}, same_size == 0 ? kNoCandidate : kAmbiguousSize, false};
}

std::optional<MonitorConfig> FindBestMonitor(const MonitorConfig& target, std::span<const MonitorConfig> connected) {
  MatchResult result = FindBestMonitorWithReason(target, connected);
  if (!result.matched) return std::nullopt;
  return result.monitor;
}

const MonitorConfig* ActiveMonitor(std::span<const MonitorConfig> monitors) {
  for (const auto& m : monitors) {
    if (m.active) return &m;
  }
  // With no active flag set the first entry stands in.
  return monitors.empty() ? nullptr : &monitors.front();
}

std::string FormatMonitor(const MonitorConfig& m) {
  return fmt::format("{} {}x{}@{},{} primary={} active={}", m.name, m.width, m.height, m.position_x, m.position_y,
                     m.is_primary, m.active);
}

std::string FormatMonitors(std::span<const MonitorConfig> monitors) {
  std::string out = "[";
  for (size_t i = 0; i < monitors.size(); ++i) {
    if (i > 0) out += "; ";
    out += FormatMonitor(monitors[i]);
  }
  return out + "]";
}

}  // namespace velmira::monitor
