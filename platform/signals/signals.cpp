#include "platform/signals/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform::signals {
namespace {

int g_write_fd = -1;

// Async-signal-safe: one byte into the self-pipe; later signals may be dropped
// once the pipe is full, and only the first one is waited for anyway.
void OnSignal(int signal_number) {
  unsigned char byte = static_cast<unsigned char>(signal_number);
  int saved = errno;
  (void)!write(g_write_fd, &byte, 1);
  errno = saved;
}

}  // namespace

StopSignal::StopSignal() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  fcntl(write_fd_, F_SETFL, O_NONBLOCK);
  g_write_fd = write_fd_;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

StopSignal& StopSignal::Install() {
  static StopSignal instance;
  return instance;
}

int StopSignal::WaitForStop() {
  unsigned char byte = 0;
  while (true) {
    ssize_t n = read(read_fd_, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

void StopSignal::Trigger(int signal_number) { OnSignal(signal_number); }

}  // namespace platform::signals
