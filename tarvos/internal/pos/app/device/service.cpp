/*
 * Pairs an edge node with a restaurant and reports the current pairing. Pairing parses the code,
 * checks the restaurant against the known ones, and returns the stored identity at once when it
 * already matches. Otherwise one transaction reads the identity again, asks for an operator's
 * permission if the node is paired elsewhere, and writes the device row if missing, the identity
 * and an outbox event. Each way out of pairing leaves an audit outcome, so a new early return
 * before the transaction should go through fail.
 */
#include "tarvos/internal/pos/app/device/service.h"

#include <algorithm>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/device/device.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::device {

namespace domain = ::tarvos::pos::domain;
namespace node = ::tarvos::pos::domain::device;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::tarvos::platform::logging::MaskID;
using shared::Audit;
using shared::MaybeError;

namespace {

using shared::ErrorOf;

// False also when nothing is paired yet, which is why the caller tests Paired() itself before
// treating the stored identity as a match.
bool PairedElsewhere(const node::EdgeNodeIdentity& stored, const PairingIds& wanted) {
  return stored.Paired() &&
         (stored.restaurant_id != wanted.restaurant_id || stored.node_device_id != wanted.node_device_id);
}

}  // namespace

// A blank key selects the built-in one. The key feeds each new verifier, so under another key the
// same code hashes to a different value.
Service::Service(DevicePorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
                 const ::platform::clock::Clock& clock, ServiceOptions options)
    : repo_(repo),
      tx_(tx),
      ids_(ids),
      clock_(clock),
      verifier_key_(IsBlank(options.pairing_verifier_key) ? std::string(kDefaultPairingVerifierKey)
                                                          : std::move(options.pairing_verifier_key)) {}

Result<node::PairingStatus> Service::GetPairingStatus(const Context& ctx) {
  node::PairingStatus status;
  auto identity = repo_.devices.GetEdgeNodeIdentity(ctx);
  if (!identity) {
    // A node with no identity row is simply unpaired: the default status is the answer, not an
    // error.
    if (identity.error().Is(domain::ErrNotFound)) return status;
    return std::unexpected(identity.error());
  }
  status.paired = identity->Paired();
  status.node_device_id = identity->node_device_id;
  status.restaurant_id = identity->restaurant_id;
  // Moved last, since the fields above are read out of identity.
  status.identity = std::move(*identity);
  return status;
}

// With empty metadata this can make a first pairing or repeat the present one, but EnsureMayRepair
// refuses a move to other ids.
Result<node::EdgeNodeIdentity> Service::PairEdgeNode(const Context& ctx, PairEdgeNodeCommand command) {
  return PairEdgeNode(ctx, std::move(command), shared::CommandMeta{});
}

Status Service::EnsureMayRepair(const Context& ctx, const shared::CommandMeta& operator_meta) {
  // An empty origin counts as the edge device itself. Without a session id it is turned away here
  // with its own message, before the gate runs.
  bool operator_origin = operator_meta.origin.empty() || operator_meta.origin == shared::kOriginEdgeDevice;
  if (operator_origin && IsBlank(operator_meta.session_id)) {
    return std::unexpected(domain::Errorf(
        domain::ErrForbidden, "edge node is already paired; re-pairing requires an operator session"));
  }
  auto op = shared::EnsureOperatorSession(ctx, repo_.staff, operator_meta, {std::string(kRepairPermission)});
  if (!op) return std::unexpected(op.error());
  return {};
}

Result<node::EdgeNodeIdentity> Service::PairEdgeNode(const Context& ctx, PairEdgeNodeCommand command,
                                                     const shared::CommandMeta& operator_meta) {
  Audit audit{"edge.device", "edge_node.pair", "edge_node_identity", "", "write", {}};
  auto parsed = ParsePairingPayload(command.pairing_code, command.restaurant_id, command.node_device_id);
  if (!parsed) {
    shared::AuditOutcome("edge node pairing completed", {}, audit, parsed.error());
    return std::unexpected(parsed.error());
  }
  const PairingIds ids = std::move(*parsed);
  audit.data_object_id = ids.node_device_id;
  audit.meta.node_device_id = ids.node_device_id;
  // Captures audit by reference, so the outcome carries the node id set just above.
  auto fail = [&](::platform::Error err, shared::Attrs attrs = {}) -> Result<node::EdgeNodeIdentity> {
    shared::AuditOutcome("edge node pairing completed", std::move(attrs), audit, err);
    return std::unexpected(std::move(err));
  };
  shared::AuditAttempt("edge node pairing requested", {{"restaurant_id", MaskID(ids.restaurant_id)}}, audit);

  auto restaurants = repo_.restaurants.ListRestaurants(ctx);
  if (!restaurants) return fail(restaurants.error());
  bool known = std::ranges::any_of(*restaurants, [&](const auto& r) { return r.id == ids.restaurant_id; });
  if (!known) {
    return fail(domain::Errorf(domain::ErrInvalidOperation, "pairing_code references unknown restaurant_id"),
                {{"restaurant_id", MaskID(ids.restaurant_id)}});
  }

  auto stored = repo_.devices.GetEdgeNodeIdentity(ctx);
  if (!stored && !stored.error().Is(domain::ErrNotFound)) return fail(stored.error());
  // Repeating a pairing succeeds without a write, so the stored paired_at and verifier stay as
  // they were.
  if (stored && stored->Paired() && !PairedElsewhere(*stored, ids)) {
    shared::AuditSuccess("edge node pairing completed", {{"already_paired", true}}, audit);
    return std::move(*stored);
  }

  auto now = clock_.Now();
  node::EdgeNodeIdentity identity;
  identity.id = std::string(node::kEdgeNodeIdentityID);
  identity.node_device_id = ids.node_device_id;
  identity.restaurant_id = ids.restaurant_id;
  identity.status = std::string(node::kEdgeNodeStatusPaired);
  // The resolved ids go into the key, not those in the code: for "ZRPOS:R1:N1" with explicit "R2"
  // the key holds R2 and N1.
  identity.pairing_code_hash = PairingCodeVerifier(command.pairing_code, ids.restaurant_id, ids.node_device_id,
                                                   verifier_key_);
  identity.paired_at = identity.created_at = identity.updated_at = now;

  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // The gate reads the identity again under the write lock: a pairing that
    // committed since the check above must not be overwritten without it.
    auto current = repo_.devices.GetEdgeNodeIdentity(tx_ctx);
    if (!current && !current.error().Is(domain::ErrNotFound)) return std::unexpected(current.error());
    if (current && PairedElsewhere(*current, ids)) {
      // Must come before the writes below, so that a refusal leaves the device row, identity and
      // outbox untouched.
      if (auto allowed = EnsureMayRepair(tx_ctx, operator_meta); !allowed) return allowed;
    }
    auto existing = repo_.devices.GetDevice(tx_ctx, ids.node_device_id);
    // An existing device row is kept as it is; one is created only when none was found.
    if (!existing) {
      if (!existing.error().Is(domain::ErrNotFound)) return std::unexpected(existing.error());
      auto own_row = node::NodeDevice(ids.node_device_id, ids.restaurant_id, now);
      if (auto created = repo_.devices.CreateDevice(tx_ctx, own_row); !created) return created;
    }
    if (auto upserted = repo_.devices.UpsertEdgeNodeIdentity(tx_ctx, identity); !upserted) return upserted;

    shared::OutboxWrite write;
    // The pairing command carries no id, so a new one is made. The node itself is named as the
    // event's source, even when an operator allowed the move.
    write.meta.command_id = ids_.NewID();
    write.meta.node_device_id = ids.node_device_id;
    write.meta.device_id = ids.node_device_id;
    write.meta.origin = std::string(shared::kOriginEdgeDevice);
    write.restaurant_id = ids.restaurant_id;
    write.aggregate_type = "EdgeNode";
    write.aggregate_id = ids.node_device_id;
    write.event_type = "EdgeNodePaired";
    write.payload = wire::Json::object();
    write.payload["node_device_id"] = ids.node_device_id;
    write.payload["restaurant_id"] = ids.restaurant_id;
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
  });

  // Reports success and failure alike, and waits for the transaction to end so that the audit
  // shows its real outcome.
  shared::AuditLifecycleOutcome("edge node pairing completed",
                                {{"restaurant_id", MaskID(ids.restaurant_id)}, {"pairing_status", identity.status}},
                                audit, ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  return identity;
}

}  // namespace tarvos::pos::app::device
