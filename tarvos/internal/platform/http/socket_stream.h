// The server's byte stream over one accepted TCP connection, given to the
// HTTP parser in place of its own so that the server owns the socket: our own
// time-outs (a deadline for the request head, a per-read limit after it, a
// per-write limit), waiting for the next keep-alive request while watching
// for shutdown, and direct writes for streamed answers. The parser's writes
// of one answer are gathered and go out together, in one send, before the
// stream next waits to read (or on FlushWrites). Internal to the server;
// used by the one thread that serves the connection.
#pragma once

#include <httplib.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvos::platform::http::internal {

// "1.2.3.4:80", "[::1]:80"; IPv4-mapped IPv6 addresses are written as IPv4.
std::string JoinHostPort(std::string_view host, int port);

class SocketStream final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  SocketStream(int fd, std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout);

  enum class Ready { kData, kTimeout, kStop };
  // Waits until the next request's first byte (or the peer's close) can be
  // read, stop_fd becomes readable, or until passes.
  Ready WaitForRequest(Clock::time_point until, int stop_fd);
  // Reads from now on must finish by deadline, until EndHead.
  void BeginHead(Clock::time_point deadline) { head_deadline_ = deadline; }
  void EndHead() { head_deadline_.reset(); }
  // Reads from now on must finish by deadline and deliver at most max_bytes
  // in all, until EndBody; past either they fail and BodyFailed() is true.
  void BeginBody(Clock::time_point deadline, size_t max_bytes);
  void EndBody() { body_deadline_.reset(); }
  bool BodyFailed() const { return body_failed_; }
  // Drops writes until the next read: the parser's own copy of an answer
  // that was already streamed.
  void DiscardWritesUntilRead() { discard_ = true; }
  // The gathered writes, then the whole text; false when the peer is gone
  // or the write limit passed.
  bool WriteAll(std::string_view bytes);
  // Sends the gathered writes; false as WriteAll.
  bool FlushWrites() const;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return fd_; }

 private:
  // Waits for events on the socket until until; true when they came.
  bool WaitFor(short events, Clock::time_point until) const;
  bool SendAll(std::string_view bytes) const;
  Clock::time_point ReadLimit() const;
  // Counts n bytes against the body budget; false once it is spent.
  bool Spend(size_t n);

  int fd_;
  std::chrono::milliseconds read_timeout_, write_timeout_;
  std::optional<Clock::time_point> head_deadline_;
  std::optional<Clock::time_point> body_deadline_;
  size_t body_budget_ = 0;
  bool body_failed_ = false;
  bool discard_ = false;
  std::array<char, 8192> buf_{};
  size_t pos_ = 0, len_ = 0;
  // Written and not yet sent; a wait to read sends it first, so an interim
  // answer ("100 Continue") is never held back. Mutable for is_readable.
  mutable std::string out_;
  mutable bool out_failed_ = false;
  std::string remote_ip_, local_ip_;
  int remote_port_ = -1, local_port_ = -1;
};

}  // namespace tarvos::platform::http::internal
