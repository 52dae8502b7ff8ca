// The precheck cancel and the manager override by PIN that approves it.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/precheck/service.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/app/shared/permissions.h"
#include "tarvos/internal/pos/app/shared/pin.h"
#include "tarvos/internal/pos/domain/employee/manager_override_audit.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/order/order.h"

namespace tarvos::pos::app::precheck {

namespace domain = ::tarvos::pos::domain;
namespace employee = ::tarvos::pos::domain::employee;
namespace orderdomain = ::tarvos::pos::domain::order;
using ::platform::Status;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;

namespace {

::platform::Error Invariant(std::string_view detail) {
  // Fixes the error kind, so the order checks in CancelPrecheck give only their detail.
  return domain::Errorf(domain::ErrInvariantViolation, detail);
}

}  // namespace

Result<Precheck> Service::CancelPrecheck(const Context& ctx, CancelPrecheckCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  // The trimmed id and reason are the ones used and stored. The PIN is trimmed just for the blank
  // test and is handed on as typed.
  const std::string precheck_id(TrimSpace(command.precheck_id));
  const std::string reason(TrimSpace(command.cancellation_reason));
  if (precheck_id.empty() || TrimSpace(command.manager_pin).empty() || reason.empty()) {
    return std::unexpected(domain::Errorf(domain::ErrInvalidOperation,
                                          "precheck_id, manager_pin and cancellation_reason are required"));
  }
  // Filled before the audit copies the meta, so the audit, the override row and the event all
  // carry the same command id.
  if (TrimSpace(command.meta.command_id).empty()) command.meta.command_id = ids_.NewID();
  const shared::CommandMeta& meta = command.meta;

  const auto now = clock_.Now();
  shared::Audit audit{std::string(kAuditOperation), "precheck.cancel", std::string(kAuditDataObject), precheck_id,
                      "write", meta};
  shared::AuditAttempt("precheck cancel requested", {{"reason_provided", !reason.empty()}}, audit);

  // Both outlive the lambda for the closing audit. manager_id stays empty when the cancel stops
  // before a PIN is accepted.
  std::optional<Precheck> cancelled;
  std::string manager_id;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, meta.command_id); !fresh) return fresh;
    auto op = shared::EnsureOperatorSession(tx_ctx, repo_.staff, meta, {std::string(kCancelRequestPermission)});
    if (!op) return std::unexpected(op.error());

    // The order is loaded before the PIN is checked because its restaurant bounds the search for
    // the approver: a manager of another restaurant with the same PIN does not count.
    auto precheck = repo_.prechecks.GetPrecheck(tx_ctx, precheck_id);
    if (!precheck) return std::unexpected(precheck.error());
    auto order = repo_.orders.GetOrder(tx_ctx, precheck->order_id);
    if (!order) return std::unexpected(order.error());

    // The requester needs no manager rights and the manager no session:
    // the PIN alone names the approver.
    auto manager = shared::LimitPinCheck(manager_pins_, shared::ManagerPinKey(meta, command.peer_address), now, [&] {
      return shared::ResolveManagerOverride(tx_ctx, repo_.staff, order->restaurant_id, command.manager_pin,
                                            kCancelPermission);
    });
    if (!manager) return std::unexpected(manager.error());
    manager_id = manager->id;

    // The precheck is moved from here on; later steps must use cancelled.
    cancelled = std::move(*precheck);
    // Changes the object in memory, not the stored row. It comes before the order checks, so a
    // paid or already closed bill is refused with its own reason rather than with one about the
    // order.
    if (auto withdrawn = cancelled->Cancel(now, manager->id, reason); !withdrawn) return withdrawn;
    if (order->status != orderdomain::kOrderStatusLocked) {
      return std::unexpected(Invariant("precheck cancellation expects locked order"));
    }
    if (order->device_id != meta.device_id) {
      return std::unexpected(Invariant("precheck device does not match order device"));
    }
    // Must run before the lifecycle update, while the stored row is still the order's active bill.
    // Comparing ids stops the cancel of one version from reopening an order whose active bill is
    // another.
    auto active = repo_.prechecks.GetActivePrecheckByOrder(tx_ctx, order->id);
    if (!active) return std::unexpected(active.error());
    if (active->id != cancelled->id) return std::unexpected(Invariant("precheck is not active for order"));

    if (auto stored = repo_.prechecks.UpdatePrecheckLifecycle(tx_ctx, *cancelled); !stored) return stored;
    // With the order open again and no active bill left, IssuePrecheck can create the next
    // version, which supersedes this one.
    order->status = std::string(orderdomain::kOrderStatusOpen);
    order->updated_at = now;
    if (auto reopened = repo_.orders.UpdateOrderOpen(tx_ctx, *order); !reopened) return reopened;

    // The event's actor keeps the operator's id as sent; the audit row trims it.
    shared::CommandMeta event_meta = meta;
    // A command without an actor is attributed to the approving manager. Only the copy changes;
    // meta stays as sent.
    if (TrimSpace(meta.actor_employee_id).empty()) event_meta.actor_employee_id = manager->id;

    // Written in the same transaction as the cancel, so neither the override record nor the
    // cancelled bill can be stored without the other.
    auto row = shared::OverrideAuditRow(ids_.NewID(), meta, event_meta.actor_employee_id, *order, cancelled->id,
                                        manager->id, employee::kOverrideActionCancelPrecheck, reason, now);
    if (auto recorded = repo_.staff.CreateManagerOverrideAudit(tx_ctx, row); !recorded) return recorded;

    shared::OutboxWrite write;
    write.meta = std::move(event_meta);
    write.restaurant_id = order->restaurant_id;
    write.shift_id = order->shift_id;
    write.aggregate_type = "Precheck";
    write.aggregate_id = cancelled->id;
    write.event_type = "PrecheckCancelled";
    write.payload = cancelled->ToJSON();
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
  });

  // The manager is logged even when a step after the PIN check failed; the status tells whether
  // the cancel took effect.
  shared::AuditLifecycleOutcome("precheck cancel completed", {{"manager_employee_id", MaskID(manager_id)}}, audit,
                                st ? shared::MaybeError() : shared::MaybeError(st.error()));
  if (!st) return std::unexpected(st.error());
  return std::move(*cancelled);
}

}  // namespace tarvos::pos::app::precheck
