// What the tray's Monitor and Audio output sub-menus list, from the
// configuration and what is connected now. Pure functions.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "velmira/audio/audio.h"
#include "velmira/config/app_config.h"
#include "velmira/monitor/monitor.h"

namespace velmira::tray {

struct MonitorMenuOption {
  monitor::MonitorConfig monitor;
  std::string title;
  bool checked = false;
  bool enabled = true;  // false only for the configured monitor that is not connected

  bool operator==(const MonitorMenuOption&) const = default;
};

struct MonitorMenuOptions {
  std::vector<MonitorMenuOption> options;
  std::string active_name;  // the connected monitor the window goes to; empty: none
};

// "<name> (<w>x<h> @ <x>,<y>)", then " [primary]", then " [disconnected]".
std::string FormatMonitorMenuTitle(const monitor::MonitorConfig& monitor, bool disconnected);

// One option per connected monitor, the active one checked: the match of the
// configured monitor, or without one the first primary, else the first
// monitor. A configured monitor without a match is added at the end, checked,
// disabled and marked disconnected.
MonitorMenuOptions BuildMonitorMenuOptions(const config::AppConfig* config,
                                           std::span<const monitor::MonitorConfig> connected);

struct AudioMenuOption {
  audio::AudioDevice device;  // empty for "System default"
  std::string title;
  std::string tooltip;
  bool checked = false;

  bool operator==(const AudioMenuOption&) const = default;
};

// "System default" (checked without an active selection), then one line per
// device titled with its name, else its id, checked when the selection is
// active and names it by id or by name.
std::vector<AudioMenuOption> BuildAudioMenuOptions(const config::AudioConfig& selection,
                                                   std::span<const audio::AudioDevice> devices);

}  // namespace velmira::tray
