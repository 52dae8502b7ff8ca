/*
 * Turns a non-blocking descriptor into blocking calls with a deadline. Read waits in WaitReady
 * before it reads, while Write tries to send first and waits only when the kernel has no room.
 * Deadline setters and Close change the shared state before they signal an eventfd, so a woken
 * waiter finds the new state. Each direction has its own eventfd, because a waiter drains the
 * counter and would otherwise swallow the other one's wake-up.
 */
#include "platform/stream/fd_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform::stream {
namespace {

Error Errno(std::string_view what) { return Error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Result<std::unique_ptr<FdStream>> FdStream::Adopt(int fd) {
  if (fd < 0) return Fail("stream: invalid descriptor");
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    // The message is built before close, which may overwrite errno.
    Error err = Errno("stream: set non-blocking");
    close(fd);
    return Fail(err);
  }
  int read_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // When the first eventfd fails the second is not tried, so errno still belongs to the failure
  // and one test covers both.
  int write_wake = read_wake < 0 ? -1 : eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (write_wake < 0) {
    Error err = Errno("stream: eventfd");
    if (read_wake >= 0) close(read_wake);
    close(fd);
    return Fail(err);
  }
  return std::unique_ptr<FdStream>(new FdStream(fd, read_wake, write_wake));
}

FdStream::FdStream(int fd, int read_wake, int write_wake) : fd_(fd), read_wake_(read_wake), write_wake_(write_wake) {
  int type = 0;
  socklen_t len = sizeof(type);
  // The query fails on a pipe, which makes Write use write instead of send and Close skip the
  // shutdown.
  is_socket_ = getsockopt(fd_, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

FdStream::~FdStream() {
  close(fd_);
  close(read_wake_);
  close(write_wake_);
}

void FdStream::Wake(int wake_fd) {
  uint64_t one = 1;
  // A full counter still wakes the waiter; nothing to do on failure.
  (void)!write(wake_fd, &one, sizeof(one));
}

void FdStream::Close() {
  if (closed_.exchange(true)) return;
  if (is_socket_) shutdown(fd_, SHUT_RDWR);
  Wake(read_wake_);
  Wake(write_wake_);
}

Status FdStream::SetDeadline(Deadline deadline) {
  {
    std::lock_guard lock(mu_);
    read_deadline_ = deadline;
    write_deadline_ = deadline;
  }
  Wake(read_wake_);
  Wake(write_wake_);
  return {};
}

Status FdStream::SetReadDeadline(Deadline deadline) {
  {
    std::lock_guard lock(mu_);
    read_deadline_ = deadline;
  }
  Wake(read_wake_);
  return {};
}

Status FdStream::SetWriteDeadline(Deadline deadline) {
  {
    std::lock_guard lock(mu_);
    write_deadline_ = deadline;
  }
  Wake(write_wake_);
  return {};
}

// Write asks this before each attempt, since with room in the buffer it never reaches the deadline
// check in WaitReady.
bool FdStream::WriteDeadlinePassed() {
  std::lock_guard lock(mu_);
  return write_deadline_ && *write_deadline_ <= Clock::now();
}

Status FdStream::WaitReady(Direction direction) {
  const bool reading = direction == Direction::kRead;
  const int wake_fd = reading ? read_wake_ : write_wake_;
  while (true) {
    if (closed_) return Fail(Error(kClosed));
    Deadline deadline;
    {
      std::lock_guard lock(mu_);
      // A change made after this copy leaves the eventfd readable, so ppoll returns at once
      // instead of sleeping on the old limit.
      deadline = reading ? read_deadline_ : write_deadline_;
    }
    timespec limit{};
    timespec* limit_ptr = nullptr;
    if (deadline) {
      auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) return Fail(Error(kTimeout));
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      // With 1.5 s left, ns is 1'500'000'000: one second and 500'000'000 ns.
      limit.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      limit.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      limit_ptr = &limit;
    }
    pollfd fds[2] = {{fd_, static_cast<short>(reading ? POLLIN : POLLOUT), 0}, {wake_fd, POLLIN, 0}};
    // When the limit runs out both revents are 0, and the next turn returns kTimeout.
    int n = ppoll(fds, 2, limit_ptr, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errno("stream: poll"));
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(wake_fd, &count, sizeof(count));
      continue;  // the deadline or the closed flag changed: look again
    }
    // Hang-up and error events count as ready too: the read or write that follows reports them.
    if (fds[0].revents != 0) return {};
  }
}

Result<size_t> FdStream::Read(std::span<char> buf) {
  // A read of zero bytes returns 0, which below would pass for the end of the stream.
  if (buf.empty()) return size_t{0};
  while (true) {
    if (auto ready = WaitReady(Direction::kRead); !ready) return Fail(ready.error());
    ssize_t n = read(fd_, buf.data(), buf.size());
    if (n > 0) return static_cast<size_t>(n);
    // Close shuts the socket down, which a waiting poll may see before the
    // wake-up: the end is then ours, not the peer's.
    if (closed_) return Fail(Error(kClosed));
    if (n == 0) return Fail(Error(kEOF));
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    if (errno == ECONNRESET) return Fail(Error(kEOF));
    return Fail(Errno("stream: read"));
  }
}

Status FdStream::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (closed_) return Fail(Error(kClosed));
    if (WriteDeadlinePassed()) return Fail(Error(kTimeout));
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE.
    ssize_t n = is_socket_ ? send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                           : write(fd_, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (closed_) return Fail(Error(kClosed));
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(Errno("stream: write"));
    if (auto ready = WaitReady(Direction::kWrite); !ready) return Fail(ready.error());
  }
  return {};
}

}  // namespace platform::stream
