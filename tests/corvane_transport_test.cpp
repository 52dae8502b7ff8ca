// The built corvane's front door against hostile and careless devices on the
// restaurant network: requests hidden in bodies, clients that stop reading,
// a stop with slow and silent clients and open streams, a file limit below
// the connection cap, a device without the token that wants the large-body
// slot, an ordinary client that sends a body the server refuses, and
// clients that hang up while their request is being handled.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "tests/cafe.h"
#include "tests/loopback.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A blocking connection from source with half-second send and receive waits.
int DialWaiting(const char* source, int port, int rcvbuf = 0) {
  int fd = tests::DialFrom(source, port, rcvbuf);
  if (fd < 0) return -1;
  timeval tv{0, 500'000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

// The test itself holds over a thousand sockets.
void RaiseOwnFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

void Put(int fd, std::string_view text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// The status lines fd receives until the server is quiet for half a second
// or closes (no answer here holds one in its body).
int CountAnswers(int fd) {
  std::string seen;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) seen.append(buf, static_cast<size_t>(n));
  int answers = 0;
  for (size_t at = seen.find("HTTP/1.1 "); at != std::string::npos; at = seen.find("HTTP/1.1 ", at + 1)) ++answers;
  return answers;
}

// A corvane of the example café on a free port, in its own directory.
struct TransportCorvane {
  platform::testing::TempDir dir;
  int port = tests::FreePort();
  std::optional<tests::Process> process;

  bool Start(std::map<std::string, std::string> extra = {}) {
    auto env = tests::CafeEnv(port);
    for (auto& [k, v] : extra) env[k] = v;
    return tests::StartAndWait(process, env, dir.path().string(), port);
  }
};

TEST(CorvaneTransportTest, ARequestHiddenInABodyIsNeverServed) {
  TransportCorvane corvane;
  ASSERT_TRUE(corvane.Start()) << corvane.process->Stdout();
  const std::string hidden = "GET /health HTTP/1.1\r\nHost: edge\r\n\r\n";
  auto with_body = [&](const char* method, const char* path) {
    return std::string(method) + " " + path + " HTTP/1.1\r\nHost: edge\r\nContent-Length: " +
           std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
  };
  struct Case {
    const char* name;
    std::string wire;
  } cases[] = {
      {"GET", with_body("GET", "/health")},
      {"HEAD", with_body("HEAD", "/health")},
      {"OPTIONS", with_body("OPTIONS", "/api/v1/orders")},
      {"chunked with a trailer section that hides a request",
       "POST /api/v1/orders HTTP/1.1\r\nHost: edge\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n" + hidden},
  };
  for (const auto& c : cases) {
    int fd = DialWaiting("127.0.0.2", corvane.port);
    ASSERT_GE(fd, 0);
    Put(fd, c.wire);
    EXPECT_EQ(CountAnswers(fd), 1) << c.name;
    ::close(fd);
  }
  corvane.process->Signal(SIGTERM);
  EXPECT_EQ(corvane.process->Wait(30s).value_or(-1), 0);
}

TEST(CorvaneTransportTest, ClientsThatStopReadingLeaveTheTillsServed) {
  TransportCorvane corvane;
  // A 1 MB file the stalled clients ask for again and again.
  const auto ui = corvane.dir.path() / "ui";
  std::filesystem::create_directories(ui);
  std::ofstream(ui / "index.html") << "<html></html>";
  std::ofstream(ui / "big.js") << std::string(1u << 20, 'x');
  ASSERT_TRUE(corvane.Start({{"POS_UI_DIST_DIR", ui.string()}})) << corvane.process->Stdout();
  // More stalled connections than the server has workers, from two addresses.
  std::vector<int> stalled;
  const std::string four = [] {
    std::string out;
    for (int i = 0; i < 4; ++i) out += "GET /big.js HTTP/1.1\r\nHost: edge\r\n\r\n";
    return out;
  }();
  for (int i = 0; i < 128; ++i) {
    int fd = DialWaiting(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3", corvane.port, 4096);
    ASSERT_GE(fd, 0) << i;
    Put(fd, four);
    stalled.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);  // their answers are being written
  httplib::Client till("127.0.0.1", corvane.port);
  till.set_connection_timeout(20s);
  till.set_read_timeout(20s);
  for (int i = 0; i < 20; ++i) {
    auto health = till.Get("/health");
    ASSERT_TRUE(health) << "no answer while clients that read nothing are held, request " << i;
    EXPECT_EQ(health->status, 200);
  }
  auto headers = tests::OpenCafeDay(till);
  ASSERT_TRUE(headers);
  for (int fd : stalled) ::close(fd);
  corvane.process->Signal(SIGTERM);
  EXPECT_EQ(corvane.process->Wait(30s).value_or(-1), 0) << corvane.process->Stdout();
}

TEST(CorvaneTransportTest, AStopWithSlowSilentAndStreamingClientsEndsCleanlyInTime) {
  RaiseOwnFileLimit();
  TransportCorvane corvane;
  ASSERT_TRUE(corvane.Start()) << corvane.process->Stdout();
  // A client that stopped reading: pipelined requests whose answers fill its window.
  int stalled = DialWaiting("127.0.0.2", corvane.port, 4096);
  ASSERT_GE(stalled, 0);
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "GET /health HTTP/1.1\r\nHost: edge\r\n\r\n";
  Put(stalled, many);
  // A body trickling in, and a head that never ends.
  int trickle = DialWaiting("127.0.0.3", corvane.port);
  Put(trickle, "POST /api/v1/orders HTTP/1.1\r\nHost: edge\r\nContent-Type: application/json\r\n"
                    "Content-Length: 1000\r\n\r\n{");
  int partial = DialWaiting("127.0.0.3", corvane.port);
  Put(partial, "GET /health HTTP/1.1\r\nHost:");
  // 1,000 open event streams from a hundred addresses.
  std::vector<int> streams;
  for (int i = 0; i < 1000; ++i) {
    const std::string source = "127.0.1." + std::to_string(1 + i / 10);
    int fd = DialWaiting(source.c_str(), corvane.port);
    ASSERT_GE(fd, 0) << i;
    Put(fd, "GET /api/v1/system/events HTTP/1.1\r\nHost: edge\r\n\r\n");
    streams.push_back(fd);
  }
  // Every stream has its first frame.
  for (int fd : streams) {
    char buf[512];
    bool framed = false;
    for (auto until = Clock::now() + 20s; !framed && Clock::now() < until;) framed = ::recv(fd, buf, sizeof buf, 0) > 0;
    ASSERT_TRUE(framed);
  }
  Put(trickle, " ");
  const auto stop = Clock::now();
  corvane.process->Signal(SIGTERM);
  EXPECT_EQ(corvane.process->Wait(30s).value_or(-1), 0) << corvane.process->Stdout();
  // The process's own bound: start-up gives the server ten seconds.
  EXPECT_LT(Clock::now() - stop, 11s);
  for (int fd : streams) ::close(fd);
  for (int fd : {stalled, trickle, partial}) ::close(fd);
}

TEST(CorvaneTransportTest, UnderALowFileLimitTheLongestWaitingMakeRoomForTills) {
  RaiseOwnFileLimit();
  platform::testing::TempDir dir;
  const int port = tests::FreePort();
  auto env = tests::CafeEnv(port);
  // A hard limit of 1,024 descriptors: corvane cannot raise it.
  tests::Process corvane("/usr/bin/prlimit", {"--nofile=1024:1024", CORVANE_BIN}, env, dir.path().string());
  ASSERT_TRUE(corvane.WaitForOutput("Corvane Backend listening", 30s)) << corvane.Stderr();
  // Twenty addresses, each within its share, trickle 1,100 bodies: more
  // connections than descriptors.
  std::vector<int> slow;
  for (int i = 0; i < 1100; ++i) {
    const std::string source = "127.0.2." + std::to_string(1 + i % 20);
    int fd = DialWaiting(source.c_str(), port);
    if (fd < 0) continue;
    Put(fd, "POST /api/v1/orders HTTP/1.1\r\nHost: edge\r\nContent-Type: application/json\r\n"
                 "Content-Length: 1000\r\n\r\n{");
    slow.push_back(fd);
  }
  httplib::Client till("127.0.0.1", port);
  till.set_connection_timeout(3s);
  till.set_read_timeout(3s);
  for (int i = 0; i < 5; ++i) {
    auto health = till.Get("/health");
    ASSERT_TRUE(health) << "a till got no answer, request " << i;
    EXPECT_EQ(health->status, 200);
  }
  for (int fd : slow) ::close(fd);
  corvane.Signal(SIGTERM);
  EXPECT_EQ(corvane.Wait(30s).value_or(-1), 0) << corvane.Stdout();
}

TEST(CorvaneTransportTest, ADeviceWithoutTheTokenCannotHoldTheLargeBodySlot) {
  TransportCorvane corvane;
  ASSERT_TRUE(corvane.Start()) << corvane.process->Stdout();
  // It announces a 60 MB snapshot and sends a byte now and then.
  int stranger = DialWaiting("127.0.0.2", corvane.port);
  Put(stranger, "POST /api/v1/sync/master-data/snapshots HTTP/1.1\r\nHost: edge\r\n"
                     "Content-Type: application/json\r\nContent-Length: 60000000\r\n\r\n{");
  std::this_thread::sleep_for(200ms);
  Put(stranger, " ");
  // The cloud's real snapshot, over 1 MiB, goes in meanwhile.
  httplib::Client cloud("127.0.0.1", corvane.port);
  cloud.set_read_timeout(30s);
  cloud.set_write_timeout(10s);
  const std::string body = std::string(1200u << 10, ' ') + tests::CafePackage();
  auto applied = cloud.Post("/api/v1/sync/master-data/snapshots",
                            {{"Authorization", std::string("Bearer ") + tests::kCafeIngestToken}}, body,
                            "application/json");
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->status, 200) << applied->body;
  ::close(stranger);
  corvane.process->Signal(SIGTERM);
  EXPECT_EQ(corvane.process->Wait(30s).value_or(-1), 0);
}

TEST(CorvaneTransportTest, AnOrdinaryClientReadsTheRefusalOfItsTooLargeBody) {
  TransportCorvane corvane;
  ASSERT_TRUE(corvane.Start()) << corvane.process->Stdout();
  httplib::Client till("127.0.0.1", corvane.port);
  // Over the 1 MiB of an ordinary route: refused from its head, while the
  // client is still sending.
  auto refused = till.Post("/api/v1/orders", std::string(3u << 20, ' ') + "{}", "application/json");
  ASSERT_TRUE(refused) << httplib::to_string(refused.error());
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->get_header_value("X-Error-Code"), "VALIDATION_FAILED");
  corvane.process->Signal(SIGTERM);
  EXPECT_EQ(corvane.process->Wait(30s).value_or(-1), 0);
}

// A cloud whose uplink stalled: it takes every connection and reads the
// request, then never answers. It closes a connection once its client has.
class SilentCloud {
 public:
  SilentCloud() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "silent cloud: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~SilentCloud() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  SilentCloud(const SilentCloud&) = delete;
  SilentCloud& operator=(const SilentCloud&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // True once n request heads have arrived.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return requests_ >= n; });
  }

 private:
  void Run() {
    std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<std::string> seen(2);
    while (::poll(fds.data(), fds.size(), -1) >= 0 && fds[0].revents == 0) {
      if (fds[1].revents & POLLIN) {
        if (int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
          fds.push_back({fd, POLLIN, 0});
          seen.emplace_back();
        }
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buf[4096];
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;  // poll skips it from now on
          continue;
        }
        const bool had_head = seen[i].find("\r\n\r\n") != std::string::npos;
        seen[i].append(buf, static_cast<size_t>(n));
        if (!had_head && seen[i].find("\r\n\r\n") != std::string::npos) {
          std::lock_guard lock(mu_);
          ++requests_;
          cv_.notify_all();
        }
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].fd >= 0) ::close(fds[i].fd);
    }
  }

  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t requests_ = 0;
};

TEST(CorvaneTransportTest, ClientsThatHangUpUnderARunningRequestAreLoggedOnceAsCanceled) {
  SilentCloud cloud;
  TransportCorvane corvane;
  ASSERT_TRUE(corvane.Start()) << corvane.process->Stdout();
  // A node not yet provisioned registers with the cloud its body names,
  // waiting on the cloud within the request.
  const std::string body = R"({"cloud_url":")" + cloud.URL() + R"(","display_name":"Bar till"})";
  const std::string request = "POST /api/v1/system/provisioning/register-cloud HTTP/1.1\r\nHost: edge\r\n"
                              "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  constexpr size_t kHangUps = 20;
  std::vector<int> clients;
  for (size_t i = 0; i < kHangUps; ++i) {
    int fd = DialWaiting("127.0.0.2", corvane.port);
    ASSERT_GE(fd, 0) << i;
    Put(fd, request);
    clients.push_back(fd);
  }
  // Every handler waits on the cloud; then every client hangs up.
  ASSERT_TRUE(cloud.WaitForRequests(kHangUps, 30s)) << corvane.process->Stdout();
  for (int fd : clients) ::close(fd);

  auto completed = [&] {
    std::vector<nlohmann::json> out;
    for (auto& line : tests::Logs(*corvane.process, "http request completed")) {
      if (line.value("path", "") == "/api/v1/system/provisioning/register-cloud") out.push_back(line);
    }
    return out;
  };
  ASSERT_TRUE(tests::WaitFor([&] { return completed().size() >= kHangUps; }, 30s)) << corvane.process->Stdout();
  std::set<std::string> ids;
  for (const auto& line : completed()) {
    EXPECT_EQ(line.value("status", 0), 499) << line.dump();
    EXPECT_EQ(line.value("result", ""), "canceled") << line.dump();
    EXPECT_EQ(line.value("error_code", ""), "REQUEST_CANCELED") << line.dump();
    EXPECT_EQ(line.value("level", ""), "WARN") << line.dump();
    ids.insert(line.value("request_id", ""));
  }
  EXPECT_EQ(ids.size(), kHangUps);
  // No other line names them, and none at all says ERROR or internal error.
  std::map<std::string, int> lines_of;
  std::istringstream out(corvane.process->Stdout());
  for (std::string line; std::getline(out, line);) {
    EXPECT_EQ(line.find(R"("level":"ERROR")"), std::string::npos) << line;
    EXPECT_EQ(line.find("INTERNAL_ERROR"), std::string::npos) << line;
    for (const auto& id : ids) lines_of[id] += line.find(R"("request_id":")" + id + '"') != std::string::npos ? 1 : 0;
  }
  for (const auto& id : ids) EXPECT_EQ(lines_of[id], 1) << "the lines of request " << id;
  corvane.process->Signal(SIGTERM);
  EXPECT_EQ(corvane.process->Wait(30s).value_or(-1), 0) << corvane.process->Stdout();
}

}  // namespace
