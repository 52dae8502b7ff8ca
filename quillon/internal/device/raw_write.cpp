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
  DeviceNodes& nodes;
  int fd = -1;
  ~Fd() {
    if (fd >= 0) (void)nodes.Close(fd);  // only a way out that already failed gets here
  }
};

// Waits until fd reports writable, the deadline passes or ctx ends.
Status WaitWritable(const Context& ctx, DeviceNodes& nodes, int fd, Clock::time_point deadline) {
  while (true) {
    if (auto err = ctx.Err()) return Fail(Error::Wrap(*err, "write device: "));
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      return Fail(Error::Wrap(Error(::platform::kDeadlineExceeded), "write device: "));
    }
    auto slice = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1),
                          kCancelCheck);
    int events = nodes.PollWritable(fd, slice);
    if (events < 0 && events != -EINTR) return Fail(MapErrno(-events, "poll device"));
    if (events > 0) {
      if (events & (POLLERR | POLLHUP | POLLNVAL)) return Fail(MapErrno(EIO, "device hung up"));
      if (events & POLLOUT) return {};
    }
  }
}

// The failure with how many bytes the device confirmed, when any.
Error Unprinted(const Error& cause, size_t printed, size_t total) {
  if (printed == 0) return cause;
  return Error::Wrap(cause, std::to_string(printed) + " of " + std::to_string(total) + " bytes written: ");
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
                   std::chrono::milliseconds limit, DeviceNodes& nodes) {
  const Clock::time_point deadline = Clock::now() + limit;
  std::string path(path_view);
  if (path.find('\0') != std::string::npos) return Fail(Error::Of(service::kIOError, "device path holds a zero byte"));
  if (auto err = ctx.Err()) return Fail(Error::Wrap(*err, "open device: "));
  // Non-blocking, so neither the open nor a write can outlast the limit.
  Fd dev{nodes};
  do {
    dev.fd = nodes.Open(path);
  } while (dev.fd == -EINTR);
  if (dev.fd < 0) return Fail(MapErrno(-dev.fd, "open device"));
  // A printer's driver takes a write as a transfer that is still under way
  // when the call returns, and closing the device kills it: the bytes of
  // the last write count as printed only once the device is writable again.
  size_t done = 0;
  size_t unconfirmed = 0;
  while (done < bytes.size()) {
    long n = nodes.Write(dev.fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      unconfirmed = static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return Fail(Error::Of(service::kIOError, "write device: the device took no bytes"));
    if (n == -EINTR) continue;
    if (n != -EAGAIN && n != -EWOULDBLOCK) {
      return Fail(Unprinted(MapErrno(static_cast<int>(-n), "write device"), done - unconfirmed, bytes.size()));
    }
    if (auto ready = WaitWritable(ctx, nodes, dev.fd, deadline); !ready) {
      return Fail(Unprinted(ready.error(), done - unconfirmed, bytes.size()));
    }
    unconfirmed = 0;
  }
  if (unconfirmed > 0) {
    if (auto ready = WaitWritable(ctx, nodes, dev.fd, deadline); !ready) {
      return Fail(Unprinted(ready.error(), done - unconfirmed, bytes.size()));
    }
  }
  int fd = dev.fd;
  dev.fd = -1;
  if (int closed = nodes.Close(fd); closed < 0 && closed != -EINTR) return Fail(MapErrno(-closed, "close device"));
  return {};
}

namespace {

// The system calls, errno turned into the seam's negative values.
class SystemNodes final : public DeviceNodes {
 public:
  int Open(const std::string& path) override {
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    return fd >= 0 ? fd : -errno;
  }
  long Write(int fd, const char* data, size_t n) override {
    ssize_t wrote = write(fd, data, n);
    return wrote >= 0 ? static_cast<long>(wrote) : -errno;
  }
  int PollWritable(int fd, std::chrono::milliseconds timeout) override {
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    int n = poll(&p, 1, static_cast<int>(timeout.count()));
    if (n < 0) return -errno;
    return n == 0 ? 0 : p.revents;
  }
  int Close(int fd) override { return close(fd) == 0 ? 0 : -errno; }
};

}  // namespace

DeviceNodes& LinuxNodes() {
  static SystemNodes nodes;
  return nodes;
}

}  // namespace quillon::device
