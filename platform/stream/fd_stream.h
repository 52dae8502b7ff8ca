// The Linux stream over one connected descriptor (a Unix or TCP socket, a
// pipe): non-blocking I/O, poll with the deadline, and one eventfd per
// direction that a deadline change or Close signals so a waiting call
// re-reads its limit at once. Owns the descriptor. Thread-safety as Stream.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/stream/stream.h"

namespace platform::stream {

class FdStream final : public Stream {
 public:
  // Takes ownership of fd (closed by the destructor).
  static Result<std::unique_ptr<FdStream>> Adopt(int fd);
  ~FdStream() override;
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  Result<size_t> Read(std::span<char> buf) override;
  Status Write(std::string_view bytes) override;
  Status SetDeadline(Deadline deadline) override;
  Status SetReadDeadline(Deadline deadline) override;
  Status SetWriteDeadline(Deadline deadline) override;

  // Ends pending and later calls with kClosed and shuts the connection down;
  // the descriptor itself stays open until the destructor, so no other file
  // can take its number while a call is still polling it.
  void Close();
  int fd() const { return fd_; }

 private:
  FdStream(int fd, int read_wake, int write_wake);
  enum class Direction { kRead, kWrite };
  // Waits until fd is ready for the direction; kTimeout or kClosed otherwise.
  Status WaitReady(Direction direction);
  void Wake(int wake_fd);
  bool WriteDeadlinePassed();

  int fd_;
  int read_wake_;
  int write_wake_;
  bool is_socket_ = true;
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  Deadline read_deadline_;
  Deadline write_deadline_;
};

}  // namespace platform::stream
