#include "tarvos/internal/pos/app/facade/service.h"

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"

namespace tarvos::pos::app::facade {

Service::Service(Repositories repo, ::tarvos::platform::tx::Manager& tx,
                 const ::tarvos::platform::idgen::Generator& ids, const ::tarvos::platform::clock::Clock& clock,
                 ServiceOptions options)
    : repo_(repo),
      ids_(ids),
      clock_(clock),
      auth_(auth::AuthPorts{repo.devices, repo.staff, repo.outbox, repo.local_events}, tx, ids, clock),
      outbox_(repo.outbox, repo.staff, tx, clock),
      module_version_(std::move(options.module_version)),
      cloud_version_(std::move(options.cloud_version)) {}

std::string Service::CloudVersion() const {
  if (!cloud_version_) return {};
  return std::string(::platform::text::TrimSpace(cloud_version_()));
}

Result<std::vector<sync::LocalEvent>> Service::ListLocalEventsAsOperator(const Context& ctx, int limit,
                                                                         std::string_view event_type,
                                                                         const shared::CommandMeta& meta) {
  shared::Audit audit{"edge.outbox", "local_event.list", "local_event", "", "read", meta};
  std::string filter(::platform::text::TrimSpace(event_type));
  shared::AuditTrace("local events list requested",
                     {{"limit", static_cast<int64_t>(limit)}, {"event_type", filter}}, audit);
  if (auto gate = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {"pos.sync.view"}); !gate) {
    shared::AuditOutcome("local events list denied", {}, audit, gate.error());
    return std::unexpected(gate.error());
  }
  auto events = repo_.local_events.ListLocalEvents(ctx, limit, event_type);
  shared::AuditOutcome("local events list completed",
                       {{"event_count", static_cast<int64_t>(events ? events->size() : 0)}, {"event_type", filter}},
                       audit, events ? shared::MaybeError() : shared::MaybeError(events.error()));
  return events;
}

Result<std::vector<sync::MasterDataSyncState>> Service::ListMasterDataSyncStates(const Context& ctx,
                                                                                 std::string_view node_device_id) {
  return repo_.sync_states.ListMasterDataSyncStates(ctx, ::platform::text::TrimSpace(node_device_id));
}

std::unique_ptr<Service> NewServiceWithOptions(Repositories repo, ::tarvos::platform::tx::Manager& tx,
                                               const ::tarvos::platform::idgen::Generator& ids,
                                               const ::tarvos::platform::clock::Clock& clock,
                                               ServiceOptions options) {
  return std::make_unique<Service>(repo, tx, ids, clock, std::move(options));
}

}  // namespace tarvos::pos::app::facade
