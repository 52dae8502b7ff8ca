// A hostile device on the restaurant network holds 1,100 connections to the
// built corvane: from one address, half trickle a body one byte every two
// seconds and half send one request and go quiet; or from twenty addresses,
// every one trickles a body; or it opens 1,100 event streams from twenty
// addresses. The terminals' "/health" (from another address) must keep
// answering at once while they hold on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "tests/cafe.h"
#include "tests/loopback.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A non-blocking connection to 127.0.0.1:port from the loopback address source.
int ConnectFrom(const char* source, int port) {
  int fd = tests::DialFrom(source, port);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

void SendText(int fd, std::string_view text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// True once the server closed (or reset) fd; reads and drops what it sent.
bool Closed(int fd) {
  char buf[4096];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
}

TEST(CorvaneSlowClientsTest, HealthAnswersWhileOneDeviceHoldsElevenHundredConnections) {
  platform::testing::TempDir dir;
  const int port = tests::FreePort();
  std::optional<tests::Process> corvane;
  ASSERT_TRUE(tests::StartAndWait(corvane, tests::CafeEnv(port), dir.path().string(), port)) << corvane->Stdout();

  constexpr int kConnections = 1100;
  std::vector<int> trickling, quiet;
  for (int i = 0; i < kConnections; ++i) {
    int fd = ConnectFrom("127.0.0.2", port);
    ASSERT_GE(fd, 0) << i;
    if (i % 2 == 0) {
      SendText(fd, "POST /api/v1/orders HTTP/1.1\r\nHost: edge\r\nContent-Type: application/json\r\n"
                   "Content-Length: 1000\r\n\r\n{");
      trickling.push_back(fd);
    } else {
      SendText(fd, "GET /health HTTP/1.1\r\nHost: edge\r\n\r\n");
      quiet.push_back(fd);
    }
  }

  httplib::Client terminal("127.0.0.1", port);
  terminal.set_connection_timeout(2s);
  terminal.set_read_timeout(2s);
  const auto until = Clock::now() + 6s;
  int answered = 0;
  while (Clock::now() < until) {
    for (int fd : trickling) SendText(fd, " ");
    // Within the terminal's two-second read timeout.
    auto health = terminal.Get("/health");
    ASSERT_TRUE(health) << "health timed out after " << answered << " answers";
    EXPECT_EQ(health->status, 200);
    ++answered;
    std::this_thread::sleep_for(2s);
  }
  EXPECT_GE(answered, 3);

  // The device keeps at most its share of connections; the rest were
  // answered "too many" and closed.
  int closed = 0;
  for (int fd : trickling) closed += Closed(fd) ? 1 : 0;
  for (int fd : quiet) closed += Closed(fd) ? 1 : 0;
  EXPECT_GE(closed, kConnections - 64);
  for (int fd : trickling) ::close(fd);
  for (int fd : quiet) ::close(fd);

  corvane->Signal(SIGTERM);
  EXPECT_EQ(corvane->Wait(30s).value_or(-1), 0) << corvane->Stdout();
}

TEST(CorvaneSlowClientsTest, HealthAnswersWhileTwentyAddressesTrickleElevenHundredBodies) {
  platform::testing::TempDir dir;
  const int port = tests::FreePort();
  std::optional<tests::Process> corvane;
  ASSERT_TRUE(tests::StartAndWait(corvane, tests::CafeEnv(port), dir.path().string(), port)) << corvane->Stdout();

  // Each address stays within its share of connections, so none is refused.
  constexpr int kAddresses = 20, kPerAddress = 55;
  std::vector<int> trickling;
  for (int i = 0; i < kPerAddress; ++i) {
    for (int a = 0; a < kAddresses; ++a) {
      const std::string source = "127.0.0." + std::to_string(10 + a);
      int fd = ConnectFrom(source.c_str(), port);
      ASSERT_GE(fd, 0) << source;
      SendText(fd, "POST /api/v1/orders HTTP/1.1\r\nHost: edge\r\nContent-Type: application/json\r\n"
                   "Content-Length: 1000\r\n\r\n{");
      trickling.push_back(fd);
    }
  }

  httplib::Client terminal("127.0.0.1", port);
  terminal.set_connection_timeout(2s);
  terminal.set_read_timeout(2s);
  const auto until = Clock::now() + 6s;
  int answered = 0;
  while (Clock::now() < until) {
    for (int fd : trickling) SendText(fd, " ");
    auto health = terminal.Get("/health");
    ASSERT_TRUE(health) << "health timed out after " << answered << " answers";
    EXPECT_EQ(health->status, 200);
    ++answered;
    std::this_thread::sleep_for(1s);
  }
  EXPECT_GE(answered, 5);
  // Within their body deadline every one of them is still held.
  int closed = 0;
  for (int fd : trickling) closed += Closed(fd) ? 1 : 0;
  EXPECT_EQ(closed, 0);
  for (int fd : trickling) ::close(fd);

  corvane->Signal(SIGTERM);
  EXPECT_EQ(corvane->Wait(30s).value_or(-1), 0) << corvane->Stdout();
}

// The status of the first answer on fd, 0 when none came by the deadline.
int FirstStatus(int fd, Clock::time_point deadline) {
  std::string got;
  while (got.size() < 12 && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got.size() >= 12 ? std::atoi(got.c_str() + 9) : 0;
}

TEST(CorvaneSlowClientsTest, EventStreamsFromTwentyAddressesLeaveThreadsForHealth) {
  platform::testing::TempDir dir;
  const int port = tests::FreePort();
  std::optional<tests::Process> corvane;
  ASSERT_TRUE(tests::StartAndWait(corvane, tests::CafeEnv(port), dir.path().string(), port)) << corvane->Stdout();

  constexpr int kAddresses = 20, kPerAddress = 55;
  std::vector<std::vector<int>> streams(kAddresses);
  for (int i = 0; i < kPerAddress; ++i) {
    for (int a = 0; a < kAddresses; ++a) {
      const std::string source = "127.0.0." + std::to_string(10 + a);
      int fd = ConnectFrom(source.c_str(), port);
      ASSERT_GE(fd, 0) << source;
      SendText(fd, "GET /api/v1/system/events HTTP/1.1\r\nHost: edge\r\n\r\n");
      streams[a].push_back(fd);
    }
  }
  // Each address keeps its sixteen streams open; every further one is told
  // to come back later.
  const auto deadline = Clock::now() + 20s;
  for (int a = 0; a < kAddresses; ++a) {
    int open = 0, refused = 0;
    for (int fd : streams[a]) {
      int status = FirstStatus(fd, deadline);
      open += status == 200 ? 1 : 0;
      refused += status == 429 ? 1 : 0;
    }
    EXPECT_EQ(open, 16) << a;
    EXPECT_EQ(refused, kPerAddress - 16) << a;
  }

  httplib::Client terminal("127.0.0.1", port);
  terminal.set_connection_timeout(2s);
  terminal.set_read_timeout(2s);
  for (int probe = 0; probe < 5; ++probe) {
    auto health = terminal.Get("/health");
    ASSERT_TRUE(health) << "health timed out at probe " << probe;
    EXPECT_EQ(health->status, 200);
    std::this_thread::sleep_for(200ms);
  }
  for (const auto& fds : streams) {
    for (int fd : fds) ::close(fd);
  }

  corvane->Signal(SIGTERM);
  EXPECT_EQ(corvane->Wait(30s).value_or(-1), 0) << corvane->Stdout();
}

}  // namespace
