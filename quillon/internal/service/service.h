// The request service: what corvane asks of quillon over the link, carried
// out against the store and the device port. Every operation answers with a
// result record and never fails the link; failures become a status and an
// error code. Keeps no state between requests: every decision reads the
// store, so print sends stay idempotent by job id across restarts. Called by
// one request at a time; holds no lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/agentlink/payloads.h"
#include "platform/clock/clock.h"
#include "quillon/internal/logging/logger.h"
#include "quillon/internal/service/device_io.h"
#include "quillon/internal/store/store.h"

namespace quillon::service {

namespace agentlink = ::platform::agentlink;

// Limit of a raw write when the request names none.
inline constexpr std::chrono::milliseconds kDefaultWriteLimit{5000};

// The port error's code: "access_denied", "printer_offline" (also for a
// device the store does not know), "queue_paused", else "io_error".
std::string MapIOError(const ::platform::Error& error);

class Service {
 public:
  // io may be null: a service without devices answers their requests with
  // "unknown". Store, io and logger must outlive the service.
  Service(store::Store& store, DeviceIO* io, std::shared_ptr<const ::platform::clock::Clock> clock,
          std::shared_ptr<const logging::Logger> logger);

  std::vector<agentlink::DiscoveredDevice> Discover(const Context& ctx, const agentlink::DiscoverRequestPayload& req);
  agentlink::QueueEnsureResultPayload EnsureQueue(const Context& ctx, const agentlink::QueueEnsurePayload& req);
  agentlink::QueueUpdateResultPayload UpdateQueue(const Context& ctx, const agentlink::QueueUpdatePayload& req);
  agentlink::QueueDeleteResultPayload DeleteQueue(const Context& ctx, const agentlink::QueueDeletePayload& req);
  // request_id: the id of the "print.send" envelope, kept in the audit.
  agentlink::PrintResultPayload SendPrint(const Context& ctx, std::string_view request_id,
                                          const agentlink::PrintSendPayload& req);

 private:
  agentlink::PrintResultPayload RecordSendFailure(const Context& ctx, const std::string& job_id,
                                                  std::string_view request_id, const std::string& binding_ref,
                                                  std::string_view code);
  ::platform::clock::TimePoint Now() const { return clock_->Now(); }

  store::Store& store_;
  DeviceIO* io_;
  std::shared_ptr<const ::platform::clock::Clock> clock_;
  std::shared_ptr<const logging::Logger> log_;
};

}  // namespace quillon::service
