/*
 * Starts programs with posix_spawn, hands them their standard streams and turns their end into an
 * exit code. Spawn builds the environment, arguments and descriptor actions and yields a pid,
 * which SpawnedChild then owns until it is reaped. Start gives that child to the caller, while
 * SpawnRunner::Run and RunWithInput keep it local and loop over poll until the streams end or the
 * context does. In both loops the parent first closes the child's ends of the streams, since
 * otherwise it would not see the end of the output.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/process/process.h"

// POSIX leaves it to the program to declare this.
extern char** environ;

namespace platform::process {
namespace {

using ::platform::Error;
using ::platform::Fail;

// An entry without '=' is a name as a whole. The result points into entry and must not outlive it.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Owns a pid from the spawn until it is reaped. Wait takes wait_mu_ before mu_, and Kill takes mu_
// alone, so a blocked waiter does not hold up a kill.
class SpawnedChild final : public Child {
 public:
  explicit SpawnedChild(pid_t pid) : pid_(pid) {}
  // An owner that never waited leaves no zombie behind.
  ~SpawnedChild() override {
    // Without the kill first, the Wait below would block until the program ended by itself.
    Kill();
    (void)Wait();  // the exit code is of no interest any more
  }

  Result<int> Wait() override {
    // Lets one caller wait at a time; the next one then finds reaped_ set and gets the same code.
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
    // The child has ended, so waitpid returns without a real wait. It also frees the pid for
    // reuse, so Kill must stay out until reaped_ is set, or it could hit a stranger's process.
    std::lock_guard lock(mu_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return Fail(std::string("process: reap: ") + std::strerror(errno));
    }
    reaped_ = true;
    // Exit status 3 gives 3, and death by SIGKILL (9) gives 137, as in a shell. A program that
    // exits with 137 itself looks the same.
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
  // Held through the whole of Wait, blocking part included.
  std::mutex wait_mu_;
  // Guards reaped_ and code_, and keeps a signal and the reaping apart.
  std::mutex mu_;
  bool reaped_ = false;
  // Means something only once reaped_ is true.
  int code_ = 0;
};

}  // namespace

// The caller destroys attr after the spawn. Blocked and ignored signals survive an exec, so
// without this reset a child could start out deaf to signals the parent had blocked or ignored.
void InitChildAttributes(posix_spawnattr_t& attr, short extra_flags) {
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The two sets above take effect only with their flags; setting flags replaces earlier ones, so
  // extra_flags has to be joined in here.
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
}

std::vector<std::string> MergeEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::string>& overrides) {
  std::vector<std::string> out = base;
  for (const auto& entry : overrides) {
    std::string_view name = NameOf(entry);
    // Drops every entry of that name, also one an earlier override added, so the last one wins and
    // a name from overrides occurs once.
    std::erase_if(out, [&](const std::string& e) { return NameOf(e) == name; });
    out.push_back(entry);
  }
  return out;
}

namespace {

// The child's standard streams; -1 is /dev/null.
struct Streams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// The descriptors in streams stay the caller's, who closes them whether or not the spawn works.
Result<pid_t> Spawn(const Command& command, Streams streams) {
  std::vector<std::string> inherited;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) inherited.emplace_back(*e);
  std::vector<std::string> env = MergeEnvironment(inherited, command.env);
  std::vector<char*> envp;
  // Pointers are taken only once env is complete, because a growing vector would move its strings.
  // Both env and argv_text must live until posix_spawn returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // By convention the program's own path comes first, so command.args starts at argv[1].
  std::vector<std::string> argv_text{command.path};
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out these actions in the order they are added. The streams must be in place
  // before the closing of everything from 3 up, which also takes away the descriptors they were
  // copied from.
  if (streams.in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.in, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  for (auto [from, fd] : {std::pair{streams.out, STDOUT_FILENO}, std::pair{streams.err, STDERR_FILENO}}) {
    if (from >= 0) {
      posix_spawn_file_actions_adddup2(&actions, from, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }
  }
  // Nothing of the parent's (a database, a listener, a socket) reaches the
  // child, whatever a library forgot to mark close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  InitChildAttributes(attr);

  pid_t pid = 0;
  // The path is used as given, without a search through PATH. The error is the return value, not
  // errno, and pid counts only when that is 0.
  int rc = posix_spawn(&pid, command.path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(Error(std::strerror(rc)));
  return pid;
}

}  // namespace

Result<std::unique_ptr<Child>> SpawnLauncher::Start(const Command& command) {
  auto pid = Spawn(command, {});
  if (!pid) return Fail(pid.error());
  return std::unique_ptr<Child>(new SpawnedChild(*pid));
}

Result<Output> SpawnRunner::Run(const Context& ctx, const Command& command) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(std::string("process: pipe: ") + std::strerror(errno));
  auto pid = Spawn(command, {.out = fds[1], .err = fds[1]});
  // While the parent held this end too, the read below would not report the end of the output.
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return Fail(pid.error());
  }
  // From here on, leaving early also kills and reaps the child through its destructor.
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
    // A timeout or an interrupting signal leads back to the check of ctx.
    if (ready <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // every writer has closed its end
    // With 5000 bytes of room and 8192 read, 5000 are kept and 3192 dropped. At the bound room is
    // 0, but reading goes on so that the child does not block on a full pipe.
    size_t room = kMaxOutput - std::min(kMaxOutput, out.text.size());
    out.text.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  close(fds[0]);
  auto code = child.Wait();
  if (!code) return Fail(code.error());
  out.exit_code = *code;
  return out;
}

// One loop serves all three streams: writing the whole input first could deadlock, with the child
// stuck on full output and the parent on full input.
Result<SeparateOutput> RunWithInput(const Context& ctx, const Command& command, std::string_view input) {
  // Standard input is a socket, so that writing after the child stopped
  // reading fails with EPIPE instead of raising SIGPIPE here.
  int in[2], out[2], err[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    return Fail(std::string("process: socketpair: ") + std::strerror(errno));
  }
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return Fail(std::string("process: pipe: ") + std::strerror(e));
  }
  auto pid = Spawn(command, {.in = in[0], .out = out[1], .err = err[1]});
  for (int fd : {in[0], out[1], err[1]}) close(fd);
  if (!pid) {
    for (int fd : {in[1], out[0], err[0]}) close(fd);
    return Fail(pid.error());
  }
  SpawnedChild child(*pid);
  // A send then takes what fits and returns. The child's end is a separate socket and keeps its
  // blocking reads.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  int write_fd = in[1];
  // Nothing to send, so the child sees the end of its input at once.
  if (input.empty()) {
    close(write_fd);
    write_fd = -1;
  }
  SeparateOutput done;
  // A closed descriptor becomes -1, which poll skips and close_all passes over. The loop ends when
  // all three are -1.
  int read_fd[2] = {out[0], err[0]};
  std::string* sink[2] = {&done.out, &done.err};
  char buf[8192];
  auto close_all = [&] {
    for (int fd : {read_fd[0], read_fd[1], write_fd}) {
      if (fd >= 0) close(fd);
    }
  };
  while (read_fd[0] >= 0 || read_fd[1] >= 0 || write_fd >= 0) {
    if (auto e = ctx.Err()) {
      close_all();
      child.Kill();
      (void)child.Wait();  // killed on purpose; its code tells nothing
      return Fail(*e);
    }
    pollfd p[3] = {{.fd = read_fd[0], .events = POLLIN, .revents = 0},
                   {.fd = read_fd[1], .events = POLLIN, .revents = 0},
                   {.fd = write_fd, .events = POLLOUT, .revents = 0}};
    int ready = poll(p, 3, 20);
    if (ready < 0 && errno != EINTR) {
      int e = errno;
      close_all();
      return Fail(std::string("process: poll: ") + std::strerror(e));
    }
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up too: that read returns what is left and finally 0,
      // which closes this side.
      if (read_fd[i] < 0 || p[i].revents == 0) continue;
      ssize_t n = read(read_fd[i], buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        close(read_fd[i]);
        read_fd[i] = -1;
        continue;
      }
      size_t room = kMaxOutput - std::min(kMaxOutput, sink[i]->size());
      sink[i]->append(buf, std::min(room, static_cast<size_t>(n)));
    }
    if (write_fd >= 0 && p[2].revents != 0) {
      ssize_t n = (p[2].revents & POLLOUT) ? send(write_fd, input.data(), input.size(), MSG_NOSIGNAL) : -1;
      // If 200000 of 1048576 bytes were taken, the next round goes on with the remaining 848576.
      if (n > 0) input.remove_prefix(static_cast<size_t>(n));
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || input.empty()) {
        // Closing gives a child that reads to the end, such as cat, its end of input. A child that
        // stopped reading is no error; its output and exit code are still collected.
        close(write_fd);  // all given, or the child stopped reading
        write_fd = -1;
      }
    }
  }
  auto code = child.Wait();
  if (!code) return Fail(code.error());
  done.exit_code = *code;
  return done;
}

}  // namespace platform::process
