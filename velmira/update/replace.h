// The replace step: a POSIX shell script, started in a session of its own
// (setsid) so it outlives this process, that waits for the old process to end
// (at most a bound), copies the new file next to the target and renames it
// over, makes it executable, starts it and removes itself with the private
// directory it lives in. Thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace velmira::update {

inline constexpr std::chrono::seconds kReplaceWait{30};

struct ReplaceJob {
  std::string target;  // the running executable
  std::string source;  // the verified file, in its private directory
  pid_t pid = 0;       // the process to wait for
  std::chrono::seconds wait = kReplaceWait;
  std::vector<std::string> args;  // the new program's arguments: this one's
};

// The script's text: sh <script> PID SOURCE TARGET WAIT_SECONDS [ARGUMENT...].
std::string_view ReplaceScript();

// Writes the script into dir (created exclusively, 0600); its path.
platform::Result<std::string> WriteReplaceScript(const std::string& dir);

// Starts the script detached with its standard streams on /dev/null and
// without the supervised child's mark, so the new program decides afresh;
// the script's process id. Never waits for it.
platform::Result<pid_t> StartReplaceScript(const std::string& script, const ReplaceJob& job);

// Refuses a target whose directory this user cannot write (the script could
// not copy, after this process already ended), writes the script beside the
// source and starts it.
platform::Status InstallDownloadedUpdate(const ReplaceJob& job);

}  // namespace velmira::update
