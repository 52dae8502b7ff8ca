// Getting and running a runtime installer: the download into a fresh private
// directory (0700) through a file created exclusively (0600), the digest
// check of that same path, and its run. The installer is never run unless the
// check passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "velmira/startup/startup.h"

namespace velmira::startup {

struct InstallerPackage {
  std::string url;
  std::string file_name;  // a plain name, no directory
  std::string label;      // the architecture
  std::string sha256;     // the pinned digest, lower-case hex
};

using ProgressFunc = std::function<void(DownloadProgress)>;

// The reporting rule of a download: 0 of the total first; then with an
// unknown total after every block, else whenever the whole percent changes
// and when everything arrived.
class ProgressReporter {
 public:
  ProgressReporter(int64_t total, ProgressFunc progress);
  void Add(int64_t bytes);
  int64_t Received() const { return received_; }

 private:
  int64_t total_;
  ProgressFunc progress_;
  int64_t received_ = 0;
  int64_t last_percent_ = -1;
};

struct DownloadOptions {
  std::chrono::seconds timeout{300};   // the whole exchange, body included
  std::string temp_dir;                // empty: the system's
};

// One GET, redirects followed (at most 10, http and https only); a status
// outside 200-299 fails with "unexpected HTTP status: 404 Not Found". The
// installer's path, or an error with nothing left behind.
platform::Result<std::string> DownloadInstaller(const InstallerPackage& package, const ProgressFunc& progress,
                                                const DownloadOptions& options = {});

// The file at path has the lower-case hex SHA-256 digest expected; an empty
// expectation never passes.
platform::Status VerifyInstallerDigest(const std::string& path, const std::string& expected);

// Verifies path, then runs that same path with args, its output joined to
// this process's, and waits; a failed check or start, or a non-zero exit, is
// the error.
platform::Status RunVerifiedInstaller(const std::string& path, const std::vector<std::string>& args,
                                      const std::function<platform::Status(const std::string&)>& verify);

// The installer file and, when empty then, its private directory.
void RemoveInstaller(const std::string& path);

// Starts the running executable again with args in its directory, without
// waiting for it.
platform::Status RestartCurrentExecutable(const std::string& executable, const std::vector<std::string>& args);

}  // namespace velmira::startup
