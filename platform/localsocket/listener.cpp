/*
 * Opens both ends of a Unix-domain stream connection and hands it over only after the peer's uid
 * has passed a check. Listen clears a dead listener's file, binds, narrows the file mode and only
 * then starts listening. Accept polls the socket together with an eventfd, through which Close and
 * an ending context interrupt the wait; closed_ is set before that wake, so a woken Accept finds
 * it. Dial applies the same path and peer checks from the client's side.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/localsocket/local_socket.h"
#include "platform/localsocket/sys_error.h"
#include "platform/stream/context_wake.h"

namespace platform::localsocket {
namespace {

// Must pass before Address is called, whose copy relies on the length limit. A NUL is refused
// because the C calls would stop at it and act on a shorter path than the one given.
Status CheckPath(std::string_view path) {
  if (path.empty()) return Fail("localsocket: socket path is empty");
  if (path.size() > kMaxPathLength) return Fail("localsocket: socket path too long: " + std::string(path));
  if (path.find('\0') != std::string_view::npos) return Fail("localsocket: socket path holds a NUL byte");
  return {};
}

sockaddr_un Address(std::string_view path) {
  // Zeroed first, so a path of up to 107 bytes is followed by its terminator.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

int Connect(const sockaddr_un& addr) {
  // Non-blocking, so a full backlog shows up as EAGAIN, which Dial waits out under its context,
  // instead of blocking inside connect.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    // close may overwrite errno, and both callers choose their next step by the value connect
    // left.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// A socket file nobody accepts on is left over from a listener that died; one
// that answers belongs to a live listener and is not ours to take.
Status RemoveStale(const std::string& path) {
  struct stat st{};
  // lstat judges a symlink as itself, so a link at this path is refused as not a socket rather
  // than followed.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(Errno("stat", path));
  }
  if (!S_ISSOCK(st.st_mode)) return Fail("localsocket: " + path + " exists and is not a socket");
  int probe = Connect(Address(path));
  if (probe >= 0) {
    close(probe);
    return Fail("localsocket: " + path + " is in use by a running listener");
  }
  // ECONNREFUSED means a file with no listener behind it, ENOENT that it vanished since lstat. Any
  // other error, such as EAGAIN from a full backlog, does not prove the listener dead, so the file
  // is kept.
  if (errno != ECONNREFUSED && errno != ENOENT) return Fail(Errno("probe", path));
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(Errno("remove stale", path));
  return {};
}

// A failed lookup and a foreign uid both end as kPeerRejected, so not knowing the peer counts as a
// refusal.
Status CheckPeer(const PeerCredentialSource& source, int fd) {
  auto cred = source ? source(fd) : SystemPeerCredentials()(fd);
  if (!cred) return Fail(Error::Of(kPeerRejected, cred.error().Text()));
  if (!PeerAllowed(cred->uid)) return Fail(Error::Of(kPeerRejected, "uid " + std::to_string(cred->uid)));
  return {};
}

}  // namespace

PeerCredentialSource SystemPeerCredentials() {
  return [](int fd) -> Result<PeerCredentials> {
    ucred cred{};
    socklen_t len = sizeof(cred);
    // The kernel recorded these values when the connection was set up; they do not follow a later
    // change of uid in the peer.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
      return Fail(std::string("localsocket: SO_PEERCRED: ") + std::strerror(errno));
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
  };
}

bool PeerAllowed(uid_t peer_uid) { return peer_uid == geteuid() || peer_uid == 0; }

Result<std::unique_ptr<Listener>> Listener::Listen(std::string_view path_text, ListenOptions options) {
  if (auto ok = CheckPath(path_text); !ok) return Fail(ok.error());
  std::string path(path_text);
  if (auto ok = RemoveStale(path); !ok) return Fail(ok.error());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Fail(Errno("socket for", path));
  // Closes the socket only. Once bind has created the file, a failing step must also unlink it,
  // and builds its error first because unlink may change errno.
  auto fail = [&](Error err) -> Result<std::unique_ptr<Listener>> {
    close(fd);
    return Fail(std::move(err));
  };
  sockaddr_un addr = Address(path);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) return fail(Errno("bind", path));
  // The private directory already keeps others out; 0600 says the same on
  // the file itself.
  struct stat st{};
  // Done before listen, so no peer can connect while the file still has the mode bind gave it. The
  // device and inode read here let the destructor recognise this very file.
  if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0) {
    Error err = Errno("secure", path);
    unlink(path.c_str());
    return fail(err);
  }
  // A zero or negative backlog falls back to 4.
  if (listen(fd, options.backlog > 0 ? options.backlog : 4) != 0) {
    Error err = Errno("listen on", path);
    unlink(path.c_str());
    return fail(err);
  }
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    Error err = Errno("eventfd for", path);
    unlink(path.c_str());
    return fail(err);
  }
  return std::unique_ptr<Listener>(new Listener(fd, wake, std::move(path), st.st_dev, st.st_ino, std::move(options)));
}

Listener::Listener(int fd, int wake, std::string path, dev_t dev, ino_t ino, ListenOptions options)
    : fd_(fd), wake_(wake), path_(std::move(path)), dev_(dev), ino_(ino), options_(std::move(options)) {}

// No Accept may still be running, since it polls the two descriptors closed here.
Listener::~Listener() {
  close(fd_);
  close(wake_);
  // A later listener may have taken the path over; its file is not ours.
  struct stat st{};
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) unlink(path_.c_str());
}

void Listener::Wake() {
  uint64_t one = 1;
  (void)!write(wake_, &one, sizeof(one));  // a full counter wakes all the same
}

void Listener::Close() {
  // Only the first call gets past the exchange; later ones do nothing.
  if (closed_.exchange(true)) return;
  Wake();
}

// Works as a loop in which each wake-up, whatever its cause, rechecks closed_ and ctx before a
// connection is taken. Two calls at once would not do: one could drain the wake meant for the
// other, which would then sleep on.
Result<std::unique_ptr<stream::FdStream>> Listener::Accept(const Context& ctx) {
  if (closed_) return Fail(Error(stream::kClosed));
  if (auto err = ctx.Err()) return Fail(*err);
  ::platform::stream::ContextWake watch(ctx, ::platform::stream::WakeEventFd(wake_));
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Fail(Errno("poll", path_));
    }
    // Without draining, the eventfd would stay readable and every later poll would return at once.
    // A wake left over from an earlier call's context passes both checks below and merely costs
    // one more turn.
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(wake_, &count, sizeof(count));
    }
    if (closed_) return Fail(Error(stream::kClosed));
    if (auto err = ctx.Err()) return Fail(*err);
    if ((fds[0].revents & POLLIN) == 0) continue;
    int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // These concern a single connection or an interrupted call, for instance a peer that gave up
      // between poll and accept4, so the listener goes back to waiting.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      return Fail(Errno("accept on", path_));
    }
    if (!CheckPeer(options_.credentials, conn)) {
      close(conn);  // hung up on; the wait goes on for our own peer
      continue;
    }
    auto adopted = stream::FdStream::Adopt(conn);
    if (!adopted) return Fail(adopted.error());
    return std::move(*adopted);
  }
}

// Each turn tries a fresh socket after checking ctx. Only an interrupted call or a full backlog
// leads to another turn; a missing file or a refused connection ends the call.
Result<std::unique_ptr<stream::FdStream>> Dial(const Context& ctx, std::string_view path,
                                               PeerCredentialSource credentials) {
  if (auto ok = CheckPath(path); !ok) return Fail(ok.error());
  sockaddr_un addr = Address(path);
  while (true) {
    if (auto err = ctx.Err()) return Fail(*err);
    int fd = Connect(addr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // A full backlog: the listener is there but busy.
      if (errno == EAGAIN) {
        // A false result is taken to mean that ctx has ended, so its error is there to return.
        if (!ctx.Sleep(std::chrono::milliseconds(20))) return Fail(*ctx.Err());
        continue;
      }
      return Fail(Errno("connect", path));
    }
    // Checked before the stream exists, so a caller cannot send anything to a server of another
    // user.
    if (auto ok = CheckPeer(credentials, fd); !ok) {
      close(fd);
      return Fail(ok.error());
    }
    auto adopted = stream::FdStream::Adopt(fd);
    if (!adopted) return Fail(adopted.error());
    return std::move(*adopted);
  }
}

}  // namespace platform::localsocket
