/*
 * Carries out the till's three writes: opening a session, closing it and recording a drawer event.
 * Each one normalises and validates the metadata, refuses bad input, logs an attempt, then runs
 * its checks, its row write and its outbox write inside one transaction, and logs the outcome
 * afterwards. Inside the transaction the duplicate-command check comes first, then the operator
 * and the actor, then the state of the till. A successful close goes on to request its two reports
 * outside the transaction, where a failure no longer changes the result.
 */
#include "tarvos/internal/pos/app/cash/service.h"

#include "platform/errors/quote.h"
#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/app/shared/till_totals.h"
#include "tarvos/internal/pos/domain/businessday/business_date.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::cash {

namespace domain = ::tarvos::pos::domain;
namespace logging = ::tarvos::platform::logging;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::platform::text::TrimmedOrAbsent;
using ::platform::text::TrimmedOrAbsent;
using ::platform::text::TrimSpace;
using domaincash::CashDrawerEvent;
using domaincash::CashSession;
using logging::MaskID;
using shared::Audit;
using shared::MaybeError;

namespace {

using shared::ErrorOf;

// Goes into the audit record of the three writes. The reads spell the same text as a literal, so
// both places have to change together.
constexpr std::string_view kOperation = "edge.cash";

using domain::Refuse;

std::string Trimmed(std::string_view text) { return std::string(TrimSpace(text)); }

// The body's employee must be the caller on a terminal; cloud and seed origins
// act for nobody in particular. A blank origin is a terminal's too.
bool ActorMustMatch(const shared::CommandMeta& meta) {
  return meta.origin.empty() || meta.origin == shared::kOriginEdgeDevice;
}

// Compares the ids exactly as given, so " e1" does not match "e1"; a caller that stores a trimmed
// id must pass it trimmed. For origins other than a terminal nothing is compared. The field name
// serves only the message.
Status EnsureActor(const shared::CommandMeta& meta, std::string_view employee_id, std::string_view field) {
  if (ActorMustMatch(meta) && employee_id != meta.actor_employee_id) {
    return Refuse(domain::ErrForbidden, std::string(field) + " must match actor_employee_id");
  }
  return {};
}

}  // namespace

// Keeps references and raw pointers without owning them, so the repositories, transaction manager,
// id generator, clock and both enqueuers must outlive the service.
Service::Service(CashPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
                 const ::platform::clock::Clock& clock, ReportEnqueuer* prints,
                 TelegramReportEnqueuer* telegram)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock), prints_(prints), telegram_(telegram) {}

// Finds the sales point by the given id or, when that is blank, by searching the restaurant's
// points for the one assigned to the node. Both ways end in the same check of activity and
// restaurant.
Result<domain::floor::SalesPoint> Service::SalesPointForOpen(const Context& ctx, std::string_view restaurant_id,
                                                             std::string_view sales_point_id,
                                                             std::string_view node_device_id) {
  domain::floor::SalesPoint chosen;
  if (!IsBlank(sales_point_id)) {
    auto found = repo_.floor.GetSalesPoint(ctx, TrimSpace(sales_point_id));
    if (!found) return std::unexpected(found.error());
    chosen = std::move(*found);
  } else {
    auto listed = repo_.floor.ListSalesPoints(ctx, restaurant_id);
    if (!listed) return std::unexpected(listed.error());
    int assigned = 0;
    for (auto& point : *listed) {
      // Only the stored node id is trimmed here, so node_device_id has to arrive without padding.
      // Inactive points do not count: one active and one inactive point on the same node still
      // give exactly one match.
      if (point.is_active && TrimSpace(point.edge_node_device_id) == node_device_id) {
        ++assigned;
        chosen = std::move(point);
      }
    }
    // chosen holds the last match, which is meaningful only when it was the sole one. No match
    // leaves assigned at 0 and two matches make it 2; both are refused rather than picking a point
    // arbitrarily.
    if (assigned != 1) return Refuse(domain::ErrInvariantViolation, "assigned sales point is required");
  }
  // Needed above all for a point looked up by id, since that lookup is not told the restaurant and
  // could return a point of another one.
  if (!chosen.is_active || chosen.restaurant_id != restaurant_id) {
    return Refuse(domain::ErrInvariantViolation, "sales point is not active for restaurant");
  }
  return chosen;
}

// Succeeds on the first active route whose scope is exactly this sales point. An empty list falls
// through to the refusal, so a session cannot be opened at a point without such a route.
Status Service::EnsureCheckPrinterRoute(const Context& ctx, std::string_view restaurant_id,
                                        std::string_view sales_point_id) {
  constexpr std::string_view kScope = "sales_point";
  auto routes = repo_.routes.ListActivePrintRoutes(ctx, restaurant_id, kScope, std::string(sales_point_id));
  if (!routes) return std::unexpected(routes.error());
  for (const auto& route : *routes) {
    // Repeats the conditions already passed to the query, so the answer does not depend on how
    // strictly the repository filters.
    if (route.is_active && route.scope_type == kScope && route.scope_id == sales_point_id) return {};
  }
  return Refuse(domain::ErrInvariantViolation, "check printer route is required for sales point");
}

// Opens a session for the operator's open shift. The command is taken by value because
// normalisation rewrites its metadata, and everything after that line must use the normalised
// form.
Result<CashSession> Service::OpenCashSession(const Context& ctx, OpenCashSessionCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  // An opening amount of 0 is accepted and -1 is refused. These refusals return before any audit
  // line is written.
  if (IsBlank(command.restaurant_id) || IsBlank(command.opened_by_employee_id) || command.opening_cash_amount < 0) {
    return Refuse(domain::ErrInvalidOperation,
                  "restaurant_id, opened_by_employee_id and non-negative opening_cash_amount are required");
  }
  // Read once, so the opening, creation and update times and the business date all come from the
  // same instant, even around a day boundary.
  const auto now = clock_.Now();
  const std::string restaurant_id = Trimmed(command.restaurant_id);
  Audit audit{std::string(kOperation), "cash_session.open", "cash_session", "", "write", command.meta};
  shared::AuditAttempt("cash session open requested",
                       {{"restaurant_id", MaskID(command.restaurant_id)},
                        {"sales_point_id", MaskID(command.sales_point_id)},
                        {"opened_by_employee_id", MaskID(command.opened_by_employee_id)},
                        {"opening_cash_amount_minor", command.opening_cash_amount}},
                       audit);

  // Filled just before the insert. It lets the outcome line name the session even if the insert or
  // the outbox write then fails, and the final return relies on it being set whenever the
  // transaction succeeds.
  std::optional<CashSession> built;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // Comes before the other checks, so a repeated command is reported as such and not as, say, a
    // device that already has an open session.
    if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, command.meta.command_id); !fresh) {
      return fresh;
    }
    auto op = shared::EnsureOperatorSession(tx_ctx, repo_.staff, command.meta, {"pos.cash_session.open"});
    if (!op) return std::unexpected(op.error());
    // The gate has two layers: an error, or a success that may hold no operator. Opening needs the
    // employee for the shift lookup below, so an empty operator is refused before it is
    // dereferenced.
    if (!*op) return Refuse(domain::ErrForbidden, "operator context is required");
    if (auto actor = EnsureActor(command.meta, command.opened_by_employee_id, "opened_by_employee_id"); !actor) {
      return actor;
    }

    // The shift is looked up for the operator's employee, not for opened_by_employee_id, which can
    // differ when the origin is not a terminal.
    auto shift = repo_.shifts.GetOpenShiftByEmployee(tx_ctx, (*op)->employee.restaurant_id, (*op)->employee.id);
    if (!shift) {
      // Not finding a shift is a broken business rule for the caller, so it is turned into an
      // invariant violation; other store errors pass through unchanged.
      if (shift.error().Is(domain::ErrNotFound)) {
        return Refuse(domain::ErrInvariantViolation, "нельзя открыть кассовую смену без открытой личной смены");
      }
      return std::unexpected(shift.error());
    }
    if (shift->restaurant_id != restaurant_id) {
      return Refuse(domain::ErrInvariantViolation, "restaurant_id does not match open shift");
    }

    auto point = SalesPointForOpen(tx_ctx, restaurant_id, command.sales_point_id, command.meta.node_device_id);
    if (!point) return std::unexpected(point.error());
    // Uses the id of the resolved point, because command.sales_point_id may be blank or padded.
    if (auto routed = EnsureCheckPrinterRoute(tx_ctx, restaurant_id, point->id); !routed) return routed;

    auto open = repo_.cash.GetOpenCashSessionByDevice(tx_ctx, command.meta.device_id);
    // The sense is reversed here: a found session is the refusal, ErrNotFound is the wanted
    // answer, and any other error means the question could not be answered, so opening stops.
    if (open) return Refuse(domain::ErrInvariantViolation, "на устройстве уже есть открытая кассовая смена");
    if (!open.error().Is(domain::ErrNotFound)) return std::unexpected(open.error());

    auto restaurant = repo_.restaurants.GetRestaurant(tx_ctx, restaurant_id);
    if (!restaurant) return std::unexpected(restaurant.error());
    auto profile = repo_.currencies.GetCurrencyProfile(tx_ctx, restaurant->currency);
    if (!profile) return std::unexpected(profile.error());
    // The lookup can succeed and still hold no profile. Nothing from the profile is copied into
    // the session; its presence alone is the condition for opening.
    if (!*profile) {
      return Refuse(domain::ErrInvariantViolation,
                    "currency profile is not synced for restaurant currency " + ::platform::Quote(restaurant->currency));
    }

    auto business_date = domain::businessday::BusinessDateLocal(now, *restaurant);
    if (!business_date) return std::unexpected(business_date.error());
    // Taken inside the transaction that inserts the session, after the checks above, so a refused
    // open does not get as far as asking for a number.
    auto sequence = repo_.cash.NextCashSessionSalesPointSequence(tx_ctx, point->id);
    if (!sequence) return std::unexpected(sequence.error());

    CashSession session;
    session.id = ids_.NewID();
    session.edge_cash_session_id = ids_.NewID();
    // Restaurant, device and shift are copied from the stored shift rather than from the command,
    // which ties the session to the shift it was opened under.
    session.restaurant_id = shift->restaurant_id;
    session.device_id = shift->device_id;
    session.sales_point_id = point->id;
    session.shift_id = shift->id;
    session.opened_by_employee_id = command.opened_by_employee_id;
    session.status = std::string(domaincash::kCashSessionStatusOpen);
    session.business_date_local = std::move(*business_date);
    session.opening_cash_amount = command.opening_cash_amount;
    session.opened_at = session.created_at = session.updated_at = now;
    session.sales_point_sequence = *sequence;
    // Has to stay ahead of the insert: set later, a failed insert would leave the outcome line
    // without the session's id.
    built = session;
    if (auto created = repo_.cash.CreateCashSession(tx_ctx, session); !created) return created;

    shared::OutboxWrite write{command.meta,    session.restaurant_id, session.shift_id,   "CashSession",
                              session.id,      "CashSessionOpened",   session.ToJSON()};
    // The outbox write is the last step and its status becomes the transaction's, so a session
    // whose event cannot be written is not reported as opened.
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
  });

  shared::Attrs attrs;
  // A refusal before the session was built leaves both the object id and the attributes empty, and
  // the outcome line then carries just the error.
  if (built) {
    audit.data_object_id = built->id;
    attrs = {{"sales_point_id", MaskID(built->sales_point_id)},
             {"shift_id", MaskID(built->shift_id)},
             {"business_date_local", built->business_date_local}};
  }
  shared::AuditLifecycleOutcome("cash session open completed", std::move(attrs), audit, ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  return std::move(*built);
}

// Closes an open session of the calling device with the counted cash, then asks for the reports.
// The session is read, checked and updated in one transaction.
Result<CashSession> Service::CloseCashSession(const Context& ctx, CloseCashSessionCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  if (IsBlank(command.id) || IsBlank(command.closed_by_employee_id) || command.closing_cash_amount < 0) {
    return Refuse(domain::ErrInvalidOperation,
                  "id, closed_by_employee_id and non-negative closing_cash_amount are required");
  }
  // The close event's id names the report delivery after the commit, so a
  // close sent without one gets it here rather than in the outbox writer.
  if (IsBlank(command.meta.command_id)) command.meta.command_id = ids_.NewID();
  // Becomes both closed_at and updated_at; the report requests later take their closing time from
  // updated_at.
  const auto now = clock_.Now();
  const std::string session_id = Trimmed(command.id);
  Audit audit{std::string(kOperation), "cash_session.close", "cash_session", session_id, "write", command.meta};
  shared::AuditAttempt("cash session close requested",
                       {{"closed_by_employee_id", MaskID(command.closed_by_employee_id)},
                        {"closing_cash_amount_minor", command.closing_cash_amount},
                        {"cashier_confirmed", command.cashier_confirmed},
                        {"variance_reason_provided", !IsBlank(command.variance_reason)}},
                       audit);

  // Lives outside the lambda because the report requests and the return value need the closed
  // session after the commit.
  CashSession session;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, command.meta.command_id); !fresh) {
      return fresh;
    }
    // Only the error is examined. Unlike opening, closing reads nothing from the operator record;
    // who may close is settled by the gate and the actor comparison.
    auto op = shared::EnsureOperatorSession(tx_ctx, repo_.staff, command.meta, {"pos.cash_session.close"});
    if (!op) return std::unexpected(op.error());
    // The closer is stored trimmed, so it is compared trimmed.
    if (auto actor = EnsureActor(command.meta, TrimSpace(command.closed_by_employee_id), "closed_by_employee_id");
        !actor) {
      return actor;
    }
    auto stored = repo_.cash.GetCashSession(tx_ctx, session_id);
    if (!stored) return std::unexpected(stored.error());
    session = std::move(*stored);
    // A second close under a new command id gets past the duplicate check and is stopped here by
    // the stored status, so the first closing amount is not overwritten.
    if (session.status != domaincash::kCashSessionStatusOpen) {
      return Refuse(domain::ErrInvariantViolation, "кассовая смена не открыта");
    }
    if (session.device_id != command.meta.device_id) {
      return Refuse(domain::ErrInvariantViolation, "кассовая смена принадлежит другому устройству");
    }
    // Only the closing fields and updated_at change; the rest stays as loaded, so the event's JSON
    // below describes the whole session in its closed state.
    session.status = std::string(domaincash::kCashSessionStatusClosed);
    session.closed_by_employee_id = Trimmed(command.closed_by_employee_id);
    session.closing_cash_amount = command.closing_cash_amount;
    session.closed_at = now;
    session.updated_at = now;
    if (auto updated = repo_.cash.UpdateCashSessionClosed(tx_ctx, session); !updated) return updated;
    // Runs after the update and in the same transaction, so the new closing amount is already in
    // place when the totals are checked, and a refusal still fails the close.
    if (auto fits = shared::EnsureTillTotalsFit(tx_ctx, repo_.cash, session.id); !fits) return fits;

    shared::OutboxWrite write{command.meta,    session.restaurant_id, session.shift_id,   "CashSession",
                              session.id,      "CashSessionClosed",   session.ToJSON()};
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
  });

  // Logged before the reports are requested, so the outcome line speaks of the close alone.
  shared::AuditLifecycleOutcome("cash session close completed",
                                {{"closing_cash_amount_minor", command.closing_cash_amount}}, audit, ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  // Reached only when the transaction succeeded. It gets the outer context, not the transaction's.
  RequestCloseReports(ctx, session, command.meta.command_id);
  return session;
}

// Makes the two requests independently: a failed print request is logged and the delivery request
// is still made. Returning void keeps either failure from reaching the caller, whose session is
// already closed.
void Service::RequestCloseReports(const Context& ctx, const CashSession& session, std::string_view close_event_id) {
  // Holds only for a session just closed, where updated_at and closed_at were set from one clock
  // reading.
  const auto now = session.updated_at;  // the closing time
  auto warn = [&](std::string_view msg, std::string_view operation, const ::platform::Error& err) {
    logging::Default()->Warn(msg, {{"operation", operation},
                                   {"result", "failed"},
                                   {"cash_session_id", session.id},
                                   {"restaurant_id", session.restaurant_id},
                                   {"error", err}});
  };
  if (prints_ != nullptr) {
    auto queued = prints_->EnqueueCashSessionReport(ctx, {session.restaurant_id, session.id, now});
    if (!queued) warn("cash session close report enqueue failed", "cash.close.report_enqueue", queued.error());
  }
  if (telegram_ != nullptr) {
    EnqueueCashSessionCloseInput input{session.restaurant_id, session.id, std::string(close_event_id), now};
    auto queued = telegram_->EnqueueCashSessionCloseReport(ctx, input);
    if (!queued) warn("cash session close telegram enqueue failed", "cash.close.telegram_enqueue", queued.error());
  }
}

// Finds the session that a drawer event belongs to. A missing session and a closed one give the
// same refusal, so the caller sees one rule: no event without an open session.
Result<CashSession> Service::CashSessionForEvent(const Context& ctx, const RecordCashDrawerEventCommand& command) {
  auto session = IsBlank(command.cash_session_id)
                     ? repo_.cash.GetOpenCashSessionByDevice(ctx, command.meta.device_id)
                     : repo_.cash.GetCashSession(ctx, TrimSpace(command.cash_session_id));
  bool missing = !session && session.error().Is(domain::ErrNotFound);
  // The order protects the dereference: status is read only if a session was found. With a store
  // error other than ErrNotFound both halves are false, and the error is returned unchanged below.
  if (missing || (session && session->status != domaincash::kCashSessionStatusOpen)) {
    return Refuse(domain::ErrInvariantViolation, "нельзя записать событие кассы без открытой кассовой смены");
  }
  if (!session) return std::unexpected(session.error());
  // Matters for a session named by id, which may belong to another device; the blank-id lookup
  // already went by device.
  if (session->device_id != command.meta.device_id) {
    return Refuse(domain::ErrInvariantViolation, "кассовая смена принадлежит другому устройству");
  }
  return session;
}

// Records one drawer event against an open session, with the same sequence of checks as the other
// writes. The returned event is the one built inside the transaction.
Result<CashDrawerEvent> Service::RecordCashDrawerEvent(const Context& ctx, RecordCashDrawerEventCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  // Amounts carry no sign, so the direction of a movement has to come from event_type; 0 is
  // accepted and -100 is refused.
  if (IsBlank(command.created_by_employee_id) || command.amount < 0 ||
      !domaincash::ValidCashDrawerEventType(command.event_type)) {
    return Refuse(domain::ErrInvalidOperation,
                  "created_by_employee_id, event_type and non-negative amount are required");
  }
  const auto now = clock_.Now();
  Audit audit{std::string(kOperation), "cash_drawer_event.record", "cash_drawer_event", "", "write", command.meta};
  shared::AuditAttempt("cash drawer event requested",
                       {{"cash_session_id", MaskID(command.cash_session_id)},
                        {"event_type", command.event_type},
                        {"amount_minor", command.amount},
                        {"reason_provided", !IsBlank(command.reason)}},
                       audit);

  std::optional<CashDrawerEvent> built;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, command.meta.command_id); !fresh) {
      return fresh;
    }
    auto op = shared::EnsureOperatorSession(tx_ctx, repo_.staff, command.meta, {"pos.cash_drawer.record_event"});
    if (!op) return std::unexpected(op.error());
    if (auto actor = EnsureActor(command.meta, command.created_by_employee_id, "created_by_employee_id"); !actor) {
      return actor;
    }
    auto session = CashSessionForEvent(tx_ctx, command);
    if (!session) return std::unexpected(session.error());

    CashDrawerEvent event;
    event.id = ids_.NewID();
    event.edge_cash_drawer_event_id = ids_.NewID();
    // Copied from the session that was found, so an event sent with a blank session id is still
    // stored with a real one.
    event.cash_session_id = session->id;
    event.restaurant_id = session->restaurant_id;
    event.device_id = session->device_id;
    event.shift_id = session->shift_id;
    event.created_by_employee_id = command.created_by_employee_id;
    event.event_type = command.event_type;
    event.amount = command.amount;
    event.reason = TrimmedOrAbsent(command.reason);
    event.note = TrimmedOrAbsent(command.note);
    event.occurred_at = event.created_at = now;
    built = event;
    if (auto created = repo_.cash.CreateCashDrawerEvent(tx_ctx, event); !created) return created;
    // Must follow the insert so that the new event is among the rows when the totals are checked;
    // an event that fails the check fails the transaction with it.
    if (auto fits = shared::EnsureTillTotalsFit(tx_ctx, repo_.cash, session->id); !fits) return fits;

    shared::OutboxWrite write{command.meta, event.restaurant_id,       event.shift_id,  "CashDrawerEvent",
                              event.id,     "CashDrawerEventRecorded", event.ToJSON()};
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
  });

  shared::Attrs attrs{{"event_type", command.event_type}};
  if (built) {
    audit.data_object_id = built->id;
    // Replaces the list instead of adding to it, which is why event_type appears again. Refused
    // commands keep the short list with the type as sent.
    attrs = {{"cash_session_id", MaskID(built->cash_session_id)},
             {"event_type", built->event_type},
             {"amount_minor", built->amount}};
  }
  shared::AuditLifecycleOutcome("cash drawer event completed", std::move(attrs), audit, ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  return std::move(*built);
}

}  // namespace tarvos::pos::app::cash
