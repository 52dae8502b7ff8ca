#include "tarvos/internal/platform/http/server.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/testing/wait.h"
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/platform/http/log_capture_test.h"
#include "tarvos/internal/platform/http/middleware.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::platform::http {
namespace {

namespace wire = ::tarvos::pos::domain::wire;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct AddItem {
  std::string item_id;
  static ::platform::Result<AddItem> FromJSON(const wire::Json& j) {
    AddItem out;
    wire::Reader r(j, "AddLine");
    r.Field("item_id", out.item_id);
    if (auto done = r.Finish(); !done) return std::unexpected(done.error());
    return out;
  }
};

// --- a plain socket client, so tests control the connection ---

// source: the loopback address the connection comes from (any of 127/8).
// Connects fd to the loopback port; fd is closed and -1 returned on failure.
int ConnectLoopback(int fd, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int Connect(int port, const char* source = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (source != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  if (ConnectLoopback(fd, port) < 0) return -1;
  // Generous: every read below waits for an answer or a close it expects,
  // and a busy machine may take seconds to give either.
  timeval tv{15, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

int LocalPort(int fd, bool peer = false) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

void Send(int fd, std::string_view text) { ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }

struct Reply {
  int status = 0;
  std::string head, body;
};

// Reads one answer with a Content-Length body from fd; leftover bytes stay in buf.
std::optional<Reply> ReadReply(int fd, std::string& buf) {
  auto fill = [&] {
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  };
  size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  Reply r;
  r.head = buf.substr(0, end + 2);
  r.status = std::atoi(r.head.c_str() + 9);
  size_t length = 0;
  if (auto at = r.head.find("Content-Length: "); at != std::string::npos) length = std::strtoul(r.head.c_str() + at + 16, nullptr, 10);
  while (buf.size() < end + 4 + length) {
    if (!fill()) return std::nullopt;
  }
  r.body = buf.substr(end + 4, length);
  buf.erase(0, end + 4 + length);
  return r;
}

// True when recv sees the server's close (or reset) before timeout.
bool ClosedByServer(int fd) {
  char c;
  ssize_t n;
  while ((n = ::recv(fd, &c, 1, 0)) > 0) {
  }
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// The server's end of the client connection fd, found among this process's descriptors.
int ServerSideOf(int client_fd) {
  int client_port = LocalPort(client_fd), server_port = LocalPort(client_fd, true);
  DIR* dir = opendir("/proc/self/fd");
  int found = -1;
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == client_fd) continue;
    sockaddr_in local{}, peer{};
    socklen_t a = sizeof local, b = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a) != 0 || local.sin_family != AF_INET) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) != 0) continue;
    if (ntohs(local.sin_port) == server_port && ntohs(peer.sin_port) == client_port) found = fd;
  }
  closedir(dir);
  return found;
}

bool Served(int fd);

// --- the server under test ---

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.Use(RecoverJSON());
    router_.Get("/echo", [](Request& r, ResponseWriter& w) { w.Write(r.remote_addr); });
    router_.Get("/throw", [](Request&, ResponseWriter&) { throw std::runtime_error("boom"); });
    router_.Post("/lines", [](Request& r, ResponseWriter& w) {
      auto line = Decode<AddItem>(r);
      if (!line) return Error(r, w, line.error());
      Json out = Json::object();
      out["item_id"] = line->item_id;
      JSON(w, 201, out);
    });
    // Streams until the request's context ends.
    router_.Get("/hold", [this](Request& r, ResponseWriter& w) {
      w.SetHeader("Content-Type", "text/event-stream");
      w.Write(": open\n\n");
      w.Flush();
      holding_.fetch_add(1);
      while (r.ctx.Sleep(20ms)) {
      }
      {
        std::lock_guard lock(mu_);
        ended_.fetch_add(1);
      }
      changed_.notify_all();
    });
  }

  void Start(ServerOptions options = {}, Handler handler = nullptr, std::string listen = "127.0.0.1:0") {
    if (!handler) handler = router_.AsHandler();
    server_ = std::make_unique<Server>(std::move(listen), std::move(handler), std::move(options));
    ASSERT_TRUE(server_->Listen());
    port_ = server_->BoundPort();
    ASSERT_GT(port_, 0);
    serving_ = std::thread([this] { served_ = server_->Serve(); });
  }

  void TearDown() override {
    if (!server_) return;
    // Some tests shut down already or leave a stream open past the bound;
    // only the join matters here.
    (void)server_->Shutdown(200ms);
    serving_.join();
  }

  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, pred);
  }
  bool WaitHolding(int n) {
    auto until = Clock::now() + 10s;
    while (holding_.load() < n && Clock::now() < until) std::this_thread::sleep_for(5ms);
    return holding_.load() >= n;
  }

  LogCapture logs_;
  Router router_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
  ::platform::Status served_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable changed_;
  std::atomic<int> holding_{0}, ended_{0};
};

TEST_F(ServerTest, KeepAliveServesManyRequestsOnOneConnectionWithoutDelay) {
  Start();
  int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  std::string buf, first_peer;
  auto start = Clock::now();
  for (int i = 0; i < 200; ++i) {
    Send(fd, "GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
    auto reply = ReadReply(fd, buf);
    ASSERT_TRUE(reply) << "request " << i;
    ASSERT_EQ(reply->status, 200);
    if (i == 0) {
      first_peer = reply->body;
      EXPECT_NE(reply->head.find("Keep-Alive: timeout=120, max=100000"), std::string::npos) << reply->head;
    }
    ASSERT_EQ(reply->body, first_peer);  // the same connection throughout
  }
  // Small answers wait ~40 ms each for a delayed ACK when Nagle is on.
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(first_peer, "127.0.0.1:" + std::to_string(LocalPort(fd)));

  int server_fd = ServerSideOf(fd);
  ASSERT_GE(server_fd, 0);
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(getsockopt(server_fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_EQ(nodelay, 1);
  ::close(fd);
}

// Each request carries both ends of its connection, the local one as the
// client reached it, not the listener's "any" address; an IPv4 client of a
// dual-stack listener reads as plain IPv4.
TEST_F(ServerTest, TheRequestCarriesBothEndsOfItsConnection) {
  router_.Get("/ends", [](Request& r, ResponseWriter& w) { w.Write(r.remote_addr + " " + r.local_addr); });
  Start({}, nullptr, ":0");
  for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
    int fd = Connect(port_, source);
    ASSERT_GE(fd, 0) << source;
    const std::string want = fmt::format("{}:{} 127.0.0.1:{}", source, LocalPort(fd), port_);
    std::string buf;
    for (int i = 0; i < 2; ++i) {  // a later request of the connection too
      Send(fd, "GET /ends HTTP/1.1\r\nHost: t\r\n\r\n");
      auto reply = ReadReply(fd, buf);
      ASSERT_TRUE(reply) << source;
      EXPECT_EQ(reply->body, want) << source << ", request " << i;
    }
    ::close(fd);
  }
}

TEST_F(ServerTest, AnInlinePathIsAnsweredWhileEveryWorkerIsHeld) {
  ServerOptions options;
  options.max_workers = 1;
  options.inline_paths = {"/echo"};
  Start(options);
  int held = Connect(port_);
  Send(held, "GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(WaitHolding(1));
  int fd = Connect(port_);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Served(fd)) << i;
  ::close(fd);
  ::close(held);
}

// The first connection lands on the first reactor, where an inline handler
// waits: it stands for a reactor busy setting up its share of a crowd of new
// connections. A till that connects meanwhile is still accepted, and served
// on another reactor; of a crowd that connects meanwhile, the busy reactor
// is handed no more than 16 it has not started, the rest go to the others.
TEST_F(ServerTest, ANewConnectionIsServedWhileAReactorIsBusy) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> blocking{false};
  router_.Get("/block", [&blocking, released](Request&, ResponseWriter& w) {
    blocking = true;
    (void)released.wait_for(20s);  // a test that failed still ends
    w.Write("done");
  });
  ServerOptions options;
  options.inline_paths = {"/block"};
  options.max_connections_per_peer = 0;  // the crowd below is one address's
  Start(options);
  int busy = Connect(port_);
  ASSERT_GE(busy, 0);
  Send(busy, "GET /block HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(::platform::testing::WaitFor([&] { return blocking.load(); }));
  int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Served(fd));

  // Handed out in turn, a quarter of the crowd (half on two processors)
  // would wait for the busy reactor.
  constexpr size_t kCrowd = 100, kMostNotStarted = 16;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const bool one_reactor = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) < 2;
  std::vector<pollfd> crowd;
  for (size_t i = 0; i < kCrowd && !one_reactor; ++i) {
    int c = Connect(port_);
    ASSERT_GE(c, 0);
    Send(c, "GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
    crowd.push_back({c, POLLIN, 0});
  }
  size_t answered = 0;
  for (auto until = Clock::now() + 10s; !one_reactor && answered < kCrowd - kMostNotStarted && Clock::now() < until;) {
    if (::poll(crowd.data(), crowd.size(), 100) <= 0) continue;
    for (auto& c : crowd) {
      if (c.fd < 0 || c.revents == 0) continue;
      std::string buf;
      auto reply = ReadReply(c.fd, buf);
      EXPECT_TRUE(reply && reply->status == 200);
      ::close(c.fd);
      c.fd = -1;  // poll passes it over
      ++answered;
    }
  }
  if (!one_reactor) EXPECT_GE(answered, kCrowd - kMostNotStarted);

  release.set_value();
  std::string buf;
  auto reply = ReadReply(busy, buf);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "done");
  for (auto& c : crowd) {
    if (c.fd >= 0) EXPECT_TRUE(ReadReply(c.fd, buf)) << "waited for the busy reactor";
    if (c.fd >= 0) ::close(c.fd);
  }
  ::close(fd);
  ::close(busy);
}

TEST_F(ServerTest, AStreamArrivesInPiecesWhileTheHandlerRuns) {
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool client_saw_first = false;
  std::string handler_saw;
  router_.Get("/stream", [&](Request&, ResponseWriter& w) {
    w.SetHeader("Content-Type", "text/event-stream");
    w.SetHeader("Cache-Control", "no-cache");
    EXPECT_TRUE(w.CanFlush());
    w.Write("event: a\n\n");
    EXPECT_TRUE(w.Flush());
    std::unique_lock lock(gate_mu);
    handler_saw = gate_cv.wait_for(lock, 3s, [&] { return client_saw_first; }) ? "client had it" : "timed out";
    lock.unlock();
    w.Write("event: b\n\n");
    w.Flush();
    w.Write("tail");
  });
  Start();

  httplib::Client client("127.0.0.1", port_);
  std::vector<std::string> pieces;
  httplib::Headers headers;
  auto res = client.Get(
      "/stream",
      [&](const httplib::Response& r) {
        headers = r.headers;
        return true;
      },
      [&](const char* data, size_t n) {
        pieces.emplace_back(data, n);
        {
          std::lock_guard lock(gate_mu);
          client_saw_first = true;
        }
        gate_cv.notify_all();
        return true;
      });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(handler_saw, "client had it");
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "event: a\n\n");
  std::string all;
  for (const auto& p : pieces) all += p;
  EXPECT_EQ(all, "event: a\n\nevent: b\n\ntail");
  auto header = [&](const std::string& k) {
    auto it = headers.find(k);
    return it == headers.end() ? std::string() : it->second;
  };
  EXPECT_EQ(header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(header("Content-Type"), "text/event-stream");
  EXPECT_EQ(header("Cache-Control"), "no-cache");
  EXPECT_EQ(header("Content-Length"), "");

  // The connection serves on after a finished stream.
  auto again = client.Get("/echo");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(ServerTest, AClientThatGoesAwayEndsTheRequestContext) {
  Start();
  int fd = Connect(port_);
  Send(fd, "GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(WaitHolding(1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ended_.load(), 0);
  auto closed = Clock::now();
  ::close(fd);
  EXPECT_TRUE(WaitFor([&] { return ended_.load() == 1; }, 2s));
  EXPECT_LT(Clock::now() - closed, 500ms);  // noticed at once, not at the next write
}

TEST_F(ServerTest, ShutdownEndsARunningStreamWithinTheBound) {
  Start();
  int fd = Connect(port_);
  Send(fd, "GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(WaitHolding(1));

  auto start = Clock::now();
  auto result = server_->Shutdown(300ms);
  auto took = Clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(::platform::kDeadlineExceeded));
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(WaitFor([&] { return ended_.load() == 1; }, 1s));
  serving_.join();
  server_.reset();
  ASSERT_FALSE(served_);
  EXPECT_TRUE(served_.error().Is(kErrServerClosed));
  EXPECT_TRUE(ClosedByServer(fd));
  ::close(fd);
}

TEST_F(ServerTest, ShutdownClosesIdleConnectionsAtOnce) {
  Start();
  int fd = Connect(port_);
  std::string buf;
  Send(fd, "GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(ReadReply(fd, buf));
  auto start = Clock::now();
  EXPECT_TRUE(server_->Shutdown(5s));
  EXPECT_LT(Clock::now() - start, 500ms);
  EXPECT_TRUE(ClosedByServer(fd));
  EXPECT_LT(Connect(port_), 0);  // no longer accepting
  ::close(fd);
}

TEST_F(ServerTest, AnIncompleteHeadIsCutOffAtTheHeaderTimeout) {
  ServerOptions options;
  options.header_read_timeout = 300ms;
  Start(options);
  int silent = Connect(port_);
  int slow = Connect(port_);
  auto start = Clock::now();
  Send(slow, "GET /echo HTTP/1.1\r\nHost: t\r\n");
  EXPECT_TRUE(ClosedByServer(slow));
  EXPECT_TRUE(ClosedByServer(silent));
  auto took = Clock::now() - start;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
  ::close(slow);
  ::close(silent);
}

TEST_F(ServerTest, ErrorsOverTheWireAndTheServerServesOn) {
  // A failure outside the recovery middleware is the server's to contain.
  Handler top = [this](Request& r, ResponseWriter& w) {
    if (r.path == "/outside") throw std::logic_error("outside the chain");
    router_.Serve(r, w);
  };
  Start({}, top);
  httplib::Client client("127.0.0.1", port_);
  struct Case {
    std::string method, path, body;
    int status;
    std::string code, response;
  } cases[] = {
      {"GET", "/throw", "", 500, "INTERNAL_ERROR", "{\"error\":{\"code\":\"INTERNAL_ERROR\",\"message_key\":\"errors.server\"}}\n"},
      {"GET", "/outside", "", 500, "INTERNAL_ERROR", "{\"error\":{\"code\":\"INTERNAL_ERROR\",\"message_key\":\"errors.server\"}}\n"},
      {"POST", "/lines", "{\"item_id\":\"i1\",\"extra\":1}", 400, "VALIDATION_FAILED",
       "{\"error\":{\"code\":\"VALIDATION_FAILED\",\"message_key\":\"errors.validation\"}}\n"},
      {"POST", "/lines", "", 400, "VALIDATION_FAILED",
       "{\"error\":{\"code\":\"VALIDATION_FAILED\",\"message_key\":\"errors.validation\"}}\n"},
      {"POST", "/lines", "{\"item_id\":\"<i1>\"}", 201, "", "{\"item_id\":\"\\u003ci1\\u003e\"}\n"},
      {"GET", "/echo", "", 200, "", ""},
  };
  for (const auto& c : cases) {
    auto res = c.method == "GET" ? client.Get(c.path.c_str()) : client.Post(c.path.c_str(), c.body, "application/json");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->get_header_value("X-Error-Code"), c.code) << c.path;
    if (!c.response.empty()) {
      EXPECT_EQ(res->body, c.response) << c.path;
    }
    if (c.status != 200) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.path;
    }
    EXPECT_FALSE(res->has_header("EXCEPTION_WHAT"));
  }
}

TEST_F(ServerTest, ManyStreamsAndOrdinaryRequestsAtOnce) {
  ServerOptions options;
  options.max_connections_per_peer = 0;  // every stream comes from loopback
  options.max_workers = 1024;  // these streams keep their handlers running
  Start(options);
  constexpr int kStreams = 260;
  std::vector<int> streams;
  for (int i = 0; i < kStreams; ++i) {
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    Send(fd, "GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
    streams.push_back(fd);
  }
  ASSERT_TRUE(WaitHolding(kStreams)) << holding_.load();
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(2, 0);
  auto start = Clock::now();
  for (int i = 0; i < 20; ++i) {
    auto res = client.Get("/echo");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_FALSE(server_->Shutdown(100ms));  // the streams were still open
  EXPECT_TRUE(WaitFor([&] { return ended_.load() == kStreams; }, 5s)) << ended_.load();
  for (int fd : streams) ::close(fd);
}

TEST_F(ServerTest, BodiesAreBoundedBeforeTheyAreRead) {
  router_.Post("/big/push", [](Request& r, ResponseWriter& w) { w.Write(std::to_string(r.body.size())); });
  router_.Post("/small", [](Request& r, ResponseWriter& w) { w.Write(std::to_string(r.body.size())); });
  ServerOptions options;
  options.max_body_bytes = 16;
  options.large_body_path_prefixes = {"/big/"};
  options.max_large_body_bytes = 1000;
  Start(options);
  struct Case {
    const char* name;
    std::string head;
    int status;
  } cases[] = {
      {"declared above the route's limit", "POST /small HTTP/1.1\r\nHost: t\r\nContent-Length: 17\r\n\r\n", 413},
      {"declared above the large limit", "POST /big/push HTTP/1.1\r\nHost: t\r\nContent-Length: 1001\r\n\r\n", 413},
      {"a length that is no number", "POST /small HTTP/1.1\r\nHost: t\r\nContent-Length: 1e3\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    int fd = Connect(port_);
    auto start = Clock::now();
    Send(fd, c.head);  // no body follows: the answer must not wait for it
    std::string buf;
    auto reply = ReadReply(fd, buf);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_NE(reply->head.find("X-Error-Code: "), std::string::npos) << c.name;
    EXPECT_LT(Clock::now() - start, 1s) << c.name;
    EXPECT_TRUE(ClosedByServer(fd)) << c.name;
    ::close(fd);
  }
  // A chunked body cannot slip past the limit either.
  int chunked = Connect(port_);
  Send(chunked, "POST /small HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The server may close while chunks are still going out: a failed send is expected.
  const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
  for (int i = 0; i < 20 && ::send(chunked, chunk.data(), chunk.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(chunk.size()); ++i) {
  }
  EXPECT_TRUE(ClosedByServer(chunked));
  ::close(chunked);

  // One large body at a time: while one is being read, another is refused
  // at once, a small one is served, and the slot frees afterwards.
  int first = Connect(port_);
  Send(first, "POST /big/push HTTP/1.1\r\nHost: t\r\nContent-Length: 500\r\n\r\n" + std::string(100, 'a'));
  // The slot is taken once the server has read the head: wait until it has
  // drained what was sent, then a little for the head to be looked at.
  int first_server_side = -1;
  ASSERT_TRUE(WaitFor([&] { return (first_server_side = ServerSideOf(first)) >= 0; }, 10s));
  ASSERT_TRUE(WaitFor([&] {
    int queued = -1;
    return ::ioctl(first_server_side, FIONREAD, &queued) == 0 && queued == 0;
  }, 10s));
  std::this_thread::sleep_for(100ms);
  int second = Connect(port_);
  Send(second, "POST /big/push HTTP/1.1\r\nHost: t\r\nContent-Length: 500\r\n\r\n");
  std::string buf;
  auto busy = ReadReply(second, buf);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 429);
  EXPECT_NE(busy->head.find("Retry-After: 5"), std::string::npos);
  ::close(second);
  httplib::Client client("127.0.0.1", port_);
  auto small = client.Post("/small", "0123456789", "text/plain");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "10");
  Send(first, std::string(400, 'a'));
  buf.clear();
  auto done = ReadReply(first, buf);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, "500");
  ::close(first);
  // The slot is given back just after the answer went out, so a client as
  // quick as this one may still see it taken for a moment.
  auto again = client.Post("/big/push", std::string(900, 'b'), "text/plain");
  for (auto until = Clock::now() + 10s; again && again->status == 429 && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    again = client.Post("/big/push", std::string(900, 'b'), "text/plain");
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "900");
}

TEST_F(ServerTest, ATrickledBodyIsCutOffAtItsDeadline) {
  router_.Post("/small", [](Request& r, ResponseWriter& w) { w.Write(std::to_string(r.body.size())); });
  ServerOptions options;
  options.body_deadline = 400ms;
  Start(options);
  int fd = Connect(port_);
  auto start = Clock::now();
  Send(fd, "POST /small HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n");
  // One byte every 100 ms never trips a per-read limit, only the deadline.
  bool closed = false;
  for (int i = 0; i < 10 && !closed; ++i) {
    std::this_thread::sleep_for(100ms);
    closed = ::send(fd, "x", 1, MSG_NOSIGNAL) != 1;
  }
  EXPECT_TRUE(ClosedByServer(fd));
  auto took = Clock::now() - start;
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 2s);
  ::close(fd);
}

// Served once over fd: true when the answer was a 200.
bool Served(int fd) {
  Send(fd, "GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string buf;
  auto reply = ReadReply(fd, buf);
  return reply && reply->status == 200;
}

TEST_F(ServerTest, OnePeerHoldsAtMostItsShareOfConnections) {
  ServerOptions options;
  options.max_connections_per_peer = 4;
  Start(options);
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(Connect(port_));
    ASSERT_TRUE(Served(held.back()));
  }
  // The peer already holds four: a fifth is refused at once, unread.
  int fifth = Connect(port_);
  std::string buf;
  auto refused = ReadReply(fifth, buf);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_NE(refused->body.find("RATE_LIMITED"), std::string::npos);
  EXPECT_TRUE(ClosedByServer(fifth));
  ::close(fifth);
  // Once one of the four is gone the peer may connect again.
  ::close(held.back());
  held.pop_back();
  EXPECT_TRUE(WaitFor([&] {
    int fd = Connect(port_);
    bool ok = Served(fd);
    ::close(fd);
    return ok;
  }, 10s));
  for (int fd : held) ::close(fd);
}

TEST_F(ServerTest, EventStreamsAreBoundedPerPeerAndInAll) {
  struct Case {
    std::string name;
    size_t max_connections, max_streams;
  } cases[] = {
      {"the total limit", 1024, 3},
      {"the total limit, with fewer connections than streams allowed", 6, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.max_connections = c.max_connections;
    options.max_connections_per_peer = 0;
    options.max_streams_per_peer = 2;
    options.max_streams = c.max_streams;
    options.stream_paths = {"/hold"};
    Start(options);
    holding_ = 0;
    std::vector<int> open;
    // The status the stream request from source got; a refused one is closed.
    auto stream_from = [&](const char* source) {
      int fd = Connect(port_, source);
      Send(fd, "GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
      std::string buf;
      auto reply = ReadReply(fd, buf);
      if (reply && reply->status == 200) {
        open.push_back(fd);
        return 200;
      }
      EXPECT_TRUE(reply && reply->head.find("Retry-After: 5\r\n") != std::string::npos);
      EXPECT_TRUE(reply && reply->body.find("RATE_LIMITED") != std::string::npos);
      EXPECT_TRUE(ClosedByServer(fd));
      ::close(fd);
      return reply ? reply->status : 0;
    };
    EXPECT_EQ(stream_from("127.0.0.2"), 200);
    EXPECT_EQ(stream_from("127.0.0.2"), 200);
    EXPECT_EQ(stream_from("127.0.0.2"), 429);  // its peer's two are open
    EXPECT_EQ(stream_from("127.0.0.3"), 200);
    EXPECT_EQ(stream_from("127.0.0.3"), 429);  // three in all
    // Ordinary requests of the same peer go on.
    int plain = Connect(port_, "127.0.0.3");
    EXPECT_TRUE(Served(plain));
    ::close(plain);
    // A stream that ended gives its slot back, to its peer or another one.
    ASSERT_TRUE(WaitHolding(3));
    ::close(open.front());
    open.erase(open.begin());
    EXPECT_TRUE(WaitFor([&] { return ended_.load() >= 1; }));
    auto until = Clock::now() + 5s;
    int again = 0;
    while ((again = stream_from("127.0.0.4")) != 200 && Clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(again, 200);
    for (int fd : open) ::close(fd);
    TearDown();
    server_.reset();
    ended_ = 0;
  }
}

size_t ThreadCount() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

// Reads fd until needle has come count times; false when the peer stops sending.
bool ReadUntil(int fd, std::string_view needle, size_t count, std::string& seen) {
  auto occurrences = [&] {
    size_t n = 0;
    for (size_t at = seen.find(needle); at != std::string::npos; at = seen.find(needle, at + 1)) ++n;
    return n;
  };
  char chunk[4096];
  while (occurrences() < count) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    seen.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

TEST_F(ServerTest, OpenStreamsHoldNoThread) {
  std::atomic<int> ended{0};
  struct Ends {
    std::atomic<int>* count;
    ~Ends() { count->fetch_add(1); }
  };
  router_.Get("/tick", [&](Request& r, ResponseWriter& w) {
    w.SetHeader("Content-Type", "text/event-stream");
    w.Write(": open\n\n");
    auto ends = std::make_shared<Ends>(&ended);
    w.KeepStreaming(r.ctx, 20ms, [ends](ResponseWriter& out) -> std::optional<std::chrono::milliseconds> {
      out.Write(": tick\n\n");
      out.Flush();
      return 20ms;
    });
  });
  ServerOptions options;
  options.max_workers = 2;
  options.max_connections_per_peer = 0;
  Start(options);
  const size_t threads_before = ThreadCount();
  constexpr int kStreams = 100;
  std::vector<int> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(Connect(port_));
    ASSERT_GE(streams.back(), 0);
    Send(streams.back(), "GET /tick HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  // Every stream ticks, though two workers serve requests.
  std::vector<std::string> seen(kStreams);
  for (int i = 0; i < kStreams; ++i) {
    ASSERT_TRUE(ReadUntil(streams[i], ": tick\n\n", 2, seen[i])) << "stream " << i;
    EXPECT_NE(seen[i].find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  }
  EXPECT_LT(ThreadCount(), threads_before + 12);
  int plain = Connect(port_);
  EXPECT_TRUE(Served(plain));
  ::close(plain);

  // A client that goes away ends its stream.
  ::close(streams.front());
  streams.erase(streams.begin());
  auto until = Clock::now() + 3s;
  while (ended.load() < 1 && Clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ended.load(), 1);
  // The rest end at shutdown with their last chunk, and their connections close.
  auto stopped = server_->Shutdown(200ms);
  EXPECT_FALSE(stopped);
  for (size_t i = 0; i < streams.size(); ++i) {
    std::string tail;
    EXPECT_TRUE(ReadUntil(streams[i], "\r\n0\r\n\r\n", 1, tail)) << "stream " << i;
    EXPECT_TRUE(ClosedByServer(streams[i]));
    ::close(streams[i]);
  }
  EXPECT_EQ(ended.load(), kStreams);
}

// A client whose receive window stays shut: it reads nothing.
int StalledReader(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  if (ConnectLoopback(fd, port) < 0) return -1;
  return fd;
}

TEST_F(ServerTest, AStreamWhoseClientStopsReadingEndsInsteadOfHoldingItsWorker) {
  std::atomic<int> ended{0};
  struct Ends {
    std::atomic<int>* count;
    ~Ends() { count->fetch_add(1); }
  };
  router_.Get("/flood", [&](Request& r, ResponseWriter& w) {
    w.Write(": open\n\n");
    auto ends = std::make_shared<Ends>(&ended);
    w.KeepStreaming(r.ctx, 1ms, [ends](ResponseWriter& out) -> std::optional<std::chrono::milliseconds> {
      out.Write(": " + std::string(512 << 10, 'x') + "\n\n");
      out.Flush();
      return 1ms;
    });
  });
  ServerOptions options;
  options.write_timeout = 60s;
  Start(options);
  int fd = StalledReader(port_);
  ASSERT_GE(fd, 0);
  Send(fd, "GET /flood HTTP/1.1\r\nHost: t\r\n\r\n");
  // The client reads nothing: once the socket's buffers are full a frame
  // waits, and the stream ends long before the write limit.
  auto until = Clock::now() + 10s;
  while (ended.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ended.load(), 1);
  // Its connection is closed (what was sent still drains to the client).
  until = Clock::now() + 3s;
  while (ServerSideOf(fd) >= 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_LT(ServerSideOf(fd), 0);
  ::close(fd);
}

TEST_F(ServerTest, AReaderThatStoppedAndThenResetIsClosedAtOnceNotAtItsWriteDeadline) {
  ServerOptions options;
  options.write_timeout = 60s;
  Start(options);
  int fd = StalledReader(port_);
  ASSERT_GE(fd, 0);
  std::string pipelined;
  for (int i = 0; i < 2000; ++i) pipelined += "GET /echo HTTP/1.1\r\nHost: t\r\n\r\n";
  (void)::send(fd, pipelined.data(), pipelined.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // The server stops parsing once its answers wait untaken in the socket.
  int server_side = -1;
  ASSERT_TRUE(::platform::testing::WaitFor([&] {
    int untaken = 0;
    server_side = ServerSideOf(fd);
    return server_side >= 0 && ::ioctl(server_side, SIOCOUTQ, &untaken) == 0 && untaken > (16 << 10);
  }, 10s));
  struct stat socket_of{};
  ASSERT_EQ(fstat(server_side, &socket_of), 0);
  // The client goes away with answers unread: its kernel resets the connection.
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
  EXPECT_TRUE(::platform::testing::WaitFor([&] {
    struct stat now{};
    return fstat(server_side, &now) != 0 || now.st_ino != socket_of.st_ino;
  }, 5s)) << "the server keeps its socket until the write deadline";
}

TEST_F(ServerTest, AFullServerClosesTheLongestWaitingIdleOrSlowConnection) {
  ServerOptions options;
  options.max_connections = 4;
  options.max_connections_per_peer = 0;
  Start(options);
  int slow = Connect(port_);
  Send(slow, "GET /echo HTTP/1.1\r\n");  // its head never ends
  std::this_thread::sleep_for(50ms);
  int idle_first = Connect(port_);
  ASSERT_TRUE(Served(idle_first));
  int stream = Connect(port_);
  Send(stream, "GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(WaitHolding(1));
  int idle_later = Connect(port_);
  ASSERT_TRUE(Served(idle_later));

  // Four are open: a fifth closes the one that has waited longest, the slow head.
  int fifth = Connect(port_);
  EXPECT_TRUE(ClosedByServer(slow));
  EXPECT_TRUE(Served(fifth));
  // Then the idle one that has waited longest; the stream is never closed to make room.
  int sixth = Connect(port_);
  EXPECT_TRUE(ClosedByServer(idle_first));
  EXPECT_TRUE(Served(sixth));
  EXPECT_TRUE(Served(idle_later));
  EXPECT_EQ(ended_.load(), 0);
  for (int fd : {slow, idle_first, stream, idle_later, fifth, sixth}) ::close(fd);
}

TEST_F(ServerTest, IdleConnectionsGoSoonerOnlyWhileTheServerIsBusy) {
  ServerOptions options;
  options.max_connections = 8;
  options.max_connections_per_peer = 0;
  options.idle_timeout = 30s;
  options.busy_idle_timeout = 1s;
  Start(options);
  timeval patient{15, 0};
  auto closed_soon = [&](int fd) {
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patient, sizeof patient);
    return ClosedByServer(fd);
  };
  // Two connections out of eight: not busy, an idle one stays open.
  int calm_a = Connect(port_), calm_b = Connect(port_);
  ASSERT_TRUE(Served(calm_a));
  ASSERT_TRUE(Served(calm_b));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(Served(calm_a)) << "closed although the server was not busy";

  // Five streams keep the server above half whatever idle ones are closed:
  // every idle connection goes soon, the ones from before and a new one.
  std::vector<int> streams;
  for (int i = 0; i < 5; ++i) {
    streams.push_back(Connect(port_));
    Send(streams.back(), "GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  ASSERT_TRUE(WaitHolding(5));
  EXPECT_TRUE(closed_soon(calm_a));
  EXPECT_TRUE(closed_soon(calm_b));
  int under_load = Connect(port_);
  ASSERT_TRUE(Served(under_load));
  EXPECT_TRUE(closed_soon(under_load));
  for (int fd : {calm_a, calm_b, under_load}) ::close(fd);

  // With the load gone an idle connection keeps its ordinary time again. The
  // server closes its end of a stream only after it stopped counting it.
  std::vector<int> server_sides;
  for (int fd : streams) server_sides.push_back(ServerSideOf(fd));
  for (int fd : streams) ::close(fd);
  auto until = Clock::now() + 10s;
  auto all_closed = [&] {
    for (int fd : server_sides) {
      if (fd >= 0 && ::fcntl(fd, F_GETFD) != -1) return false;
    }
    return true;
  };
  while (!all_closed() && Clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(all_closed());
  int later = Connect(port_);
  ASSERT_TRUE(Served(later));
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(Served(later)) << "closed although the load was gone";
  ::close(later);
}


// The status lines fd gets until the server has been quiet for half a
// second or closes (bodies are not framed: a HEAD answer has none; no body
// here holds a status line).
size_t Answers(int fd) {
  timeval tv{0, 500'000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string seen;
  char chunk[4096];
  ssize_t n;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) seen.append(chunk, static_cast<size_t>(n));
  size_t answers = 0;
  for (size_t at = seen.find("HTTP/1.1 "); at != std::string::npos; at = seen.find("HTTP/1.1 ", at + 1)) ++answers;
  return answers;
}

TEST_F(ServerTest, OneParserFramesEveryRequestSoNoBodyPassesAsASecondOne) {
  std::atomic<int> inner{0};
  router_.Get("/inner", [&](Request&, ResponseWriter& w) {
    inner.fetch_add(1);
    w.Write("smuggled");
  });
  router_.Post("/count", [](Request& r, ResponseWriter& w) { w.Write(std::to_string(r.body.size())); });
  Start();
  const std::string hidden = "GET /inner HTTP/1.1\r\nHost: t\r\n\r\n";
  auto with_body = [&](const std::string& method) {
    return method + " /echo HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
  };
  struct Case {
    std::string name, wire;
    size_t answers;  // at most this many; never the hidden one's
  } cases[] = {
      {"GET with a body", with_body("GET"), 1},
      {"HEAD with a body", with_body("HEAD"), 1},
      {"OPTIONS with a body", with_body("OPTIONS"), 1},
      {"chunked with trailers",
       "POST /count HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n", 1},
      {"chunked whose trailer section hides a request",
       "POST /count HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n" + hidden, 1},
      {"a length beside chunked framing",
       "POST /count HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden, 1},
  };
  for (const auto& c : cases) {
    int fd = Connect(port_);
    Send(fd, c.wire);
    const size_t answers = Answers(fd);
    EXPECT_GE(answers, 1u) << c.name;
    EXPECT_LE(answers, c.answers) << c.name;
    ::close(fd);
  }
  EXPECT_EQ(inner.load(), 0);
  // A body that was read and dropped leaves the connection serving.
  int fd = Connect(port_);
  Send(fd, with_body("GET") + "GET /echo HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(Answers(fd), 2u);
  ::close(fd);
  EXPECT_EQ(inner.load(), 0);
}

TEST_F(ServerTest, TheInterimAnswerAndKeepAliveFollowTheRequestsVersion) {
  Start();
  const std::string body = "{\"item_id\":\"i\"}";
  for (const std::string version : {"HTTP/1.0", "HTTP/1.1"}) {
    SCOPED_TRACE(version);
    int fd = Connect(port_);
    Send(fd, "POST /lines " + version + "\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n");
    timeval short_wait{0, 300'000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait);
    char interim[64] = {};
    const ssize_t n = ::recv(fd, interim, sizeof interim - 1, 0);
    // RFC 9110 10.1.1: a 1.0 client gets no 100 Continue.
    if (version == "HTTP/1.0") {
      EXPECT_LE(n, 0) << interim;
    } else {
      EXPECT_EQ(std::string(interim, n > 0 ? static_cast<size_t>(n) : 0), "HTTP/1.1 100 Continue\r\n\r\n");
    }
    Send(fd, body);
    timeval wait{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string buf;
    auto reply = ReadReply(fd, buf);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 201);
    ::close(fd);
  }
  // "Connection: keep-alive" in any case keeps a 1.0 connection.
  for (const char* token : {"keep-alive", "Keep-Alive", "KEEP-ALIVE"}) {
    int fd = Connect(port_);
    std::string buf;
    for (int i = 0; i < 2; ++i) {
      Send(fd, std::string("GET /echo HTTP/1.0\r\nConnection: ") + token + "\r\n\r\n");
      auto reply = ReadReply(fd, buf);
      ASSERT_TRUE(reply) << token << " request " << i;
      EXPECT_EQ(reply->status, 200);
    }
    ::close(fd);
  }
}


TEST_F(ServerTest, AnswersNobodyTakesHoldNoWorkerAndCloseAtTheirWriteDeadline) {
  router_.Get("/big", [](Request&, ResponseWriter& w) { w.Write(std::string(4u << 20, 'x')); });
  ServerOptions options;
  options.max_workers = 1;
  options.write_timeout = 500ms;
  Start(options);
  std::vector<int> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(StalledReader(port_));
    Send(stalled.back(), "GET /big HTTP/1.1\r\nHost: t\r\n\r\nGET /big HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  // The one worker is free for everyone else (once it has made the big answers).
  int plain = Connect(port_);
  timeval patient{20, 0};
  setsockopt(plain, SOL_SOCKET, SO_RCVTIMEO, &patient, sizeof patient);
  EXPECT_TRUE(Served(plain));
  ::close(plain);
  for (int fd : stalled) {
    EXPECT_TRUE(::platform::testing::WaitFor([&] { return ServerSideOf(fd) < 0; }, 10s))
        << "still open past its write deadline";
    ::close(fd);
  }
}

TEST_F(ServerTest, ARefusalIsReadByAClientStillSendingItsBody) {
  router_.Post("/small", [](Request& r, ResponseWriter& w) { w.Write(std::to_string(r.body.size())); });
  ServerOptions options;
  options.max_body_bytes = 16;
  Start(options);
  // An ordinary client writes its whole body before it reads: the answer
  // must not be lost to a reset.
  int fd = Connect(port_);
  Send(fd, "POST /small HTTP/1.1\r\nHost: t\r\nContent-Length: 200000\r\n\r\n");
  const std::string body(200000, 'b');
  size_t sent = 0;
  while (sent < body.size()) {
    ssize_t n = ::send(fd, body.data() + sent, body.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << "the server reset the connection after " << sent << " bytes";
    sent += static_cast<size_t>(n);
  }
  std::string buf;
  auto reply = ReadReply(fd, buf);
  ASSERT_TRUE(reply) << "the refusal was lost";
  EXPECT_EQ(reply->status, 413);
  EXPECT_TRUE(ClosedByServer(fd));
  ::close(fd);
}

TEST_F(ServerTest, TheLargeBodySlotGoesOnlyToAnAdmittedCaller) {
  router_.Post("/big/push", [](Request& r, ResponseWriter& w) { w.Write(std::to_string(r.body.size())); });
  ServerOptions options;
  options.max_body_bytes = 16;
  options.large_body_path_prefixes = {"/big/"};
  options.max_large_body_bytes = 1000;
  options.admit_large_body = [](const Request& r) -> ::platform::Status {
    if (r.Header("Authorization") == "Bearer good") return {};
    return ::platform::Fail(::platform::Error::Wrap(::platform::Error(::tarvos::pos::domain::ErrForbidden), "", ": no token"));
  };
  Start(options);
  // Without the credential: answered at once from the head, the slot untouched.
  int stranger = Connect(port_);
  Send(stranger, "POST /big/push HTTP/1.1\r\nHost: t\r\nContent-Length: 900\r\n\r\nx");
  std::string buf;
  auto refused = ReadReply(stranger, buf);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  // The owner of the credential gets the slot while the stranger still trickles.
  httplib::Client client("127.0.0.1", port_);
  auto pushed = client.Post("/big/push", {{"Authorization", "Bearer good"}}, std::string(900, 'b'), "text/plain");
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->status, 200);
  EXPECT_EQ(pushed->body, "900");
  ::close(stranger);
}

TEST_F(ServerTest, ShutdownClosesWhatHasNotArrivedAndWhatNobodyReadsAndSucceeds) {
  router_.Post("/small", [](Request& r, ResponseWriter& w) { w.Write(std::to_string(r.body.size())); });
  router_.Get("/big", [](Request&, ResponseWriter& w) { w.Write(std::string(16u << 20, 'x')); });
  Start();
  int trickle = Connect(port_);
  Send(trickle, "POST /small HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nab");
  int partial = Connect(port_);
  Send(partial, "GET /echo HTTP/1.1\r\nHost:");
  int stalled = StalledReader(port_);
  Send(stalled, "GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(::platform::testing::WaitFor([&] { return ServerSideOf(stalled) >= 0; }));
  std::this_thread::sleep_for(100ms);  // the big answer is handed to the socket
  const auto start = Clock::now();
  EXPECT_TRUE(server_->Shutdown(10s));
  EXPECT_LT(Clock::now() - start, 5s);
  serving_.join();
  server_.reset();
  EXPECT_TRUE(ClosedByServer(trickle));
  EXPECT_TRUE(ClosedByServer(partial));
  for (int fd : {trickle, partial, stalled}) ::close(fd);
}

}  // namespace
}  // namespace tarvos::platform::http
