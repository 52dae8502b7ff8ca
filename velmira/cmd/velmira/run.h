// velmira's entry in the order a process starts: the supervisor decision, file
// logging, the start line and the debug level from the configuration. Runs on
// the main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/config/source.h"

namespace velmira::cmd::velmira {

struct Options {
  std::vector<std::string> argv;         // the whole command line, program path first
  std::vector<std::string> environment;  // "NAME=value" entries, for a supervised child
  platform::config::Environment env = platform::config::ProcessEnvironment();
};

// The process's exit code.
int Run(const Options& options);

}  // namespace velmira::cmd::velmira
