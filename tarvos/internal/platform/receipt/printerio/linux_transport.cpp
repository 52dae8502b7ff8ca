/*
 * Opens connections to receipt printers, over TCP or through a device file, and writes raw bytes
 * to them. A dial splits the address, resolves the host, then tries the resulting addresses in
 * turn until one connects; opening a device goes straight to the file. Both paths end in an
 * FdConnection that owns a non-blocking descriptor, so a single write loop serves both. Connecting
 * and writing share one wait routine, which polls in short slices and checks the caller's context
 * and the deadline between them. Running out of a time limit set here is reported as
 * ErrNetworkTimeout, while an ended context is reported with its own error.
 */
#include "tarvos/internal/platform/receipt/printerio/linux_transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace tarvos::platform::receipt::printerio {
namespace {

using ::platform::Context;
using ::platform::Error;
using ::platform::Fail;
using ::platform::Status;
using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// How often a wait looks at the caller's context: the context offers no file
// descriptor to poll on, so cancellation is seen within this slice.
constexpr auto kCancelSlice = std::chrono::milliseconds(20);

// Lower-cases the first letter so the text reads well after a prefix: "Connection refused" becomes
// "connection refused".
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Wraps the sentinel instead of making a plain text error, so callers can still recognise a
// timeout by kind behind the added prefix.
Error Timeout(std::string_view what) { return Error::Wrap(Error(escpos::ErrNetworkTimeout), std::string(what) + ": "); }

// Waits until fd is ready for events, the deadline passes or ctx ends.
Status WaitReady(int fd, short events, const Context& ctx, Deadline deadline, std::string_view what) {
  while (true) {
    if (auto ended = ctx.Err()) return Fail(Error::Wrap(*ended, std::string(what) + ": "));
    auto now = Clock::now();
    if (deadline && now >= *deadline) return Fail(Timeout(what));
    // Sleeps until the nearest of three times: the cancel slice, the deadline, the context's own
    // deadline. With 7 ms left before the deadline the poll lasts 7 ms, not 20.
    auto until = now + kCancelSlice;
    if (deadline) until = std::min(until, *deadline);
    if (auto ctx_deadline = ctx.Deadline()) until = std::min(until, *ctx_deadline);
    // Rounds up, since rounding down would turn the last fraction of a millisecond into polls of 0
    // ms that spin until the deadline. The clamp to 0 below matters because a negative timeout
    // makes poll wait forever.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(wait, 0)));
    // A ready descriptor may also mean an error or a hangup; the caller learns which from its next
    // system call. A return of 0 or EINTR goes round the loop and checks the limits again.
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return Fail(fmt::format("{}: poll: {}", what, ErrnoText(errno)));
  }
}

class FdConnection final : public escpos::Connection {
 public:
  // Takes ownership of fd, which must be non-blocking: on a blocking one Write would hang in the
  // system call and never reach WaitReady.
  FdConnection(int fd, bool socket, std::string what) : fd_(fd), socket_(socket), what_(std::move(what)) {}
  ~FdConnection() override { Close(); }

  // Loops because one call may take only part of the data: if 4 of 10 bytes are accepted, done is
  // 4 and the next call offers the other 6. On failure the bytes already accepted stay sent, and
  // the error does not say how many there were.
  Status Write(const Context& ctx, std::string_view bytes) override {
    if (fd_ < 0) return Fail(what_ + ": use of closed connection");
    size_t done = 0;
    while (done < bytes.size()) {
      // Checked before each system call and not only while waiting, so a long write to a printer
      // that keeps accepting data also ends on time.
      if (auto ended = ctx.Err()) return Fail(Error::Wrap(*ended, what_ + ": "));
      if (deadline_ && Clock::now() >= *deadline_) return Fail(Timeout(what_));
      const char* data = bytes.data() + done;
      size_t left = bytes.size() - done;
      // MSG_NOSIGNAL turns a peer's disconnect into an EPIPE error; a plain write to the socket
      // would raise SIGPIPE, which ends the process by default. Device files are no sockets, so
      // send would fail on them.
      ssize_t n = socket_ ? ::send(fd_, data, left, MSG_NOSIGNAL) : ::write(fd_, data, left);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (auto ready = WaitReady(fd_, POLLOUT, ctx, deadline_, what_); !ready) return ready;
        continue;
      }
      // A result of 0 is treated as a failure, as retrying it could loop forever.
      return Fail(fmt::format("{}: {}", what_, n < 0 ? ErrnoText(errno) : "short write"));
    }
    return {};
  }

  bool SetWriteDeadline(Clock::time_point deadline) override {
    // An absolute time that holds for all later writes together until it is set again.
    deadline_ = deadline;
    return true;
  }

  void Close() override {
    if (fd_ < 0) return;
    // Nothing useful can follow a failed close of a printer connection.
    (void)::close(fd_);
    // Marks the connection closed, so the destructor after an explicit Close does not close a
    // descriptor number that was reused meanwhile.
    fd_ = -1;
  }

 private:
  int fd_;
  bool socket_;
  std::string what_;
  Deadline deadline_;
};

struct HostPort {
  std::string host;
  std::string port;
  bool bracketed = false;
};

::platform::Result<HostPort> SplitHostPort(std::string_view address) {
  auto bad = [&](std::string_view why) { return Fail(fmt::format("address {}: {}", address, why)); };
  HostPort out;
  std::string_view rest;
  // For "[::1]:9100" the host becomes "::1" and the port "9100"; the brackets are dropped but
  // remembered, as Resolve depends on them.
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in address");
    out.host = address.substr(1, close - 1);
    out.bracketed = true;
    rest = address.substr(close + 1);
    if (rest.empty() || rest.front() != ':') return bad("missing port in address");
    rest.remove_prefix(1);
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port in address");
    out.host = address.substr(0, colon);
    // An IPv6 literal without brackets is refused, because in "::1:9100" the port cannot be told
    // from the last group of the address.
    if (out.host.find(':') != std::string::npos) return bad("too many colons in address");
    rest = address.substr(colon + 1);
  }
  // The limit of five digits keeps stoi within range, and the digit test refuses signs and blanks.
  // 65535 passes, 65536 does not.
  bool digits = !rest.empty() && rest.size() <= 5 && std::all_of(rest.begin(), rest.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!digits || std::stoi(std::string(rest)) > 65535) return bad("invalid port");
  out.port = rest;
  return out;
}

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// A name lookup cannot be interrupted, so it runs on a thread of its own that
// the caller stops waiting for when the deadline passes or ctx ends; the
// thread then finishes on its own and frees what it found.
struct Lookup {
  // Guards the fields below, which the lookup thread fills and the waiting caller reads.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  AddrList list;
};

::platform::Result<AddrList> Resolve(const Context& ctx, const HostPort& target, Deadline deadline) {
  std::string what = "lookup " + target.host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // First try the host as a numeric address, which needs no name service and so no extra thread.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found);
  if (rc == 0) return AddrList(found);
  // A bracketed host is an address literal; it is never looked up as a name.
  if (rc != EAI_NONAME || target.bracketed || target.host.empty()) {
    return Fail(fmt::format("{}: {}", what, ::gai_strerror(rc)));
  }

  auto lookup = std::make_shared<Lookup>();
  // The thread holds its own copies of the host and port and a share of the Lookup, since the
  // caller may have returned long before getaddrinfo does.
  std::thread([lookup, host = target.host, port = target.port] {
    addrinfo name_hints{};
    name_hints.ai_family = AF_UNSPEC;
    name_hints.ai_socktype = SOCK_STREAM;
    name_hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int result = ::getaddrinfo(host.c_str(), port.c_str(), &name_hints, &list);
    std::lock_guard lock(lookup->mu);
    lookup->rc = result;
    lookup->list.reset(result == 0 ? list : nullptr);
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();

  auto [wait_ctx, cancel] = deadline ? Context::WithTimeout(ctx, *deadline - Clock::now()) : Context::WithCancel(ctx);
  std::unique_lock lock(lookup->mu);
  bool done = wait_ctx.Wait(lock, lookup->cv, [&] { return lookup->done; });
  cancel();
  // The caller's own context is asked first: if it has not ended, only the deadline can have
  // stopped the wait.
  if (!done) {
    if (auto ended = ctx.Err()) return Fail(Error::Wrap(*ended, what + ": "));
    return Fail(Timeout(what));
  }
  if (lookup->rc != 0) return Fail(fmt::format("{}: {}", what, ::gai_strerror(lookup->rc)));
  return std::move(lookup->list);
}

::platform::Result<int> ConnectOne(const Context& ctx, const addrinfo& addr, Deadline deadline,
                                   const std::string& what) {
  int fd = ::socket(addr.ai_family, addr.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, addr.ai_protocol);
  if (fd < 0) return Fail(fmt::format("{}: socket: {}", what, ErrnoText(errno)));
  // Until ConnectOne returns the descriptor, each failure after this point must go through here,
  // or the socket leaks.
  auto fail = [&](Error error) {
    (void)::close(fd);  // the socket never carried data
    return Fail(std::move(error));
  };
  if (::connect(fd, addr.ai_addr, addr.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) return fail(Error(fmt::format("{}: connect: {}", what, ErrnoText(errno))));
  if (auto ready = WaitReady(fd, POLLOUT, ctx, deadline, what); !ready) return fail(ready.error());
  // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded or, for
  // example, was refused.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) return fail(Error(fmt::format("{}: connect: {}", what, ErrnoText(err))));
  return fd;
}

}  // namespace

::platform::Result<std::unique_ptr<escpos::Connection>> LinuxTransport::DialTCP(
    const Context& ctx, std::string_view address, std::optional<std::chrono::milliseconds> connect_timeout) {
  std::string what = fmt::format("dial tcp {}", address);
  Deadline deadline;
  // One deadline covers the lookup and all addresses together: with 300 ms allowed and 100 ms
  // spent on the lookup, 200 ms remain for every attempt combined.
  if (connect_timeout) deadline = Clock::now() + *connect_timeout;
  auto target = SplitHostPort(address);
  if (!target) return Fail(Error::Wrap(target.error(), what + ": "));
  auto addresses = Resolve(ctx, *target, deadline);
  if (!addresses) return Fail(Error::Wrap(addresses.error(), what + ": "));

  // Only the failure of the last address tried is reported.
  std::optional<Error> last;
  for (const addrinfo* addr = addresses->get(); addr != nullptr; addr = addr->ai_next) {
    auto fd = ConnectOne(ctx, *addr, deadline, what);
    if (fd) return std::make_unique<FdConnection>(*fd, true, fmt::format("write tcp {}", address));
    last = fd.error();
    // Out of time: the next address would fail the same way.
    if (ctx.Done() || (deadline && Clock::now() >= *deadline)) break;
  }
  if (!last) return Fail(what + ": no addresses");
  return Fail(*last);
}

::platform::Result<std::unique_ptr<escpos::Connection>> LinuxTransport::OpenDevice(const std::string& path) {
  // Non-blocking, so a printer that takes no data is waited for with poll.
  int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  // The open has no O_CREAT, so a wrong path fails here instead of leaving an ordinary file that
  // swallows receipts.
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, ErrnoText(errno)));
  return std::make_unique<FdConnection>(fd, false, "write " + path);
}

}  // namespace tarvos::platform::receipt::printerio
