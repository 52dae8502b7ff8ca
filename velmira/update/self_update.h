// The self-update step of the start-up flow: the latest release of the
// built-in repository, the newest manifest beyond the running version that
// was not refused before, its detached signature checked against the pinned
// public key (the only proof accepted), the manifest checked against the
// release (version, architecture, every file of the installation), each file
// downloaded and checked against its SHA-256 in the manifest, and the replace
// script; then this process is asked to end. Runs once per start, on the
// entry's thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/config/source.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/httpclient/client.h"
#include "velmira/config/file.h"
#include "velmira/startup/startup.h"
#include "velmira/update/feed.h"
#include "velmira/update/replace.h"
#include "velmira/update/version.h"

namespace velmira::update {

struct SelfUpdateSettings {
  std::string version;     // the build's; empty or "dev": no update
  std::string repository;  // owner/name
};

// What a build is given in CMake.
struct UpdateBuild {
  std::string version;                 // "" or "dev": a development build
  std::string repository;              // owner/name of the release feed
  std::string feed_base;               // the release service's address
  std::string public_key;              // PEM; the configuration's "UpdatePublicKey" overrides it
  bool allow_loopback_http = false;    // a test build's loopback feed
};

// How the new program is started: as this one was.
struct UpdateLaunch {
  std::vector<std::string> args;  // this program's arguments
  std::string workdir;            // this program's working directory
  std::string config;             // the configuration's absolute path
};

// The operations that touch the system, replaceable in tests.
struct SelfUpdateDeps {
  // The pinned key, PEM.
  std::function<platform::Result<std::string>()> public_key;
  std::function<platform::Result<std::string>()> executable_path;
  std::function<pid_t()> process_id;
  std::function<platform::Result<Release>(const std::string& repository)> fetch;
  std::function<platform::Result<std::string>(const std::string& url, size_t max_bytes, std::string_view what)>
      fetch_small;
  std::function<platform::Result<std::string>()> create_staging;
  std::function<platform::Status(const std::string& url, const std::string& path,
                                 const std::function<void(startup::DownloadProgress)>& progress)>
      download;
  // The versions refused before, for the installation at the executable's path.
  std::function<std::vector<std::string>(const std::string& executable)> refused;
  // The versions whose download failed lately there, and the note of a new
  // failure; either may be empty.
  std::function<std::vector<std::string>(const std::string& executable)> held_back;
  std::function<void(const std::string& executable, const std::string& version)> download_failed;
  std::function<platform::Status(const ReplaceJob&)> install;
};

// The configuration's "UpdatePublicKey", else built_in; the feed's
// operations; the executable's path, getpid, the refused versions and the
// failed downloads beside the executable and the replace script, which
// starts the new program as launch says.
SelfUpdateDeps DefaultSelfUpdateDeps(const config::ConfigFile& file, const Feed& feed, std::string built_in_key,
                                     UpdateLaunch launch);

// No error when up to date or disabled; startup::kApplicationRestartRequested
// once the replace script runs; otherwise the failure, with nothing installed
// and no downloaded file left behind.
platform::Status EnsureSelfUpdate(startup::StartupUI& ui, const SelfUpdateSettings& settings,
                                  const SelfUpdateDeps& deps);

// A transfer that sends nothing for this long is given up: a stalled feed
// must not hold the screen for the client's whole time-out.
inline constexpr std::chrono::seconds kUpdateStallTimeout{15};

// The step as the entry runs it: the build's settings, a client with a 120 s
// time-out and the stall limit.
platform::Status CheckForUpdate(startup::StartupUI& ui, const UpdateBuild& build, const config::ConfigFile& file,
                                UpdateLaunch launch);

// For a program the replace script just started (env holds the version that
// offered it): an error when version is not newer than that one, which the
// program ends with, so the script puts the old one back. No error otherwise.
platform::Status CheckOfferedVersion(const platform::config::Environment& env, const std::string& version);

// Whether this program was started by the replace script and owes it a
// confirmation; such a start does not look for another update.
bool ConfirmationPending(const platform::config::Environment& env);

// Tells the replace script that this program is up; nothing when it was not
// started by one.
platform::Status ConfirmGoodStart(const platform::config::Environment& env);

}  // namespace velmira::update
