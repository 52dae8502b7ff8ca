/*
 * Runs a private X server as a child process and ties its life to an object. Start looks the
 * program up in PATH, spawns it with one end of a pipe and waits until the server writes its
 * display number there. The process id and display name then go into the object, whose destructor
 * stops the server. On failure the caller gets null and a reason in *why.
 */
#include "velmira/testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace velmira::testing {
namespace {

// Takes the first executable match, going through PATH from left to right. The loop runs while
// start <= size so that an empty last entry, as in "/a:", is tried too; it stands for the current
// directory.
std::string FindXvfb() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / "Xvfb";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

}  // namespace

bool XvfbRequired() {
  // A variable that is set but empty counts as not set.
  const char* v = std::getenv("POS_REQUIRE_XVFB");
  return v != nullptr && *v != '\0';
}

std::unique_ptr<Xvfb> Xvfb::Start(int width, int height, std::string* why) {
  std::string exe = FindXvfb();
  if (exe.empty()) {
    *why = "Xvfb is not installed (Debian package xvfb)";
    return nullptr;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  // -displayfd: the server picks a free display and writes its number when ready.
  std::vector<std::string> args = {exe, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                   std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"};
  // These pointers refer into the strings of args, so args must not change before the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The write end stays inheritable for the server, while the read end closes on exec. posix_spawn
  // returns its error code, so the message uses rc and not errno.
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    *why = "start " + exe + ": " + std::strerror(rc);
    return nullptr;
  }
  std::string number;
  // Generous: on a machine busy with builds an X server takes seconds to
  // come up, and a test that gives up early fails for no fault of its own.
  constexpr auto kStartLimit = std::chrono::seconds(60);
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  // The number may arrive in pieces, such as "1" and then "2\n", so reading goes on until the line
  // feed.
  while (number.empty() || number.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[16];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    // With the parent's write end closed, a server that dies early shows up here as end of file,
    // without waiting for the deadline.
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    *why = "Xvfb did not report a display within " + std::to_string(kStartLimit.count()) + " s";
    return nullptr;
  }
  // Without its line feed, "7\n" becomes the display name ":7".
  number.pop_back();
  return std::unique_ptr<Xvfb>(new Xvfb(pid, ":" + number));
}

Xvfb::~Xvfb() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace velmira::testing
