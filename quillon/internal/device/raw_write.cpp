#include "quillon/internal/device/raw_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "quillon/internal/service/device_io.h"

namespace quillon::device {

using ::platform::Context;
using ::platform::Error;
using ::platform::Fail;
using ::platform::Status;

namespace {

// One write's outcome, shared with its thread, which may outlive the caller.
struct WriteSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Status> result;
};

Status OpenWriteClose(const std::string& path, const std::string& bytes) {
  if (path.find('\0') != std::string::npos) return Fail(Error::Of(service::kIOError, "device path holds a zero byte"));
  int fd = -1;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(MapErrno(errno, "open device"));
  Status result;
  if (!bytes.empty()) {
    ssize_t n = -1;
    do {
      n = write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      result = Fail(MapErrno(errno, "write device"));
    } else if (static_cast<size_t>(n) != bytes.size()) {
      result = Fail(Error::Of(service::kIOError, "write device: " + std::to_string(n) + " of " +
                                                     std::to_string(bytes.size()) + " bytes written"));
    }
  }
  if (close(fd) != 0 && result && errno != EINTR) result = Fail(MapErrno(errno, "close device"));
  return result;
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

Status WriteDevice(const Context& ctx, std::string_view path, std::string_view bytes, std::chrono::milliseconds limit) {
  auto slot = std::make_shared<WriteSlot>();
  std::thread([slot, path = std::string(path), bytes = std::string(bytes)] {
    Status outcome = OpenWriteClose(path, bytes);
    std::lock_guard lock(slot->mu);
    slot->result = std::move(outcome);
    slot->cv.notify_all();
  }).detach();
  auto [limited, done] = Context::WithTimeout(ctx, limit);
  std::unique_lock lock(slot->mu);
  bool finished = limited.Wait(lock, slot->cv, [&] { return slot->result.has_value(); });
  std::optional<Error> ended = limited.Err();  // read before done() cancels it
  done();
  if (finished) return *slot->result;
  return Fail(Error::Wrap(ended.value_or(Error(::platform::kDeadlineExceeded)), "write device: "));
}

}  // namespace quillon::device
