// The one long-lived holder through which the print service reaches the
// printer agent: the supervisor publishes the session that is online and
// withdraws it when it ends. Without a session every operation fails at once
// with "agent_offline". Thread-safe: the read lock covers only fetching the
// session; a session withdrawn during an operation finishes that operation.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string_view>

#include "tarvos/internal/pos/app/print/adapterhost/session.h"

namespace tarvos::pos::app::print::adapterhost {

// What the adapter sender needs of the agent.
class AdapterPrintClient {
 public:
  virtual ~AdapterPrintClient() = default;
  // A limit of zero or less means 5 s.
  virtual Result<agentlink::PrintResultPayload> SendPrint(const Context& ctx, const agentlink::PrintSendPayload& req,
                                                          Duration limit) = 0;
};

// What the agent status read needs.
class AdapterStatusProvider {
 public:
  virtual ~AdapterStatusProvider() = default;
  virtual adapterhost::RuntimeStatus AdapterStatus(std::string_view kind) const = 0;
};

// The print service's port to the agent.
class AdapterClient : public AdapterPrintClient, public AdapterStatusProvider {
 public:
  virtual Result<agentlink::DiscoverResultPayload> Discover(const Context& ctx,
                                                            const agentlink::DiscoverRequestPayload& req,
                                                            Duration limit) = 0;
  virtual Result<agentlink::QueueEnsureResultPayload> EnsureQueue(const Context& ctx,
                                                                  const agentlink::QueueEnsurePayload& req,
                                                                  Duration limit) = 0;
  virtual Result<agentlink::QueueUpdateResultPayload> UpdateQueue(const Context& ctx,
                                                                  const agentlink::QueueUpdatePayload& req,
                                                                  Duration limit) = 0;
};

class ClientRef final : public AdapterClient {
 public:
  ClientRef() = default;  // empty

  Result<agentlink::DiscoverResultPayload> Discover(const Context& ctx, const agentlink::DiscoverRequestPayload& req,
                                                    Duration limit) override;
  Result<agentlink::QueueEnsureResultPayload> EnsureQueue(const Context& ctx, const agentlink::QueueEnsurePayload& req,
                                                          Duration limit) override;
  Result<agentlink::QueueUpdateResultPayload> UpdateQueue(const Context& ctx, const agentlink::QueueUpdatePayload& req,
                                                          Duration limit) override;
  Result<agentlink::PrintResultPayload> SendPrint(const Context& ctx, const agentlink::PrintSendPayload& req,
                                                  Duration limit) override;
  // Without a session: the given kind, "offline", nothing else.
  adapterhost::RuntimeStatus AdapterStatus(std::string_view kind) const override;

  // Replaces the current session (null empties the holder).
  void SetSession(std::shared_ptr<Session> session);

 private:
  std::shared_ptr<Session> Current() const;

  mutable std::shared_mutex mu_;
  std::shared_ptr<Session> session_;
};

}  // namespace tarvos::pos::app::print::adapterhost
