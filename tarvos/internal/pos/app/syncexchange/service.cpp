/*
 * Builds the state a node offers to the cloud from its stored provisioning and stream rows, and
 * turns the packages that come back into master data or failed rows. A package passes through
 * ApplyOne, which checks the stream name, then the stored version and checkpoint, then the
 * payload, before master data sees it. A refusal on that path ends in RecordPackageProblem. The
 * stored stream rows tie the two directions together: applying compares against them, failed rows
 * carry their version and checkpoint on, and the next state read offers that point again.
 */
#include "tarvos/internal/pos/app/syncexchange/service.h"

#include <unordered_map>

#include "platform/errors/quote.h"
#include "platform/text/text.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/domain/device/provisioning.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/sync/enums.h"
#include "tarvos/internal/pos/domain/wire/peer.h"

namespace tarvos::pos::app::syncexchange {

namespace {

namespace domain = ::tarvos::pos::domain;
using ::platform::Error;
using ::platform::text::TrimmedOrAbsent;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using shared::Attrs;

// Stands in for a blank stream or node, so that the failed row still has a key to be stored under.
constexpr std::string_view kUnknown = "unknown";

shared::Audit ExchangeAudit(std::string_view action, std::string_view object, std::string_view direction) {
  return shared::Audit{"edge.sync_exchange", std::string(action), std::string(object), "", std::string(direction), {}};
}

// The audit descriptions are built on the first call and reused afterwards. The language makes the
// initialization of a local static thread-safe.
const shared::Audit& ReadAudit() {
  static const shared::Audit audit = ExchangeAudit("sync_exchange.state_read", "sync_exchange_state", "read");
  return audit;
}
const shared::Audit& RefreshAudit() {
  static const shared::Audit audit = ExchangeAudit("sync_exchange.state_refresh", "sync_exchange_state", "write");
  return audit;
}
const shared::Audit& ApplyAudit() {
  static const shared::Audit audit = ExchangeAudit("sync_exchange.cloud_packages_apply", "cloud_package", "write");
  return audit;
}

// The node's row for the stream, absent when there is none.
Result<std::optional<sync::MasterDataSyncState>> StoredRow(const Context& ctx,
                                                           ::tarvos::pos::ports::SyncStateRepository& states,
                                                           std::string_view node, std::string_view stream) {
  auto row = states.GetMasterDataSyncState(ctx, node, stream);
  if (row) return std::optional<sync::MasterDataSyncState>(std::move(*row));
  // Having no row is an answer, not a failure. It comes back as a successful result holding an
  // empty optional, so callers can tell it from a read that failed, which ApplyOne quarantines.
  if (row.error().Is(domain::ErrNotFound)) return std::optional<sync::MasterDataSyncState>();
  return std::unexpected(row.error());
}

}  // namespace

// Only references are kept, so the repositories, the id generator and the clock must outlive the
// service too.
Service::Service(ExchangePorts repo, const mastersync::Service& master, provisioning::Service& provisioning,
                 const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock)
    : repo_(repo), master_(master), provisioning_(provisioning), ids_(ids), clock_(clock) {}

Result<sync::SyncExchangeState> Service::GetSyncExchangeState(const Context& ctx) const {
  shared::AuditTrace("sync exchange state read requested", {}, ReadAudit());
  auto row = repo_.devices.GetEdgeProvisioningState(ctx);
  if (!row) {
    // A node that was never provisioned has no row. That is reported as success with the empty
    // state, while other read errors are returned.
    if (row.error().Is(domain::ErrNotFound)) {
      shared::AuditSuccess("sync exchange state read completed", {{"provisioned", false}}, ReadAudit());
      return sync::SyncExchangeState{};
    }
    shared::AuditOutcome("sync exchange state read failed", {}, ReadAudit(), row.error());
    return std::unexpected(row.error());
  }
  // The provisioning status plays no part: the credentials alone decide.
  std::string node(TrimSpace(row->node_device_id));
  // Trimmed before the test below, so a token of blanks counts as none. The token goes into the
  // result but into no audit attribute.
  std::string token(TrimSpace(row->credentials_token));
  if (node.empty() || token.empty()) {
    shared::AuditSuccess("sync exchange state read completed",
                         {{"provisioned", false}, {"node_device_id", MaskID(node)}}, ReadAudit());
    return sync::SyncExchangeState{};
  }
  auto rows = repo_.sync_states.ListMasterDataSyncStates(ctx, node);
  if (!rows) {
    shared::AuditOutcome("sync exchange state read failed", {{"node_device_id", MaskID(node)}}, ReadAudit(),
                         rows.error());
    return std::unexpected(rows.error());
  }
  // Failed rows count like applied ones: they keep the last applied point.
  std::unordered_map<std::string_view, const sync::MasterDataSyncState*> by_stream;
  // The map points into *rows, so rows must stay alive and unchanged until the loop below is done.
  // If a stream were listed twice, the later row would win.
  for (const auto& state : *rows) by_stream[state.stream_name] = &state;
  sync::SyncExchangeState out;
  out.node_device_id = node;
  out.restaurant_id = std::string(TrimSpace(row->restaurant_id));
  out.auth_token = std::move(token);
  // Walks the fixed list and not the rows. A stream without a row still gets an entry, with its
  // default version and no checkpoint, and a failed row kept under a name outside the list, such
  // as "Catalog", is never offered.
  for (std::string_view stream : sync::kMasterDataStreams) {
    sync::SyncExchangeStreamRequest entry{.stream_name = std::string(stream)};
    if (auto found = by_stream.find(stream); found != by_stream.end()) {
      entry.last_cloud_version = found->second->last_cloud_version;
      entry.checkpoint_token = found->second->checkpoint_token.value_or("");
    }
    out.streams.push_back(std::move(entry));
  }
  shared::AuditSuccess("sync exchange state read completed",
                       {{"node_device_id", MaskID(out.node_device_id)},
                        {"restaurant_id", MaskID(out.restaurant_id)},
                        {"stream_count", static_cast<int64_t>(out.streams.size())}},
                       ReadAudit());
  return out;
}

Status Service::RefreshSyncExchangeState(const Context& ctx) const {
  shared::AuditTrace("sync exchange state refresh requested", {}, RefreshAudit());
  auto status = provisioning_.GetStatus(ctx);
  if (!status) {
    shared::AuditOutcome("sync exchange state refresh failed", {}, RefreshAudit(), status.error());
    return std::unexpected(status.error());
  }
  // In other statuses there is nothing to wait for, so the refresh succeeds without calling the
  // cloud.
  if (status->status != ::tarvos::pos::domain::device::kProvisioningPendingAdminApproval) {
    shared::AuditSuccess("sync exchange state refresh completed",
                         {{"provisioning_status", status->status}, {"polled_assignment", false}}, RefreshAudit());
    return {};
  }
  auto polled = provisioning_.PollAssignment(ctx);
  // Audited before the error check, so a failed poll is logged too. What the poll returned is not
  // passed on; the caller learns only whether it succeeded.
  shared::AuditOutcome("sync exchange state refresh completed",
                       {{"provisioning_status", status->status}, {"polled_assignment", true}}, RefreshAudit(),
                       shared::ErrorOf(polled));
  if (!polled) return std::unexpected(polled.error());
  return {};
}

ApplyCounts Service::ApplySyncExchangeCloudPackages(const Context& ctx,
                                                    const std::vector<sync::CloudPackage>& packages) const {
  const auto package_count = static_cast<int64_t>(packages.size());
  shared::AuditAttempt("sync exchange cloud packages apply requested", {{"package_count", package_count}},
                       ApplyAudit());
  ApplyCounts counts;
  // Order matters, because a package is compared with the row that an earlier one may have just
  // written. With version 1 stored, packages 2, 2 and 3 of one stream, the first two with the same
  // checkpoint, end as applied, skipped, applied.
  for (const auto& package : packages) {
    // Each outcome raises one counter, so the three counts add up to package_count. A new outcome
    // needs its own case here to keep that true.
    switch (ApplyOne(ctx, package)) {
      case Outcome::kApplied:
        ++counts.applied;
        break;
      case Outcome::kSkipped:
        ++counts.skipped;
        break;
      case Outcome::kQuarantined:
        ++counts.quarantined;
        break;
    }
  }
  shared::AuditLifecycle("sync exchange cloud packages apply completed",
                         {{"package_count", package_count},
                          {"applied_count", counts.applied},
                          {"skipped_count", counts.skipped},
                          {"quarantined_count", counts.quarantined}},
                         ApplyAudit());
  return counts;
}

// The first check that decides ends the work. The payload is parsed last, so a package the node
// already holds is skipped even if its payload could not be read.
Service::Outcome Service::ApplyOne(const Context& ctx, const sync::CloudPackage& package) const {
  const std::string stream(TrimSpace(package.stream_name));
  const std::string node(TrimSpace(package.node_device_id));
  const Attrs short_attrs{{"stream", stream}, {"cloud_version", package.cloud_version}};
  // Logs one error and stores another, because the stored text may quote what the cloud sent while
  // the log gets a fixed text. Returning the outcome lets each refusal be a single statement.
  auto quarantine = [&](std::string_view msg, Attrs attrs, const Error& logged, const Error& recorded) {
    shared::AuditOutcome(msg, std::move(attrs), ApplyAudit(), logged);
    RecordPackageProblem(ctx, recorded, package);
    return Outcome::kQuarantined;
  };

  // Exact names: "Catalog" is not "catalog".
  if (!sync::IsMasterDataStream(stream)) {
    // The stored text quotes the name as received, before trimming, so the blanks and line feeds
    // of a name like " stock\n" remain visible in the row.
    return quarantine("sync exchange cloud package rejected", short_attrs,
                      domain::Errorf(domain::ErrInvalidOperation, "unsupported exchange stream"),
                      domain::Errorf(domain::ErrInvalidOperation,
                                     "unsupported exchange stream " + ::platform::Quote(package.stream_name)));
  }

  auto stored = StoredRow(ctx, repo_.sync_states, node, stream);
  if (!stored) {
    return quarantine("sync exchange cloud package failed",
                      {{"stream", stream}, {"cloud_version", package.cloud_version}, {"node_device_id", MaskID(node)}},
                      stored.error(), stored.error());
  }
  if (const auto& row = *stored) {
    // A missing checkpoint and an empty one are treated alike from here on.
    const std::string stored_token = row->checkpoint_token.value_or("");
    // With version 1 stored, a package of version 0 is refused here, version 1 goes on to the
    // checkpoint comparison, and version 2 passes both tests and reaches the payload.
    if (package.cloud_version < row->last_cloud_version) {
      // The recorder writes nothing for it, so the newer local state survives.
      Error ahead = domain::Errorf(domain::ErrInvariantViolation, "local stream version is ahead of cloud package");
      return quarantine("sync exchange cloud package rejected",
                        {{"stream", stream},
                         {"local_cloud_version", row->last_cloud_version},
                         {"cloud_version", package.cloud_version}},
                        ahead, ahead);
    }
    // At the same version the checkpoints decide. Two non-empty ones that differ are a conflict,
    // equal ones or a package without one mean a skip, and a package that brings one to a row
    // without any falls through and is applied.
    if (package.cloud_version == row->last_cloud_version) {
      // The package's token as received: blanks around it make a conflict.
      if (!stored_token.empty() && !package.checkpoint_token.empty() && stored_token != package.checkpoint_token) {
        return quarantine(
            "sync exchange cloud package rejected", short_attrs,
            domain::Errorf(domain::ErrInvariantViolation, "local stream checkpoint conflicts with cloud package"),
            domain::Errorf(domain::ErrInvariantViolation,
                           "local stream " + stream + " checkpoint conflicts with cloud package"));
      }
      if (package.checkpoint_token.empty() || stored_token == package.checkpoint_token) {
        shared::AuditTrace("sync exchange cloud package skipped",
                           {{"stream", stream}, {"cloud_version", package.cloud_version}, {"reason", "already_applied"}},
                           ApplyAudit());
        return Outcome::kSkipped;
      }
      // The stored row has no token and the package brings one: apply.
    }
  }

  // A text that does not parse, a JSON value that is not an object and a field of the wrong kind
  // all end as an error here. The caller replaces it with one fixed message, so no parser detail
  // reaches the log or the row.
  auto command = [&]() -> Result<mastersync::ApplyMasterDataCommand> {
    auto parsed = ::tarvos::pos::domain::wire::Parse(package.payload_json.text);
    if (!parsed || !parsed->is_object()) return std::unexpected(Error("payload is not a JSON object"));
    return ::tarvos::pos::domain::wire::DecodeKnownKeys<mastersync::ApplyMasterDataCommand>(std::move(*parsed));
  }();
  if (!command) {
    Error invalid = domain::Errorf(domain::ErrInvalidOperation, "exchange package payload is invalid JSON");
    return quarantine("sync exchange cloud package rejected", short_attrs, invalid, invalid);
  }
  // The envelope decides, whatever the payload says about itself.
  command->stream = stream;
  // These fields overwrite the decoded ones even when the package's value is blank. A checkpoint
  // in the payload therefore never fills in for one missing from the envelope.
  command->restaurant_id = std::string(TrimSpace(package.restaurant_id));
  command->sync_mode = std::string(TrimSpace(package.sync_mode));
  command->full_snapshot_reason = std::string(TrimSpace(package.full_snapshot_reason));
  command->checkpoint_token = std::string(TrimSpace(package.checkpoint_token));
  command->cloud_updated_at = std::string(TrimSpace(package.cloud_updated_at));
  command->cloud_version = package.cloud_version;
  // Cleared as a whole first, so that ids or an origin carried by the payload are gone before the
  // node's own values are set.
  command->meta = shared::CommandMeta{};
  command->meta.node_device_id = node;
  command->meta.device_id = node;
  command->meta.origin = std::string(shared::kOriginCloudSync);

  // Built before the command is moved away below, because it reads the command's sync mode.
  const Attrs full_attrs{{"stream", stream},
                         {"cloud_version", package.cloud_version},
                         {"sync_mode", command->sync_mode},
                         {"node_device_id", MaskID(node)}};
  auto applied = master_.ApplyMasterData(ctx, std::move(*command));
  if (!applied) return quarantine("sync exchange cloud package failed", full_attrs, applied.error(), applied.error());
  shared::AuditSuccess("sync exchange cloud package applied", full_attrs, ApplyAudit());
  return Outcome::kApplied;
}

// Builds a complete failed row but takes the applied point from the existing one. If version 1 is
// stored and version 5 is refused, the row says failed at version 1, so the next exchange asks
// from 1 again and not from 5.
void Service::RecordPackageProblem(const Context& ctx, const Error& problem, const sync::CloudPackage& package) const {
  const std::string now = ::platform::clock::FormatRFC3339(clock_.Now());
  std::string stream(TrimSpace(package.stream_name));
  if (stream.empty()) stream = kUnknown;
  const std::string node(TrimSpace(package.node_device_id));

  std::optional<sync::MasterDataSyncState> existing;
  // Only a known stream with a node can have an applied point worth keeping. Other keys start at
  // version 0 without a checkpoint.
  if (sync::IsMasterDataStream(stream) && !node.empty()) {
    // A failed read builds the row as if there were none.
    if (auto row = StoredRow(ctx, repo_.sync_states, node, stream)) existing = std::move(*row);
  }
  // Strictly lower only: a checkpoint conflict at an equal version does mark the row as failed.
  if (existing && package.cloud_version < existing->last_cloud_version) return;

  sync::MasterDataSyncState row;
  // This id matters only for a first insert; the tests expect a row that is already stored to keep
  // its own.
  row.id = ids_.NewID();
  row.restaurant_id = TrimmedOrAbsent(package.restaurant_id);
  row.node_device_id = node.empty() ? std::string(kUnknown) : node;
  row.stream_name = stream;
  row.direction = std::string(sync::kSyncDirectionCloudToEdge);
  row.sync_mode = std::string(TrimSpace(package.sync_mode));
  if (row.sync_mode.empty()) row.sync_mode = std::string(sync::kSyncModeIncremental);
  if (existing) {
    row.checkpoint_token = existing->checkpoint_token;
    row.last_cloud_version = existing->last_cloud_version;
    row.last_cloud_updated_at = existing->last_cloud_updated_at;
  }
  // The order of these two steps matters. The package's time fills a gap first, then it is dropped
  // again when the row has neither a version nor a checkpoint, so a stream that never took a
  // package shows no cloud time.
  if (!row.last_cloud_updated_at) row.last_cloud_updated_at = TrimmedOrAbsent(package.cloud_updated_at);
  if (row.last_cloud_version == 0 && !row.checkpoint_token) row.last_cloud_updated_at.reset();
  row.status = std::string(sync::kSyncStateFailed);
  std::string text(TrimSpace(problem.Text()));
  // A failed row must say why, so a blank error text is replaced by a general one.
  row.last_error = text.empty() ? std::string("cloud package apply failed") : text;
  row.created_at = now;
  row.updated_at = now;
  // The package is quarantined either way; the next exchange asks again.
  (void)repo_.sync_states.UpsertMasterDataSyncState(ctx, row);
}

}  // namespace tarvos::pos::app::syncexchange
