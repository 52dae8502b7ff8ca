// The server's byte stream over one accepted TCP connection, given to the
// HTTP parser in place of its own so that the server owns the socket. The
// connections' loop reads a request into the stream's buffer (Append), and
// the parser then reads only from there: a worker never waits for a
// client's bytes. Writes of one answer are gathered and go out together, in
// one send (on FlushWrites or when they grow large); a blocked send waits up
// to the write limit. Used by one thread at a time: the loop while it reads,
// then the worker that serves the request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <string_view>

namespace tarvos::platform::http::internal {

// "1.2.3.4:80", "[::1]:80"; IPv4-mapped IPv6 addresses are written as IPv4.
std::string JoinHostPort(std::string_view host, int port);

class SocketStream final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  SocketStream(int fd, std::chrono::milliseconds write_timeout);

  // Bytes read from the socket for the parser.
  void Append(std::string_view bytes) { in_.append(bytes); }
  // What the parser has not read yet.
  std::string_view Unread() const { return std::string_view(in_).substr(pos_); }
  // Forgets what the parser read; a large request's buffer is not kept for
  // the connection's life.
  void DropRead();
  // The loop answered "100 Continue" itself: the parser's own copy of it is
  // dropped.
  void DropInterimAnswer() { drop_interim_ = true; }
  // Drops writes until the next read: the parser's own copy of an answer
  // that was already streamed.
  void DiscardWritesUntilRead() { discard_ = true; }
  // The gathered writes, then the whole text; false when the peer is gone
  // or the write limit passed.
  bool WriteAll(std::string_view bytes);
  // Sends the gathered writes; false as WriteAll.
  bool FlushWrites() const;
  // How long a blocked send waits from now on.
  void SetWriteTimeout(std::chrono::milliseconds timeout) { write_timeout_ = timeout; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return fd_; }

 private:
  // Waits until the socket can take more bytes, up to until; true when it can.
  bool WaitWritable(Clock::time_point until) const;
  bool SendAll(std::string_view bytes) const;

  int fd_;
  std::chrono::milliseconds write_timeout_;
  bool discard_ = false;
  bool drop_interim_ = false;
  std::string in_;
  size_t pos_ = 0;
  // Written and not yet sent. Mutable for FlushWrites.
  mutable std::string out_;
  mutable bool out_failed_ = false;
  std::string remote_ip_, local_ip_;
  int remote_port_ = -1, local_port_ = -1;
};

}  // namespace tarvos::platform::http::internal
