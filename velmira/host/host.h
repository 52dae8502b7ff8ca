// velmira's few direct calls into the operating system that several layers
// share: where the running executable is, and writing a file so that readers
// see the old or the new contents, never a half-written one. Thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <vector>
#include <string_view>

#include "platform/errors/error.h"

namespace velmira::host {

// The absolute path of the running executable, symbolic links resolved.
platform::Result<std::string> ExecutablePath();

// Writes data to a temporary file beside path, flushes it to disk and renames
// it over path (created with mode when new; the directory must exist). A
// failure leaves path as it was. Failure: "write <path>: <reason>".
platform::Status WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode);

// "no such file or directory": the lower-case text of an errno value.
std::string ErrnoText(int err);

}  // namespace velmira::host

namespace velmira::host {

// Runs argv[0] (found on the search path) with extra "NAME=value" entries added
// to this process's environment and collects its standard output and error
// together. Fails with "<program>: exit status N", "<program>: signal: ...",
// "<program>: timed out after <ms> ms" (the child is killed) or the start error.
platform::Result<std::string> RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                                         std::chrono::milliseconds timeout);

}  // namespace velmira::host
