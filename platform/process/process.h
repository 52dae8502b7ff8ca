// Child processes: the seam between our programs and the programs they start
// (corvane's printer agent, quillon's print-system tools, velmira's window
// helper). The Linux
// implementations use posix_spawn with no descriptor of the parent but the
// standard streams; a Child is waited for on one thread while another may
// kill it, and Kill never signals a process that has already been reaped, so
// a recycled pid is never hit. A Runner runs a short command to its end and
// returns what it printed. Launchers and runners are thread-safe; a Child
// allows one Wait at a time plus Kill from any thread.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace platform::process {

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

// posix_spawn with the standard streams on /dev/null; the child inherits the
// working directory.
class SpawnLauncher final : public Launcher {
 public:
  Result<std::unique_ptr<Child>> Start(const Command& command) override;
};

// A finished command: its exit code (128 plus a signal that ended it) and
// its standard output and error interleaved as written.
struct Output {
  int exit_code = 0;
  std::string text{};
};

class Runner {
 public:
  virtual ~Runner() = default;
  // Runs command to its end. A program that cannot be started fails; when
  // ctx ends first the child is killed and ctx's error returned.
  virtual Result<Output> Run(const Context& ctx, const Command& command) = 0;
};

// posix_spawn with standard input on /dev/null and both output streams into
// one pipe; the first kMaxOutput bytes are kept, the rest read and dropped.
class SpawnRunner final : public Runner {
 public:
  static constexpr size_t kMaxOutput = 1 << 20;
  Result<Output> Run(const Context& ctx, const Command& command) override;
};

// A finished command whose two output streams were kept apart, each to its
// first kMaxOutput bytes.
struct SeparateOutput {
  int exit_code = 0;
  std::string out{};
  std::string err{};
};

inline constexpr size_t kMaxOutput = SpawnRunner::kMaxOutput;

// Runs command with input on its standard input, which is then closed (a
// child that stops reading early ends the input), and waits for its end
// without a time limit. A program that cannot be started fails; when ctx
// ends first the child is killed and ctx's error returned.
Result<SeparateOutput> RunWithInput(const Context& ctx, const Command& command, std::string_view input);

// Initialises attr for a child that starts with default signal handling and
// an empty mask, whatever the parent blocks for its own signal wait, plus
// extra_flags (POSIX_SPAWN_SETSID for one that outlives the parent). For
// callers that start a child themselves; destroy attr after the spawn.
void InitChildAttributes(posix_spawnattr_t& attr, short extra_flags = 0);

// The parent's environment with the entries laid over it, as Start builds it.
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::string>& overrides);

}  // namespace platform::process
