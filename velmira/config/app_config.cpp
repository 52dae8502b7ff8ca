/*
 * Turns configuration JSON into an AppConfig and back, and holds the edits that keep its values
 * consistent. Decoding is driven by tables: each Field pairs a key with a reader, ReadObject hands
 * every known value to its reader, and the readers of nested objects call ReadObject again with a
 * longer path, so an error names the exact place. The first failure travels up as a Status and the
 * half-filled result is dropped. Decoding does not normalise, so a caller that needs the defaults
 * and the single active monitor runs NormalizeConfig afterwards.
 */
#include "velmira/config/app_config.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "platform/json/html_safe.h"
#include "platform/text/text.h"
#include "velmira/logging/debug.h"

namespace velmira::config {
namespace {

using Json = nlohmann::ordered_json;
using monitor::MonitorConfig;

// Signed, unsigned and floating-point values all reach the default, so 1920.5 refused as an
// integer is reported as "want an integer, got number".
const char* KindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "number";
  }
}

platform::Error TypeError(const std::string& where, std::string_view want, const Json& got) {
  return platform::Error(fmt::format("config value {}: want {}, got {}", where, want, KindName(got)));
}

// A null value leaves the field as it was, like a missing key.
platform::Status Read(const Json& j, const std::string& where, std::string& out) {
  if (j.is_null()) return {};
  if (!j.is_string()) return platform::Fail(TypeError(where, "a string", j));
  out = j.get<std::string>();
  return {};
}

platform::Status Read(const Json& j, const std::string& where, bool& out) {
  if (j.is_null()) return {};
  if (!j.is_boolean()) return platform::Fail(TypeError(where, "true or false", j));
  out = j.get<bool>();
  return {};
}

platform::Status Read(const Json& j, const std::string& where, int64_t& out) {
  if (j.is_null()) return {};
  // is_number_integer is true for unsigned values too, so they are held back for the range check
  // below. The parser stores -1920 as signed and 1920 as unsigned.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<int64_t>();
    return {};
  }
  // Compared as uint64_t: 18446744073709551615 is refused here, where the cast alone would turn it
  // into -1.
  if (j.is_number_unsigned() && j.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(j.get<uint64_t>());
    return {};
  }
  // Any number with a fraction part also ends here, even 1920.0, which the parser stores as
  // floating point.
  return platform::Fail(TypeError(where, "an integer", j));
}

// One object's fields by name; a key finds its field exactly, else without
// regard to case, and keys apply in document order.
template <class T>
struct Field {
  std::string_view name;
  // Gets the value, its full path for error texts, and the whole object, so a reader can do more
  // than fill one member.
  std::function<platform::Status(const Json&, const std::string&, T&)> read;
};

// Fills out from j and stops at the first bad value, leaving the fields read before it already
// changed. Callers name T themselves, because it cannot be deduced from an array passed as a span.
template <class T>
platform::Status ReadObject(const Json& j, const std::string& where, T& out, std::span<const Field<T>> fields) {
  if (j.is_null()) return {};
  if (!j.is_object()) return platform::Fail(TypeError(where.empty() ? "(whole file)" : where, "an object", j));
  for (const auto& [key, value] : j.items()) {
    const Field<T>* found = nullptr;
    for (const auto& f : fields) {
      if (f.name == key) {
        found = &f;
        break;
      }
    }
    // Folding is a second pass, so an exact match wins even over an earlier table entry that
    // differs only in case.
    if (!found) {
      std::string folded = platform::text::AsciiLower(key);
      for (const auto& f : fields) {
        if (platform::text::AsciiLower(f.name) == folded) {
          found = &f;
          break;
        }
      }
    }
    if (!found) continue;
    // Uses the table's spelling, not the document's: a bad value under "audio", "active" is
    // reported as Audio.Active.
    std::string path = where.empty() ? std::string(found->name) : where + "." + std::string(found->name);
    if (auto st = found->read(value, path, out); !st) return st;
  }
  return {};
}

// Builds the Field for a plain member. The member's type selects the Read overload, and the
// pointer to member is applied to whichever object is being read.
template <class T, class M>
Field<T> Member(std::string_view name, M T::*member) {
  return {name, [member](const Json& j, const std::string& where, T& out) { return Read(j, where, out.*member); }};
}

const Field<MonitorConfig> kMonitorFields[] = {
    Member("Name", &MonitorConfig::name),           Member("IsPrimary", &MonitorConfig::is_primary),
    Member("Active", &MonitorConfig::active),       Member("PositionX", &MonitorConfig::position_x),
    Member("PositionY", &MonitorConfig::position_y), Member("Width", &MonitorConfig::width),
    Member("Height", &MonitorConfig::height),
};

const Field<AudioConfig> kAudioFields[] = {
    Member("ID", &AudioConfig::id),
    Member("Name", &AudioConfig::name),
    Member("Active", &AudioConfig::active),
};

// Unlike the other readers, null empties the list, so a later "monitors": null undoes an earlier
// "Monitors". The new list is built aside and moved in only when every entry has been read.
platform::Status ReadMonitors(const Json& j, const std::string& where, AppConfig& out) {
  if (j.is_null()) {
    out.monitors.clear();
    return {};
  }
  if (!j.is_array()) return platform::Fail(TypeError(where, "a list", j));
  std::vector<MonitorConfig> monitors;
  for (size_t i = 0; i < j.size(); ++i) {
    MonitorConfig m;
    // Indexes count from 0, so the second entry is Monitors[1]. A null entry passes like {} and
    // adds a monitor with default fields.
    if (auto st = ReadObject<MonitorConfig>(j[i], fmt::format("{}[{}]", where, i), m, kMonitorFields); !st) return st;
    monitors.push_back(std::move(m));
  }
  out.monitors = std::move(monitors);
  return {};
}

// The tables hold std::function objects built during static initialisation, so DecodeConfig must
// not be called from another file's static initialiser.
const Field<AppConfig> kAppFields[] = {
    Member("URL", &AppConfig::url),
    {"Monitors", ReadMonitors},
    {"Audio",
     [](const Json& j, const std::string& where, AppConfig& out) {
       // Reads straight into out.audio, so "Audio" and "audio" in one document merge field by
       // field instead of the second replacing the first.
       return ReadObject<AudioConfig>(j, where, out.audio, kAudioFields);
     }},
    Member("log", &AppConfig::log),
    Member("UpdatePublicKey", &AppConfig::update_public_key),
    {"NoticeTimeoutSeconds",
     [](const Json& j, const std::string& where, AppConfig& out) -> platform::Status {
       int64_t seconds = out.notice_timeout_seconds;
       if (auto st = Read(j, where, seconds); !st) return st;
       // Null skips the range check, since the untouched 0 would fail it. A 0 written in the file
       // is refused.
       if (!j.is_null() && (seconds < 1 || seconds > kMaxNoticeTimeoutSeconds)) {
         return platform::Fail(fmt::format("config value {}: want 1 to {} seconds, got {}", where,
                                           kMaxNoticeTimeoutSeconds, seconds));
       }
       out.notice_timeout_seconds = seconds;
       return {};
     }},
};

}  // namespace

platform::Result<AppConfig> DecodeConfig(std::string_view text) {
  Json doc;
  // The JSON library reports bad text by throwing; the exception ends here as an ordinary error.
  // Empty text fails this way too.
  try {
    doc = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return platform::Fail(fmt::format("invalid config JSON: {}", e.what()));
  }
  AppConfig config;
  if (auto st = ReadObject<AppConfig>(doc, "", config, kAppFields); !st) return std::unexpected(st.error());
  return config;
}

// The ordered JSON type keeps insertion order, so the order of these statements is the order of
// keys in the file.
std::string EncodeConfig(const AppConfig& config) {
  Json doc = Json::object();
  doc["URL"] = config.url;
  if (config.monitors.empty()) {
    doc["Monitors"] = nullptr;
  } else {
    Json list = Json::array();
    for (const auto& m : config.monitors) {
      list.push_back(Json{{"Name", m.name},
                          {"IsPrimary", m.is_primary},
                          {"Active", m.active},
                          {"PositionX", m.position_x},
                          {"PositionY", m.position_y},
                          {"Width", m.width},
                          {"Height", m.height}});
    }
    doc["Monitors"] = std::move(list);
  }
  doc["Audio"] = Json{{"ID", config.audio.id}, {"Name", config.audio.name}, {"Active", config.audio.active}};
  if (!config.log.empty()) doc["log"] = config.log;
  if (!config.update_public_key.empty()) doc["UpdatePublicKey"] = config.update_public_key;
  // 0 has to be left out: DecodeConfig refuses it, and the file could not be loaded again.
  if (config.notice_timeout_seconds != 0) doc["NoticeTimeoutSeconds"] = config.notice_timeout_seconds;
  // With the replace handler, invalid UTF-8, for instance in a device name, becomes a replacement
  // character; the default handler would throw.
  return platform::json::HTMLSafe(doc.dump(2, ' ', false, Json::error_handler_t::replace));
}

// Running it twice changes nothing more. Only a truly empty URL gets the default; one made of
// blanks stays.
void NormalizeConfig(AppConfig& config) {
  if (config.url.empty()) config.url = kDefaultURL;
  config.log = logging::IsDebugLogValue(config.log) ? "debug" : "";
  bool seen = false;
  for (auto& m : config.monitors) {
    if (m.active && !seen) {
      seen = true;
    } else {
      m.active = false;
    }
  }
  if (!seen && !config.monitors.empty()) config.monitors.front().active = true;
  if (config.audio.id.empty() && config.audio.name.empty()) config.audio.active = false;
}

// Clamps values that were set in code and never passed the decoder: 0 or -5 gives the 30-second
// default, 5000 gives 3600.
std::chrono::seconds NoticeTimeout(const AppConfig& config) {
  if (config.notice_timeout_seconds < 1) return kDefaultNoticeTimeout;
  return std::chrono::seconds(std::min(config.notice_timeout_seconds, kMaxNoticeTimeoutSeconds));
}

void ReplaceConfigMonitors(AppConfig& config, std::span<const monitor::MonitorConfig> monitors, std::string_view name) {
  // The name is copied before the list is replaced, because both name and the current active
  // monitor's name may live in the old list.
  std::string chosen(name);
  if (chosen.empty()) {
    if (const auto* current = monitor::ActiveMonitor(config.monitors)) chosen = current->name;
  }
  config.monitors.assign(monitors.begin(), monitors.end());
  bool any = false;
  for (auto& m : config.monitors) {
    m.active = m.name == chosen;
    any = any || m.active;
  }
  // The emptiness test guards front(); an empty new list leaves no monitor at all.
  if (!any && !config.monitors.empty()) config.monitors.front().active = true;
}

// Only the new text is trimmed before comparing; the stored URL is taken as it is.
bool SetConfigURL(AppConfig& config, std::string_view url) {
  std::string_view trimmed = platform::text::TrimSpace(url);
  if (trimmed.empty() || trimmed == config.url) return false;
  config.url = trimmed;
  return true;
}

void ConfigureLoggingFromConfig(const AppConfig* config) {
  logging::ConfigureDebugLogging(config ? std::string_view(config->log) : std::string_view());
}

}  // namespace velmira::config
