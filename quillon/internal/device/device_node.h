// The seam between a raw write and the operating system: the four calls a
// write makes on a printer's device node, each answering as the kernel does
// (a negative errno on failure). LinuxNodes() makes the system calls; tests
// give a stand-in that follows a device driver's rules (fake_usblp.h).
// Implementations are thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace quillon::device {

class DeviceNodes {
 public:
  virtual ~DeviceNodes() = default;
  // Opened write-only and non-blocking: a descriptor, or -errno.
  virtual int Open(const std::string& path) = 0;
  // Bytes taken (at most n, at least one), or -errno (-EAGAIN: none now).
  virtual long Write(int fd, const char* data, size_t n) = 0;
  // Waits at most timeout for fd to report writable: its poll events
  // (POLLOUT, or POLLERR/POLLHUP), 0 when the time passed, or -errno.
  virtual int PollWritable(int fd, std::chrono::milliseconds timeout) = 0;
  // 0 or -errno; the descriptor is gone either way.
  virtual int Close(int fd) = 0;
};

// The system calls; one process-wide value.
DeviceNodes& LinuxNodes();

}  // namespace quillon::device
