// The replace step: a POSIX shell script, started in a session of its own
// (setsid) so it outlives this process. It waits for the old process to end
// (at most a bound), swaps every file of the installation for its new one
// (the old ones kept as "<file>.previous"), and starts the new program in the
// old working directory with the old arguments and the configuration's
// absolute path. The new program confirms a good start by creating the file
// named in VELMIRA_UPDATE_CONFIRM; when it ends first or does not confirm in
// time, the script puts the old files back, remembers the version as refused
// and starts the old program again. The script removes itself with the
// private directory it lives in. Thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace velmira::update {

inline constexpr std::chrono::seconds kReplaceWait{30};
inline constexpr std::chrono::seconds kConfirmWait{120};

// The environment the new program is started with: the file to create once
// it is up, and the version of the program that installed it.
inline constexpr std::string_view kConfirmEnv = "VELMIRA_UPDATE_CONFIRM";
inline constexpr std::string_view kOfferedByEnv = "VELMIRA_UPDATE_OFFERED_BY";

// Beside the executable: one refused version a line.
inline constexpr std::string_view kRefusedFile = "velmira-update-refused";

struct ReplaceJob {
  std::string dir;                 // the installation: the running executable's directory
  std::string program = "velmira"; // the executable's file name in dir
  std::string staged;              // the private directory holding the new files under "new/<path>"
  std::vector<std::string> files;  // the paths to replace, relative to dir
  pid_t pid = 0;                   // the process to wait for
  std::chrono::seconds wait = kReplaceWait;
  std::chrono::seconds confirm_wait = kConfirmWait;
  std::string version;             // the release's, remembered when refused
  std::string offered_by;          // the running program's version
  std::string workdir;             // the old process's working directory
  std::string config;              // the configuration's absolute path
  std::vector<std::string> args;   // the new program's arguments: this one's
};

// The script's text: sh <script> PID WAIT CONFIRM_WAIT DIR PROGRAM VERSION
// OFFERED_BY WORKDIR CONFIG COUNT PATH... [ARGUMENT...].
std::string_view ReplaceScript();

// Writes the script into dir (created exclusively, 0600); its path.
platform::Result<std::string> WriteReplaceScript(const std::string& dir);

// Starts the script detached with its standard streams on /dev/null and
// without the supervised child's mark, so the new program decides afresh;
// the script's process id. Never waits for it.
platform::Result<pid_t> StartReplaceScript(const std::string& script, const ReplaceJob& job);

// Refuses an installation directory this user cannot write (the script could
// not swap the files after this process already ended), writes the script
// into the staged directory and starts it.
platform::Status InstallDownloadedUpdate(const ReplaceJob& job);

// The versions refused before in the installation directory dir.
std::vector<std::string> RefusedVersions(const std::string& dir);

}  // namespace velmira::update
