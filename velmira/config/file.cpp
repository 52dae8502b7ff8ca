/*
 * Finds, reads and writes the configuration file, and creates the first one from the connected
 * monitors. A load reads the bytes, decodes them and normalises the result; a save normalises,
 * encodes and hands the text to an atomic write. Save and Update hold one process-wide lock, and
 * Update keeps it from its load to its save, so changes made by several threads do not overwrite
 * each other. Other processes are not held back by this lock.
 */
#include "velmira/config/file.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/errors/quote.h"
#include "platform/text/text.h"
#include "velmira/host/host.h"
#include "velmira/logging/debug.h"

namespace velmira::config {
namespace {

namespace fs = std::filesystem;
using logging::Debugf;
using platform::Quote;

constexpr std::string_view kFileName = "config.json";

// One configuration file per process: every save and every load-change-save
// cycle takes this lock.
std::mutex& FileMu() {
  static std::mutex mu;
  return mu;
}

}  // namespace

// Takes the first that applies: the variable exactly as set, the trimmed first argument unless it
// starts with "-", config.json in the working directory, then config.json beside the executable.
// With the executable /opt/velmira/velmira the last gives /opt/velmira/config.json.
platform::Result<std::string> GetConfigPath(const Locator& locator) {
  if (auto env = locator.env("VELMIRA_CONFIG"); env && !env->empty()) return *env;
  if (!locator.args.empty()) {
    std::string_view first = platform::text::TrimSpace(locator.args.front());
    if (!first.empty() && first.front() != '-') return std::string(first);
  }
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link or a directory of that name counts as
  // found. A failed check moves on to the executable.
  if (fs::symlink_status(kFileName, ec).type() != fs::file_type::not_found && !ec) return std::string(kFileName);
  if (!locator.executable) return platform::Fail("locate executable: unknown");
  auto exe = locator.executable();
  if (!exe) return std::unexpected(exe.error());
  return (fs::path(*exe).parent_path() / kFileName).string();
}

platform::Result<bool> ConfigFile::Exists() const {
  auto path = Path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  fs::file_status st = fs::symlink_status(*path, ec);
  // Tested before ec, because a missing file may set ec as well and is an answer here, not an
  // error.
  if (st.type() == fs::file_type::not_found) return false;
  if (ec) return platform::Fail("stat " + *path + ": " + host::ErrnoText(ec.value()));
  return true;
}

platform::Result<AppConfig> ConfigFile::Load() const {
  auto path = Path();
  if (!path) return std::unexpected(path.error());
  return LoadFrom(*path);
}

// Update calls this with FileMu held, so it must not take the lock: std::mutex is not recursive.
platform::Result<AppConfig> ConfigFile::LoadFrom(const std::string& path) const {
  Debugf("loadConfig input path={}", Quote(path));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Copied at once, since later calls may overwrite errno.
    int err = errno;
    auto error = err == ENOENT ? platform::Error::Wrap(platform::kNotExist, "open " + path + ": ")
                               : platform::Error("open " + path + ": " + host::ErrnoText(err));
    Debugf("loadConfig output error={}", error.Text());
    return platform::Fail(error);
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    auto error = platform::Error("read " + path + ": " + host::ErrnoText(errno));
    Debugf("loadConfig output error={}", error.Text());
    return platform::Fail(error);
  }
  // An empty file gives an empty string, which DecodeConfig refuses as invalid JSON instead of
  // returning defaults.
  std::string bytes = text.str();
  auto config = DecodeConfig(bytes);
  if (!config) {
    auto error = platform::Error::Wrap(config.error(), "load config " + path + ": ");
    Debugf("loadConfig output error={} bytes={}", error.Text(), bytes.size());
    return platform::Fail(error);
  }
  NormalizeConfig(*config);
  Debugf("loadConfig output url={} monitors={} audioActive={} log={}", Quote(config->url), config->monitors.size(),
         config->audio.active, Quote(config->log));
  return config;
}

platform::Status ConfigFile::Save(AppConfig& config) const {
  std::lock_guard lock(FileMu());
  return SaveLocked(config);
}

// The caller must hold FileMu. config is normalised before anything can fail, so it may be changed
// even when an error is returned.
platform::Status ConfigFile::SaveLocked(AppConfig& config) const {
  Debugf("saveConfig input url={} monitors={} audioActive={} log={}", Quote(config.url), config.monitors.size(),
         config.audio.active, Quote(config.log));
  NormalizeConfig(config);
  auto path = Path();
  if (!path) {
    Debugf("saveConfig output error={}", path.error().Text());
    return std::unexpected(path.error());
  }
  fs::path dir = fs::path(*path).parent_path();
  // A bare "config.json" has an empty parent path, for which there is nothing to create.
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      auto error = platform::Error("create config directory " + dir.string() + ": " + host::ErrnoText(ec.value()));
      Debugf("saveConfig output error={} path={}", error.Text(), Quote(*path));
      return platform::Fail(error);
    }
  }
  std::string bytes = EncodeConfig(config);
  if (auto st = host::WriteFileAtomically(*path, bytes, 0644); !st) {
    Debugf("saveConfig output error={} path={} bytes={}", st.error().Text(), Quote(*path), bytes.size());
    return st;
  }
  Debugf("saveConfig output path={} bytes={}", Quote(*path), bytes.size());
  return {};
}

// change runs under the lock, so it must not call Save or Update. If it returns an error, nothing
// is written and that error is passed on.
platform::Status ConfigFile::Update(const std::function<platform::Status(AppConfig&)>& change) const {
  std::lock_guard lock(FileMu());
  auto path = Path();
  if (!path) return std::unexpected(path.error());
  auto config = LoadFrom(*path);
  if (!config) return std::unexpected(config.error());
  if (auto st = change(*config); !st) return st;
  return SaveLocked(*config);
}

// Replaces a configuration that already exists; a caller that wants to keep it must check Exists
// first.
platform::Status PerformDiagnosticRun(const ConfigFile& file, monitor::MonitorSource& source) {
  auto monitors = source.GetMonitors();
  if (!monitors) return std::unexpected(monitors.error());
  if (monitors->empty()) return platform::Fail("no monitors found");
  logging::Logf("diagnostic found monitors: {}", monitor::FormatMonitors(*monitors));
  AppConfig config{.url = std::string(kDefaultURL), .monitors = *monitors};
  // Marks only the first primary monitor. If there is none, NormalizeConfig, called by Save, makes
  // the first in the list active.
  for (auto& m : config.monitors) {
    if (m.is_primary) {
      m.active = true;
      break;
    }
  }
  if (auto st = file.Save(config); !st) return st;
  auto path = file.Path();
  logging::Logf("created config at {}", path ? *path : std::string());
  return {};
}

}  // namespace velmira::config
