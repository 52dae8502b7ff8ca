// A TCP listener whose accepted connections are FdStreams: the agent link's
// listen mode, where an operator runs the agent on its own. Thread-safe for
// one Accept at a time plus Close from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/stream/fd_stream.h"

namespace tarvos::platform::tcplisten {

using ::platform::Context;
using ::platform::Result;

class TcpListener {
 public:
  // addr: "host:port", "[v6]:port", or ":port" for every address (IPv6 and
  // IPv4); port 0 picks a free one.
  static Result<std::unique_ptr<TcpListener>> Listen(std::string_view addr);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // The next connection; the context's error when ctx ends, kClosed
  // (platform::stream) after Close.
  Result<std::unique_ptr<::platform::stream::FdStream>> Accept(const Context& ctx);
  // Makes a pending and every later Accept fail at once. Any thread.
  void Close();
  // The port actually bound.
  int Port() const { return port_; }

 private:
  TcpListener(int fd, int wake, int port) : fd_(fd), wake_(wake), port_(port) {}

  int fd_;
  int wake_;
  int port_;
  std::atomic<bool> closed_{false};
};

}  // namespace tarvos::platform::tcplisten
