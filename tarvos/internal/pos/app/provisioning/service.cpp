#include "tarvos/internal/pos/app/provisioning/service.h"

#include "platform/text/cut.h"
#include "platform/text/text.h"
#include "tarvos/internal/platform/endpoint/endpoint.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/provisioning/snapshot_address.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::provisioning {

namespace domain = ::tarvos::pos::domain;
namespace node = ::tarvos::pos::domain::device;
namespace logging = ::tarvos::platform::logging;
using ::platform::Error;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::tarvos::platform::endpoint::NormalizeHTTPBaseOrRaw;
using logging::Level;
using logging::MaskID;

namespace {

constexpr std::string_view kStateObject = "edge_provisioning_state";
constexpr std::string_view kSnapshotObject = "master_data_snapshot";

struct Line {
  Level level;
  std::string_view msg;
  std::string_view action;
  std::string_view result;
  std::string_view data_object;
  std::string data_object_id;
  std::string_view direction;
};

void Log(const Line& line, const EdgeProvisioningState& row, std::vector<logging::Attr> attrs) {
  logging::DataLogFields fields;
  fields.operation = "edge.provisioning";
  fields.action = std::string(line.action);
  fields.result = std::string(line.result);
  fields.node_device_id = row.node_device_id;
  fields.data_object = std::string(line.data_object);
  fields.data_object_id = line.data_object_id;
  fields.data_direction = std::string(line.direction);
  logging::LogData(nullptr, line.level, line.msg, fields, std::move(attrs));
}

Line StateWrite(std::string_view msg, std::string_view action, Level level = Level::kInfo) {
  return Line{level, msg, action, "success", kStateObject, std::string(node::kProvisioningStateID), "write"};
}

}  // namespace

std::string SafeError(const Error& err) {
  return std::string(::platform::text::CutUTF8(err.Text(), kLastErrorLimit));
}

Service::Service(ProvisioningPorts repo, ::tarvos::platform::tx::Manager& tx,
                 const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock,
                 std::string_view cloud_url, CloudClient* cloud, ApplyFunc apply, PairFunc pair)
    : repo_(repo),
      tx_(tx),
      ids_(ids),
      clock_(clock),
      cloud_url_(NormalizeHTTPBaseOrRaw(cloud_url)),
      cloud_(cloud),
      apply_(std::move(apply)),
      pair_(std::move(pair)) {}

Result<EdgeProvisioningState> Service::EnsureState(const Context& ctx) {
  auto row = repo_.devices.GetEdgeProvisioningState(ctx);
  if (!row) {
    if (!row.error().Is(domain::ErrNotFound)) return std::unexpected(row.error());
    // The first row names the node for good: the loop's registration and a
    // status read may both find none, and only one of them may create it
    // (the other's node id would replace the one the cloud was sent).
    std::optional<EdgeProvisioningState> created;
    Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
      auto again = repo_.devices.GetEdgeProvisioningState(tx_ctx);
      if (again || !again.error().Is(domain::ErrNotFound)) {
        row = std::move(again);
        return {};
      }
      EdgeProvisioningState fresh;
      fresh.id = std::string(node::kProvisioningStateID);
      fresh.node_device_id = ids_.NewID();
      fresh.cloud_url = cloud_url_;
      fresh.status = std::string(node::kProvisioningNotConfigured);
      fresh.created_at = fresh.updated_at = clock_.Now();
      if (auto written = repo_.devices.UpsertEdgeProvisioningState(tx_ctx, fresh); !written) return written;
      created = std::move(fresh);
      return {};
    });
    if (!st) return std::unexpected(st.error());
    if (created) {
      Log(StateWrite("edge provisioning state initialized", "provisioning_state.create"), *created,
          {{"status", created->status}, {"cloud_url_configured", !created->cloud_url.empty()}});
      return std::move(*created);
    }
    if (!row) return std::unexpected(row.error());
  }
  // A configured cloud URL always wins over the stored one.
  if (!cloud_url_.empty() && row->cloud_url != cloud_url_) {
    node::EdgeProvisioningChange change{.while_status = row->status};
    row->cloud_url = cloud_url_;
    row->last_error.clear();
    if (row->status == node::kProvisioningError) row->status = std::string(node::kProvisioningNotConfigured);
    row->updated_at = clock_.Now();
    change.status = row->status;
    change.cloud_url = row->cloud_url;
    change.last_error = "";
    change.updated_at = row->updated_at;
    auto landed = repo_.devices.UpdateEdgeProvisioningState(ctx, change);
    if (!landed) return std::unexpected(landed.error());
    if (!*landed) return repo_.devices.GetEdgeProvisioningState(ctx);  // another caller moved it on
  }
  return row;
}

bool Service::IdentityPaired(const Context& ctx) {
  auto identity = repo_.devices.GetEdgeNodeIdentity(ctx);
  return identity && identity->Paired();
}

Result<ProvisioningStatusView> Service::GetStatus(const Context& ctx) {
  auto row = EnsureState(ctx);
  if (!row) return std::unexpected(row.error());
  // Any failure to read the identity counts as not paired.
  auto identity = repo_.devices.GetEdgeNodeIdentity(ctx);
  bool paired = identity && identity->Paired();
  // Written only when it changes: the sync sender asks after every batch,
  // and a write would wait its turn behind the sales.
  if (paired && (row->status != node::kProvisioningPaired || row->restaurant_id != identity->restaurant_id)) {
    row->status = std::string(node::kProvisioningPaired);
    row->restaurant_id = identity->restaurant_id;
    // A status read: the update time stays, and a failed write changes nothing it answers.
    (void)repo_.devices.UpdateEdgeProvisioningState(
        ctx, {.status = row->status, .restaurant_id = row->restaurant_id});
  }
  return ProvisioningStatusView::Of(*row, paired);
}

Error Service::Failed(const Context& ctx, EdgeProvisioningState& row, Error failure) {
  node::EdgeProvisioningChange change{.while_status = row.status};
  row.status = std::string(node::kProvisioningError);
  row.last_error = SafeError(failure);
  row.updated_at = clock_.Now();
  change.status = row.status;
  change.last_error = row.last_error;
  change.updated_at = row.updated_at;
  // The failure is what the caller learns; the next step tries again anyway.
  (void)repo_.devices.UpdateEdgeProvisioningState(ctx, change);
  return failure;
}

void Service::NoteStuck(const Context& ctx, EdgeProvisioningState& row, const Error& failure) {
  row.last_error = SafeError(failure);
  row.updated_at = clock_.Now();
  // The failure is returned either way; the note only helps the operator.
  (void)repo_.devices.UpdateEdgeProvisioningState(
      ctx, {.while_status = row.status, .last_error = row.last_error, .updated_at = row.updated_at});
}

Result<ProvisioningStatusView> Service::RegisterCloud(const Context& ctx, std::string_view cloud_url,
                                                      std::string_view display_name, std::string_view app_version,
                                                      const shared::CommandMeta& requester) {
  auto row = EnsureState(ctx);
  if (!row) return std::unexpected(row.error());
  // An unpaired node registers without a session whatever token it holds:
  // that is how one stuck after a failed snapshot gets out. A token never
  // follows a registration to another cloud (see below).
  if (IdentityPaired(ctx)) {
    bool operator_origin = requester.origin.empty() || requester.origin == shared::kOriginEdgeDevice;
    if (operator_origin && IsBlank(requester.session_id)) {
      return domain::Refuse(domain::ErrForbidden,
                            "edge node is already provisioned; cloud registration requires an operator session");
    }
    auto op = shared::EnsureOperatorSession(ctx, repo_.staff, requester, {std::string(kReRegisterPermission)});
    if (!op) return std::unexpected(op.error());
  }
  return RegisterCloud(ctx, cloud_url, display_name, app_version);
}

Result<ProvisioningStatusView> Service::RegisterCloud(const Context& ctx, std::string_view cloud_url,
                                                      std::string_view display_name, std::string_view app_version) {
  auto row = EnsureState(ctx);
  if (!row) return std::unexpected(row.error());
  std::string url = NormalizeHTTPBaseOrRaw(cloud_url);
  if (url.empty()) url = cloud_url_;
  if (url.empty() || cloud_ == nullptr) return domain::Refuse(domain::ErrInvalidOperation, "cloud_url is required");
  std::string name(TrimSpace(display_name));
  if (name.empty()) name = std::string(kDefaultDisplayName);
  std::string version(TrimSpace(app_version));
  Log(Line{Level::kDebug, "edge cloud registration requested", "cloud.register", "attempt", kStateObject,
           row->id, "transfer"},
      *row,
      {{"cloud_url_configured", true}, {"display_name_configured", true}, {"app_version", version}});

  auto registered = cloud_->RegisterDevice(ctx, url, CloudRegisterRequest{row->node_device_id, name, version});
  if (!registered) return std::unexpected(Failed(ctx, *row, registered.error()));

  node::EdgeProvisioningChange change{.while_status = row->status};
  // Credentials of one cloud are never handed to another.
  if (row->HasCredentials() && !SameOrigin(url, row->cloud_url)) {
    row->credentials_type.clear();
    row->credentials_token.clear();
    change.credentials = std::pair<std::string, std::string>{};
  }
  row->cloud_url = url;
  row->status = std::string(node::kProvisioningPendingAdminApproval);
  row->last_error.clear();
  row->updated_at = clock_.Now();
  change.cloud_url = row->cloud_url;
  change.status = row->status;
  change.last_error = "";
  change.updated_at = row->updated_at;
  // Not landing means another caller moved the row on meanwhile; the poll
  // below reads it afresh.
  if (auto landed = repo_.devices.UpdateEdgeProvisioningState(ctx, change); !landed) {
    return std::unexpected(landed.error());
  }
  Log(StateWrite("edge cloud registration saved", "provisioning_state.save"), *row,
      {{"status", row->status}, {"cloud_url_configured", !row->cloud_url.empty()}});
  return PollAssignment(ctx);
}

Result<std::optional<ProvisioningStatusView>> Service::PairedView(const Context& ctx, EdgeProvisioningState& row) {
  auto identity = repo_.devices.GetEdgeNodeIdentity(ctx);
  if (!identity) {
    if (identity.error().Is(domain::ErrNotFound)) return std::nullopt;
    return std::unexpected(identity.error());
  }
  if (!identity->Paired()) return std::nullopt;
  if (row.status != node::kProvisioningPaired || row.node_device_id != identity->node_device_id ||
      row.restaurant_id != identity->restaurant_id) {
    row.status = std::string(node::kProvisioningPaired);
    row.node_device_id = identity->node_device_id;
    row.restaurant_id = identity->restaurant_id;
    row.updated_at = clock_.Now();
    auto landed = repo_.devices.UpdateEdgeProvisioningState(ctx, {.status = row.status,
                                                                  .node_device_id = row.node_device_id,
                                                                  .restaurant_id = row.restaurant_id,
                                                                  .updated_at = row.updated_at});
    if (!landed) return std::unexpected(landed.error());
  }
  return ProvisioningStatusView::Of(row, true);
}

Result<ProvisioningStatusView> Service::PollAssignment(const Context& ctx) {
  auto row = EnsureState(ctx);
  if (!row) return std::unexpected(row.error());
  auto paired = PairedView(ctx, *row);
  if (!paired) return std::unexpected(paired.error());
  if (*paired) {
    // A paired node without a usable token (its key file was lost) takes
    // the one its assignment carries.
    if (row->HasCredentials() || row->cloud_url.empty() || cloud_ == nullptr) return std::move(**paired);
    return RenewCredentials(ctx, *row, std::move(**paired));
  }
  if (row->cloud_url.empty() || cloud_ == nullptr) return ProvisioningStatusView::Of(*row, false);

  Log(Line{Level::kTrace, "edge assignment status requested", "assignment_status.read", "attempt", kStateObject,
           row->id, "transfer"},
      *row, {{"cloud_url_configured", true}});
  auto answer = cloud_->AssignmentStatus(ctx, row->cloud_url, row->node_device_id);
  // Not reported: the next poll asks again.
  if (!answer) return ProvisioningStatusView::Of(*row, false);
  Log(Line{Level::kDebug, "edge assignment status received", "assignment_status.read", "success", kStateObject,
           row->id, "transfer"},
      *row,
      {{"assignment_status", answer->status},
       {"restaurant_id", MaskID(answer->restaurant_id)},
       {"has_snapshot_url", !answer->snapshot_url.empty()},
       {"has_credentials", answer->credentials.has_value() && !answer->credentials->token.empty()}});

  if (answer->status == kAssignmentAssigned) {
    if (auto st = FinishAssigned(ctx, *row, *answer); !st) return std::unexpected(st.error());
    auto again = repo_.devices.GetEdgeProvisioningState(ctx);
    if (!again) return std::unexpected(again.error());
    return ProvisioningStatusView::Of(*again, IdentityPaired(ctx));
  }
  node::EdgeProvisioningChange change{.while_status = row->status};
  row->status = std::string(node::kProvisioningPendingAdminApproval);
  row->updated_at = clock_.Now();
  change.status = row->status;
  change.updated_at = row->updated_at;
  // Only the status moves, and only from the one read before the cloud call:
  // a poll that overlapped this one may have stored a token meanwhile. Still
  // waiting whatever the write did; the next poll writes again.
  (void)repo_.devices.UpdateEdgeProvisioningState(ctx, change);
  return ProvisioningStatusView::Of(*row, false);
}

Result<ProvisioningStatusView> Service::RenewCredentials(const Context& ctx, EdgeProvisioningState& row,
                                                         ProvisioningStatusView paired) {
  auto answer = cloud_->AssignmentStatus(ctx, row.cloud_url, row.node_device_id);
  if (!answer || answer->status != kAssignmentAssigned || !answer->credentials ||
      answer->credentials->token.empty()) {
    return paired;  // not reported, as for any poll; a later registration asks again
  }
  row.updated_at = clock_.Now();
  auto landed = repo_.devices.UpdateEdgeProvisioningState(
      ctx, {.while_status = row.status,
            .last_error = "",
            .credentials = std::pair{answer->credentials->type, answer->credentials->token},
            .updated_at = row.updated_at});
  if (!landed) return std::unexpected(landed.error());
  auto again = repo_.devices.GetEdgeProvisioningState(ctx);
  if (!again) return std::unexpected(again.error());
  Log(StateWrite("edge assignment state saved", "provisioning_state.save"), *again,
      {{"status", again->status},
       {"restaurant_id", MaskID(again->restaurant_id)},
       {"has_credentials", again->HasCredentials()}});
  return ProvisioningStatusView::Of(*again, true);
}

Status Service::FinishAssigned(const Context& ctx, EdgeProvisioningState& row, const CloudAssignmentStatus& answer) {
  node::EdgeProvisioningChange change{.while_status = row.status};
  row.status = std::string(node::kProvisioningAssignedDownloadingSnapshot);
  if (std::string url = NormalizeHTTPBaseOrRaw(answer.cloud_url); !url.empty() && url != row.cloud_url) {
    // The assignment travels without a credential, maybe in the clear: a URL
    // it names could send the token anywhere. Only a path on the configured
    // cloud (or the stored one, when none is configured) is taken.
    if (SameOrigin(url, cloud_url_.empty() ? row.cloud_url : cloud_url_)) {
      row.cloud_url = std::move(url);
      change.cloud_url = row.cloud_url;
    } else {
      logging::LogFields fields;
      fields.operation = "edge.provisioning";
      fields.action = "assignment_status.read";
      fields.result = "rejected";
      fields.error_code = "ASSIGNMENT_CLOUD_URL_REFUSED";
      fields.node_device_id = row.node_device_id;
      logging::Log(nullptr, Level::kWarn,
                   "edge assignment names a cloud URL on another scheme, host or port; the stored cloud URL is kept",
                   fields);
    }
  }
  row.restaurant_id = std::string(TrimSpace(answer.restaurant_id));
  if (answer.credentials) {
    row.credentials_type = answer.credentials->type;
    row.credentials_token = answer.credentials->token;
    change.credentials = std::pair{row.credentials_type, row.credentials_token};
  }
  row.updated_at = clock_.Now();
  change.status = row.status;
  change.restaurant_id = row.restaurant_id;
  change.updated_at = row.updated_at;
  auto landed = repo_.devices.UpdateEdgeProvisioningState(ctx, change);
  if (!landed) return std::unexpected(landed.error());
  if (!*landed) return {};  // an overlapping poll took this assignment; it downloads
  Log(StateWrite("edge assignment state saved", "provisioning_state.save"), row,
      {{"status", row.status}, {"restaurant_id", MaskID(row.restaurant_id)}, {"has_credentials", row.HasCredentials()}});

  Log(Line{Level::kDebug, "edge snapshot download requested", "snapshot.download", "attempt", kSnapshotObject,
           row.restaurant_id, "transfer"},
      row, {{"restaurant_id", MaskID(row.restaurant_id)}, {"snapshot_url_configured", !answer.snapshot_url.empty()}});
  // The token goes only to the cloud's own host, never where a path points.
  auto address = SnapshotAddress(row.cloud_url, answer.snapshot_url);
  if (!address) return std::unexpected(Failed(ctx, row, address.error()));
  auto package = cloud_->DownloadSnapshot(ctx, *address, row.credentials_token);
  if (!package) return std::unexpected(Failed(ctx, row, package.error()));
  Log(Line{Level::kDebug, "edge snapshot downloaded", "snapshot.download", "success", kSnapshotObject,
           package->checkpoint_token, "transfer"},
      row,
      {{"restaurant_id", MaskID(package->restaurant_id)},
       {"stream", package->stream},
       {"sync_mode", package->sync_mode},
       {"cloud_version", package->cloud_version}});

  package->meta = shared::CommandMeta{};
  package->meta.node_device_id = row.node_device_id;
  package->meta.device_id = row.node_device_id;
  package->meta.origin = std::string(shared::kOriginCloudSync);
  // A failed apply or pairing leaves the node downloading; the reason is kept
  // for the operator, who registers the node again (no session needed while
  // it is unpaired) or pairs it by hand.
  if (auto applied = apply_(ctx, std::move(*package)); !applied) {
    NoteStuck(ctx, row, applied.error());
    return std::unexpected(applied.error());
  }
  device::PairEdgeNodeCommand pairing;
  pairing.pairing_code = "ZRPOS:" + row.restaurant_id + ":" + row.node_device_id;
  if (auto paired = pair_(ctx, std::move(pairing)); !paired) {
    NoteStuck(ctx, row, paired.error());
    return std::unexpected(paired.error());
  }

  node::EdgeProvisioningChange done{.while_status = row.status};
  row.status = std::string(node::kProvisioningPaired);
  row.last_error.clear();
  row.updated_at = clock_.Now();
  done.status = row.status;
  done.last_error = "";
  done.updated_at = row.updated_at;
  auto saved = repo_.devices.UpdateEdgeProvisioningState(ctx, done);
  if (!saved) return std::unexpected(saved.error());
  Log(StateWrite("edge provisioning paired", "provisioning_state.save"), row,
      {{"status", row.status}, {"restaurant_id", MaskID(row.restaurant_id)}});
  return {};
}

}  // namespace tarvos::pos::app::provisioning
