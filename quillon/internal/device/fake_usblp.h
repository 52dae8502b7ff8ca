// Test helper: USB printers as the kernel's printer driver (usblp) shows
// them to a writer that opened the node non-blocking, at the device seam.
// The driver's rules it follows:
//  - one opener at a time (EBUSY for a second), ENODEV for a printer that is
//    not plugged in;
//  - a write submits one transfer of at most 8 KiB and returns at once with
//    its length; while that transfer is pending the next write gets EAGAIN;
//  - the node polls writable only once its transfer has completed;
//  - closing the node kills a transfer still pending: its block never
//    reaches the printer;
//  - an unplugged printer polls POLLHUP and refuses writes with ENODEV.
// When a transfer completes is the printer's business; this one completes it
// only while the writer waits for it (the slowest a working printer may be),
// or never while it is stuck. Test code only; thread-safe.
#pragma once

#include <poll.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "quillon/internal/device/device_node.h"

namespace quillon::device::testing {

class FakeUsblp final : public DeviceNodes {
 public:
  // The driver's transfer size.
  static constexpr size_t kBlock = 8192;

  void Plug(const std::string& path) {
    std::lock_guard lock(mu_);
    printers_[path].present = true;
  }
  void Unplug(const std::string& path) {
    std::lock_guard lock(mu_);
    printers_[path].present = false;
    cv_.notify_all();
  }
  // The printer runs out of paper once it has printed n bytes: from then on
  // it completes no transfer (0: stuck from the start).
  void RunOutAfter(const std::string& path, size_t n) {
    std::lock_guard lock(mu_);
    printers_[path].paper = n;
    cv_.notify_all();
  }
  // What reached the printer: the blocks of completed transfers.
  std::string Printed(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = printers_.find(path);
    return it == printers_.end() ? "" : it->second.printed;
  }
  // Bytes of transfers a close killed.
  size_t Killed(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = printers_.find(path);
    return it == printers_.end() ? 0 : it->second.killed;
  }
  bool IsOpen(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = printers_.find(path);
    return it != printers_.end() && it->second.open;
  }

  int Open(const std::string& path) override {
    std::lock_guard lock(mu_);
    auto it = printers_.find(path);
    if (it == printers_.end() || !it->second.present) return -ENODEV;
    if (it->second.open) return -EBUSY;
    it->second.open = true;
    int fd = next_fd_++;
    fds_[fd] = path;
    return fd;
  }
  long Write(int fd, const char* data, size_t n) override {
    std::lock_guard lock(mu_);
    Printer* p = Find(fd);
    if (p == nullptr) return -EBADF;
    if (!p->present) return -ENODEV;
    if (!p->pending.empty()) return -EAGAIN;
    p->pending.assign(data, std::min(n, kBlock));
    return static_cast<long>(p->pending.size());
  }
  int PollWritable(int fd, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    Printer* p = Find(fd);
    if (p == nullptr) return POLLNVAL;
    auto takes = [&] { return p->printed.size() < p->paper; };
    cv_.wait_for(lock, timeout, [&] { return !p->present || p->pending.empty() || takes(); });
    if (!p->present) return POLLHUP;
    if (!p->pending.empty() && takes()) {
      // The printer takes the block while the writer waits.
      p->printed += p->pending;
      p->pending.clear();
    }
    return p->pending.empty() ? POLLOUT : 0;
  }
  int Close(int fd) override {
    std::lock_guard lock(mu_);
    Printer* p = Find(fd);
    if (p == nullptr) return -EBADF;
    p->killed += p->pending.size();
    p->pending.clear();
    p->open = false;
    fds_.erase(fd);
    return 0;
  }

 private:
  struct Printer {
    bool present = false;
    size_t paper = std::string::npos;
    bool open = false;
    std::string pending;
    std::string printed;
    size_t killed = 0;
  };
  Printer* Find(int fd) {
    auto it = fds_.find(fd);
    return it == fds_.end() ? nullptr : &printers_[it->second];
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Printer> printers_;
  std::map<int, std::string> fds_;
  int next_fd_ = 100;
};

}  // namespace quillon::device::testing
