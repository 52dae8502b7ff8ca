// Test helper: one open event stream served on its own thread, with its
// recorder and its request's cancellation. Ending the context must end the
// handler; the destructor does so.
#pragma once

#include <chrono>
#include <future>
#include <string_view>
#include <utility>

#include "platform/context/context.h"
#include "tarvos/internal/platform/http/request.h"
#include "tarvos/internal/platform/http/response.h"
#include "tarvos/internal/platform/http/router.h"

namespace tarvos::pos::api::testing {

class OpenStream {
 public:
  OpenStream(const ::tarvos::platform::http::Router& router, ::tarvos::platform::http::Request request)
      : request_(std::move(request)) {
    auto [ctx, cancel] = ::platform::Context::WithCancel(::platform::Context::Background());
    request_.ctx = ctx;
    cancel_ = cancel;
    done_ = std::async(std::launch::async, [this, &router] { router.Serve(request_, w_); });
  }
  ~OpenStream() { Close(); }

  const ::tarvos::platform::http::Recorder& w() const { return w_; }
  bool WaitFor(std::string_view needle) const { return w_.WaitForBody(needle, std::chrono::seconds(5)); }
  // Cancels the request's context; true when the handler returned soon after.
  bool Close() {
    if (!done_.valid()) return true;
    cancel_();
    bool ended = done_.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (ended) done_.get();
    return ended;
  }

 private:
  ::tarvos::platform::http::Request request_;
  ::tarvos::platform::http::Recorder w_;
  ::platform::CancelFunc cancel_;
  std::future<void> done_;
};

}  // namespace tarvos::pos::api::testing
