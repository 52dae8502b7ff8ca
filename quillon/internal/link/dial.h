// Reaching corvane: its private local socket (the endpoint corvane puts in
// QUILLON_PIPE_NAME, a full path or a pipe name) or its TCP listener for a
// standalone agent. Thread-safe free functions.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/stream/fd_stream.h"

namespace quillon::link {

// A limit below 1 ns means 10 s. Fails at once when nobody listens; waits
// out a full backlog until the limit passes or ctx ends.
::platform::Result<std::unique_ptr<::platform::stream::FdStream>> DialNamedPipe(const ::platform::Context& ctx,
                                                                               std::string_view pipe_path,
                                                                               std::chrono::nanoseconds limit);

// "host:port" ("[v6]:port" for IPv6) within limit; every resolved address is
// tried in turn until one answers.
::platform::Result<std::unique_ptr<::platform::stream::FdStream>> DialTCP(std::string_view address,
                                                                         std::chrono::nanoseconds limit);

}  // namespace quillon::link
