// The self-update step of the start-up flow: the latest release of the
// built-in repository, the newest program file beyond the running version,
// its download, the check of its detached signature against the pinned
// public key (the only proof accepted), and the replace script; then this
// process is asked to end. Runs once per start, on the entry's thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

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

// The operations that touch the system, replaceable in tests.
struct SelfUpdateDeps {
  // The pinned key, PEM: the configuration's "UpdatePublicKey".
  std::function<platform::Result<std::string>()> public_key;
  std::function<platform::Result<std::string>()> executable_path;
  std::function<pid_t()> process_id;
  std::function<platform::Result<Release>(const std::string& repository)> fetch;
  std::function<platform::Result<std::string>(const UpdateAsset&, const std::function<void(startup::DownloadProgress)>&)>
      download;
  std::function<platform::Result<std::string>(const std::string& url)> fetch_signature;
  std::function<platform::Status(const ReplaceJob&)> install;
};

// The key from file, the feed's operations, the executable's path, getpid
// and the replace script; the new program gets args.
SelfUpdateDeps DefaultSelfUpdateDeps(const config::ConfigFile& file, const Feed& feed, std::vector<std::string> args);

// No error when up to date or disabled; startup::kApplicationRestartRequested
// once the replace script runs; otherwise the failure, with nothing installed
// and no downloaded file left behind.
platform::Status EnsureSelfUpdate(startup::StartupUI& ui, const SelfUpdateSettings& settings,
                                  const SelfUpdateDeps& deps);

// The step as the entry runs it: the build's version and repository, the key
// from the configuration file, a client with a 120 s time-out.
platform::Status CheckForUpdate(startup::StartupUI& ui, const std::string& version, const config::ConfigFile& file,
                                const std::vector<std::string>& args);

}  // namespace velmira::update
