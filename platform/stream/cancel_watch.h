// Ends a stream call when a context ends: while a CancelWatch lives, a
// helper thread waits for the context and then moves the stream's deadline
// to now, which wakes a read or write blocked on it. The watch must be
// dropped before the stream's deadline is cleared, so a late wake-up cannot
// cut the next exchange short. Not copyable; drop it on the thread that made it.
#pragma once

#include "platform/context/context.h"
#include "platform/stream/context_wake.h"
#include "platform/stream/stream.h"

namespace platform::stream {

class CancelWatch {
 public:
  // which: the deadline to move (both, or only the read side).
  enum class Side { kBoth, kRead };
  CancelWatch(const Context& ctx, Stream& stream, Side side = Side::kBoth);
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  ContextWake wake_;
};

}  // namespace platform::stream
