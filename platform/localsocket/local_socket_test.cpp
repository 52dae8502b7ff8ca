/*
 * Tests the mapping from names to socket paths, the listener's life from bind to unlink, and the
 * peer check on both ends, using real sockets in temporary directories. The path tests steer the
 * result through XDG_RUNTIME_DIR, which is process-wide, so each change is scoped and undone.
 * Peers of another user are simulated by replacing the credential source. Where bytes are
 * exchanged, Accept runs in a second thread that is joined before the stream it stored is used.
 */
#include "platform/localsocket/local_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/testing/temp_dir.h"

namespace platform::localsocket {
namespace {

namespace fs = std::filesystem;

// Points XDG_RUNTIME_DIR somewhere for one test and puts the old value back.
class RuntimeDirScope {
 public:
  explicit RuntimeDirScope(const char* value) {
    // Copied into a string, because the pointer from getenv may not survive the setenv below.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    if (value) setenv("XDG_RUNTIME_DIR", value, 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  ~RuntimeDirScope() {
    if (old_) setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  // Empty when the variable was not set, which the destructor tells apart from one set to an empty
  // string.
  std::optional<std::string> old_;
};

mode_t ModeOf(const std::string& path) {
  // lstat reports a symlink as itself. The result holds the file type as well, so callers mask
  // with 0777 to compare permissions.
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

std::string ReadAll(stream::FdStream& s, size_t n) {
  std::string out(n, '\0');
  EXPECT_TRUE(stream::ReadFull(s, std::span<char>(out.data(), out.size())));
  return out;
}

// Ignores the descriptor and claims the same uid for every connection, so a foreign peer needs no
// second user account.
PeerCredentialSource FakeUid(uid_t uid) {
  return [uid](int) -> Result<PeerCredentials> { return PeerCredentials{1, uid, uid}; };
}

// Differs from our uid even when the tests run as 4242, and is not 0, which PeerAllowed would
// accept.
uid_t Stranger() { return geteuid() == 4242 ? 4243 : 4242; }

TEST(SocketPathTest, NamesAreCheckedAndMappedIntoTheRuntimeDir) {
  testing::TempDir dir;
  // Declared after dir, so the variable is restored before the directory object is destroyed.
  RuntimeDirScope scope(dir.path().c_str());
  struct Case {
    std::string name;
    bool ok;
  };
  // The accented name fails because its two UTF-8 bytes lie outside the allowed set. The last two
  // rows bracket the length limit: 64 characters pass, 65 do not.
  const Case cases[] = {
      {"zr-corvane-adapter-quillon-main", true},
      {"a.b_c-1", true},
      {"", false},
      {".hidden", false},
      {"..", false},
      {"a/b", false},
      {"../escape", false},
      {"blank name", false},
      {"caf\xc3\xa9", false},
      {std::string(kMaxNameLength, 'x'), true},
      {std::string(kMaxNameLength + 1, 'x'), false},
  };
  for (const auto& c : cases) {
    auto path = SocketPath(c.name);
    EXPECT_EQ(path.has_value(), c.ok) << c.name;
    if (path) {
      EXPECT_EQ(*path, dir.Join(c.name));
    }
  }
}

TEST(SocketPathTest, WithoutRuntimeDirTheGivenPrivateDirIsMadeAndNothingUnderTmp) {
  RuntimeDirScope scope(nullptr);
  testing::TempDir base;
  const std::string shared = "/tmp/zr-" + std::to_string(geteuid());
  // The directory may already be there for reasons outside this test, so the check below is that
  // its presence has not changed.
  const bool shared_existed = ::access(shared.c_str(), F_OK) == 0;
  auto path = SocketPath("probe", base.Join("run"));
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(*path, base.Join("run") + "/probe");
  EXPECT_TRUE(S_ISDIR(ModeOf(base.Join("run"))));
  EXPECT_EQ(ModeOf(base.Join("run")) & 0777, 0700u);
  // A fixed name in the shared directory, which another user can take first,
  // is never made.
  EXPECT_EQ(::access(shared.c_str(), F_OK) == 0, shared_existed);

  // No directory to fall back on, or one that is not ours alone: refused.
  const std::string open_dir = base.Join("open");
  ASSERT_EQ(mkdir(open_dir.c_str(), 0755), 0);
  // mkdir's mode is reduced by the umask; under 077 the directory would come out private and be
  // accepted, so chmod sets the exact bits.
  ASSERT_EQ(chmod(open_dir.c_str(), 0755), 0);
  // In turn: no fallback at all, a directory others can enter, and a path that is not absolute.
  for (const std::string& fallback : {std::string(), open_dir, std::string("relative/run")}) {
    EXPECT_FALSE(SocketPath("probe", fallback)) << fallback;
  }
}

TEST(SocketPathTest, RuntimeDirThatIsNotPrivateIsRefused) {
  testing::TempDir base;
  std::string open_dir = base.Join("open");
  std::string real = base.Join("real");
  std::string link = base.Join("link");
  ASSERT_EQ(mkdir(open_dir.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open_dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  // The link is refused although its target is private, and a missing runtime directory is an
  // error, whereas a missing fallback is created.
  for (const std::string& dir : {open_dir, link, base.Join("missing"), std::string("relative/dir")}) {
    RuntimeDirScope scope(dir.c_str());
    EXPECT_FALSE(SocketPath("x")) << dir;
  }
}

TEST(EndpointPathTest, PathsAndNames) {
  testing::TempDir dir;
  RuntimeDirScope scope(dir.path().c_str());
  EXPECT_EQ(*EndpointPath("  /run/x/sock \n"), "/run/x/sock");
  EXPECT_EQ(*EndpointPath("zr-corvane-adapter-quillon-main"), dir.Join("zr-corvane-adapter-quillon-main"));
  EXPECT_EQ(*EndpointPath("\\\\.\\pipe\\zr-corvane-adapter-quillon-main"),
            dir.Join("zr-corvane-adapter-quillon-main"));
  EXPECT_FALSE(EndpointPath("   "));
  // The slash and 107 letters make 108 characters, one more than allowed.
  EXPECT_FALSE(EndpointPath("/" + std::string(kMaxPathLength, 'a')));
  EXPECT_FALSE(EndpointPath("sub/name"));
}

TEST(ListenerTest, DialAndAcceptCarryBytesBothWaysOverA0600Socket) {
  testing::TempDir dir;
  std::string path = dir.Join("s");
  auto listener = Listener::Listen(path);
  ASSERT_TRUE(listener) << listener.error().Text();
  EXPECT_TRUE(S_ISSOCK(ModeOf(path)));
  EXPECT_EQ(ModeOf(path) & 0777, 0600u);

  std::unique_ptr<stream::FdStream> server;
  // The socket is already listening here, so Dial succeeds whether or not Accept has started: the
  // connection waits in the backlog.
  std::thread accepter([&] {
    auto conn = (*listener)->Accept(Context::Background());
    // A failed ASSERT in this thread leaves only the lambda; the check of server after the join is
    // what stops the test.
    ASSERT_TRUE(conn) << conn.error().Text();
    server = std::move(*conn);
  });
  auto client = Dial(Context::Background(), path);
  ASSERT_TRUE(client) << client.error().Text();
  accepter.join();
  ASSERT_TRUE(server);
  ASSERT_TRUE((*client)->Write("hello"));
  EXPECT_EQ(ReadAll(*server, 5), "hello");
  ASSERT_TRUE(server->Write("back"));
  EXPECT_EQ(ReadAll(**client, 4), "back");

  // Destroys the Listener, whose destructor removes the file. symlink_status is used below so that
  // even a dangling link would count as still there.
  listener->reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST(ListenerTest, StaleSocketIsReplacedButLiveOnesAndOtherFilesAreKept) {
  testing::TempDir dir;
  // A socket file whose listener is gone.
  std::string stale = dir.Join("stale");
  {
    // Bound but never listened on: close leaves the file behind, and connecting to it gives
    // ECONNREFUSED, the sign of a dead listener.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    close(fd);
  }
  auto replaced = Listener::Listen(stale);
  ASSERT_TRUE(replaced) << replaced.error().Text();

  // Nobody calls Accept on the first listener, yet the probe lands in its backlog, and that is
  // enough to count as running.
  auto second = Listener::Listen(stale);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().Text().find("in use"), std::string::npos) << second.error().Text();
  EXPECT_TRUE(S_ISSOCK(ModeOf(stale)));  // the live listener's file stays

  std::string plain = dir.Write("plain", "data");
  EXPECT_FALSE(Listener::Listen(plain));
  EXPECT_TRUE(fs::is_regular_file(plain));
}

TEST(ListenerTest, PathLengthIsBounded) {
  // Five characters for "/tmp/" and 107 more make 112, so the length check fails before any socket
  // is opened.
  EXPECT_FALSE(Listener::Listen("/tmp/" + std::string(kMaxPathLength, 'a')));
  EXPECT_FALSE(Listener::Listen(""));
  EXPECT_FALSE(Dial(Context::Background(), "/tmp/" + std::string(kMaxPathLength, 'a')));
}

TEST(ListenerTest, CloseAndCancellationEndAPendingAccept) {
  testing::TempDir dir;
  auto listener = Listener::Listen(dir.Join("s"));
  ASSERT_TRUE(listener);

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The pause gives Accept time to reach its poll. Should cancel come first, Accept finds the
  // ended context on entry and returns the same error.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel();
  });
  auto canceled = (*listener)->Accept(ctx);
  canceller.join();
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().Is(kCanceled)) << canceled.error().Text();

  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (*listener)->Close();
  });
  // Uses the listener whose previous Accept was cancelled: an ended context stops one call, while
  // Close stops the listener for good.
  auto closed = (*listener)->Accept(Context::Background());
  closer.join();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Is(stream::kClosed)) << closed.error().Text();
  // And every later one at once.
  EXPECT_FALSE((*listener)->Accept(Context::Background()));
}

TEST(ListenerTest, DialWithoutListenerFailsAtOnce) {
  testing::TempDir dir;
  EXPECT_FALSE(Dial(Context::Background(), dir.Join("nobody")));
}

TEST(PeerCredentialTest, OnlyOurUserOrRootPasses) {
  EXPECT_TRUE(PeerAllowed(geteuid()));
  EXPECT_TRUE(PeerAllowed(0));
  EXPECT_FALSE(PeerAllowed(Stranger()));
  // The real source reports our own process on a socket pair.
  int fds[2];
  // Both ends belong to this process, so the credentials read from either must be our own.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto cred = SystemPeerCredentials()(fds[0]);
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(cred);
  EXPECT_EQ(cred->uid, geteuid());
  EXPECT_EQ(cred->pid, getpid());
}

TEST(PeerCredentialTest, AnotherUsersPeerIsHungUpOnAndTheWaitGoesOn) {
  testing::TempDir dir;
  std::string path = dir.Join("s");
  std::atomic<int> seen{0};
  ListenOptions options;
  // The first peer claims to be someone else; the rest are us.
  options.credentials = [&](int fd) -> Result<PeerCredentials> {
    // The source is asked once per accepted connection, so the count is 0 for the first peer only.
    if (seen++ == 0) return FakeUid(Stranger())(fd);
    return SystemPeerCredentials()(fd);
  };
  auto listener = Listener::Listen(path, options);
  ASSERT_TRUE(listener);
  std::unique_ptr<stream::FdStream> server;
  std::thread accepter([&] {
    auto conn = (*listener)->Accept(Context::Background());
    ASSERT_TRUE(conn) << conn.error().Text();
    server = std::move(*conn);
  });

  // Succeeds because Dial uses the system source, which sees our own uid; the refusal happens on
  // the listener's side.
  auto stranger = Dial(Context::Background(), path);
  ASSERT_TRUE(stranger);
  std::array<char, 1> byte{};
  // The end of the stream shows that the listener has closed this connection, so its check is over
  // and the next Dial is certain to be the second one counted.
  auto read = (*stranger)->Read(byte);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(stream::kEOF)) << read.error().Text();

  auto friendly = Dial(Context::Background(), path);
  ASSERT_TRUE(friendly);
  accepter.join();
  ASSERT_TRUE(server);
  ASSERT_TRUE((*friendly)->Write("x"));
  EXPECT_EQ(ReadAll(*server, 1), "x");
  // One check for the refused peer and one for the accepted, which proves that a single Accept
  // call went through both.
  EXPECT_EQ(seen.load(), 2);
}

TEST(PeerCredentialTest, DialRefusesAListenerOfAnotherUser) {
  testing::TempDir dir;
  std::string path = dir.Join("s");
  auto listener = Listener::Listen(path);
  ASSERT_TRUE(listener);
  // No Accept is needed: the connection completes in the backlog, and Dial judges the server's uid
  // straight away.
  auto conn = Dial(Context::Background(), path, FakeUid(Stranger()));
  ASSERT_FALSE(conn);
  EXPECT_TRUE(conn.error().Is(kPeerRejected)) << conn.error().Text();
  // A source that returns an error must give the same kPeerRejected as a wrong uid, not let the
  // connection through.
  auto broken = Dial(Context::Background(), path,
                     [](int) -> Result<PeerCredentials> { return Fail("no credentials"); });
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Is(kPeerRejected));
}

}  // namespace
}  // namespace platform::localsocket
