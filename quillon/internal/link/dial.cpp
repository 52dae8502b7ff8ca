/*
 * Opens the stream to the other process, either through a local socket or over TCP, within a time
 * limit. DialNamedPipe maps the pipe name to an endpoint path and leaves the connecting to the
 * platform library. DialTCP splits the address, resolves it and tries the results in turn with
 * ConnectOne until one connects. Both hand the caller a stream that it owns.
 */
#include "quillon/internal/link/dial.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/localsocket/local_socket.h"

namespace quillon::link {

using ::platform::Error;
using ::platform::Fail;
using ::platform::Result;
using ::platform::stream::FdStream;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds kDefaultLimit{10};

// Zero and negative limits mean the default of 10 s, not an immediate timeout.
std::chrono::nanoseconds OrDefault(std::chrono::nanoseconds limit) {
  return limit < std::chrono::nanoseconds(1) ? std::chrono::nanoseconds(kDefaultLimit) : limit;
}

// One connect within the time left; the descriptor is ours on success.
Result<int> ConnectOne(const addrinfo& ai, SteadyClock::time_point deadline) {
  // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can be bounded by
  // poll.
  int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) return Fail(std::string(std::strerror(errno)));
  auto fail = [fd](std::string reason) {
    close(fd);
    return Fail(std::move(reason));
  };
  if (connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) return fail(std::strerror(errno));
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return fail("i/o timeout");
    pollfd p{fd, POLLOUT, 0};
    // The cast above rounds down, so 250.7 ms left become 250; the added 1 keeps poll from waking
    // just short of the deadline. A wait lasts at most 1000 ms, after which the loop works out the
    // time left again.
    int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) continue;
    int err = 0;
    socklen_t len = sizeof err;
    // The socket also becomes writable when the connect has failed, so only SO_ERROR tells the
    // outcome.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(std::strerror(errno));
    if (err != 0) return fail(std::strerror(err));
    return fd;
  }
}

}  // namespace

Result<std::unique_ptr<FdStream>> DialNamedPipe(const ::platform::Context& ctx, std::string_view pipe_path,
                                                std::chrono::nanoseconds limit) {
  auto path = ::platform::localsocket::EndpointPath(pipe_path);
  if (!path) return Fail(path.error());
  auto [dial_ctx, done] = ::platform::Context::WithTimeout(
      ctx, std::chrono::duration_cast<SteadyClock::duration>(OrDefault(limit)));
  auto conn = ::platform::localsocket::Dial(dial_ctx, *path);
  done();
  return conn;
}

Result<std::unique_ptr<FdStream>> DialTCP(std::string_view address, std::chrono::nanoseconds limit) {
  const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(OrDefault(limit));
  std::string text(address);
  // The last colon is the separator, because an IPv6 host has colons of its own: "[::1]:80" gives
  // the host "[::1]", stripped to "::1" below, and the port "80".
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return Fail("dial tcp " + text + ": missing port in address");
  std::string host = text.substr(0, colon);
  std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port.empty()) return Fail("dial tcp " + text + ": missing port in address");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return Fail("dial tcp " + text + ": " + gai_strerror(rc));
  }
  std::string last = "no address";
  // The addresses share one deadline, so a slow one leaves less time for those after it. If none
  // connects, the error of the last attempt is reported.
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    auto fd = ConnectOne(*ai, deadline);
    if (!fd) {
      last = fd.error().Text();
      continue;
    }
    freeaddrinfo(found);
    auto stream = FdStream::Adopt(*fd);
    if (!stream) return Fail(stream.error());
    return std::move(*stream);
  }
  freeaddrinfo(found);
  return Fail("dial tcp " + text + ": " + last);
}

}  // namespace quillon::link
