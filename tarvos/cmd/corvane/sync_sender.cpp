#include "tarvos/cmd/corvane/sync_sender.h"

namespace tarvos::cmd::corvane {

syncsender::Config SyncSenderConfig(const Settings& s) {
  return syncsender::Config{.worker_id = s.sync_sender_id,
                            .batch_size = s.sync_sender_batch_size,
                            .poll_interval = s.sync_sender_poll_interval,
                            .poll_jitter = s.sync_sender_poll_jitter,
                            .cloud_pull_interval = s.sync_sender_cloud_pull_interval,
                            .reclaim_after = s.sync_sender_reclaim_after,
                            .send_timeout = s.sync_sender_send_timeout,
                            .max_backoff = s.sync_sender_max_backoff,
                            .emergency_pending_threshold = s.sync_sender_emergency_pending_threshold,
                            .cloud_package_burst_threshold = s.sync_sender_cloud_package_burst_threshold,
                            .app_version = s.version};
}

SyncSenderTask::SyncSenderTask(std::unique_ptr<syncsender::Worker> worker, const ::platform::Context& shared_ctx)
    : worker_(std::move(worker)) {
  auto [ctx, cancel] = ::platform::Context::WithCancel(shared_ctx);
  cancel_ = cancel;
  thread_ = std::thread([w = worker_.get(), ctx = ctx] { w->Run(ctx); });
}

SyncSenderTask::~SyncSenderTask() {
  cancel_();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<SyncSenderTask> StartSyncSender(const Settings& settings, std::string_view cloud_url,
                                                syncsender::OutboxService& outbox,
                                                syncsender::ExchangeStateService* exchange_state,
                                                syncsender::Sender* sender,
                                                std::function<void(const std::string&)> on_cloud_version,
                                                const ::platform::Context& shared_ctx,
                                                std::shared_ptr<::tarvos::platform::logging::Logger> log) {
  if (!settings.sync_sender_enabled || cloud_url.empty()) {
    log->Info("POS sync sender disabled");
    return nullptr;
  }
  if (!sender) {
    // A sender that cannot send would only churn the outbox's attempts.
    log->Warn("POS sync sender not started: no cloud sync client", {{"operation", "sync.sender"},
                                                                     {"action", "worker.start"},
                                                                     {"result", "skipped"},
                                                                     {"error_code", "SYNC_CLIENT_UNAVAILABLE"}});
    return nullptr;
  }
  syncsender::Config config = SyncSenderConfig(settings);
  config.on_cloud_app_version = std::move(on_cloud_version);
  auto worker = std::make_unique<syncsender::Worker>(outbox, exchange_state, *sender, std::move(config), log);
  return std::make_unique<SyncSenderTask>(std::move(worker), shared_ctx);
}

}  // namespace tarvos::cmd::corvane
