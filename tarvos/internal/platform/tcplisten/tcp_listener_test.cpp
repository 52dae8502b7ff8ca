/*
 * Runs the listener against real loopback sockets: data passes through an accepted stream, a
 * blocked Accept ends by cancellation or Close with the matching error, and unusable addresses are
 * refused. Port 0 keeps the tests independent of which ports are free.
 */
#include "tarvos/internal/platform/tcplisten/tcp_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tarvos::platform::tcplisten {
namespace {

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(TcpListenerTest, AcceptsLoopbackConnectionsAsStreams) {
  // The client is IPv4 in both rounds, so ":0" also shows that the every-address form takes IPv4
  // connections.
  for (const char* addr : {"127.0.0.1:0", ":0"}) {
    auto listener = TcpListener::Listen(addr);
    ASSERT_TRUE(listener) << addr << ": " << listener.error().Text();
    ASSERT_GT((*listener)->Port(), 0);
    // The kernel completes the connection from the listen backlog, so one thread can connect first
    // and accept afterwards.
    int client = ConnectLoopback((*listener)->Port());
    ASSERT_GE(client, 0) << addr;
    auto conn = (*listener)->Accept(Context::Background());
    ASSERT_TRUE(conn) << conn.error().Text();
    ASSERT_EQ(write(client, "ping", 4), 4);
    std::string got(4, '\0');
    ASSERT_TRUE(::platform::stream::ReadFull(**conn, std::span<char>(got.data(), got.size())));
    EXPECT_EQ(got, "ping");
    close(client);
  }
}

TEST(TcpListenerTest, CloseAndCancellationEndAPendingAccept) {
  auto listener = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread canceller([c = cancel] {
    // The pause lets Accept reach its poll; if the cancellation came first, the result would be
    // the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c();
  });
  auto canceled = (*listener)->Accept(ctx);
  canceller.join();
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().Is(::platform::kCanceled));

  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (*listener)->Close();
  });
  // Reuses the listener whose last Accept was cancelled, so a leftover wake must not end this one
  // early.
  auto closed = (*listener)->Accept(Context::Background());
  closer.join();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Is(::platform::stream::kClosed));
}

TEST(TcpListenerTest, UnusableAddressesFail) {
  auto taken = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(taken);
  std::string busy = "127.0.0.1:" + std::to_string((*taken)->Port());
  // In order: no colon, port above 65535, not a number, negative, and a port that taken still
  // holds.
  for (const std::string& addr : {std::string("127.0.0.1"), std::string("127.0.0.1:99999"),
                                  std::string("127.0.0.1:x"), std::string("127.0.0.1:-1"), busy}) {
    auto listener = TcpListener::Listen(addr);
    EXPECT_FALSE(listener) << addr;
    if (!listener) {
      EXPECT_NE(listener.error().Text().find("listen tcp"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tarvos::platform::tcplisten
