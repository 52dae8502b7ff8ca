// File-descriptor sinks. Each serialises its writes under its own mutex, so
// lines from several handlers sharing one descriptor never interleave.
#include "platform/logging/sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace platform::logging {
namespace {

std::string ErrnoText(int err) {
  std::string text = std::error_code(err, std::generic_category()).message();
  // Only the first letter is lowered, as the text follows a colon: "Permission denied" becomes
  // "permission denied".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// A negative fd_ means closed. Write and Close test and change it under mu_, so a descriptor is
// not closed in the middle of a line.
class FdSinkImpl final : public FileSink {
 public:
  FdSinkImpl(int fd, bool close_on_destroy, std::string name)
      : fd_(fd), close_(close_on_destroy), name_(std::move(name)) {}
  ~FdSinkImpl() override {
    if (close_ && fd_ >= 0) ::close(fd_);
  }

  platform::Status Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return platform::Fail("write " + name_ + ": file already closed");
    // write may take only part of the line: if 4 of 10 bytes go out, the next turn sends the other
    // 6. The lock spans the whole loop, so no other line lands between the parts.
    while (!line.empty()) {
      ssize_t n = ::write(fd_, line.data(), line.size());
      if (n < 0) {
        // A signal came before any byte was written, so the same rest is tried again.
        if (errno == EINTR) continue;
        return platform::Fail("write " + name_ + ": " + ErrnoText(errno));
      }
      line.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  platform::Status Close() override {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return platform::Fail("close " + name_ + ": file already closed");
    int fd = fd_;
    // Cleared before close, even if that fails: Linux frees the number anyway, and a second close
    // could hit a file that has since reused it.
    fd_ = -1;
    if (::close(fd) != 0) return platform::Fail("close " + name_ + ": " + ErrnoText(errno));
    return {};
  }

 private:
  std::mutex mu_;
  int fd_;
  bool close_;
  std::string name_;
};

}  // namespace

std::shared_ptr<Sink> FdSink(int fd, bool close_on_destroy) {
  return std::make_shared<FdSinkImpl>(fd, close_on_destroy, "log output");
}

std::shared_ptr<Sink> StdoutSink() {
  // One instance for the process, so that all callers share one mutex.
  static const std::shared_ptr<Sink> sink = FdSink(STDOUT_FILENO, false);
  return sink;
}

std::shared_ptr<Sink> StderrSink() {
  static const std::shared_ptr<Sink> sink = FdSink(STDERR_FILENO, false);
  return sink;
}

platform::Result<std::shared_ptr<FileSink>> OpenFileSink(const std::string& path, unsigned mode) {
  // O_APPEND puts each write at the file's current end, even when another process has added to it;
  // O_CLOEXEC keeps the descriptor out of programs started by exec.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return platform::Fail("open " + path + ": " + ErrnoText(errno));
  return std::shared_ptr<FileSink>(std::make_shared<FdSinkImpl>(fd, true, path));
}

}  // namespace platform::logging
