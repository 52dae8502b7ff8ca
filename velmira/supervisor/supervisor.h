// The debug supervisor: with "log": "debug" configured, the process the user
// starts shows nothing itself, runs one hidden copy of the program and copies
// everything that copy prints (its crash traces included) line by line into
// the log file beside the executable, then ends. The copy is never restarted.
// Runs on the main thread before anything else; two copy threads per child.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config/source.h"
#include "platform/errors/error.h"
#include "velmira/config/file.h"

namespace velmira::supervisor {

// What supervising needs of this process.
struct Process {
  std::function<platform::Result<std::string>()> executable;
  std::vector<std::string> args;         // the command line after the program path
  std::vector<std::string> environment;  // "NAME=value" entries
};

// False for the supervised child ("VELMIRA_SUPERVISED" not blank), when
// "VELMIRA_DISABLE_SUPERVISOR" is not blank or without a configuration; else
// whether its "log" asks for debug.
bool ShouldRunSupervisor(const config::AppConfig* config, std::string_view supervised, std::string_view disable);

struct Supervision {
  bool ran = false;       // this process acted as the supervisor
  platform::Status status;  // the supervision's error when it could not run the child
};

// Loads the configuration (a failure means no supervisor), decides, and when
// it should, runs the child to its end.
Supervision MaybeRunSupervisor(const config::ConfigFile& file, const Process& process,
                               const platform::config::Environment& env);

// Starts the same executable with the same arguments and the environment of
// SupervisedChildEnv, copies its output into the log and waits for it; its
// exit code is logged, never returned. SIGINT and SIGTERM meanwhile are passed
// on to the child.
platform::Status RunSupervisorProcess(const Process& process);

// The environment without "VELMIRA_SUPERVISED=" entries, then "VELMIRA_SUPERVISED=1".
std::vector<std::string> SupervisedChildEnv(std::span<const std::string> environment);

// Copies fd line by line (split at '\n', a '\r' before it dropped) as
// "supervisor child <name>: <line>". A line beyond 1 MiB or a read error ends
// the copying with "supervisor child <name> read failed: <reason>"; after an
// over-long line the rest is still read and dropped so the child never blocks.
void CopySupervisorOutput(std::string_view name, int fd, const std::function<void(std::string_view)>& write_line);

// Rounded to whole seconds: "1h2m3s", "1h0m5s", "2m0s", "45s", "0s".
std::string FormatSupervisorDuration(std::chrono::nanoseconds elapsed);

// The log beside the executable, or "velmira.log" here when it is unknown.
std::string SupervisorLogPath(const platform::Result<std::string>& executable);

// Appends "<local time with microseconds> <line>\n" to path, opening and
// closing the file for each line so every writer's lines stay whole. A
// failure is logged ("supervisor log open failed: ...") and the line lost.
void AppendSupervisorLog(const std::string& path, std::string_view line);

}  // namespace velmira::supervisor
