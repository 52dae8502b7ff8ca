// Starting a program with a chosen environment and working directory, its
// output captured to files, for black-box tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/wait.h"

namespace tests {

class Process {
 public:
  // env replaces the environment entirely (PATH and HOME are kept unless env
  // sets them).
  Process(const std::string& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::string& workdir);
  ~Process();

  void Signal(int signal_number) const;
  // Whether it has not ended yet; does not reap it.
  bool Running() const;
  // The exit code, or nullopt when it did not end in time (then it is killed).
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until the captured stdout contains text.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string out_path_, err_path_;
};

// A loopback TCP port that was free a moment ago.
int FreePort();

// A whole file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

using ::platform::testing::WaitFor;

}  // namespace tests
