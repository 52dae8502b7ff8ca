// Test helper: a printer that takes no data (out of paper, its cover open)
// as a FIFO whose reader is there but reads nothing, its buffer already
// full, so a write to it waits. Drain() plays the printer waking up and
// returns what reached it. Test code only; one thread.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace quillon::device::testing {

class StuckFifo {
 public:
  explicit StuckFifo(std::string path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) std::abort();
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int filler = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0 || filler < 0) std::abort();
    const std::string block(4096, '\0');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
  }
  ~StuckFifo() { close(reader_); }
  StuckFifo(const StuckFifo&) = delete;
  StuckFifo& operator=(const StuckFifo&) = delete;

  const std::string& path() const { return path_; }
  // Everything given to the printer, read until nothing more comes for a
  // while (a write still under way would show up within it).
  std::string Drain() {
    std::string got;
    char buf[4096];
    for (int idle = 0; idle < 10;) {
      ssize_t n = read(reader_, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        idle = 0;
      } else {
        idle++;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return got;
  }

 private:
  std::string path_;
  int reader_ = -1;
};

}  // namespace quillon::device::testing
