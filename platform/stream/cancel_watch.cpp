#include "platform/stream/cancel_watch.h"

namespace platform::stream {

CancelWatch::CancelWatch(const Context& ctx, Stream& stream, Side side) {
  if (ctx.Done()) {
    // Already ended: no thread needed.
    (void)(side == Side::kRead ? stream.SetReadDeadline(Clock::now()) : stream.SetDeadline(Clock::now()));
    return;
  }
  thread_ = std::thread([this, ctx, &stream, side] {
    std::unique_lock lock(mu_);
    if (ctx.Wait(lock, cv_, [this] { return done_; })) return;
    // A failure to move the deadline leaves the call to its own limit.
    (void)(side == Side::kRead ? stream.SetReadDeadline(Clock::now()) : stream.SetDeadline(Clock::now()));
  });
}

CancelWatch::~CancelWatch() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace platform::stream
