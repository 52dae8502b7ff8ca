// Child processes that velmira keeps talking to: one started in the background
// and ended later (waited for, or killed), and one run to its end with text on
// its standard input and both output streams captured apart. Each object is
// used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace velmira::host {

// A running child with standard input on /dev/null and both output streams
// shared with this process. The destructor neither waits nor kills; a child
// that was never waited for is reaped by Kill or WaitFor.
class BackgroundChild {
 public:
  // argv[0] is found on the search path; extra "NAME=value" entries are added
  // to this process's environment. Failure: "<program>: <reason>".
  static platform::Result<std::unique_ptr<BackgroundChild>> Start(const std::vector<std::string>& argv,
                                                                  const std::vector<std::string>& extra_env);
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;

  pid_t Pid() const { return pid_; }
  // Whether the child ended within limit (reaped then).
  bool WaitFor(std::chrono::milliseconds limit);
  // SIGKILL and reap; nothing when it already ended.
  void Kill();

 private:
  explicit BackgroundChild(pid_t pid) : pid_(pid) {}
  bool Reap(bool block);
  pid_t pid_;
  bool reaped_ = false;
};

struct Completed {
  std::string out;  // standard output
  std::string err;  // standard error
  // "<program>: exit status N", "<program>: signal: ...", "<program>: canceled"
  // or the start error ("<program>: <reason>").
  platform::Status status;
};

// Runs argv[0] (search path, extra environment as above) with input on its
// standard input, then closed, and waits for its end without a time limit;
// when ctx ends first the child is killed. Each output stream keeps at most
// max_output bytes; the rest is read and dropped.
Completed RunWithInput(const platform::Context& ctx, const std::vector<std::string>& argv,
                       const std::vector<std::string>& extra_env, const std::string& input,
                       size_t max_output = 1 << 20);

}  // namespace velmira::host
