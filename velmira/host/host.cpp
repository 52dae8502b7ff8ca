/*
 * Wraps Linux process and file calls so that failures come back as readable results. A file write
 * resolves links first, fills a temporary file in the target's directory, flushes it and then
 * renames it into place; that order keeps the old contents visible until the new ones are
 * complete. A command run spawns the child on a single pipe, reads until end of file or the
 * deadline, and then reaps it on either path. Errno values become text through one shared helper,
 * and no state is kept between calls.
 */
#include "velmira/host/host.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

// POSIX leaves this declaration to the program. It must stay outside the namespace to name the C
// library's variable.
extern char** environ;

namespace velmira::host {

// Lowers just the first letter so the text reads well after a prefix: "No such file or directory"
// becomes "write x: no such file or directory".
std::string ErrnoText(int err) {
  std::string text = std::error_code(err, std::generic_category()).message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

platform::Result<std::string> ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return platform::Fail("locate executable: " + ErrnoText(ec.value()));
  return path.string();
}

namespace {

// Where a write to path lands: a symbolic link is followed to its final
// target (a dangling link included), so the link stays a link and the new
// file sits beside the file it replaces.
platform::Result<std::filesystem::path> FollowLinks(const std::string& path) {
  std::filesystem::path at(path);
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    // A path that does not exist or cannot be examined counts as no link and is returned as it is;
    // creating the temporary file then reports the reason.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return at;
    // Forty links are followed and a forty-first fails, which ends a link that points to itself.
    if (hops == 40) return platform::Fail("write " + path + ": " + ErrnoText(ELOOP));
    std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) return platform::Fail("write " + path + ": " + ErrnoText(ec.value()));
    // A relative target counts from the link's own directory: etc/hop holding "../data/c" gives
    // etc/../data/c.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
}

}  // namespace

platform::Status WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode) {
  // Errors name the path the caller gave, even when a link led elsewhere. The errno value comes in
  // as an argument because close and unlink may overwrite errno before the text is built.
  auto fail = [&](int err) { return platform::Fail("write " + path + ": " + ErrnoText(err)); };
  auto followed = FollowLinks(path);
  if (!followed) return std::unexpected(followed.error());
  std::filesystem::path target = *followed;
  // A bare "config.json" has no parent, and an empty directory name could not be opened for the
  // flush at the end.
  std::filesystem::path dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  // The temporary file must share the target's directory, as rename does not work across file
  // systems. "config.json" gives ".config.json.tmp-XXXXXX", and mkostemp replaces the X's in this
  // same string, so temp later holds the real name.
  std::string temp = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno);
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(err);
  };
  // mkostemp creates the file with mode 0600. fchmod ignores the umask, so the file gets exactly
  // mode, also when it replaces an older one.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return abandon(errno);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    // A write may take fewer bytes than offered; the loop goes on with the rest. Empty data skips
    // the loop and gives an empty file.
    data.remove_prefix(static_cast<size_t>(n));
  }
  // The contents must reach the disk before the rename, or a crash could leave the target's name
  // on an incomplete file.
  if (::fsync(fd) != 0) return abandon(errno);
  // abandon is not used from here on, because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(err);
  }
  // The rename itself reaches the disk with the directory.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);  // the new contents are in place; a failed flush here cannot be undone
    ::close(dir_fd);
  }
  return {};
}

}  // namespace velmira::host

namespace velmira::host {

platform::Result<std::string> RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                                         std::chrono::milliseconds timeout) {
  if (argv.empty()) return platform::Fail("run: no program");
  const std::string& program = argv.front();
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copies made by dup2 lack the flag and
  // stay open as its output and error.
  if (::pipe2(fds, O_CLOEXEC) != 0) return platform::Fail(program + ": pipe: " + ErrnoText(errno));
  std::vector<std::string> args = argv, env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // The pointers refer into the strings, so args and env must stay unchanged until the spawn. The
  // null entry marks the end of each array.
  auto pointers = [](std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  };
  auto argp = pointers(args);
  auto envp = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its input sees end of file at once instead of taking the caller's.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  pid_t pid = -1;
  // Returns the error number itself rather than setting errno, hence ErrnoText(rc) below.
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return platform::Fail(program + ": " + ErrnoText(rc));
  }
  std::string output;
  bool timed_out = false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    // Recomputed on each pass, so a child that keeps writing cannot extend its time. Less than a
    // millisecond rounds to 0 and counts as expired; a negative value would make poll wait without
    // limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file: no process holds the write end any longer. The parent had to close its
    // own copy after the spawn for this to happen.
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // The kill comes before the wait, which would otherwise last until the child ended by itself.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return platform::Fail(program + ": timed out after " + std::to_string(timeout.count()) + " ms");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  if (WIFEXITED(status)) return platform::Fail(program + ": exit status " + std::to_string(WEXITSTATUS(status)));
  return platform::Fail(program + ": signal: " + std::string(strsignal(WTERMSIG(status))));
}

}  // namespace velmira::host
