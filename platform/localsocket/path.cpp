/*
 * Turns an endpoint setting or a bare socket name into a socket path. An endpoint starting with
 * '/' is used as it stands, with only its length checked. Any other text is taken as a name, valid
 * only if it can be a single file name, and is joined to a per-user directory. That directory is
 * checked again on each such call, before the path is built.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/localsocket/local_socket.h"
#include "platform/localsocket/sys_error.h"
#include "platform/text/text.h"

namespace platform::localsocket {
namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// The directory must be ours alone: a symlink or a directory someone else owns
// or can enter could hand our socket (and the token sent over it) to them.
Status CheckPrivateDir(const std::string& dir) {
  struct stat st{};
  // lstat looks at the entry itself; stat would follow a link and the symlink test below could
  // never be true.
  if (lstat(dir.c_str(), &st) != 0) return Fail(Errno("stat", dir));
  if (S_ISLNK(st.st_mode)) return Fail("localsocket: " + dir + " is a symlink");
  if (!S_ISDIR(st.st_mode)) return Fail("localsocket: " + dir + " is not a directory");
  if (st.st_uid != geteuid()) return Fail("localsocket: " + dir + " belongs to another user");
  // 077 covers all group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and fails.
  if ((st.st_mode & 077) != 0) return Fail("localsocket: " + dir + " is open to other users");
  return {};
}

}  // namespace

Result<std::string> SocketDir(std::string_view fallback) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  if (runtime != nullptr && *runtime != '\0') {
    dir = runtime;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.front() != '/') return Fail("localsocket: XDG_RUNTIME_DIR is not an absolute path");
  } else {
    // Never a fixed name in a shared directory: another user could make it
    // first and so keep every socket of ours out.
    dir = std::string(fallback);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // Tested before front(), which is undefined on an empty string.
    if (dir.empty()) return Fail("localsocket: XDG_RUNTIME_DIR is not set and no private directory is given");
    if (dir.front() != '/') return Fail("localsocket: " + dir + " is not an absolute path");
    // A directory left by an earlier run gives EEXIST and is reused, provided CheckPrivateDir
    // accepts it. Only the last component is created, so a missing parent is an error.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(Errno("create", dir));
  }
  if (auto ok = CheckPrivateDir(dir); !ok) return Fail(ok.error());
  return dir;
}

Result<std::string> SocketPath(std::string_view name, std::string_view fallback) {
  // With '/' refused by NameChar and a leading dot refused here, names such as ".." cannot lead
  // out of the directory.
  if (name.empty() || name.size() > kMaxNameLength || name.front() == '.')
    return Fail("localsocket: invalid socket name \"" + std::string(name.substr(0, kMaxNameLength)) + "\"");
  for (char c : name)
    if (!NameChar(c)) return Fail("localsocket: invalid socket name \"" + std::string(name) + "\"");
  auto dir = SocketDir(fallback);
  if (!dir) return Fail(dir.error());
  std::string path = *dir + "/" + std::string(name);
  if (path.size() > kMaxPathLength) return Fail("localsocket: socket path too long: " + path);
  return path;
}

Result<std::string> EndpointPath(std::string_view endpoint, std::string_view fallback) {
  endpoint = text::TrimSpace(endpoint);
  if (endpoint.empty()) return Fail("localsocket: endpoint is empty");
  if (endpoint.front() == '/') {
    if (endpoint.size() > kMaxPathLength) return Fail("localsocket: socket path too long");
    return std::string(endpoint);
  }
  // "\\.\pipe\agent" becomes "agent"; the bare prefix leaves an empty name, which SocketPath
  // refuses.
  if (endpoint.starts_with(kPipePrefix)) endpoint.remove_prefix(kPipePrefix.size());
  return SocketPath(endpoint, fallback);
}

}  // namespace platform::localsocket
