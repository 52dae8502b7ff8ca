// Start-up's part of the sync sender: its settings from the configuration,
// and the task that runs it on a thread of its own under the shared
// cancellation. The task is stopped and joined when its handle goes, so the
// handle must go before the database closes. Used by Run only.
#pragma once

#include <memory>
#include <string_view>
#include <thread>

#include "platform/context/context.h"
#include "tarvos/cmd/corvane/settings.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/pos/app/syncsender/worker.h"
#include "tarvos/internal/pos/infra/cloudsync/client.h"

namespace tarvos::cmd::corvane {

namespace syncsender = ::tarvos::pos::app::syncsender;

syncsender::Config SyncSenderConfig(const Settings& settings);

// The cloud sync client for the normalised cloud URL, its HTTP time-out the
// send timeout; null without a URL.
std::unique_ptr<::tarvos::pos::infra::cloudsync::Client> NewCloudSyncClient(const Settings& settings,
                                                                           std::string_view cloud_url);

// True for plain http to a host other than this machine: the node's
// credentials would cross the network unencrypted.
bool CloudURLInClear(std::string_view cloud_url);
// The start-up warning for such a URL.
void WarnIfCloudURLInClear(std::string_view cloud_url, ::tarvos::platform::logging::Logger& log);

class SyncSenderTask {
 public:
  SyncSenderTask(std::unique_ptr<syncsender::Worker> worker, const ::platform::Context& shared_ctx);
  // Cancels the worker and waits for it (it releases its leases first).
  ~SyncSenderTask();
  SyncSenderTask(const SyncSenderTask&) = delete;
  SyncSenderTask& operator=(const SyncSenderTask&) = delete;

 private:
  std::unique_ptr<syncsender::Worker> worker_;
  ::platform::CancelFunc cancel_;
  std::thread thread_;
};

// The running task when the sender is switched on, the cloud URL is set and a
// cloud sync client is there to carry it; otherwise null, with the reason
// logged. sender may be null (no client); exchange_state may be null.
std::unique_ptr<SyncSenderTask> StartSyncSender(const Settings& settings, std::string_view cloud_url,
                                                syncsender::OutboxService& outbox,
                                                syncsender::ExchangeStateService* exchange_state,
                                                syncsender::Sender* sender,
                                                std::function<void(const std::string&)> on_cloud_version,
                                                const ::platform::Context& shared_ctx,
                                                std::shared_ptr<::tarvos::platform::logging::Logger> log);

}  // namespace tarvos::cmd::corvane
