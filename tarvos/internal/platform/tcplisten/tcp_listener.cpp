/*
 * Opens a listening TCP socket from an address string and hands out its connections as streams.
 * Listen checks the address, binds the first candidate that works and pairs the socket with an
 * eventfd. Accept polls both descriptors without a timeout, so Close or an ending context must
 * wake it through the eventfd. The wake carries no reason: Accept reads that from the closed flag
 * and the context.
 */
#include "tarvos/internal/platform/tcplisten/tcp_listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/stream/context_wake.h"

namespace tarvos::platform::tcplisten {
namespace {

using ::platform::Error;
using ::platform::Fail;

struct HostPort {
  std::string host;
  std::string port;
};

// Cuts at the last colon, so those inside a bracketed IPv6 host stay with it: "[::1]:80" gives
// host "::1" and port "80". An empty host is allowed.
Result<HostPort> Split(std::string_view addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return Fail("listen tcp " + std::string(addr) + ": missing port in address");
  HostPort out{std::string(addr.substr(0, colon)), std::string(addr.substr(colon + 1))};
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']')
    out.host = out.host.substr(1, out.host.size() - 2);
  int port = 0;
  auto [end, ec] = std::from_chars(out.port.data(), out.port.data() + out.port.size(), port);
  // The end check refuses trailing characters, as in "80x"; the range check refuses "-1", which
  // from_chars parses without error.
  if (out.port.empty() || ec != std::errc() || end != out.port.data() + out.port.size() || port < 0 || port > 65535)
    return Fail("listen tcp " + std::string(addr) + ": invalid port");
  return out;
}

// One socket bound and listening on the first address that takes it.
int BindFirst(const HostPort& hp, int& saved_errno) {
  std::vector<std::string> hosts = hp.host.empty() ? std::vector<std::string>{"::", "0.0.0.0"}
                                                   : std::vector<std::string>{hp.host};
  saved_errno = 0;
  for (const auto& host : hosts) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), hp.port.c_str(), &hints, &found) != 0) {
      saved_errno = EADDRNOTAVAIL;
      continue;
    }
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
      if (fd < 0) continue;
      int yes = 1, no = 0;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      if (ai->ai_family == AF_INET6 && hp.host.empty()) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
      if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 8) == 0) {
        freeaddrinfo(found);
        return fd;
      }
      // Read before close, which may change errno; a later failure overwrites it.
      saved_errno = errno;
      close(fd);
    }
    freeaddrinfo(found);
  }
  return -1;
}

// Asks the kernel, which picks the port when 0 was requested; a failed query gives 0.
int BoundPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

}  // namespace

Result<std::unique_ptr<TcpListener>> TcpListener::Listen(std::string_view addr) {
  auto hp = Split(addr);
  if (!hp) return Fail(hp.error());
  int err = 0;
  int fd = BindFirst(*hp, err);
  if (fd < 0)
    return Fail("listen tcp " + std::string(addr) + ": " + (err != 0 ? std::strerror(err) : "cannot bind"));
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    close(fd);
    return Fail(std::string("listen tcp: eventfd: ") + std::strerror(errno));
  }
  return std::unique_ptr<TcpListener>(new TcpListener(fd, wake, BoundPort(fd)));
}

TcpListener::~TcpListener() {
  close(fd_);
  close(wake_);
}

void TcpListener::Close() {
  // The flag is set before the write, so an Accept woken by it finds closed_ true; repeated calls
  // do nothing.
  if (closed_.exchange(true)) return;
  uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);  // a full counter wakes all the same
}

Result<std::unique_ptr<::platform::stream::FdStream>> TcpListener::Accept(const Context& ctx) {
  if (closed_) return Fail(Error(::platform::stream::kClosed));
  if (auto err = ctx.Err()) return Fail(*err);
  ::platform::stream::ContextWake watch(ctx, ::platform::stream::WakeEventFd(wake_));
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("accept tcp: poll: ") + std::strerror(errno));
    }
    // Drained first, or poll would keep returning at once. The checks follow, so a Close whose
    // write is consumed here is still noticed; a stale wake just polls again.
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(wake_, &count, sizeof count);
    }
    if (closed_) return Fail(Error(::platform::stream::kClosed));
    if (auto err = ctx.Err()) return Fail(*err);
    if ((fds[0].revents & POLLIN) == 0) continue;
    int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // A pending connection can vanish between poll and accept4. The listening socket is
      // non-blocking, so that ends in another poll, not in a block that Close could not interrupt.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      return Fail(std::string("accept tcp: ") + std::strerror(errno));
    }
    auto adopted = ::platform::stream::FdStream::Adopt(conn);
    if (!adopted) return Fail(adopted.error());
    return std::move(*adopted);
  }
}

}  // namespace tarvos::platform::tcplisten
