// Child processes: the seam between corvane and the programs it starts (the
// printer agent). The Linux launcher uses posix_spawn with the standard
// streams on /dev/null; a Child is waited for on one thread while another may
// kill it. Kill never signals a process that has already been reaped, so a
// recycled pid is never hit. Launchers are thread-safe; a Child allows one
// Wait at a time plus Kill from any thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace tarvos::platform::process {

using ::platform::Result;
using ::platform::Status;

struct Command {
  std::string path;
  std::vector<std::string> args{};  // after the program name
  // "NAME=value" entries laid over the parent's environment in order; each
  // replaces an inherited or earlier entry of the same name.
  std::vector<std::string> env{};
};

class Child {
 public:
  virtual ~Child() = default;
  // Blocks until the child has ended and reaps it: its exit code, or 128 plus
  // the signal that ended it. Later calls return the same value.
  virtual Result<int> Wait() = 0;
  // SIGKILL, unless the child has already ended.
  virtual void Kill() = 0;
  virtual pid_t Pid() const = 0;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Fails when the program cannot be started (missing, not executable).
  virtual Result<std::unique_ptr<Child>> Start(const Command& command) = 0;
};

// posix_spawn; the child inherits the working directory.
class SpawnLauncher final : public Launcher {
 public:
  Result<std::unique_ptr<Child>> Start(const Command& command) override;
};

// The parent's environment with the entries laid over it, as Start builds it.
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::string>& overrides);

}  // namespace tarvos::platform::process
