/*
 * Starts programs with posix_spawnp and collects their exit in two ways. A BackgroundChild
 * remembers its pid and whether it was reaped, and both WaitFor and Kill go through Reap to keep
 * that record right. RunWithInput does everything in one call: a single poll loop feeds standard
 * input and drains both output streams, and then the child is waited for.
 */
#include "velmira/host/child.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "velmira/host/host.h"

extern char** environ;

namespace velmira::host {
namespace {

// rc is the error number returned by posix_spawnp, not errno; pid means something only when rc is
// 0.
struct Spawned {
  pid_t pid = -1;
  int rc = 0;
};

// The result points into the strings of items and ends with the null that exec expects. items must
// stay alive and unchanged while it is in use.
std::vector<char*> Pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Spawned Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
              posix_spawn_file_actions_t* actions) {
  std::vector<std::string> args = argv, env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // Taken only once both vectors are complete, because growing a vector can move its strings and
  // leave the pointers dangling.
  auto argp = Pointers(args);
  auto envp = Pointers(env);
  Spawned s;
  // argv must not be empty here; both callers check that first.
  s.rc = ::posix_spawnp(&s.pid, argv.front().c_str(), actions, nullptr, argp.data(), envp.data());
  return s;
}

// For a program "foo", exit code 3 gives "foo: exit status 3", and an end by signal gives the
// signal's description instead.
platform::Status ExitStatus(const std::string& program, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return platform::Fail(program + ": exit status " + std::to_string(WEXITSTATUS(status)));
  return platform::Fail(program + ": signal: " + std::string(strsignal(WTERMSIG(status))));
}

int WaitPid(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

platform::Result<std::unique_ptr<BackgroundChild>> BackgroundChild::Start(const std::vector<std::string>& argv,
                                                                         const std::vector<std::string>& extra_env) {
  if (argv.empty()) return platform::Fail("run: no program");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  Spawned s = Spawn(argv, extra_env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (s.rc != 0) return platform::Fail(argv.front() + ": " + ErrnoText(s.rc));
  return std::unique_ptr<BackgroundChild>(new BackgroundChild(s.pid));
}

BackgroundChild::~BackgroundChild() = default;

// Returns whether the child has ended. Without block, waitpid answers 0 for a child still running
// and the result is false. Once reaped, the pid is never passed to waitpid again, as the system
// may have given it to another process.
bool BackgroundChild::Reap(bool block) {
  if (reaped_) return true;
  int status = 0;
  for (;;) {
    pid_t got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (got < 0 && errno == EINTR) continue;
    // Gone without us (ECHILD): nothing left to wait for.
    if (got == pid_ || got < 0) reaped_ = true;
    return reaped_;
  }
}

bool BackgroundChild::WaitFor(std::chrono::milliseconds limit) {
  if (Reap(false)) return true;
  // A pidfd turns readable when the child ends, so the wait needs no polling.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (fd < 0) return Reap(false);
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Recomputed in each round, so interrupted polls do not stretch the limit. Past the deadline
    // the timeout is 0 and poll merely checks.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  // Reap gives the answer rather than poll, so a child reported as ended has also been collected.
  return Reap(false);
}

void BackgroundChild::Kill() {
  // An ended child keeps its pid until it is reaped, so checking first avoids signalling a pid
  // that has passed to another process.
  if (reaped_ || Reap(false)) return;
  ::kill(pid_, SIGKILL);
  Reap(true);
}

Completed RunWithInput(const platform::Context& ctx, const std::vector<std::string>& argv,
                       const std::vector<std::string>& extra_env, const std::string& input, size_t max_output) {
  Completed done;
  if (argv.empty()) {
    done.status = platform::Fail("run: no program");
    return done;
  }
  const std::string& program = argv.front();
  // in[1] is ours to write, out[0] and err[0] ours to read.
  int in[2], out[2], err[2];
  // Standard input is a socket, so that writing after the child stopped
  // reading fails with EPIPE instead of raising SIGPIPE here.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    done.status = platform::Fail(program + ": socketpair: " + ErrnoText(errno));
    return done;
  }
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    done.status = platform::Fail(program + ": pipe: " + ErrnoText(e));
    return done;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 survive exec, while the close-on-exec originals vanish from the child.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  Spawned s = Spawn(argv, extra_env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends are closed here by now. If this process kept a write end of a pipe open, its
  // reads would never reach end of file.
  if (s.rc != 0) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    done.status = platform::Fail(program + ": " + ErrnoText(s.rc));
    return done;
  }
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  // Writes no longer block, so a child that fills its output pipe before reading all its input
  // cannot stall both sides. pending is the part of input not yet sent.
  std::string_view pending = input;
  int write_fd = in[1];
  if (pending.empty()) {
    ::close(write_fd);
    write_fd = -1;
  }
  std::array<int, 2> read_fd{out[0], err[0]};
  std::array<std::string*, 2> sink{&done.out, &done.err};
  bool canceled = false;
  char buf[4096];
  // A descriptor of -1 marks a finished stream. End of file comes only when the last holder closes
  // its end, so a grandchild that inherited an output keeps this loop going after the child has
  // exited.
  while (read_fd[0] >= 0 || read_fd[1] >= 0 || write_fd >= 0) {
    if (ctx.Done()) {
      canceled = true;
      break;
    }
    pollfd p[3];
    int n = 0;
    // poll skips negative descriptors and clears their revents, so finished streams keep their
    // slots: p[0] and p[1] match read_fd, p[2] is the write end.
    for (int i = 0; i < 2; ++i) p[n++] = pollfd{read_fd[i], POLLIN, 0};
    p[n++] = pollfd{write_fd, POLLOUT, 0};
    // A short slice so that a cancelled context is noticed.
    int ready = ::poll(p, static_cast<nfds_t>(n), 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up too, since buffered output may remain before end of
      // file.
      if (read_fd[i] < 0 || p[i].revents == 0) continue;
      ssize_t got = ::read(read_fd[i], buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        ::close(read_fd[i]);
        read_fd[i] = -1;
        continue;
      }
      // With max_output 10 and 8 bytes held, a read of 5 keeps 2 and drops 3. Reading goes on past
      // the limit so that the child does not block on a full pipe.
      size_t room = max_output > sink[i]->size() ? max_output - sink[i]->size() : 0;
      sink[i]->append(buf, std::min(room, static_cast<size_t>(got)));
    }
    if (write_fd >= 0 && p[2].revents != 0) {
      ssize_t put = (p[2].revents & POLLOUT) ? ::send(write_fd, pending.data(), pending.size(), MSG_NOSIGNAL) : -1;
      if (put > 0) pending.remove_prefix(static_cast<size_t>(put));
      // Closing after the last byte gives the child its end of input. A failed send gives up the
      // rest of the input, but the outputs are still read.
      if ((put < 0 && errno != EINTR && errno != EAGAIN) || pending.empty()) {
        ::close(write_fd);
        write_fd = -1;
      }
    }
  }
  // After a cancellation or a failed poll some are still open. They are closed before the wait so
  // that a child blocked on one of them can move on.
  for (int fd : {read_fd[0], read_fd[1], write_fd}) {
    if (fd >= 0) ::close(fd);
  }
  // Must come before the wait, which has no time limit of its own.
  if (canceled) ::kill(s.pid, SIGKILL);
  int status = WaitPid(s.pid);
  // Cancellation takes precedence, so the caller sees "canceled" instead of the kill signal.
  // Output captured up to then stays in done.
  done.status = canceled ? platform::Fail(program + ": canceled") : ExitStatus(program, status);
  return done;
}

}  // namespace velmira::host
