// The precheck issue and the service's construction.
#include "tarvos/internal/pos/app/precheck/service.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/precheck/snapshot.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/order/order.h"

namespace tarvos::pos::app::precheck {

namespace domain = ::tarvos::pos::domain;
namespace orderdomain = ::tarvos::pos::domain::order;
using ::platform::Status;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;

// The service holds its collaborators by reference or pointer, and repo_ is itself a struct of
// references, so all of them must outlive it.
Service::Service(PrecheckPorts repo, ::tarvos::platform::tx::Manager& tx,
                 const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock,
                 OrderPricer& pricing, PrintEnqueuer* prints, shared::PinAttemptLimiter& manager_pins)
    : repo_(repo),
      tx_(tx),
      ids_(ids),
      clock_(clock),
      pricing_(pricing),
      prints_(prints),
      manager_pins_(manager_pins) {}

Result<Precheck> Service::IssuePrecheck(const Context& ctx, IssuePrecheckCommand command) {
  // Runs before validation and before the audit copies the meta, so the device comparison below
  // and the records see the normalized device ids.
  shared::NormalizeDeviceMeta(command.meta);
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  const std::string order_id(TrimSpace(command.order_id));
  if (order_id.empty()) return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, "order_id is required"));
  // A blank command id stays blank: the event then gets a fresh one.
  const shared::CommandMeta& meta = command.meta;

  // One clock reading serves the precheck, its snapshot, the order's updated_at and the print job,
  // so their times agree.
  const auto now = clock_.Now();
  // The object id is blank because the precheck has no id yet; it is filled in after the
  // transaction.
  shared::Audit audit{std::string(kAuditOperation), "precheck.issue", std::string(kAuditDataObject), "", "write",
                      meta};
  shared::AuditAttempt("precheck issue requested", {{"order_id", MaskID(order_id)}}, audit);

  // Lives outside the lambda so the audit and the return can use it. It stays set when a later
  // step fails and the work is rolled back, so success is judged by st, not by built.
  std::optional<Precheck> built;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // The check shares the transaction with the event written below, which carries the same
    // command id; a repeated command stops here, before any row changes.
    if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, meta.command_id); !fresh) return fresh;
    auto op = shared::EnsureOperatorSession(tx_ctx, repo_.staff, meta, {std::string(kIssuePermission)});
    if (!op) return std::unexpected(op.error());

    auto order = repo_.orders.GetOrder(tx_ctx, order_id);
    if (!order) return std::unexpected(order.error());
    // A locked order already has its bill: the same refusal as a closed one.
    if (order->status != orderdomain::kOrderStatusOpen) {
      return std::unexpected(
          domain::Errorf(domain::ErrInvariantViolation, "cannot issue precheck for closed order"));
    }
    if (order->device_id != meta.device_id) {
      return std::unexpected(
          domain::Errorf(domain::ErrInvariantViolation, "precheck device does not match order device"));
    }
    // Success is the refusal here: the wanted answer is ErrNotFound, meaning that no bill is
    // active.
    auto active = repo_.prechecks.GetActivePrecheckByOrder(tx_ctx, order->id);
    if (active) {
      return std::unexpected(domain::Errorf(domain::ErrInvariantViolation, "order already has active precheck"));
    }
    // Any other error stops the issue; otherwise a failed read would pass for "no active precheck"
    // and a second bill could be created.
    if (!active.error().Is(domain::ErrNotFound)) return std::unexpected(active.error());

    auto history = repo_.prechecks.ListPrechecksByOrder(tx_ctx, order->id);
    if (!history) return std::unexpected(history.error());
    // A first bill gets version 1 and supersedes nothing. With versions 1 and 2 in the history,
    // highest ends at 2, supersedes holds the id of version 2 and the new bill becomes version 3.
    int version = 1;
    std::optional<std::string> supersedes;
    int highest = 0;
    for (const auto& earlier : *history) {
      // ">=": of equal versions the one listed last is the one replaced.
      if (earlier.version >= highest) {
        highest = earlier.version;
        supersedes = earlier.id;
      }
    }
    if (supersedes) version = highest + 1;

    // Priced inside the transaction that locks the order, so the stored totals belong to the order
    // as it is locked.
    auto priced = pricing_.CalculateOrderPricing(tx_ctx, order->id);
    if (!priced) return std::unexpected(priced.error());

    auto precheck = domain::precheck::NewIssuedVersion(
        ids_.NewID(), order->id, version, supersedes, priced->currency_code, priced->subtotal_minor,
        priced->discount_total_minor, priced->surcharge_total_minor, priced->tax_total_minor,
        priced->grand_total_minor, now);
    if (!precheck) return std::unexpected(precheck.error());
    built = std::move(*precheck);
    // The snapshot carries the precheck's id, version and totals, so the precheck must exist
    // first; it must be filled before CreatePrecheck and ToJSON, which take it from built.
    // Reprints later use this text and do not price again.
    built->snapshot.text = BuildPrecheckSnapshot(*order, *built, now, *priced);

    if (auto created = repo_.prechecks.CreatePrecheck(tx_ctx, *built); !created) return created;
    if (auto stored = repo_.prechecks.CreatePrecheckBreakdown(tx_ctx, built->id, *priced); !stored) return stored;

    // From here a second issue fails on the status check until CancelPrecheck sets the order back
    // to open.
    order->status = std::string(orderdomain::kOrderStatusLocked);
    order->updated_at = now;
    if (auto locked = repo_.orders.UpdateOrderLocked(tx_ctx, *order); !locked) return locked;

    shared::OutboxWrite write;
    write.meta = meta;
    write.restaurant_id = order->restaurant_id;
    write.shift_id = order->shift_id;
    write.aggregate_type = "Precheck";
    write.aggregate_id = built->id;
    write.event_type = "PrecheckIssued";
    write.payload = built->ToJSON();
    if (auto written = shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
        !written) {
      return written;
    }

    // Success without a print: the bill and its event are committed and the table is never looked
    // up, so a skipped print works even for an order whose table is missing.
    if (prints_ == nullptr || command.skip_precheck_print) return {};
    // The table's section picks the printers.
    auto table = repo_.floor.GetTable(tx_ctx, order->table_id);
    if (!table) return std::unexpected(table.error());
    ::tarvos::pos::app::print::PrecheckPrintInput print_input{meta, order->restaurant_id, built->id,
                                                              table->section_id, now};
    // The queue's status is the transaction's status, so a refused print also undoes the bill, the
    // lock and the event.
    return prints_->EnqueuePrecheck(tx_ctx, print_input);
  });

  shared::Attrs attrs{{"order_id", MaskID(order_id)}};
  if (built) {
    audit.data_object_id = built->id;
    attrs.emplace_back("precheck_version", built->version);
    attrs.emplace_back("print_enqueued", prints_ != nullptr);
  }
  shared::AuditLifecycleOutcome("precheck issue completed", std::move(attrs), audit,
                                st ? shared::MaybeError() : shared::MaybeError(st.error()));
  if (!st) return std::unexpected(st.error());
  // Each path to success passes the assignment of built, so it holds a value here.
  return std::move(*built);
}

}  // namespace tarvos::pos::app::precheck
