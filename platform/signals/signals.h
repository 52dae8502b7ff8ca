// Waiting for the interrupt or terminate signal. Until Install() the platform's
// default handling applies (the process ends at once); afterwards the first
// signal wakes WaitForStop(). Install once, from the main thread.
#pragma once

namespace platform::signals {

class StopSignal {
 public:
  // Takes over SIGINT and SIGTERM for the rest of the process.
  static StopSignal& Install();
  // Blocks until the first signal arrived; returns its number.
  int WaitForStop();
  // Raises the stop from inside the process (tests, fatal paths).
  void Trigger(int signal_number);

 private:
  StopSignal();
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace platform::signals
