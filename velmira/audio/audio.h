// Audio outputs: the sound server's list of sinks for the tray's menu, and the
// probe script that runs in every document of the web window, unmutes media
// elements, points them at the chosen output where the engine can, and
// reports what happened through the page function velmiraAudioStatus. Pure
// functions, except ListAudioDevices, which runs the sound server's client
// through an injected runner.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace velmira::audio {

struct AudioDevice {
  std::string id;    // the sink's name, as the sound server knows it
  std::string name;  // its description
  bool is_default = false;  // never set by the list

  bool operator==(const AudioDevice&) const = default;
};

// Runs a command and returns its standard output and error together.
using CommandRunner = std::function<platform::Result<std::string>(const std::vector<std::string>& argv)>;
// pactl with the C locale and a 5 s limit.
CommandRunner DefaultRunner();

// The sinks of `pactl list sinks`, as "description|name" lines (a "|" inside a
// description becomes a blank).
std::string SinkLines(std::string_view pactl_output);

// "name|id" lines: CR LF as LF, blank lines, lines without "|" and header
// lines ("Name", "FriendlyName" in any case) skipped, both parts trimmed.
std::vector<AudioDevice> ParseAudioDevices(std::string_view text);

// The sinks; an empty list when the query fails ("audio device query failed").
std::vector<AudioDevice> ListAudioDevices(const CommandRunner& run);

// The probe script with the chosen id and name as JSON string literals and
// the routing flag.
std::string BuildAudioProbeScript(std::string_view id, std::string_view name, bool active);

}  // namespace velmira::audio
