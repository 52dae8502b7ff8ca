/*
 * Runs a program as a child process and lets tests watch it from outside. The constructor spawns
 * it with stdout and stderr going to files in the working directory, and the readers open those
 * files afresh on each call, so output can be polled during the run and read after it. Wait
 * collects the exit status and sets reaped_, which tells the destructor that no child is left to
 * kill.
 */
#include "tests/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tests {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& workdir) {
  out_path_ = workdir + "/.stdout";
  err_path_ = workdir + "/.stderr";
  std::vector<std::string> env_items;
  for (const char* keep : {"PATH", "HOME"}) {
    if (env.contains(keep)) continue;  // the test's own value
    if (const char* value = std::getenv(keep)) env_items.push_back(std::string(keep) + "=" + value);
  }
  for (const auto& [key, value] : env) env_items.push_back(key + "=" + value);
  std::vector<char*> envp;
  // envp holds pointers into the strings of env_items, so that vector must be complete first: a
  // later push_back could move the strings. The same holds for argv and argv_items.
  for (auto& item : env_items) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_items{program};
  argv_items.insert(argv_items.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& item : argv_items) argv.push_back(item.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added. The output files are opened before this change
  // of directory, so a relative workdir is not applied twice to their paths.
  posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself. Throwing here skips the destructor, which is
  // right because no child exists.
  if (rc != 0) throw std::runtime_error("posix_spawn " + program + " failed");
}

Process::~Process() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Process::Signal(int signal_number) const { kill(pid_, signal_number); }

bool Process::Running() const {
  if (reaped_) return false;
  siginfo_t info{};
  // WNOWAIT leaves the ended child to Wait; si_pid stays 0 while it runs.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Death by signal follows the shell's convention: SIGTERM, 15, gives 143.
      return 128 + WTERMSIG(status);
    }
    // Checked after waitpid, so even a zero timeout notices a child that has already ended.
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      reaped_ = true;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Process::Stdout() const { return ReadAll(out_path_); }
std::string Process::Stderr() const { return ReadAll(err_path_); }

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole file is searched on each pass, so text that arrived in two writes is still found.
    if (Stdout().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, which makes the kernel choose one; getsockname then reads it
  // back.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tests
