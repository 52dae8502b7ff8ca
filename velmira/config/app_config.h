// velmira's whole configuration: the page, the monitors known at the last save
// with the chosen one marked, the audio output and the log level; its JSON
// form and the small edits other layers make. Pure values and functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "velmira/monitor/monitor.h"

namespace velmira::config {

inline constexpr std::string_view kDefaultURL = "http://localhost:3100/#/columns-fullscreen";
// A screen nobody stands at must not keep a notice up for ever.
inline constexpr std::chrono::seconds kDefaultNoticeTimeout{30};
inline constexpr int64_t kMaxNoticeTimeoutSeconds = 3600;

struct AudioConfig {
  std::string id;
  std::string name;
  bool active = false;  // false: the system's default output

  bool operator==(const AudioConfig&) const = default;
};

struct AppConfig {
  std::string url;
  std::vector<monitor::MonitorConfig> monitors;  // when not empty, exactly one active after normalising
  AudioConfig audio;
  std::string log;  // "debug" or empty after normalising
  // PEM of the key whose signature an update file must carry; empty: no
  // update is accepted.
  std::string update_public_key;
  // How long a start-up notice waits for its OK before it closes by itself;
  // 0: kDefaultNoticeTimeout.
  int64_t notice_timeout_seconds = 0;

  bool operator==(const AppConfig&) const = default;
};

// Reads a JSON object ("null" reads as an empty configuration). Keys match
// exactly or else without regard to letter case; unknown keys are ignored,
// missing ones stay empty; a value of the wrong type, or a
// "NoticeTimeoutSeconds" outside 1 to 3600, fails the whole decode. Not
// normalised.
platform::Result<AppConfig> DecodeConfig(std::string_view text);

// The written form: keys "URL", "Monitors" (null when empty), "Audio", "log",
// "UpdatePublicKey" and "NoticeTimeoutSeconds" (the last three left out when
// empty or 0), two-space indent, no final line break, "<", ">", "&" as \u
// escapes.
std::string EncodeConfig(const AppConfig& config);

// Defaults and invariants: the default URL for an empty one, "log" trimmed and
// lower-cased and kept only as "debug", the first active monitor only (else the
// first monitor), audio inactive without an id and a name.
void NormalizeConfig(AppConfig& config);

// Replaces the monitor list by monitors and marks the one named name (exact
// match), or when name is empty the one of the current active monitor's name;
// the first when none matches.
void ReplaceConfigMonitors(AppConfig& config, std::span<const monitor::MonitorConfig> monitors, std::string_view name);

// The configured notice time limit, else kDefaultNoticeTimeout.
std::chrono::seconds NoticeTimeout(const AppConfig& config);

// Sets the trimmed URL; false when it is blank or unchanged.
bool SetConfigURL(AppConfig& config, std::string_view url);

// Sets the debug switch from the configuration's "log" value; off without one.
void ConfigureLoggingFromConfig(const AppConfig* config);

}  // namespace velmira::config
