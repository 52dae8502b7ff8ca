// A sink that gathers lines and hands them to another sink many at a time,
// from a thread of its own: a busy server logs every request, and one write
// per line costs each request more than serving it. A line reaches the inner
// sink at most `delay` after it was written; Flush hands over what waits at
// once (the logger flushes for warnings and errors, so those are out before
// the call returns). A crash loses at most the last delay's lines.
#pragma once

#include <chrono>
#include <memory>

#include "platform/logging/sink.h"

namespace platform::logging {

class BatchedSink : public Sink {
 public:
  // Hands over what waits, ends the thread; later lines go to the inner sink
  // as they come. Safe to call more than once; the destructor calls it.
  virtual void Stop() = 0;
};

std::shared_ptr<BatchedSink> NewBatchedSink(std::shared_ptr<Sink> inner,
                                            std::chrono::milliseconds delay = std::chrono::milliseconds(1));

}  // namespace platform::logging
