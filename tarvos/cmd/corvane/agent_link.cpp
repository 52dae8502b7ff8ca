/*
 * Builds the printer agent's host settings and runs one supervisor for it on a background thread.
 * The constructor derives its own cancellable context from the shared one, then picks the branch
 * by whether a listen address is set. Either way the thread logs an error if its supervisor ends
 * with one, and the destructor cancels that context before joining.
 */
#include "tarvos/cmd/corvane/agent_link.h"

#include <filesystem>
#include <system_error>

#include "tarvos/internal/pos/app/print/adapterhost/supervisor.h"

namespace tarvos::cmd::corvane {

namespace logging = ::tarvos::platform::logging;

adapterhost::Config AgentHostConfig(const Settings& settings, std::shared_ptr<const logging::Logger> log) {
  adapterhost::Config cfg;
  cfg.core_version = settings.version;
  cfg.heartbeat_interval = settings.adapter_heartbeat_interval;
  cfg.pong_timeout = settings.adapter_pong_timeout;
  cfg.shutdown_timeout = settings.adapter_shutdown_timeout;
  // The cap comes before the narrowing to int: a setting of 5,000,000 becomes 1,000,000, while
  // smaller values pass through unchanged.
  cfg.max_missed_pongs = static_cast<int>(std::min<int64_t>(settings.adapter_max_missed_pongs, 1'000'000));
  cfg.logger = std::move(log);
  return cfg;
}

std::string AgentSocketDir(std::string_view sqlite_path) {
  std::error_code ec;
  auto db = std::filesystem::absolute(std::filesystem::path(sqlite_path), ec);
  // With the working directory /srv, "data/pos.db" gives "/srv/data/run"; a path that cannot be
  // made absolute gives the empty string.
  if (ec) return "";
  return (db.parent_path() / "run").string();
}

AgentLinkTask::AgentLinkTask(const Settings& settings, std::shared_ptr<adapterhost::ClientRef> client,
                             const ::platform::Context& shared_ctx, std::shared_ptr<logging::Logger> log) {
  auto [ctx, cancel] = ::platform::Context::WithCancel(shared_ctx);
  cancel_ = cancel;
  adapterhost::Config host = AgentHostConfig(settings, log);
  if (!settings.adapter_listen_addr.empty()) {
    adapterhost::ListenConfig cfg{.kind = "quillon",
                                  .addr = settings.adapter_listen_addr,
                                  .token = settings.adapter_listen_token,
                                  .host_config = host,
                                  .logger = log};
    // Everything is captured by value, so the thread does not depend on the constructor's locals
    // or on the settings reference.
    thread_ = std::thread([ctx, client, cfg, log] {
      adapterhost::ListenSupervisor supervisor(client, cfg);
      if (auto run = supervisor.Run(ctx); !run) {
        log->Error("quillon listen supervisor stopped", {{"error", run.error()}});
      }
    });
    return;
  }
  auto cfg = adapterhost::DefaultQuillonSupervisorConfig(settings.quillon_exe, settings.version);
  // A failed default configuration does not stop construction: the error travels into the thread,
  // which logs it and ends.
  if (cfg) {
    cfg->host_config = host;
    cfg->restart_min_backoff = settings.adapter_restart_min_backoff;
    cfg->restart_max_backoff = settings.adapter_restart_max_backoff;
    cfg->restart_reset_after = settings.adapter_restart_reset_after;
    cfg->socket_dir = AgentSocketDir(settings.sqlite_path);
    cfg->logger = log;
  }
  thread_ = std::thread([ctx, client, cfg, log] {
    ::platform::Status run = cfg ? adapterhost::Supervisor(client, *cfg).Run(ctx) : ::platform::Status(::platform::Fail(cfg.error()));
    if (!run) log->Error("quillon supervisor stopped", {{"error", run.error()}});
  });
}

AgentLinkTask::~AgentLinkTask() {
  // Cancel must come first, or the join would wait for a supervisor that was never told to stop.
  cancel_();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tarvos::cmd::corvane
