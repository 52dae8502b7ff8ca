// Start-up's provisioning loop: one provisioning step every
// POS_PROVISIONING_POLL_INTERVAL on a thread of its own, the first one a
// period after start, never two at once (ticks that fall while a step runs
// leave one step waiting, the rest are dropped). A step's outcome is not
// used: the next tick tries again. The loop is stopped and joined when its
// handle goes, so the handle must go before the database closes. Used by Run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/config/source.h"
#include "platform/context/context.h"
#include "tarvos/internal/pos/app/facade/service.h"

namespace tarvos::cmd::corvane {

// One step; it takes the loop's context and ends when it ends.
using ProvisioningStep = std::function<void(const ::platform::Context&)>;

// The facade's step with the cloud base URL, the display name read afresh
// from source on every call ("POS Terminal" when blank) and the version.
ProvisioningStep MaintainProvisioningStep(::tarvos::pos::app::facade::Service& facade,
                                          const ::platform::config::Source& source, std::string cloud_base_url,
                                          std::string version);

class ProvisioningLoopTask {
 public:
  ProvisioningLoopTask(ProvisioningStep step, std::chrono::nanoseconds period, const ::platform::Context& shared_ctx);
  // Cancels the loop and waits for a running step to end.
  ~ProvisioningLoopTask();
  ProvisioningLoopTask(const ProvisioningLoopTask&) = delete;
  ProvisioningLoopTask& operator=(const ProvisioningLoopTask&) = delete;

 private:
  ::platform::CancelFunc cancel_;
  std::thread thread_;
};

// The running loop when the cloud base URL is set; otherwise null.
std::unique_ptr<ProvisioningLoopTask> StartProvisioningLoop(std::string_view cloud_base_url, ProvisioningStep step,
                                                            std::chrono::nanoseconds period,
                                                            const ::platform::Context& shared_ctx);

}  // namespace tarvos::cmd::corvane
