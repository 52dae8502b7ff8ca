#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tarvos/internal/platform/process/process.h"

extern char** environ;

namespace tarvos::platform::process {
namespace {

using ::platform::Error;
using ::platform::Fail;

std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

class SpawnedChild final : public Child {
 public:
  explicit SpawnedChild(pid_t pid) : pid_(pid) {}
  // An owner that never waited leaves no zombie behind.
  ~SpawnedChild() override {
    Kill();
    (void)Wait();  // the exit code is of no interest any more
  }

  Result<int> Wait() override {
    std::lock_guard wait_lock(wait_mu_);
    {
      std::lock_guard lock(mu_);
      if (reaped_) return code_;
    }
    // Wait without reaping, so the pid stays ours while Kill may still look at it.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return Fail(std::string("process: wait: ") + std::strerror(errno));
    }
    std::lock_guard lock(mu_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return Fail(std::string("process: reap: ") + std::strerror(errno));
    }
    reaped_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }

  void Kill() override {
    std::lock_guard lock(mu_);
    if (!reaped_) kill(pid_, SIGKILL);
  }

  pid_t Pid() const override { return pid_; }

 private:
  const pid_t pid_;
  std::mutex wait_mu_;
  std::mutex mu_;
  bool reaped_ = false;
  int code_ = 0;
};

}  // namespace

std::vector<std::string> MergeEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::string>& overrides) {
  std::vector<std::string> out = base;
  for (const auto& entry : overrides) {
    std::string_view name = NameOf(entry);
    std::erase_if(out, [&](const std::string& e) { return NameOf(e) == name; });
    out.push_back(entry);
  }
  return out;
}

Result<std::unique_ptr<Child>> SpawnLauncher::Start(const Command& command) {
  std::vector<std::string> inherited;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) inherited.emplace_back(*e);
  std::vector<std::string> env = MergeEnvironment(inherited, command.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text{command.path};
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // Nothing of corvane's (the database, the HTTP listener, the agent socket)
  // reaches the child, whatever a library forgot to mark close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The child starts with default signal handling and an empty mask, whatever
  // the parent blocks for its own signal wait.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, command.path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(Error(std::strerror(rc)));
  return std::unique_ptr<Child>(new SpawnedChild(pid));
}

}  // namespace tarvos::platform::process
