// Raw bytes to a printer's device node: opened write-only and non-blocking,
// written as fast as the device takes them, then closed only once the device
// reports writable again (the printer driver's last transfer is still under
// way when the write returns, and a close kills it), each wait a poll
// bounded by the time limit and the caller's context. A write that passes
// its limit has really stopped: what the device has not taken by then is
// never written, so a job reported failed was not printed whole later. Runs
// on the caller's thread; thread-safe.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "quillon/internal/device/device_node.h"

namespace quillon::device {

// The port's error for an errno: refused access is kAccessDenied, a missing
// or unplugged device kPrinterOffline, anything else kIOError.
::platform::Error MapErrno(int err, std::string_view what);

// Opens path and writes bytes (none: open and close only) within limit or
// until ctx ends; a limit that passes gives kDeadlineExceeded (an end of ctx
// its own error), a short write kIOError. A failure after some bytes names
// how many the device confirmed; the last write's count only once the
// device was writable after it.
::platform::Status WriteDevice(const ::platform::Context& ctx, std::string_view path, std::string_view bytes,
                               std::chrono::milliseconds limit, DeviceNodes& nodes = LinuxNodes());

}  // namespace quillon::device
