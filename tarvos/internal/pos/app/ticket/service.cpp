/*
 * Issues tickets for the lines of a closed check, lists a check's tickets for an operator, and
 * queues reprints. Issuing opens no transaction and writes through the caller's context, so an
 * error has to travel up for the caller to undo earlier tickets. Listing and reprinting first
 * establish the operator's session and permission, then compare restaurants. Reprinting runs in
 * its own transaction and works from the snapshot stored at issue. Both writing paths end in an
 * outbox event.
 */
#include "tarvos/internal/pos/app/ticket/service.h"

#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/app/ticket/ticket_document.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::ticket {

namespace domain = ::tarvos::pos::domain;
namespace ticketdomain = ::tarvos::pos::domain::ticket;
namespace wire = ::tarvos::pos::domain::wire;
using ::platform::Status;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using shared::Audit;

namespace {

constexpr std::string_view kOperation = "edge.ticket";
constexpr std::string_view kDataObject = "ticket_unit";
constexpr std::string_view kIssueCompleted = "ticket issue for closed check completed";
constexpr std::string_view kListDenied = "ticket units list denied";
constexpr std::string_view kListFailed = "ticket units list failed";

::platform::Error OutsideRestaurant() {
  return domain::Errorf(domain::ErrForbidden, "ticket is outside operator restaurant");
}

::platform::Error NoOperator() { return domain::Errorf(domain::ErrForbidden, "operator context is required"); }

// Logs the failure and returns it in one step, so a refusal cannot leave without its audit line.
// The error is logged before it is moved into the result.
template <class T>
Result<T> Logged(std::string_view msg, const Audit& audit, ::platform::Error err, shared::Attrs attrs = {}) {
  shared::AuditOutcome(msg, std::move(attrs), audit, err);
  return std::unexpected(std::move(err));
}

}  // namespace

// prints may be null: issuing and listing never touch it, while a reprint then ends in an error.
Service::Service(TicketPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
                 const ::platform::clock::Clock& clock, PrintEnqueuer* prints)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock), prints_(prints) {}

// Walks the order's lines and creates a ticket for each one that qualifies. Of three lines, one
// not active and one whose item has no QR confirmation, a single ticket results. An order with no
// qualifying line succeeds with an empty list.
Result<std::vector<TicketUnit>> Service::IssueForClosedCheck(const Context& ctx, const IssueInput& input) {
  Audit audit{std::string(kOperation), "ticket.issue_for_check", std::string(kDataObject), "", "write", input.meta};
  shared::AuditTrace("ticket issue for closed check started",
                     {{"check_id", MaskID(input.check_id)}, {"order_id", MaskID(input.order_id)}}, audit);

  auto lines = repo_.orders.ListOrderLines(ctx, input.order_id);
  if (!lines) {
    return Logged<std::vector<TicketUnit>>(kIssueCompleted, audit, lines.error(),
                                           {{"check_id", MaskID(input.check_id)}});
  }

  std::vector<TicketUnit> issued;
  for (const auto& line : *lines) {
    if (line.status != ::tarvos::pos::domain::order::kOrderLineStatusActive) continue;
    auto item = repo_.catalog.GetCatalogItem(ctx, line.catalog_item_id);
    if (!item) return std::unexpected(item.error());
    if (!item->qr_confirmation_enabled) continue;

    // One ticket per order line: a repeated issue for the order adds nothing.
    auto existing = repo_.tickets.GetTicketUnitByOrderLine(ctx, line.id);
    // The lookup reads in reverse: a hit means skip, ErrNotFound means go on. Any other error
    // stops the issue, because it leaves open whether the line already has a ticket.
    if (existing) continue;
    if (!existing.error().Is(domain::ErrNotFound)) return std::unexpected(existing.error());

    auto validity_date = ResolveValidityDate(*item, input.sale_date_local, input.timezone);
    if (!validity_date) return std::unexpected(validity_date.error());
    // Asked for only after the skips and the validity date, so a line that gets no ticket requests
    // no number.
    auto sequence = repo_.tickets.NextTicketCashShiftSequence(ctx, input.cash_session_id);
    if (!sequence) return std::unexpected(sequence.error());

    TicketUnit unit;
    unit.id = ids_.NewID();
    unit.ticket_number = unit.id;
    unit.restaurant_id = input.restaurant_id;
    unit.device_id = input.device_id;
    unit.cash_session_id = input.cash_session_id;
    unit.shift_id = input.shift_id;
    unit.check_id = input.check_id;
    unit.order_id = input.order_id;
    unit.order_line_id = line.id;
    unit.catalog_item_id = line.catalog_item_id;
    unit.menu_item_id = line.menu_item_id;
    unit.name = line.name;
    unit.sale_date_local = input.sale_date_local;
    unit.timezone = input.timezone;
    unit.validity_mode = item->validity_mode;
    unit.validity_date_local = std::move(*validity_date);
    unit.cash_shift_sequence = *sequence;
    // Built from the id, so the id has to be assigned first.
    unit.qr_payload = std::string(ticketdomain::kQRPayloadPrefix) + unit.id;
    unit.print_status = std::string(ticketdomain::kTicketPrintStatusPending);
    // The caller's time is used rather than clock_, so all tickets of one check carry the same
    // moment.
    unit.created_at = unit.updated_at = input.now;
    // Taken once the fields above are set; a field assigned later would be missing from it. The
    // same JSON becomes the stored text and the event payload, so it is marshalled here, before
    // the move into the event.
    wire::Json snapshot = BuildTicketSnapshot(unit);
    unit.snapshot.text = wire::Marshal(snapshot);

    if (auto created = repo_.tickets.CreateTicketUnit(ctx, unit); !created) return std::unexpected(created.error());

    shared::OutboxWrite write;
    write.meta = input.meta;
    write.restaurant_id = input.restaurant_id;
    write.shift_id = input.shift_id;
    write.aggregate_type = "Ticket";
    write.aggregate_id = unit.id;
    write.event_type = "TicketIssued";
    write.payload = std::move(snapshot);
    if (auto written = shared::WriteOutbox(ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
        !written) {
      return std::unexpected(written.error());
    }

    // A copy, so that the shared audit keeps its empty object id for the other lines and the
    // closing entry.
    Audit unit_audit = audit;
    unit_audit.data_object_id = unit.id;
    shared::AuditTrace("ticket unit issued",
                       {{"order_line_id", MaskID(unit.order_line_id)},
                        {"validity_mode", unit.validity_mode},
                        {"cash_shift_sequence", unit.cash_shift_sequence}},
                       unit_audit);
    issued.push_back(std::move(unit));
  }

  shared::AuditSuccess(kIssueCompleted, {{"check_id", MaskID(input.check_id)}, {"issued_count", issued.size()}},
                       audit);
  return issued;
}

// A check is placed through its order, which holds the restaurant compared here. Lookup errors
// pass through unchanged and a mismatch gives ErrForbidden; the caller relies on that difference
// to log a denial or a failure.
Status Service::EnsureCheckInRestaurant(const Context& ctx, std::string_view check_id,
                                        std::string_view restaurant_id) {
  auto check = repo_.checks.GetCheck(ctx, check_id);
  if (!check) return std::unexpected(check.error());
  auto order = repo_.orders.GetOrder(ctx, check->order_id);
  if (!order) return std::unexpected(order.error());
  if (order->restaurant_id != restaurant_id) {
    return std::unexpected(domain::Errorf(domain::ErrForbidden, "check is outside operator restaurant"));
  }
  return {};
}

Result<std::vector<TicketUnit>> Service::ListTicketUnitsByCheckAsOperator(const Context& ctx,
                                                                         std::string_view check_id,
                                                                         shared::CommandMeta meta) {
  using Units = std::vector<TicketUnit>;
  // Done before the audit is built, so the log and the session check see the same device fields.
  shared::NormalizeDeviceMeta(meta);
  Audit audit{std::string(kOperation), "ticket.list_by_check", std::string(kDataObject), "", "read", meta};
  shared::AuditTrace("ticket units list requested", {{"check_id", MaskID(check_id)}}, audit);

  auto op = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {std::string(kViewPermission)});
  if (!op) return Logged<Units>(kListDenied, audit, op.error());
  // Success may still hold no operator, so the result is tested twice: once for an error, once for
  // an empty value.
  if (!*op) return Logged<Units>(kListDenied, audit, NoOperator());
  const std::string& restaurant_id = (*op)->employee.restaurant_id;

  // Looked at only after the permission check, so a caller without rights gets a denial and not a
  // hint about the argument. The trimmed id is used from here on.
  const std::string id(TrimSpace(check_id));
  if (id.empty()) {
    return Logged<Units>("ticket units list rejected", audit,
                         domain::Errorf(domain::ErrInvalidOperation, "check_id is required"));
  }
  // A check without tickets must not answer an empty list to another
  // restaurant's operator: the check itself is placed first.
  if (auto placed = EnsureCheckInRestaurant(ctx, id, restaurant_id); !placed) {
    bool denied = placed.error().Is(domain::ErrForbidden);
    return Logged<Units>(denied ? kListDenied : kListFailed, audit, placed.error());
  }

  auto units = repo_.tickets.ListTicketUnitsByCheck(ctx, id);
  if (!units) return Logged<Units>(kListFailed, audit, units.error());
  // One ticket of another restaurant refuses the whole list instead of being filtered out, and the
  // audit line names that ticket.
  for (const auto& unit : *units) {
    if (unit.restaurant_id == restaurant_id) continue;
    Audit denied = audit;
    denied.data_object_id = unit.id;
    return Logged<Units>(kListDenied, denied, OutsideRestaurant());
  }
  shared::AuditSuccess("ticket units list completed",
                       {{"check_id", MaskID(id)}, {"ticket_count", units->size()}}, audit);
  return units;
}

// Checks the request, then does the rest in one transaction: duplicate check, operator, ticket,
// print job, event. The command is taken by value because its metadata is normalized and completed
// here.
Result<ReprintDocument> Service::ReprintTicket(const Context& ctx, ReprintTicketCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  if (TrimSpace(command.ticket_id).empty()) {
    return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, "ticket_id is required"));
  }
  // A blank id gets a new one on each call, so only callers that send their own id can have a
  // repeat recognised. It must be filled before the audit, print job and event copy it.
  if (TrimSpace(command.meta.command_id).empty()) command.meta.command_id = ids_.NewID();
  const shared::CommandMeta& meta = command.meta;

  // Read once, so the document and the print job show the same reprint time.
  const auto now = clock_.Now();
  Audit audit{std::string(kOperation), "ticket.reprint", std::string(kDataObject), command.ticket_id, "write", meta};
  shared::AuditAttempt("ticket reprint requested", {}, audit);

  ReprintDocument document;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // Comes first, so a repeated command stops before any print job is queued. It looks in the
    // outbox, where the last step below writes under the same metadata.
    if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, meta.command_id); !fresh) return fresh;
    auto op = shared::EnsureOperatorSession(tx_ctx, repo_.staff, meta, {std::string(kReprintPermission)});
    if (!op) return std::unexpected(op.error());
    if (!*op) return std::unexpected(NoOperator());

    auto unit = repo_.tickets.GetTicketUnit(tx_ctx, command.ticket_id);
    if (!unit) return std::unexpected(unit.error());
    if (unit->restaurant_id != (*op)->employee.restaurant_id) return std::unexpected(OutsideRestaurant());
    // The text must be present and parse as JSON; otherwise the reprint ends before anything is
    // queued.
    if (unit->snapshot.text.empty() || !wire::Parse(unit->snapshot.text)) {
      return std::unexpected(domain::Errorf(domain::ErrInvariantViolation, "ticket snapshot is not available"));
    }

    document.document_type = std::string(::tarvos::pos::domain::sync::kReprintDocumentTicket);
    document.source_id = unit->id;
    document.copy_marker = std::string(::tarvos::pos::domain::sync::kCopyMarker);
    document.actor_employee_id = meta.actor_employee_id;
    document.reprinted_at = now;
    document.snapshot = unit->snapshot;

    // The sales point of the selling session picks the print routes.
    auto session = repo_.cash.GetCashSession(tx_ctx, unit->cash_session_id);
    if (!session) return std::unexpected(session.error());
    if (prints_ == nullptr) {
      return std::unexpected(domain::Errorf(domain::ErrInvariantViolation, "print queue is not configured"));
    }
    ::tarvos::pos::app::print::TicketReprintPrintInput print_input{unit->restaurant_id, unit->id,
                                                                   session->sales_point_id, meta.command_id, now};
    // Uses the transaction's context, like the event after it, so that a failed event write also
    // takes back the print job.
    if (auto queued = prints_->EnqueueTicketReprint(tx_ctx, print_input); !queued) return queued;

    shared::OutboxWrite write;
    write.meta = meta;
    write.restaurant_id = unit->restaurant_id;
    write.shift_id = unit->shift_id;
    write.aggregate_type = "Ticket";
    write.aggregate_id = unit->id;
    write.event_type = "TicketReprinted";
    // The event carries the same document that the caller receives.
    write.payload = document.ToJSON();
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
  });

  // Logged after the transaction has ended, from its final status. The document may be partly
  // filled on failure, so it is returned only on success.
  shared::AuditLifecycleOutcome("ticket reprint completed", {{"document_type", std::string("ticket")}}, audit,
                                st ? shared::MaybeError() : shared::MaybeError(st.error()));
  if (!st) return std::unexpected(st.error());
  return document;
}

}  // namespace tarvos::pos::app::ticket
