/*
 * Turns the configuration and the connected devices into titled, checkable menu options. For
 * monitors it first settles one active name, then marks the options by comparing names with it.
 * Audio outputs are compared with the saved selection directly.
 */
#include "velmira/tray/menus.h"

#include <fmt/format.h>

namespace velmira::tray {

// A primary monitor "A" of 1920x1080 at the origin gives "A (1920x1080 @ 0,0) [primary]".
std::string FormatMonitorMenuTitle(const monitor::MonitorConfig& m, bool disconnected) {
  std::string title = fmt::format("{} ({}x{} @ {},{})", m.name, m.width, m.height, m.position_x, m.position_y);
  if (m.is_primary) title += " [primary]";
  if (disconnected) title += " [disconnected]";
  return title;
}

MonitorMenuOptions BuildMonitorMenuOptions(const config::AppConfig* config,
                                           std::span<const monitor::MonitorConfig> connected) {
  MonitorMenuOptions out;
  const monitor::MonitorConfig* configured = config ? monitor::ActiveMonitor(config->monitors) : nullptr;
  if (configured != nullptr) {
    // When nothing matches, active_name stays empty and no connected monitor is chosen instead;
    // the fallback below is only for having no configured monitor.
    monitor::MatchResult match = monitor::FindBestMonitorWithReason(*configured, connected);
    if (match.matched) out.active_name = match.monitor.name;
  } else {
    for (const auto& m : connected) {
      if (m.is_primary) {
        out.active_name = m.name;
        break;
      }
    }
    if (out.active_name.empty() && !connected.empty()) out.active_name = connected.front().name;
  }
  for (const auto& m : connected) {
    out.options.push_back({.monitor = m, .title = FormatMonitorMenuTitle(m, false), .checked = m.name == out.active_name});
  }
  // An empty active_name here means the configured monitor found no match, so it is still listed,
  // but can't be picked.
  if (configured != nullptr && out.active_name.empty()) {
    out.options.push_back(
        {.monitor = *configured, .title = FormatMonitorMenuTitle(*configured, true), .checked = true, .enabled = false});
  }
  return out;
}

std::vector<AudioMenuOption> BuildAudioMenuOptions(const config::AudioConfig& selection,
                                                   std::span<const audio::AudioDevice> devices) {
  std::vector<AudioMenuOption> out;
  // Comes first even when devices is empty, so the list always has an entry.
  out.push_back({.title = "System default", .tooltip = "Use the system's default output", .checked = !selection.active});
  for (const auto& d : devices) {
    out.push_back({.device = d,
                   .title = d.name.empty() ? d.id : d.name,
                   .tooltip = "Try to route media elements to this output",
                   .checked = selection.active && (selection.id == d.id || selection.name == d.name)});
  }
  return out;
}

}  // namespace velmira::tray
