/*
 * Forwards each call to the Session published at that moment, or reports offline when there is
 * none. A call takes its own shared_ptr from Current() and works on that, so SetSession can swap
 * or clear the holder while the call is still running. The lock guards the pointer alone and is
 * not held while a session does its work.
 */
#include "tarvos/internal/pos/app/print/adapterhost/client_ref.h"

#include <mutex>

#include "tarvos/internal/pos/app/print/adapterhost/adapter_error.h"

namespace tarvos::pos::app::print::adapterhost {

// Returns a copy made under the shared lock, so readers do not block each other.
std::shared_ptr<Session> ClientRef::Current() const {
  std::shared_lock lock(mu_);
  return session_;
}

void ClientRef::SetSession(std::shared_ptr<Session> session) {
  // Exclusive, but it waits only for readers that are copying the pointer, not for a print in
  // progress.
  std::unique_lock lock(mu_);
  session_ = std::move(session);
}

Result<agentlink::DiscoverResultPayload> ClientRef::Discover(const Context& ctx,
                                                             const agentlink::DiscoverRequestPayload& req,
                                                             Duration limit) {
  // Fetched once and kept: testing session_ and then reading it again could meet null if it were
  // withdrawn in between.
  auto session = Current();
  if (!session) return ::platform::Fail(NewAdapterError(kCodeAgentOffline));
  return session->Discover(ctx, req, limit);
}

Result<agentlink::QueueEnsureResultPayload> ClientRef::EnsureQueue(const Context& ctx,
                                                                   const agentlink::QueueEnsurePayload& req,
                                                                   Duration limit) {
  auto session = Current();
  if (!session) return ::platform::Fail(NewAdapterError(kCodeAgentOffline));
  return session->EnsureQueue(ctx, req, limit);
}

Result<agentlink::QueueUpdateResultPayload> ClientRef::UpdateQueue(const Context& ctx,
                                                                   const agentlink::QueueUpdatePayload& req,
                                                                   Duration limit) {
  auto session = Current();
  if (!session) return ::platform::Fail(NewAdapterError(kCodeAgentOffline));
  return session->UpdateQueue(ctx, req, limit);
}

Result<agentlink::PrintResultPayload> ClientRef::SendPrint(const Context& ctx, const agentlink::PrintSendPayload& req,
                                                           Duration limit) {
  auto session = Current();
  if (!session) return ::platform::Fail(NewAdapterError(kCodeAgentOffline));
  return session->SendPrint(ctx, req, limit);
}

adapterhost::RuntimeStatus ClientRef::AdapterStatus(std::string_view kind) const {
  auto session = Current();
  if (!session) return adapterhost::RuntimeStatus{.kind = std::string(kind), .status = std::string(kStatusOffline)};
  return session->RuntimeStatus(kind);
}

}  // namespace tarvos::pos::app::print::adapterhost
