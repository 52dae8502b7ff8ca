#include "velmira/update/replace.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/process/process.h"
#include "velmira/host/host.h"

extern char** environ;

namespace velmira::update {
namespace {

constexpr std::string_view kScriptName = "velmira-self-update.sh";

constexpr std::string_view kScript = R"sh(#!/bin/sh
# Puts a new velmira in place once the old process has ended, then starts it:
#   sh <this file> PID SOURCE TARGET WAIT_SECONDS [ARGUMENT...]
# SOURCE and this file share one private directory, removed on every way out.
pid=$1 source=$2 target=$3 wait=$4
shift 4
cleanup() {
  rm -f -- "$source" "$0"
  rmdir -- "$(dirname -- "$source")" 2>/dev/null
}
trap cleanup EXIT
ticks=$((wait * 10))
while kill -0 "$pid" 2>/dev/null; do
  # Still running after the wait: nothing is replaced, nothing started.
  [ "$ticks" -gt 0 ] || exit 1
  ticks=$((ticks - 1))
  sleep 0.1
done
dir=$(dirname -- "$target")
next="$dir/.$(basename -- "$target").update.$$"
status=0
if ! { cp -- "$source" "$next" && chmod 0755 "$next" && mv -f -- "$next" "$target"; }; then
  rm -f -- "$next"
  status=1
fi
# Started even when the copy failed: then the old program comes back.
cd -- "$dir" || exit 1
"$target" "$@" </dev/null >/dev/null 2>&1 &
exit $status
)sh";

std::string Errno(std::string_view what) { return fmt::format("{}: {}", what, host::ErrnoText(errno)); }

}  // namespace

std::string_view ReplaceScript() { return kScript; }

platform::Result<std::string> WriteReplaceScript(const std::string& dir) {
  std::string path = (std::filesystem::path(dir) / kScriptName).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return platform::Fail(Errno("create update script"));
  std::string_view rest = kScript;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string error = n < 0 ? Errno("write update script") : "write update script: short write";
      ::close(fd);
      ::unlink(path.c_str());
      return platform::Fail(error);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) {
    std::string error = Errno("close update script");
    ::unlink(path.c_str());
    return platform::Fail(error);
  }
  return path;
}

platform::Result<pid_t> StartReplaceScript(const std::string& script, const ReplaceJob& job) {
  std::vector<std::string> words{"sh", script, std::to_string(job.pid), job.source, job.target,
                                 std::to_string(job.wait.count())};
  words.insert(words.end(), job.args.begin(), job.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("VELMIRA_SUPERVISED=")) env.push_back(*e);
  }
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The script and the program it starts outlive this process: nothing of
  // ours (the display connection, the log file) stays open in them, and they
  // start with default signal handling whatever this process blocks.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  platform::process::InitChildAttributes(attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return platform::Fail(fmt::format("start update script: {}", host::ErrnoText(rc)));
  return pid;
}

platform::Status InstallDownloadedUpdate(const ReplaceJob& job) {
  std::string target_dir = std::filesystem::path(job.target).parent_path().string();
  if (::access(target_dir.c_str(), W_OK) != 0) {
    return platform::Fail(fmt::format("cannot replace {}: {}", job.target, host::ErrnoText(errno)));
  }
  auto script = WriteReplaceScript(std::filesystem::path(job.source).parent_path().string());
  if (!script) return std::unexpected(script.error());
  auto started = StartReplaceScript(*script, job);
  if (!started) {
    ::unlink(script->c_str());
    return std::unexpected(started.error());
  }
  return {};
}

}  // namespace velmira::update
