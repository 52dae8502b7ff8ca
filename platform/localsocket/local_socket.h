// Private Unix-domain stream sockets between programs of the same user: the
// agent link's local endpoint. A name maps to a socket in a directory only
// this user can enter; the listener's socket file is 0600 and every peer must
// run as this user (or root), checked with SO_PEERCRED, and so is a server a
// dialer reaches. Listener is thread-safe for one Accept at a time plus Close
// from any thread; the free functions are thread-safe.
//
//   corvane: auto path = SocketPath("zr-corvane-adapter-quillon-main");
//            auto listener = Listener::Listen(*path);       // put *path in the child's env
//            auto conn = (*listener)->Accept(ctx);
//   agent:   auto path = EndpointPath(pipe_name);                // QUILLON_PIPE_NAME as read
//            auto conn = Dial(ctx, *path);
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/stream/fd_stream.h"

namespace platform::localsocket {

// The longest socket path the kernel takes (sun_path less its terminator).
inline constexpr size_t kMaxPathLength = 107;
// The longest name SocketPath maps.
inline constexpr size_t kMaxNameLength = 64;

// A peer ran as another user, or the check could not be made.
inline constexpr Sentinel kPeerRejected{"localsocket: peer rejected"};

// The directory for the sockets of this user: $XDG_RUNTIME_DIR when set,
// otherwise fallback (an absolute path, created 0700 when missing; its parent
// must exist), never a shared place such as /tmp. Refused unless it is a
// directory (not a symlink) owned by this user that no other user can enter.
Result<std::string> SocketDir(std::string_view fallback = {});

// SocketDir(fallback) + "/" + name. A name is 1 to kMaxNameLength characters
// of a-z, A-Z, 0-9, '-', '_' and '.', not starting with '.'.
Result<std::string> SocketPath(std::string_view name, std::string_view fallback = {});

// The socket path an endpoint setting stands for: an absolute path is taken as
// it is (length checked); anything else is a name for SocketPath, a leading
// "\\.\pipe\" dropped. Blanks around it are trimmed.
Result<std::string> EndpointPath(std::string_view endpoint, std::string_view fallback = {});

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};
// Reads the credentials of the process at the other end of a connected
// socket. The real one reads SO_PEERCRED; tests put in a fake.
using PeerCredentialSource = std::function<Result<PeerCredentials>(int fd)>;
PeerCredentialSource SystemPeerCredentials();

// True when a peer of this uid may talk to us: our effective uid, or root.
bool PeerAllowed(uid_t peer_uid);

struct ListenOptions {
  int backlog = 4;
  // Empty: SystemPeerCredentials().
  PeerCredentialSource credentials{};
};

class Listener {
 public:
  // Binds path (a stale socket file left by a dead listener is removed; a
  // live one, or any other kind of file, is an error) and makes it 0600.
  static Result<std::unique_ptr<Listener>> Listen(std::string_view path, ListenOptions options = {});
  // Closes and removes the socket file (when it is still the one we bound).
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Waits for a peer that passes the credential check; peers that fail it are
  // hung up on and the wait goes on. Ends with the context's error when ctx
  // ends, kClosed (platform::stream) after Close.
  Result<std::unique_ptr<stream::FdStream>> Accept(const Context& ctx);
  // Makes a pending and every later Accept fail at once. Any thread.
  void Close();

  const std::string& path() const { return path_; }

 private:
  Listener(int fd, int wake, std::string path, dev_t dev, ino_t ino, ListenOptions options);
  void Wake();

  int fd_;
  int wake_;
  std::string path_;
  dev_t dev_;
  ino_t ino_;
  ListenOptions options_;
  std::atomic<bool> closed_{false};
};

// Connects to the listener at path and checks that it runs as this user (or
// root). Fails at once when nobody listens there; a full backlog is waited
// out until ctx ends. The credential source is for tests.
Result<std::unique_ptr<stream::FdStream>> Dial(const Context& ctx, std::string_view path,
                                               PeerCredentialSource credentials = {});

}  // namespace platform::localsocket
