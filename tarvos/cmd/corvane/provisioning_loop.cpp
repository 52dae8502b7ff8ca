/*
 * Builds the provisioning step and runs it on a thread with a fixed tick grid. The loop sleeps
 * until the next tick, runs the step to its end, then moves the tick forward, so steps cannot
 * overlap. Destroying the task cancels the context passed to the step and joins the thread.
 */
#include "tarvos/cmd/corvane/provisioning_loop.h"

#include "platform/text/text.h"
#include "tarvos/cmd/corvane/settings.h"

namespace tarvos::cmd::corvane {

using ::platform::Context;
using SteadyClock = std::chrono::steady_clock;

ProvisioningStep MaintainProvisioningStep(::tarvos::pos::app::facade::Service& facade,
                                          const ::platform::config::Source& source, std::string cloud_base_url,
                                          std::string version) {
  // The facade and the source are captured by reference and must outlive the step.
  return [&facade, &source, base = std::move(cloud_base_url), version = std::move(version)](const Context& ctx) {
    std::string name(::platform::text::TrimSpace(source.Get(kDisplayNameKey, kDefaultDisplayName)));
    // A name of nothing but spaces is empty after trimming, so the default is applied again here.
    if (name.empty()) name = std::string(kDefaultDisplayName);
    // The step's outcome is in the provisioning row; the next tick tries again.
    (void)facade.MaintainCloudProvisioning(ctx, base, name, version);
  };
}

ProvisioningLoopTask::ProvisioningLoopTask(ProvisioningStep step, std::chrono::nanoseconds period,
                                           const Context& shared_ctx) {
  auto [ctx, cancel] = Context::WithCancel(shared_ctx);
  cancel_ = cancel;
  thread_ = std::thread([step = std::move(step), period, ctx = ctx] {
    auto next = SteadyClock::now() + period;
    while (true) {
      auto now = SteadyClock::now();
      if (next > now && !ctx.Sleep(next - now)) return;
      // Needed for a tick already due, which skips the sleep and its cancellation check.
      if (ctx.Done()) return;
      step(ctx);
      // The tick grid stays: a tick missed during the step runs at once, the
      // ones before it are dropped.
      next += period;
      now = SteadyClock::now();
      // With a period of 10, a step started at 10 and ending at 37 moves next to 20, then to 30:
      // tick 20 is dropped, 30 runs at once and 40 follows. The period divides here, so it must be
      // above zero.
      if (next <= now) next += ((now - next) / period) * period;
    }
  });
}

ProvisioningLoopTask::~ProvisioningLoopTask() {
  cancel_();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<ProvisioningLoopTask> StartProvisioningLoop(std::string_view cloud_base_url, ProvisioningStep step,
                                                            std::chrono::nanoseconds period,
                                                            const Context& shared_ctx) {
  if (cloud_base_url.empty()) return nullptr;
  return std::make_unique<ProvisioningLoopTask>(std::move(step), period, shared_ctx);
}

}  // namespace tarvos::cmd::corvane
