#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "platform/process/process.h"

extern char** environ;

namespace platform::process {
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

namespace {

// Starts command with standard input on /dev/null and both output streams on
// output_fd, or on /dev/null when it is -1.
Result<pid_t> Spawn(const Command& command, int output_fd) {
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
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (output_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, output_fd, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }
  }
  // Nothing of the parent's (a database, a listener, a socket) reaches the
  // child, whatever a library forgot to mark close-on-exec.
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
  return pid;
}

}  // namespace

Result<std::unique_ptr<Child>> SpawnLauncher::Start(const Command& command) {
  auto pid = Spawn(command, -1);
  if (!pid) return Fail(pid.error());
  return std::unique_ptr<Child>(new SpawnedChild(*pid));
}

Result<Output> SpawnRunner::Run(const Context& ctx, const Command& command) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(std::string("process: pipe: ") + std::strerror(errno));
  auto pid = Spawn(command, fds[1]);
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return Fail(pid.error());
  }
  SpawnedChild child(*pid);
  Output out;
  char buf[8192];
  // A poll that wakes every 20 ms notices the end of ctx soon enough.
  while (true) {
    if (auto err = ctx.Err()) {
      close(fds[0]);
      child.Kill();
      (void)child.Wait();  // killed on purpose; its code tells nothing
      return Fail(*err);
    }
    pollfd p{.fd = fds[0], .events = POLLIN, .revents = 0};
    int ready = poll(&p, 1, 20);
    if (ready < 0 && errno != EINTR) {
      int err = errno;
      close(fds[0]);
      return Fail(std::string("process: poll: ") + std::strerror(err));
    }
    if (ready <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // every writer has closed its end
    size_t room = kMaxOutput - std::min(kMaxOutput, out.text.size());
    out.text.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  close(fds[0]);
  auto code = child.Wait();
  if (!code) return Fail(code.error());
  out.exit_code = *code;
  return out;
}

}  // namespace platform::process
