#include "platform/httpclient/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::httpclient {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A cpp-httplib server on 127.0.0.1 with a port of its own; handlers that
// stall wait for Release (or the destructor) so the server can stop.
class LoopbackServer {
 public:
  LoopbackServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LoopbackServer() {
    Release();
    server_.stop();
    thread_.join();
  }
  std::string URL(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  httplib::Server& Http() { return server_; }
  void Stall() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [this] { return released_; });
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// A loopback port nothing listens on: bound, read and closed again.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(HTTPClientTest, PostsBodyAndHeadersAndReadsAnyStatus) {
  LoopbackServer server;
  std::mutex mu;
  std::string got_body, got_type, got_custom, got_expect;
  server.Http().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    got_body = req.body;
    got_type = req.get_header_value("Content-Type");
    got_custom = req.get_header_value("X-Probe");
    got_expect = req.get_header_value("Expect");
    res.status = std::stoi(req.get_header_value("X-Answer-Status"));
    res.set_content("answer " + req.get_header_value("X-Answer-Status"), "text/plain");
  });
  Client client;
  // A body above curl's 1 KiB Expect threshold, with bytes JSON would escape.
  std::string body = std::string(R"({"a":"<&>\u00e9"})") + std::string(4000, ' ');
  for (int status : {200, 204, 404, 429, 503}) {
    Request request{.url = server.URL("/echo"),
                    .headers = {{"Content-Type", "application/json"},
                                {"X-Probe", "p1"},
                                {"X-Answer-Status", std::to_string(status)}},
                    .body = body};
    auto got = client.Do(Context::Background(), request);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->status, status);
    EXPECT_EQ(got->body, status == 204 ? "" : "answer " + std::to_string(status));
    EXPECT_FALSE(got->truncated);
    std::lock_guard lock(mu);
    EXPECT_EQ(got_body, body);
    EXPECT_EQ(got_type, "application/json");
    EXPECT_EQ(got_custom, "p1");
    EXPECT_EQ(got_expect, "");
  }
}

TEST(HTTPClientTest, ReadsTheAnswerOnlyUpToTheBound) {
  LoopbackServer server;
  server.Http().Post("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(2 * 1024 * 1024, 'x'), "application/json");
  });
  Client client;
  for (size_t limit : {size_t{0}, size_t{1}, size_t{65536}}) {
    auto got = client.Do(Context::Background(), {.url = server.URL("/big"), .body = "{}", .max_response_bytes = limit});
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body.size(), limit);
    EXPECT_TRUE(got->truncated);
  }
  auto exact = client.Do(Context::Background(),
                         {.url = server.URL("/big"), .body = "{}", .max_response_bytes = 2 * 1024 * 1024});
  ASSERT_TRUE(exact) << exact.error().Text();
  EXPECT_FALSE(exact->truncated);
}

// The server answers with the client's port: one port, one connection.
TEST(HTTPClientTest, AKeepAliveClientSendsCallAfterCallOverOneConnection) {
  LoopbackServer server;
  server.Http().Post("/port", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.remote_port) + std::string(req.body == "big" ? 100000 : 0, ' '), "text/plain");
  });
  auto port = [&](const Client& client, std::string body = "{}") {
    auto got = client.Do(Context::Background(), {.url = server.URL("/port"), .body = body});
    EXPECT_TRUE(got) << got.error().Text();
    return got ? got->body.substr(0, got->body.find(' ')) : std::string();
  };
  Client fresh;
  EXPECT_NE(port(fresh), port(fresh));

  Client kept({.keep_alive = true});
  const std::string first = port(kept);
  Client copy = kept;
  EXPECT_EQ(port(kept), first);
  EXPECT_EQ(port(copy), first);
  // An answer cut at the bound ends its connection; the next call connects again.
  auto cut = kept.Do(Context::Background(), {.url = server.URL("/port"), .body = "big", .max_response_bytes = 10});
  ASSERT_TRUE(cut) << cut.error().Text();
  EXPECT_TRUE(cut->truncated);
  const std::string again = port(kept);
  EXPECT_FALSE(again.empty());
  EXPECT_EQ(port(kept), again);
  // Calls at the same time each have a connection.
  std::vector<std::thread> callers;
  std::atomic<int> answered = 0;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      for (int k = 0; k < 20; ++k) answered += !port(kept).empty();
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered, 80);
}

TEST(HTTPClientTest, StreamsA2xxBodyToTheSinkAndKeepsOtherAnswersWhole) {
  LoopbackServer server;
  std::string big(300 * 1024, 'b');
  server.Http().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Release", "r1");
    res.set_content(big, "application/octet-stream");
  });
  server.Http().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such file", "text/plain");
  });
  Client client;
  std::string streamed;
  int pieces = 0;
  int64_t announced = 0;
  Request request{.method = "GET", .url = server.URL("/file"), .max_response_bytes = big.size(),
                  .on_body = [&](std::string_view piece, const Response& head) -> Status {
                    streamed.append(piece);
                    ++pieces;
                    announced = head.content_length;
                    return {};
                  }};
  auto got = client.Do(Context::Background(), request);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->StatusLine(), "200 OK");
  EXPECT_EQ(got->Header("x-release"), "r1");
  EXPECT_EQ(got->Header("X-Absent"), std::nullopt);
  EXPECT_EQ(got->content_length, static_cast<int64_t>(big.size()));
  EXPECT_EQ(announced, static_cast<int64_t>(big.size()));
  EXPECT_TRUE(got->body.empty());
  EXPECT_EQ(streamed, big);
  EXPECT_GT(pieces, 1);

  // Beyond the bound the sink gets exactly the bound and the answer says so.
  streamed.clear();
  request.max_response_bytes = 1000;
  got = client.Do(Context::Background(), request);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->truncated);
  EXPECT_EQ(streamed.size(), 1000u);

  // A refusing sink's error comes back as it is and stops the transfer.
  request.max_response_bytes = big.size();
  request.on_body = [](std::string_view, const Response&) -> Status { return Fail(Error("disk full")); };
  got = client.Do(Context::Background(), request);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "disk full");

  // Answers outside 2xx never reach the sink.
  request.url = server.URL("/gone");
  got = client.Do(Context::Background(), request);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->StatusLine(), "404 Not Found");
  EXPECT_EQ(got->body, "no such file");
}

TEST(HTTPClientTest, EndsAtTheTimeoutTheDeadlineOrTheCancellation) {
  LoopbackServer server;
  server.Http().Post("/stall", [&](const httplib::Request&, httplib::Response& res) {
    server.Stall();
    res.set_content("late", "text/plain");
  });
  Request request{.url = server.URL("/stall"), .body = "{}"};

  struct Case {
    const char* name;
    std::chrono::milliseconds client_timeout;
    std::function<std::pair<Context, CancelFunc>()> ctx;
    const Sentinel* want;
  };
  std::vector<Case> cases{
      {"client time-out", 200ms, [] { return Context::WithCancel(Context::Background()); }, &kDeadlineExceeded},
      {"context deadline", 10s, [] { return Context::WithTimeout(Context::Background(), 200ms); }, &kDeadlineExceeded},
      {"cancellation", 10s,
       [] {
         auto [ctx, cancel] = Context::WithCancel(Context::Background());
         std::thread([cancel] {
           std::this_thread::sleep_for(200ms);
           cancel();
         }).detach();
         return std::pair{ctx, cancel};
       },
       &kCanceled},
  };
  for (const auto& c : cases) {
    Client client({.timeout = c.client_timeout});
    auto [ctx, cancel] = c.ctx();
    auto start = Clock::now();
    auto got = client.Do(ctx, request);
    auto took = Clock::now() - start;
    cancel();
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(*c.want)) << c.name << ": " << got.error().Text();
    EXPECT_GE(took, 150ms) << c.name;
    EXPECT_LT(took, 3s) << c.name;
  }
}

// An answer that stops coming ends once nothing arrived for the stall limit,
// long before the time-out: before its headers and in the middle of its body.
TEST(HTTPClientTest, ATransferThatStallsEndsAtTheStallLimit) {
  LoopbackServer server;
  server.Http().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    server.Stall();
    res.set_content("late", "text/plain");
  });
  server.Http().Get("/cut", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1 << 20, "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) {
                                 server.Stall();
                                 return false;
                               }
                               return sink.write(std::string(1024, 'x').data(), 1024);
                             });
  });
  Client client({.timeout = 60s, .stall_timeout = 1s});
  for (const char* path : {"/silent", "/cut"}) {
    SCOPED_TRACE(path);
    auto start = Clock::now();
    auto got = client.Do(Context::Background(), {.method = "GET", .url = server.URL(path), .max_response_bytes = 2 << 20});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(kDeadlineExceeded)) << got.error().Text();
    EXPECT_NE(got.error().Text().find("too slow"), std::string::npos) << got.error().Text();
    EXPECT_LT(Clock::now() - start, 30s) << "ended by the stall limit, not the time-out";
  }
}

TEST(HTTPClientTest, RequestsThatCannotBeBuiltOrSentFailByKind) {
  LoopbackServer server;
  server.Http().Post("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  int closed_port = ClosedPort();
  struct Case {
    const char* name;
    Request request;
    bool invalid;
  };
  std::vector<Case> cases{
      {"not a URL", {.url = "::not a url"}, true},
      {"ftp scheme", {.url = "ftp://127.0.0.1/x"}, true},
      {"no host", {.url = "http://"}, true},
      {"line break in a header", {.url = server.URL("/ok"), .headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}}}, true},
      {"connection refused", {.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x"}, false},
  };
  Client client({.timeout = 2s});
  for (const auto& c : cases) {
    auto got = client.Do(Context::Background(), c.request);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Is(kErrInvalidRequest), c.invalid) << c.name << ": " << got.error().Text();
  }
  auto ended = [] {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    cancel();
    return ctx;
  }();
  auto got = client.Do(ended, {.url = server.URL("/ok")});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kCanceled));
}

TEST(HTTPClientTest, MessagesNameTheURLWithoutUserInformation) {
  Client client({.timeout = 1s});
  auto got = client.Do(Context::Background(), {.url = "ftp://user:s3cret@127.0.0.1/x"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text().find("s3cret"), std::string::npos) << got.error().Text();

  std::vector<std::pair<std::string, std::string>> cases{
      {"https://user:pw@cloud.example:8443/api?x=1", "https://cloud.example:8443/api?x=1"},
      {"http://a@b@host/p", "http://host/p"},
      {"http://host/path@x", "http://host/path@x"},
      {"http://host", "http://host"},
      {"no scheme", "no scheme"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(RedactURL(input), want) << input;

  EXPECT_EQ(RedactSecret("tok x tok tokto", "tok"), "[redacted] x [redacted] [redacted]to");
  EXPECT_EQ(RedactSecret("nothing here", ""), "nothing here");
}

}  // namespace
}  // namespace platform::httpclient
