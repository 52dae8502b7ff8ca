// The built corvane as a restaurant's LAN meets it: every IPv6 device of one
// /64 (link-local, or the router's one ULA or SLAAC prefix) has its own share
// of connections and event streams, one address still gets no more than its
// share, on the dual-stack listener an IPv4 till counts as its IPv4
// address, and PIN guesses are counted per IPv4 address but per IPv6 /64 (a
// device cannot win more guesses by taking new addresses of its /64). Loopback has only ::1, so corvane and its clients run in a network
// namespace of the test's own whose lo carries ULA addresses of one /64; the
// host's interfaces are never touched.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
// After <netinet/in.h>: only in6_ifreq is taken from here.
#include <linux/ipv6.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "tests/cafe.h"
#include "tests/loopback.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A network namespace of the calling thread's own for the object's life:
// sockets this thread opens and programs it starts meanwhile live in it.
class PrivateNetwork {
 public:
  PrivateNetwork() {
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (::unshare(CLONE_NEWNET) == 0) {
      entered_ = true;
      return;
    }
    refusal_ = Errno("unshare(CLONE_NEWNET)");
    // Without root, a user namespace of its own makes this process root
    // there (the process then stays in it: under ctest it runs this test only).
    if (errno == EPERM && ::geteuid() != 0) EnterAsUser();
  }
  ~PrivateNetwork() {
    if (entered_ && home_ >= 0) (void)::setns(home_, CLONE_NEWNET);
    if (home_ >= 0) ::close(home_);
  }
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  // Why the kernel gave none; empty once inside.
  std::string Refusal() const { return entered_ ? std::string() : refusal_; }

  // Brings lo up with these IPv6 addresses besides ::1, each a /128; what
  // failed, or empty.
  std::string Up(const std::vector<std::string>& addresses) {
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Errno("IPv6 socket");
    std::string failed;
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &lo) != 0) failed = Errno("lo flags");
    lo.ifr_flags |= IFF_UP;
    if (failed.empty() && ::ioctl(fd, SIOCSIFFLAGS, &lo) != 0) failed = Errno("lo up");
    for (const auto& address : addresses) {
      if (!failed.empty()) break;
      in6_ifreq add{};
      add.ifr6_prefixlen = 128;
      add.ifr6_ifindex = static_cast<int>(::if_nametoindex("lo"));
      if (::inet_pton(AF_INET6, address.c_str(), &add.ifr6_addr) != 1) failed = "not an IPv6 address: " + address;
      if (failed.empty() && ::ioctl(fd, SIOCSIFADDR, &add) != 0) failed = Errno(("add " + address).c_str());
    }
    ::close(fd);
    return failed;
  }

 private:
  void EnterAsUser() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      refusal_ += "; " + Errno("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
      return;
    }
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    entered_ = true;
  }

  int home_ = -1;
  bool entered_ = false;
  std::string refusal_;
};

// A connection from source to target:port with the request sent; -1 when
// it could not connect.
int Open(const std::string& source, const char* target, int port, std::string_view request) {
  int fd = tests::Dial(source.c_str(), target, port);
  if (fd >= 0) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

// The head of the first answer on fd, empty when none came within 10 s.
std::string Head(int fd) {
  std::string got;
  char buf[2048];
  for (auto until = Clock::now() + 10s; got.find("\r\n\r\n") == std::string::npos && Clock::now() < until;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got.substr(0, got.find("\r\n\r\n"));
}

int Status(const std::string& head) { return head.starts_with("HTTP/1.1 ") ? std::atoi(head.c_str() + 9) : 0; }

constexpr std::string_view kHealth = "GET /health HTTP/1.1\r\nHost: edge\r\n\r\n";
constexpr std::string_view kStream = "GET /api/v1/system/events HTTP/1.1\r\nHost: edge\r\n\r\n";
// What one address may hold.
constexpr int kConnectionsPerAddress = 64;
constexpr int kStreamsPerAddress = 16;

// Twelve devices of the one ULA /64 fd00::/64, and one of another /64.
std::vector<std::string> Devices() {
  std::vector<std::string> out;
  for (int i = 1; i <= 12; ++i) out.push_back("fd00::1:" + std::to_string(i));
  return out;
}
constexpr const char* kOtherNetwork = "fd00:0:0:1::1";

// corvane of the example café listening as in a restaurant, on every
// address (IPv6 and IPv4 on one socket), inside a private network.
class CorvaneLanPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net_.Refusal().empty()) {
      GTEST_SKIP() << "the kernel gives this test no network namespace of its own (" << net_.Refusal()
                   << "): run it as root or allow unprivileged user namespaces";
    }
    auto addresses = Devices();
    addresses.push_back(kOtherNetwork);
    ASSERT_EQ(net_.Up(addresses), "");
    port_ = tests::FreePort();  // lo is up only now
    auto env = tests::CafeEnv(port_);
    env["POS_HTTP_ADDR"] = ":" + std::to_string(port_);
    ASSERT_TRUE(tests::StartAndWait(corvane_, env, dir_.path().string(), port_)) << corvane_->Stdout();
  }
  void TearDown() override {
    for (int fd : held_) ::close(fd);
    if (!corvane_) return;
    corvane_->Signal(SIGTERM);
    EXPECT_EQ(corvane_->Wait(30s).value_or(-1), 0) << corvane_->Stdout();
  }
  // The head of the answer to request from source; the connection stays
  // open until the test ends.
  std::string Ask(const std::string& source, std::string_view request) {
    const char* target = source.find(':') != std::string::npos ? "::1" : "127.0.0.1";
    int fd = Open(source, target, port_, request);
    if (fd < 0) return "no connection from " + source;
    held_.push_back(fd);
    return Head(fd);
  }

  PrivateNetwork net_;  // first in, last out
  platform::testing::TempDir dir_;
  int port_ = 0;
  std::optional<tests::Process> corvane_;
  std::vector<int> held_;
};

TEST_F(CorvaneLanPeersTest, EveryDeviceOfOneIPv6NetworkHasItsOwnShareAndOneAddressNoMore) {
  const auto devices = Devices();
  // Nine kitchen screens each hold two event streams and six keep-alive
  // connections: 18 streams and 72 connections from one /64.
  for (int screen = 0; screen < 9; ++screen) {
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(Status(Ask(devices[screen], k < 2 ? kStream : kHealth)), 200)
          << "screen " << devices[screen] << ", connection " << k;
    }
  }
  // One address at its share is refused one more; its neighbour is not.
  struct Case {
    const char* name;
    std::string device, neighbour;
    std::string_view request;
    int share;
  } cases[] = {
      {"connections of one IPv6 address", devices[9], devices[10], kHealth, kConnectionsPerAddress},
      {"event streams of one IPv6 address", devices[11], devices[10], kStream, kStreamsPerAddress},
      // IPv4-mapped on the dual-stack socket: a till's own IPv4 address,
      // not a share of the one /64 every mapped address falls in.
      {"connections of one IPv4 till", "127.0.0.2", "127.0.0.3", kHealth, kConnectionsPerAddress},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < c.share; ++i) ASSERT_EQ(Status(Ask(c.device, c.request)), 200) << c.name << ", connection " << i;
    const std::string refusal = Ask(c.device, c.request);
    EXPECT_EQ(Status(refusal), 429) << c.name << ": " << refusal;
    EXPECT_NE(refusal.find("RATE_LIMITED"), std::string::npos) << c.name << ": " << refusal;
    EXPECT_EQ(Status(Ask(c.neighbour, c.request)), 200) << c.name << ": the neighbour " << c.neighbour;
  }
}

TEST_F(CorvaneLanPeersTest, PinGuessesAreCountedPerIPv4AddressAndPerIPv6Network) {
  httplib::Client manager("127.0.0.1", port_);
  ASSERT_TRUE(tests::OpenCafeDay(manager));
  auto login = [&](const std::string& source, const std::string& terminal, const char* pin) {
    const std::string body = R"({"node_device_id":"edge-demo-01","client_device_id":")" + terminal +
                             R"(","pin":")" + pin + R"("})";
    return Status(Ask(source, "POST /api/v1/auth/pin-login HTTP/1.1\r\nHost: edge\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  };
  const auto devices = Devices();
  // After twenty wrong PINs from four terminals of the guesser, the right
  // PIN on a fresh terminal from each other address.
  struct Case {
    std::string guesser;
    std::vector<std::pair<std::string, int>> others;
  } cases[] = {
      {"127.0.0.2", {{"127.0.0.3", 201}}},
      {devices[0], {{devices[1], 429}, {kOtherNetwork, 201}}},
  };
  int terminal = 0;
  for (const auto& c : cases) {
    int last = 0;
    for (int i = 0; i < 20; ++i) last = login(c.guesser, "guess-" + std::to_string(terminal + i / 5), "0000");
    terminal += 4;
    EXPECT_EQ(last, 429) << c.guesser << ": the twentieth guess";
    EXPECT_EQ(login(c.guesser, "fresh-" + std::to_string(++terminal), "1234"), 429) << c.guesser << " itself";
    for (const auto& [other, status] : c.others) {
      EXPECT_EQ(login(other, "fresh-" + std::to_string(++terminal), "1234"), status) << other << " after " << c.guesser;
    }
  }
}

}  // namespace
