#include "platform/stream/cancel_watch.h"

namespace platform::stream {

// A failure to move the deadline leaves the call to its own limit.
CancelWatch::CancelWatch(const Context& ctx, Stream& stream, Side side)
    : wake_(ctx, [&stream, side] {
        (void)(side == Side::kRead ? stream.SetReadDeadline(Clock::now()) : stream.SetDeadline(Clock::now()));
      }) {}

}  // namespace platform::stream
