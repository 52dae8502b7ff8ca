// velmira's few direct calls into the operating system that several layers
// share: where the running executable is, and writing a file so that readers
// see the old or the new contents, never a half-written one. Thread-safe.
#pragma once

#include <string>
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
