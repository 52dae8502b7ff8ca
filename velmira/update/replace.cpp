/*
 * Writes an embedded shell script into the staged directory and spawns /bin/sh on it, so the files
 * are swapped by a process that survives this one. InstallDownloadedUpdate runs the steps in
 * order, and an error from it means the installation has not been touched. The outcome of the swap
 * is not returned: a refused version reaches a later run through the file that RefusedVersions
 * reads. The word list in StartReplaceScript and the script's positional parameters describe the
 * same data and must change together.
 */
#include "velmira/update/replace.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/process/process.h"
#include "velmira/host/host.h"

extern char** environ;

namespace velmira::update {
namespace {

constexpr std::string_view kScriptName = "velmira-self-update.sh";
// The script spells these out.
static_assert(kRefusedFile == "velmira-update-refused");
static_assert(kConfirmEnv == "VELMIRA_UPDATE_CONFIRM" && kOfferedByEnv == "VELMIRA_UPDATE_OFFERED_BY");

// The paths go into a file because "$@" must end up holding just the program's arguments. Both
// waits poll every 0.1 s, so 30 seconds become 300 ticks. A path is noted in "swapped" after its
// old file has moved away and before the new one moves in, so restore also covers a failure
// between the two moves; a noted path without a ".previous" file counts as new and is deleted. The
// background subshell waits for the new program and writes "exited", which lets the main loop
// watch for an early end and a confirmation together.
constexpr std::string_view kScript = R"sh(#!/bin/sh
# Puts a new velmira in place once the old process has ended and starts it;
# when it does not confirm a good start, the old one comes back.
#   sh <this file> PID WAIT CONFIRM_WAIT DIR PROGRAM VERSION OFFERED_BY WORKDIR CONFIG COUNT PATH... [ARGUMENT...]
# The new files are in "new/PATH" beside this file; that directory is removed
# on every way out.
pid=$1 wait=$2 confirm_wait=$3 dir=$4 program=$5 version=$6 offered_by=$7 workdir=$8 config=$9
shift 9
count=$1
shift
private=$(dirname -- "$0")
cleanup() { rm -rf -- "$private"; }
trap cleanup EXIT
: > "$private/paths"
while [ "$count" -gt 0 ]; do
  printf '%s\n' "$1" >> "$private/paths"
  shift
  count=$((count - 1))
done

ticks=$((wait * 10))
while kill -0 "$pid" 2>/dev/null; do
  # Still running after the wait: nothing is replaced, nothing started.
  [ "$ticks" -gt 0 ] || exit 1
  ticks=$((ticks - 1))
  sleep 0.1
done

# The old files back in place, for what was swapped.
restore() {
  [ -e "$private/swapped" ] || return 0
  while IFS= read -r rel; do
    if [ -e "$dir/$rel.previous" ]; then mv -f -- "$dir/$rel.previous" "$dir/$rel"; else rm -f -- "$dir/$rel"; fi
  done < "$private/swapped"
}
start_old() {
  cd -- "$workdir" 2>/dev/null || cd -- "$dir" || exit 1
  VELMIRA_CONFIG="$config" "$dir/$program" "$@" </dev/null >/dev/null 2>&1 &
}

# Every new file staged beside its target first, then all swapped in.
status=0
while IFS= read -r rel; do
  mkdir -p -- "$(dirname -- "$dir/$rel")" && cp -- "$private/new/$rel" "$dir/$rel.update" &&
    chmod 0755 "$dir/$rel.update" || { status=1; break; }
done < "$private/paths"
if [ "$status" -eq 0 ]; then
  while IFS= read -r rel; do
    if [ -e "$dir/$rel" ] && ! mv -f -- "$dir/$rel" "$dir/$rel.previous"; then status=1; break; fi
    printf '%s\n' "$rel" >> "$private/swapped"
    mv -f -- "$dir/$rel.update" "$dir/$rel" || { status=1; break; }
  done < "$private/paths"
fi
while IFS= read -r rel; do rm -f -- "$dir/$rel.update"; done < "$private/paths"
if [ "$status" -ne 0 ]; then
  restore
  start_old "$@"
  exit 1
fi

(
  cd -- "$workdir" 2>/dev/null || cd -- "$dir" || exit 1
  VELMIRA_CONFIG="$config" VELMIRA_UPDATE_CONFIRM="$private/confirmed" VELMIRA_UPDATE_OFFERED_BY="$offered_by" \
    "$dir/$program" "$@" </dev/null >/dev/null 2>&1 &
  echo $! > "$private/started"
  wait $!
  echo $? > "$private/exited"
) 2>/dev/null &

ticks=$((confirm_wait * 10))
while [ ! -e "$private/confirmed" ]; do
  if [ -e "$private/exited" ] || [ "$ticks" -le 0 ]; then
    # No good start: the new program ended, or hangs and is ended.
    if [ ! -e "$private/exited" ]; then
      kill "$(cat "$private/started")" 2>/dev/null
      ticks=$((wait * 10))
      while [ ! -e "$private/exited" ] && [ "$ticks" -gt 0 ]; do ticks=$((ticks - 1)); sleep 0.1; done
    fi
    restore
    printf '%s\n' "$version" >> "$dir/velmira-update-refused"
    start_old "$@"
    exit 1
  fi
  ticks=$((ticks - 1))
  sleep 0.1
done
exit 0
)sh";

// Reads errno, so call it before anything else that may change errno.
std::string Errno(std::string_view what) { return fmt::format("{}: {}", what, host::ErrnoText(errno)); }

}  // namespace

std::string_view ReplaceScript() { return kScript; }

platform::Result<std::string> WriteReplaceScript(const std::string& dir) {
  std::string path = (std::filesystem::path(dir) / kScriptName).string();
  // O_EXCL makes a second call for the same directory fail rather than overwrite a script. Mode
  // 0600 is enough because sh reads the file as an argument; it is not executed itself.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return platform::Fail(Errno("create update script"));
  std::string_view rest = kScript;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure too, so the loop cannot spin without progress.
    if (n <= 0) {
      // The text is built before close and unlink, which could overwrite errno.
      std::string error = n < 0 ? Errno("write update script") : "write update script: short write";
      ::close(fd);
      ::unlink(path.c_str());
      return platform::Fail(error);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // Some write errors surface only at close; the script is then removed rather than run
  // incomplete.
  if (::close(fd) != 0) {
    std::string error = Errno("close update script");
    ::unlink(path.c_str());
    return platform::Fail(error);
  }
  return path;
}

platform::Result<pid_t> StartReplaceScript(const std::string& script, const ReplaceJob& job) {
  // The script path becomes $0 and the pid $1. The count separates paths from program arguments:
  // with 3 files, the three words after "3" are paths and the rest go to the program.
  std::vector<std::string> words{"sh",          script,           std::to_string(job.pid),
                                 std::to_string(job.wait.count()), std::to_string(job.confirm_wait.count()),
                                 job.dir,       job.program,      job.version,
                                 job.offered_by, job.workdir,     job.config,
                                 std::to_string(job.files.size())};
  words.insert(words.end(), job.files.begin(), job.files.end());
  words.insert(words.end(), job.args.begin(), job.args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change until the spawn is done.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry = *e;
    // The programs it starts decide afresh whether they supervise, and only
    // the new one is told to confirm.
    if (entry.starts_with("VELMIRA_SUPERVISED=") || entry.starts_with("VELMIRA_UPDATE_")) continue;
    env.push_back(*e);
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
  // A session of its own keeps a hangup or a signal to this process's group from reaching the
  // script.
  platform::process::InitChildAttributes(attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, hence rc here.
  if (rc != 0) return platform::Fail(fmt::format("start update script: {}", host::ErrnoText(rc)));
  return pid;
}

// Success means only that the script is running. The process job.pid must then end within
// job.wait, or the script exits without replacing anything.
platform::Status InstallDownloadedUpdate(const ReplaceJob& job) {
  // Moving files within a directory needs write permission on the directory, not on the files.
  if (::access(job.dir.c_str(), W_OK) != 0) {
    return platform::Fail(fmt::format("cannot replace {}: {}", (std::filesystem::path(job.dir) / job.program).string(),
                                      host::ErrnoText(errno)));
  }
  auto script = WriteReplaceScript(job.staged);
  if (!script) return std::unexpected(script.error());
  auto started = StartReplaceScript(*script, job);
  // Removing the script lets a retry in the same directory create it again.
  if (!started) {
    ::unlink(script->c_str());
    return std::unexpected(started.error());
  }
  return {};
}

// A file that is missing or cannot be opened gives an empty list, not an error.
std::vector<std::string> RefusedVersions(const std::string& dir) {
  std::vector<std::string> out;
  std::ifstream in(std::filesystem::path(dir) / kRefusedFile);
  std::string line;
  // A handful of lines at most; a longer file is not ours to read whole.
  while (out.size() < 1000 && std::getline(in, line)) {
    // Blank lines and lines over 64 characters are skipped without counting towards the 1000;
    // duplicates are kept.
    if (!line.empty() && line.size() <= 64) out.push_back(line);
  }
  return out;
}

}  // namespace velmira::update
