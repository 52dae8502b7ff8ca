// Test helper: a receipt printer on the loopback interface. It accepts raw
// TCP connections on a port of its own and keeps the bytes of each one once
// its sender closed it, as a printer prints a job. Test code only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvos::platform::receipt::printerio::testing {

class FakePrinter {
 public:
  FakePrinter() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd_, 16) != 0) {
      std::abort();
    }
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakePrinter() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    thread_.join();
    close(fd_);
  }
  FakePrinter(const FakePrinter&) = delete;
  FakePrinter& operator=(const FakePrinter&) = delete;

  int port() const { return port_; }
  // The finished jobs, in the order they ended.
  std::vector<std::string> Jobs() const {
    std::lock_guard lock(mu_);
    return jobs_;
  }
  // Waits until at least n jobs arrived; false after limit.
  bool WaitForJobs(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return jobs_.size() >= n; });
  }

 private:
  bool Stopping() const {
    std::lock_guard lock(mu_);
    return stop_;
  }
  // One connection at a time, as a receipt printer takes them.
  void Serve() {
    while (!Stopping()) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string bytes;
      char buf[4096];
      while (!Stopping()) {
        pollfd c{conn, POLLIN, 0};
        if (poll(&c, 1, 20) <= 0) continue;
        ssize_t n = read(conn, buf, sizeof(buf));
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
      }
      close(conn);
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(bytes));
      cv_.notify_all();
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stop_ = false;
  std::vector<std::string> jobs_;
};

// A loopback port that refuses connections: bound, then closed again.
inline int ClosedLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace tarvos::platform::receipt::printerio::testing
