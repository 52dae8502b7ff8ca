#include "quillon/internal/device/raw_write.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "quillon/internal/service/device_io.h"

namespace quillon::device {

using ::platform::Context;
using ::platform::Error;
using ::platform::Fail;
using ::platform::Status;
using Clock = Context::Clock;

namespace {

// How soon a wait notices that the caller's context ended.
constexpr std::chrono::milliseconds kCancelCheck{20};

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) (void)close(fd);  // nothing was left unwritten that close could report
  }
};

// Waits until fd takes more bytes, the deadline passes or ctx ends.
Status WaitWritable(const Context& ctx, int fd, Clock::time_point deadline) {
  while (true) {
    if (auto err = ctx.Err()) return Fail(Error::Wrap(*err, "write device: "));
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      return Fail(Error::Wrap(Error(::platform::kDeadlineExceeded), "write device: "));
    }
    auto slice = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1),
                          kCancelCheck);
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    int n = poll(&p, 1, static_cast<int>(slice.count()));
    if (n < 0 && errno != EINTR) return Fail(MapErrno(errno, "poll device"));
    if (n > 0) {
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return Fail(MapErrno(EIO, "device hung up"));
      return {};
    }
  }
}

}  // namespace

Error MapErrno(int err, std::string_view what) {
  std::string detail = std::string(what) + ": " + std::strerror(err);
  switch (err) {
    case EACCES:
    case EPERM:
      return Error::Of(service::kAccessDenied, detail);
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
      return Error::Of(service::kPrinterOffline, detail);
    default:
      return Error::Of(service::kIOError, detail);
  }
}

Status WriteDevice(const Context& ctx, std::string_view path_view, std::string_view bytes,
                   std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  std::string path(path_view);
  if (path.find('\0') != std::string::npos) return Fail(Error::Of(service::kIOError, "device path holds a zero byte"));
  if (auto err = ctx.Err()) return Fail(Error::Wrap(*err, "open device: "));
  // Non-blocking, so neither the open nor a write can outlast the limit.
  Fd dev;
  do {
    dev.fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (dev.fd < 0 && errno == EINTR);
  if (dev.fd < 0) return Fail(MapErrno(errno, "open device"));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(dev.fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return Fail(Error::Of(service::kIOError, "write device: the device took no bytes"));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (done > 0) {
        return Fail(Error::Wrap(MapErrno(errno, "write device"),
                                std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes written: "));
      }
      return Fail(MapErrno(errno, "write device"));
    }
    if (auto ready = WaitWritable(ctx, dev.fd, deadline); !ready) {
      if (done == 0) return ready;
      return Fail(Error::Wrap(ready.error(), std::to_string(done) + " of " + std::to_string(bytes.size()) +
                                                 " bytes written: "));
    }
  }
  int fd = dev.fd;
  dev.fd = -1;
  if (close(fd) != 0 && errno != EINTR) return Fail(MapErrno(errno, "close device"));
  return {};
}

}  // namespace quillon::device
