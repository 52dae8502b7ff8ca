// The precheck reprint and the reads.
#include <optional>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/precheck/service.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::precheck {

namespace domain = ::tarvos::pos::domain;
namespace sync = ::tarvos::pos::domain::sync;
namespace wire = ::tarvos::pos::domain::wire;
using ::platform::Status;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;

namespace {

// Records a failed outcome and returns the same error, so a read can end in one statement. T
// cannot be deduced from the arguments and has to be named by the caller.
template <class T>
Result<T> Logged(std::string_view msg, const shared::Audit& audit, ::platform::Error err, shared::Attrs attrs = {}) {
  // The error is given to the audit before the next line moves it out.
  shared::AuditOutcome(msg, std::move(attrs), audit, err);
  return std::unexpected(std::move(err));
}

// The operator's restaurant; origins that pass the gate without an operator
// have none, so they cannot read another restaurant's bills either.
Result<std::string> OperatorRestaurant(const Result<std::optional<shared::OperatorContext>>& op) {
  // Two layers are unpacked: a gate error is passed on unchanged, while a passed gate with no
  // operator becomes ErrForbidden.
  if (!op) return std::unexpected(op.error());
  if (!*op) return std::unexpected(domain::Errorf(domain::ErrForbidden, "operator context is required"));
  return (*op)->employee.restaurant_id;
}

}  // namespace

Result<ReprintDocument> Service::ReprintPrecheck(const Context& ctx, ReprintPrecheckCommand command) {
  // Normalizing comes first so that validation, the device comparison and the stored event work on
  // the same ids.
  shared::NormalizeDeviceMeta(command.meta);
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  const std::string precheck_id(TrimSpace(command.precheck_id));
  if (precheck_id.empty()) {
    return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, "precheck_id is required"));
  }
  // Every reprint command is its own print job, keyed by the command id.
  if (TrimSpace(command.meta.command_id).empty()) command.meta.command_id = ids_.NewID();
  const shared::CommandMeta& meta = command.meta;

  const auto now = clock_.Now();
  shared::Audit audit{std::string(kAuditOperation), "precheck.reprint", std::string(kAuditDataObject), precheck_id,
                      "write", meta};
  shared::AuditAttempt("precheck reprint requested", {}, audit);

  // Filled step by step inside the transaction, so it may be half complete after a failure; it is
  // returned only when st is a success.
  ReprintDocument document;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // Refusing a known command id keeps one command to one copy; a further copy needs a new id.
    if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, meta.command_id); !fresh) return fresh;
    auto op = shared::EnsureOperatorSession(tx_ctx, repo_.staff, meta, {std::string(kReprintPermission)});
    if (!op) return std::unexpected(op.error());

    auto precheck = repo_.prechecks.GetPrecheck(tx_ctx, precheck_id);
    if (!precheck) return std::unexpected(precheck.error());
    auto order = repo_.orders.GetOrder(tx_ctx, precheck->order_id);
    if (!order) return std::unexpected(order.error());
    // The bill has to be reprinted from the device its order belongs to, even by an operator who
    // holds the permission.
    if (order->device_id != meta.device_id) {
      return std::unexpected(
          domain::Errorf(domain::ErrInvariantViolation, "precheck device does not match command device"));
    }
    // The parsed value is dropped: parsing only proves that the stored text can be read. There is
    // no fallback to current prices, since a copy must show what the guest was first given.
    if (precheck->snapshot.text.empty() || !wire::Parse(precheck->snapshot.text)) {
      return std::unexpected(domain::Errorf(domain::ErrInvariantViolation, "precheck snapshot is not available"));
    }

    // No status is tested on the way here, so a cancelled bill can be copied as well as an issued
    // one.
    document.document_type = std::string(sync::kReprintDocumentPrecheck);
    document.source_id = precheck->id;
    document.copy_marker = std::string(sync::kCopyMarker);
    document.actor_employee_id = meta.actor_employee_id;
    document.reprinted_at = now;
    // The stored snapshot is copied as it is, without new totals or times; the reprint's own time
    // and actor sit beside it in the document.
    document.snapshot = precheck->snapshot;

    auto table = repo_.floor.GetTable(tx_ctx, order->table_id);
    if (!table) return std::unexpected(table.error());
    // An issue can succeed without a printer queue, but a reprint has no other result to deliver,
    // so here a null queue is an error.
    if (prints_ == nullptr) {
      return std::unexpected(domain::Errorf(domain::ErrInvariantViolation, "print queue is not configured"));
    }
    ::tarvos::pos::app::print::PrecheckReprintPrintInput print_input{order->restaurant_id, precheck->id,
                                                                     table->section_id, meta.command_id, now};
    // The input carries the command id, which keeps two copies of one bill apart as separate jobs.
    // A refusal ends the transaction before the event is written.
    if (auto queued = prints_->EnqueuePrecheckReprint(tx_ctx, print_input); !queued) return queued;

    shared::OutboxWrite write;
    write.meta = meta;
    write.restaurant_id = order->restaurant_id;
    write.shift_id = order->shift_id;
    write.aggregate_type = "Precheck";
    write.aggregate_id = precheck->id;
    write.event_type = "PrecheckReprinted";
    // The event holds the whole reprint document, with its marker, actor and time, not just the
    // precheck.
    write.payload = document.ToJSON();
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
  });

  // The type comes from the constant and not from document, which is still empty when an early
  // step fails.
  shared::AuditLifecycleOutcome("precheck reprint completed",
                                {{"document_type", std::string(sync::kReprintDocumentPrecheck)}}, audit,
                                st ? shared::MaybeError() : shared::MaybeError(st.error()));
  if (!st) return std::unexpected(st.error());
  return document;
}

Result<Precheck> Service::GetPrecheck(const Context& ctx, std::string_view precheck_id) {
  // Trimming serves the blank test alone; the id goes to the store as given.
  if (TrimSpace(precheck_id).empty()) {
    return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, "precheck id is required"));
  }
  return repo_.prechecks.GetPrecheck(ctx, precheck_id);
}

// An order without bills is not checked for here; the caller gets what the store lists for the id.
Result<std::vector<Precheck>> Service::ListPrechecksByOrder(const Context& ctx, std::string_view order_id) {
  if (TrimSpace(order_id).empty()) {
    return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, "order_id is required"));
  }
  return repo_.prechecks.ListPrechecksByOrder(ctx, order_id);
}

Status Service::EnsureOrderInRestaurant(const Context& ctx, std::string_view order_id,
                                        std::string_view restaurant_id) {
  // An unknown order keeps the store's own error, so callers can tell "does not exist" from "not
  // yours".
  auto order = repo_.orders.GetOrder(ctx, order_id);
  if (!order) return std::unexpected(order.error());
  if (order->restaurant_id != restaurant_id) {
    return std::unexpected(domain::Errorf(domain::ErrForbidden, "precheck is outside operator restaurant"));
  }
  return {};
}

Result<Precheck> Service::GetPrecheckAsOperator(const Context& ctx, std::string_view precheck_id,
                                                shared::CommandMeta meta) {
  // The two messages separate refusals from the rest: a failed gate or a foreign restaurant logs
  // as denied, while a missing precheck or a failed read logs as completed with its error.
  constexpr std::string_view kDenied = "precheck read denied";
  constexpr std::string_view kCompleted = "precheck read completed";
  shared::NormalizeDeviceMeta(meta);
  shared::Audit audit{std::string(kAuditOperation), "precheck.read", std::string(kAuditDataObject),
                      std::string(precheck_id), "read", meta};
  shared::AuditTrace("precheck read requested", {}, audit);

  // The gate comes before the lookup, so a caller without the permission gets the same answer
  // whether or not the precheck exists.
  auto restaurant = OperatorRestaurant(
      shared::EnsureOperatorSession(ctx, repo_.staff, meta, {std::string(kViewPermission)}));
  if (!restaurant) return Logged<Precheck>(kDenied, audit, restaurant.error());

  // The plain read also refuses a blank id, so that case needs no check of its own here.
  auto precheck = GetPrecheck(ctx, precheck_id);
  if (!precheck) return Logged<Precheck>(kCompleted, audit, precheck.error());
  // The restaurant is taken from the precheck's order. The loaded bill must not be returned before
  // this check has passed.
  if (auto placed = EnsureOrderInRestaurant(ctx, precheck->order_id, *restaurant); !placed) {
    return Logged<Precheck>(placed.error().Is(domain::ErrForbidden) ? kDenied : kCompleted, audit, placed.error());
  }
  // std::nullopt stands for "no error" and records the read as a success.
  shared::AuditOutcome(kCompleted,
                       {{"precheck_status", precheck->status}, {"precheck_version", precheck->version}}, audit,
                       std::nullopt);
  return precheck;
}

Result<std::vector<Precheck>> Service::ListPrechecksByOrderAsOperator(const Context& ctx, std::string_view order_id,
                                                                     shared::CommandMeta meta) {
  using Prechecks = std::vector<Precheck>;
  constexpr std::string_view kDenied = "precheck history read denied";
  constexpr std::string_view kCompleted = "precheck history read completed";
  shared::NormalizeDeviceMeta(meta);
  // A list has no single object, so the object id is blank and the order id travels in the
  // attributes instead, masked.
  shared::Audit audit{std::string(kAuditOperation), "precheck.list_by_order", std::string(kAuditDataObject), "",
                      "read", meta};
  shared::AuditTrace("precheck history read requested", {{"order_id", MaskID(order_id)}}, audit);

  auto restaurant = OperatorRestaurant(
      shared::EnsureOperatorSession(ctx, repo_.staff, meta, {std::string(kViewPermission)}));
  if (!restaurant) return Logged<Prechecks>(kDenied, audit, restaurant.error(), {{"order_id", MaskID(order_id)}});

  // ListPrechecksByOrder refuses a blank id too, but the order lookup below runs before it and
  // would be asked for a blank order first.
  if (TrimSpace(order_id).empty()) {
    return Logged<Prechecks>(kCompleted, audit,
                             domain::Errorf(domain::ErrInvalidOperation, "order_id is required"),
                             {{"order_id", MaskID(order_id)}});
  }
  // The order is placed first, so another restaurant's order with no
  // prechecks does not answer an empty list either.
  if (auto placed = EnsureOrderInRestaurant(ctx, order_id, *restaurant); !placed) {
    return Logged<Prechecks>(placed.error().Is(domain::ErrForbidden) ? kDenied : kCompleted, audit, placed.error(),
                             {{"order_id", MaskID(order_id)}});
  }
  // An order of the operator's own restaurant with no bills yet gives an empty list, which is a
  // success with a count of 0.
  auto prechecks = ListPrechecksByOrder(ctx, order_id);
  if (!prechecks) return Logged<Prechecks>(kCompleted, audit, prechecks.error(), {{"order_id", MaskID(order_id)}});
  shared::AuditOutcome(kCompleted, {{"order_id", MaskID(order_id)}, {"precheck_count", prechecks->size()}}, audit,
                       std::nullopt);
  return prechecks;
}

}  // namespace tarvos::pos::app::precheck
