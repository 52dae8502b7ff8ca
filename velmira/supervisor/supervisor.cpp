/*
 * Decides whether this process should supervise, and if so spawns the same executable with its
 * output on two pipes. One thread per pipe cuts the bytes into lines and appends them to the log,
 * while the calling thread waits for the child and then logs how it ended. An environment variable
 * marks the child so that it does not supervise in turn. The running child's pid sits in a global
 * atomic, because the signal handler that passes on stop requests can reach nothing else.
 */
#include "velmira/supervisor/supervisor.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "platform/errors/quote.h"
#include "platform/logging/sink.h"
#include "platform/text/text.h"
#include "velmira/host/host.h"
#include "velmira/logging/debug.h"
#include "velmira/logging/log.h"

namespace velmira::supervisor {
namespace {

// The limit is checked on the unfinished rest after each read, so a copy thread buffers at most
// this much plus one read chunk.
constexpr size_t kMaxLine = 1 << 20;
constexpr size_t kReadChunk = 64 << 10;
// The '=' belongs to the prefix, so a longer variable name that starts the same way is not taken
// for this one.
constexpr std::string_view kSupervised = "VELMIRA_SUPERVISED=";

// Go's %q of a list: ["a" "b"].
std::string QuoteList(std::span<const std::string> items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += platform::Quote(items[i]);
  }
  return out + "]";
}

// The pointers lead into the strings of items, which must stay alive and unchanged until the spawn
// has returned. The closing null marks the end of the list for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// "signal: segmentation fault" for a signal, "exit status 3" for a failure.
struct ExitStatus {
  int code = -1;
  std::string error;  // empty: none
};

ExitStatus Describe(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return {code, code == 0 ? "" : "exit status " + std::to_string(code)};
  }
  if (WIFSIGNALED(status)) {
    std::string name = strsignal(WTERMSIG(status));
    // Lowers just the first letter, so "Segmentation fault" becomes "signal: segmentation fault".
    // The code stays -1, as a signal leaves no exit code.
    name = platform::text::AsciiLower(name.substr(0, 1)) + name.substr(1);
    if (WCOREDUMP(status)) name += " (core dumped)";
    return {-1, "signal: " + name};
  }
  return {-1, "unknown wait status " + std::to_string(status)};
}

// The running child, for the stop signals the supervisor passes on.
std::atomic<pid_t> g_child{0};

// Runs as a signal handler, so it keeps to an atomic load and kill, which are allowed there. The
// check for 0 matters: kill with pid 0 would signal the supervisor's whole process group.
void ForwardStop(int signal_number) {
  pid_t child = g_child.load();
  if (child > 0) ::kill(child, signal_number);
}

// While a child runs, SIGINT and SIGTERM stop the child, not the supervisor,
// which then logs the child's end as usual.
class ForwardStopSignals {
 public:
  ForwardStopSignals() {
    struct sigaction forward{};
    forward.sa_handler = ForwardStop;
    // Lets interrupted system calls such as waitpid resume where the system supports it, instead
    // of failing with EINTR.
    forward.sa_flags = SA_RESTART;
    sigemptyset(&forward.sa_mask);
    ::sigaction(SIGINT, &forward, &old_int_);
    ::sigaction(SIGTERM, &forward, &old_term_);
  }
  ~ForwardStopSignals() {
    // Cleared before the old handlers return, so a signal arriving in between finds no child to
    // stop.
    g_child.store(0);
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }

 private:
  struct sigaction old_int_{}, old_term_{};
};

// Marks the descriptor as closed, so closing it again does nothing and cannot hit a number that
// has since been reused.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

bool ShouldRunSupervisor(const config::AppConfig* config, std::string_view supervised, std::string_view disable) {
  // Stops the recursion: the child runs the same program with the same configuration and would
  // otherwise start a child of its own.
  if (!platform::text::TrimSpace(supervised).empty()) return false;
  if (!platform::text::TrimSpace(disable).empty()) return false;
  if (config == nullptr) return false;
  return logging::IsDebugLogValue(config->log);
}

Supervision MaybeRunSupervisor(const config::ConfigFile& file, const Process& process,
                               const platform::config::Environment& env) {
  auto loaded = file.Load();
  if (!loaded) return {};
  if (!ShouldRunSupervisor(&*loaded, env("VELMIRA_SUPERVISED").value_or(""),
                           env("VELMIRA_DISABLE_SUPERVISOR").value_or(""))) {
    return {};
  }
  // "ran" is true even when the child could not be started; the status then carries the reason.
  return {true, RunSupervisorProcess(process)};
}

std::vector<std::string> SupervisedChildEnv(std::span<const std::string> environment) {
  std::vector<std::string> out;
  for (const auto& entry : environment) {
    // Inherited entries are dropped first, so exactly one remains and its value does not depend on
    // which duplicate a reader picks.
    if (!entry.starts_with(kSupervised)) out.push_back(entry);
  }
  out.push_back(std::string(kSupervised) + "1");
  return out;
}

std::string FormatSupervisorDuration(std::chrono::nanoseconds elapsed) {
  auto half = std::chrono::milliseconds(500);
  // Adds half a second away from zero, then cuts off the fraction: 1.5 s becomes 2 s and -1.5 s
  // becomes -2 s. A total of 3605 splits into 1 h, 0 m and 5 s, printed as "1h0m5s".
  int64_t total = std::chrono::duration_cast<std::chrono::seconds>(elapsed < elapsed.zero() ? elapsed - half : elapsed + half).count();
  std::string sign = total < 0 ? "-" : "";
  if (total < 0) total = -total;
  int64_t h = total / 3600, m = total % 3600 / 60, s = total % 60;
  if (h > 0) return fmt::format("{}{}h{}m{}s", sign, h, m, s);
  if (m > 0) return fmt::format("{}{}m{}s", sign, m, s);
  return fmt::format("{}{}s", sign, s);
}

std::string SupervisorLogPath(const platform::Result<std::string>& executable) {
  return executable ? logging::LogPathForExecutable(*executable) : "velmira.log";
}

void AppendSupervisorLog(const std::string& path, std::string_view line) {
  auto file = platform::logging::OpenFileSink(path, 0644);
  if (!file) {
    logging::Logf("supervisor log open failed: {}", file.error().Text());
    return;
  }
  // Builds the whole line first and hands it over in one Write. The two copy threads and the
  // waiting thread all call this function, each with its own open file.
  std::string text = logging::FormatLogTime(std::chrono::system_clock::now(), true);
  text += ' ';
  text += line;
  text += '\n';
  (void)(*file)->Write(text);  // a lost line does not stop the supervision
  (void)(*file)->Close();
}

// Collects bytes in pending and emits each complete line. Reading "a\nb\nc" emits a and b and
// keeps c until its line feed or the end of the output arrives.
void CopySupervisorOutput(std::string_view name, int fd, const std::function<void(std::string_view)>& write_line) {
  std::string pending;
  std::string chunk(kReadChunk, '\0');
  bool dropping = false;
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    write_line(fmt::format("supervisor child {}: {}", name, line));
  };
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Once an over-long line has been reported, a later read error adds no second report.
      if (!dropping) write_line(fmt::format("supervisor child {} read failed: {}", name, host::ErrnoText(errno)));
      return;
    }
    if (n == 0) break;
    // Keeps emptying the pipe without storing anything; if reading stopped here, the child would
    // block as soon as the pipe was full.
    if (dropping) continue;
    pending.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      emit(std::string_view(pending).substr(start, nl - start));
    }
    // Removes the emitted lines in one go, leaving the start of the next line.
    pending.erase(0, start);
    if (pending.size() > kMaxLine) {
      write_line(fmt::format("supervisor child {} read failed: line longer than {} bytes", name, kMaxLine));
      dropping = true;
      pending.clear();
    }
  }
  // Output may end without a line feed, as when the child crashes in the middle of a line; that
  // last piece is still logged.
  if (!dropping && !pending.empty()) emit(pending);
}

platform::Status RunSupervisorProcess(const Process& process) {
  auto exe = process.executable();
  if (!exe) return std::unexpected(exe.error());
  const std::string log_path = SupervisorLogPath(exe);
  auto append = [&](std::string_view line) { AppendSupervisorLog(log_path, line); };
  auto started_at = std::chrono::steady_clock::now();
  append(fmt::format("supervisor starting child: parentPid={} exe={} args={}", ::getpid(), platform::Quote(*exe),
                     QuoteList(process.args)));

  int out[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the child. The copies that dup2 makes as its
  // stdout and stderr do not carry the flag and survive.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    std::string why = host::ErrnoText(errno);
    append("supervisor child stdout pipe failed: error=" + why);
    return platform::Fail("stdout pipe: " + why);
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    std::string why = host::ErrnoText(errno);
    CloseFd(out[0]);
    CloseFd(out[1]);
    append("supervisor child stderr pipe failed: error=" + why);
    return platform::Fail("stderr pipe: " + why);
  }
  auto close_all = [&] {
    for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) CloseFd(*fd);
  };

  std::vector<std::string> argv_text = {*exe};
  argv_text.insert(argv_text.end(), process.args.begin(), process.args.end());
  // These two vectors own the text behind argv and envp, so they must outlive the spawn call.
  std::vector<std::string> env_text = SupervisedChildEnv(process.environment);
  auto argv = Pointers(argv_text);
  auto envp = Pointers(env_text);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // In place before the child exists and undone on each way out of the function. The child does
  // not inherit the handler, since exec resets caught signals to their default action.
  ForwardStopSignals forwarding;
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so rc and not errno is turned into text below.
  int rc = ::posix_spawn(&pid, exe->c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    close_all();
    std::string why = "fork/exec " + *exe + ": " + host::ErrnoText(rc);
    append("supervisor child start failed: error=" + why);
    return platform::Fail(why);
  }
  g_child.store(pid);
  // The parent must give up its write ends: while it held them, the copy threads would never see
  // the end of the output and the joins below would hang.
  CloseFd(out[1]);
  CloseFd(err[1]);
  append(fmt::format("supervisor child started: childPid={}", pid));

  // Both threads start before the wait, as a child with a full pipe could not finish. They use
  // this function's locals by reference, so they have to be joined before it returns.
  std::thread copy_out([&] { CopySupervisorOutput("stdout", out[0], append); });
  std::thread copy_err([&] { CopySupervisorOutput("stderr", err[0], append); });
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Joined after the child has ended, so that output still in the pipes is logged before the exit
  // line. A thread finishes once every holder of the write end, the child's own children included,
  // has closed it.
  copy_out.join();
  copy_err.join();
  // The read ends close only now, because the threads were reading from them until the joins.
  close_all();

  ExitStatus exit = waited < 0 ? ExitStatus{-1, "wait: " + host::ErrnoText(errno)} : Describe(status);
  auto elapsed = std::chrono::steady_clock::now() - started_at;
  append(fmt::format("supervisor child exited: childPid={} exitCode={} duration={} error={}", pid, exit.code,
                     FormatSupervisorDuration(elapsed), exit.error.empty() ? "<nil>" : exit.error));
  return {};
}

}  // namespace velmira::supervisor
