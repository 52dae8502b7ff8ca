// File-descriptor sinks.
#include "tarvos/internal/platform/logging/sink.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

namespace tarvos::platform::logging {
namespace {

class FdSinkImpl final : public Sink {
 public:
  FdSinkImpl(int fd, bool close_on_destroy) : fd_(fd), close_(close_on_destroy) {}
  ~FdSinkImpl() override {
    if (close_) ::close(fd_);
  }

  ::platform::Status Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    while (!line.empty()) {
      ssize_t n = ::write(fd_, line.data(), line.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        std::string reason = std::error_code(errno, std::generic_category()).message();
        if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
        return ::platform::Fail("write log output: " + reason);
      }
      line.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

 private:
  std::mutex mu_;
  int fd_;
  bool close_;
};

}  // namespace

std::shared_ptr<Sink> FdSink(int fd, bool close_on_destroy) { return std::make_shared<FdSinkImpl>(fd, close_on_destroy); }

std::shared_ptr<Sink> StdoutSink() {
  static const std::shared_ptr<Sink> sink = FdSink(STDOUT_FILENO, false);
  return sink;
}

std::shared_ptr<Sink> StderrSink() {
  static const std::shared_ptr<Sink> sink = FdSink(STDERR_FILENO, false);
  return sink;
}

}  // namespace tarvos::platform::logging
