// Start-up's part of the printer agent link: the host settings from the
// configuration, and the one task that runs either the supervisor of the
// agent corvane starts or, with a listen address, the listen supervisor for a
// standalone agent. The task runs on a thread of its own under the shared
// cancellation and is stopped and joined when its handle goes (the child is
// killed by then), so the handle must go before the database closes. Used by
// Run only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/context/context.h"
#include "tarvos/cmd/corvane/settings.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/pos/app/print/adapterhost/client_ref.h"
#include "tarvos/internal/pos/app/print/adapterhost/session.h"

namespace tarvos::cmd::corvane {

namespace adapterhost = ::tarvos::pos::app::print::adapterhost;

adapterhost::Config AgentHostConfig(const Settings& settings, std::shared_ptr<const ::tarvos::platform::logging::Logger> log);

// The agent socket's private directory when XDG_RUNTIME_DIR is not set:
// "run" beside the database, as an absolute path (empty when there is none).
std::string AgentSocketDir(std::string_view sqlite_path);

class AgentLinkTask {
 public:
  AgentLinkTask(const Settings& settings, std::shared_ptr<adapterhost::ClientRef> client,
                const ::platform::Context& shared_ctx, std::shared_ptr<::tarvos::platform::logging::Logger> log);
  // Cancels the link and waits for its thread.
  ~AgentLinkTask();
  AgentLinkTask(const AgentLinkTask&) = delete;
  AgentLinkTask& operator=(const AgentLinkTask&) = delete;

 private:
  ::platform::CancelFunc cancel_;
  std::thread thread_;
};

}  // namespace tarvos::cmd::corvane
