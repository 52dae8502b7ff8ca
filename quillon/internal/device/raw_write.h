// Raw bytes to a printer's device node: open write-only, one write, close, on
// a thread of its own, so the caller can give up at a time limit while a
// write that blocks (a printer that takes no data) finishes on its own later
// and its outcome is dropped. Thread-safe.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace quillon::device {

// The port's error for an errno: refused access is kAccessDenied, a missing
// or unplugged device kPrinterOffline, anything else kIOError.
::platform::Error MapErrno(int err, std::string_view what);

// Opens path and writes bytes (none: open and close only) within limit or
// until ctx ends; a limit that passes gives kDeadlineExceeded, a short
// write kIOError.
::platform::Status WriteDevice(const ::platform::Context& ctx, std::string_view path, std::string_view bytes,
                               std::chrono::milliseconds limit);

}  // namespace quillon::device
