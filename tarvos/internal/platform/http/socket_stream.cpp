/*
 * Lets HTTP code read and write a connected socket as a stream while the waiting is kept in one
 * place. Reads copy from bytes already held in memory and never touch the socket. Writes collect
 * in a buffer until a flush, or until they outgrow it, and then go through one send loop that
 * polls when the kernel's buffer is full. A failed send is remembered, and later sends are
 * refused.
 */
#include "tarvos/internal/platform/http/socket_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvos::platform::http::internal {

namespace {

// For a family other than IPv4 or IPv6, the ip ends up empty and the port keeps its old value.
void Describe(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
    // An IPv4 peer on a dual-stack socket arrives in mapped form; its address is the last 4 of the
    // 16 bytes, so it is printed as plain IPv4.
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

// Answers up to this size go out in one send.
constexpr size_t kGatherBytes = 64 * 1024;

int MillisUntil(SocketStream::Clock::time_point until) {
  // Rounding up turns 0.3 ms into 1; rounding down would give 0 and make the poll loop spin until
  // the deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SocketStream::Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
}

}  // namespace

std::string JoinHostPort(std::string_view host, int port) {
  // Brackets keep the host's own colons apart from the one before the port, so the host must come
  // in without them.
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::to_string(port);
  return std::string(host) + ":" + std::to_string(port);
}

SocketStream::SocketStream(int fd, std::chrono::milliseconds write_timeout) : fd_(fd), write_timeout_(write_timeout) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) Describe(addr, remote_ip_, remote_port_);
  addr = {};
  // The previous call overwrote len with the size it stored.
  len = sizeof addr;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) Describe(addr, local_ip_, local_port_);
}

// Moves unread bytes to the front: with 500 held and 300 read, 200 remain and reading restarts at
// 0.
void SocketStream::DropRead() {
  in_.erase(0, pos_);
  pos_ = 0;
  if (in_.empty() && in_.capacity() > kGatherBytes) in_.shrink_to_fit();
}

bool SocketStream::WaitWritable(Clock::time_point until) const {
  pollfd p{fd_, POLLOUT, 0};
  while (true) {
    int n = ::poll(&p, 1, MillisUntil(until));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    // One poll waits at most 60 s, so a 90 s wait times out once at 60 and goes round again for
    // the remaining 30.
    if (n == 0 && Clock::now() >= until) return false;
  }
}

bool SocketStream::is_readable() const { return pos_ < in_.size(); }

// Writes are gathered, so a write never waits; sending them does.
bool SocketStream::is_writable() const { return !out_failed_; }

// The loop hands over whole requests: past the buffer's end the request is
// cut off, which the parser sees as the peer's close.
ssize_t SocketStream::read(char* ptr, size_t size) {
  discard_ = false;
  const size_t n = std::min(size, in_.size() - pos_);
  std::memcpy(ptr, in_.data() + pos_, n);
  pos_ += n;
  return static_cast<ssize_t>(n);
}

bool SocketStream::WriteAll(std::string_view bytes) {
  // Gathered bytes must leave first to keep the order, so the new ones join them.
  if (!out_.empty()) {
    out_.append(bytes);
    return FlushWrites();
  }
  if (!out_failed_ && !SendAll(bytes)) out_failed_ = true;
  return !out_failed_;
}

bool SocketStream::FlushWrites() const {
  if (out_failed_) return false;
  if (out_.empty()) return true;
  // The buffer is emptied even on failure, since part of it may already be sent and a retry would
  // repeat it.
  out_failed_ = !SendAll(out_);
  out_.clear();
  // A large answer's buffer is not kept for the connection's life.
  if (out_.capacity() > kGatherBytes) out_.shrink_to_fit();
  return !out_failed_;
}

bool SocketStream::SendAll(std::string_view bytes) const {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Each stall gets a fresh deadline, so the timeout limits a wait without progress, not the
      // whole send.
      if (!WaitWritable(Clock::now() + write_timeout_)) return false;
      continue;
    }
    return false;
  }
  return true;
}

ssize_t SocketStream::write(const char* ptr, size_t size) {
  // Claims success so the caller carries on; the next read ends the discarding.
  if (discard_) return static_cast<ssize_t>(size);
  if (drop_interim_ && std::string_view(ptr, size).starts_with("HTTP/1.1 100 ")) {
    drop_interim_ = false;
    return static_cast<ssize_t>(size);
  }
  if (out_failed_) return -1;
  // With 60 KiB gathered, 4 KiB more still fits, while 5 KiB sends the 60 and then the 5 directly.
  if (out_.size() + size > kGatherBytes) {
    // Too much to gather: what is gathered goes first, then these bytes.
    if (!FlushWrites() || !SendAll(std::string_view(ptr, size))) {
      out_failed_ = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }
  out_.append(ptr, size);
  return static_cast<ssize_t>(size);
}

void SocketStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = remote_ip_;
  port = remote_port_;
}

void SocketStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = local_ip_;
  port = local_port_;
}

}  // namespace tarvos::platform::http::internal
