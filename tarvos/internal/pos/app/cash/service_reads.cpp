// The cash service's reads: no transaction, a TRACE attempt line and the
// usual outcome line.
#include <algorithm>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/cash/service.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::cash {

namespace domain = ::tarvos::pos::domain;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using domaincash::CashDrawerEvent;
using domaincash::CashSession;
using domaincash::CashSessionCloseSummary;
using shared::Audit;

namespace {

// One permission covers all three operator reads, so changing it affects the current session, the
// close summary and the event list together.
constexpr std::string_view kViewPermission = "pos.cash_session.view_current";
constexpr int kDefaultListLimit = 50;
constexpr int kMaxListLimit = 200;

// Logs a failed read and hands back the same error. T appears only in the return type and cannot
// be deduced, so callers must name it. The error is moved out after the log call has used it, so
// the two steps cannot be swapped.
template <class T>
Result<T> Logged(std::string_view msg, const Audit& audit, ::platform::Error err) {
  shared::AuditOutcome(msg, {}, audit, err);
  return std::unexpected(std::move(err));
}

}  // namespace

// Refuses a blank device id before touching the store. It writes no audit line; the operator
// variant adds the gate and the logging around it.
Result<CashSession> Service::GetCurrentCashSession(const Context& ctx, std::string_view device_id) {
  if (IsBlank(device_id)) return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, "device_id is required"));
  return repo_.cash.GetOpenCashSessionByDevice(ctx, TrimSpace(device_id));
}

Result<CashSession> Service::GetCurrentCashSessionAsOperator(const Context& ctx, shared::CommandMeta meta) {
  shared::NormalizeDeviceMeta(meta);
  Audit audit{"edge.cash", "cash_session.read_current", "cash_session", "", "read", meta};
  shared::AuditTrace("current cash session read requested", {}, audit);
  // The operator is needed here only to pass the gate; the session itself is chosen by the device
  // id in the metadata.
  auto op = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {std::string(kViewPermission)});
  if (!op) return Logged<CashSession>("current cash session read denied", audit, op.error());

  auto session = GetCurrentCashSession(ctx, meta.device_id);
  // A device without an open session also ends here: the ErrNotFound is logged as the outcome and
  // returned to the caller.
  if (!session) return Logged<CashSession>("current cash session read completed", audit, session.error());
  audit.data_object_id = session->id;
  shared::AuditSuccess("current cash session read completed", {{"cash_session_status", session->status}}, audit);
  return session;
}

// Checks the operator, then the id, then that the session belongs to the operator's restaurant and
// the calling device, and only after that asks for the summary.
Result<CashSessionCloseSummary> Service::GetCashSessionCloseSummaryAsOperator(const Context& ctx,
                                                                               std::string_view cash_session_id,
                                                                               shared::CommandMeta meta) {
  shared::NormalizeDeviceMeta(meta);
  const std::string id(TrimSpace(cash_session_id));
  Audit audit{"edge.cash", "cash_session.read_close_summary", "cash_session", id, "read", meta};
  shared::AuditTrace("cash session close summary requested", {}, audit);
  constexpr std::string_view kDenied = "cash session close summary denied";
  auto op = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {std::string(kViewPermission)});
  if (!op) return Logged<CashSessionCloseSummary>(kDenied, audit, op.error());
  if (!*op) {
    return Logged<CashSessionCloseSummary>(kDenied, audit,
                                           domain::Errorf(domain::ErrForbidden, "operator context is required"));
  }
  // Tested after the gate, so a caller without the permission gets the denial whatever id was
  // sent, and the rejection of a blank id is still logged.
  if (id.empty()) {
    return Logged<CashSessionCloseSummary>("cash session close summary rejected", audit,
                                           domain::Errorf(domain::ErrInvalidOperation, "cash_session_id is required"));
  }

  auto session = repo_.cash.GetCashSession(ctx, id);
  if (!session) return Logged<CashSessionCloseSummary>("cash session close summary failed", audit, session.error());
  // Relies on the empty-operator refusal above; without it this would dereference an absent value.
  // The session lookup goes by id alone, so the restaurant has to be compared here.
  if (session->restaurant_id != (*op)->employee.restaurant_id) {
    return Logged<CashSessionCloseSummary>(
        kDenied, audit, domain::Errorf(domain::ErrForbidden, "cash session belongs to another restaurant"));
  }
  if (session->device_id != meta.device_id) {
    return Logged<CashSessionCloseSummary>(
        kDenied, audit, domain::Errorf(domain::ErrForbidden, "cash session belongs to another device"));
  }

  // This query is given only the id, so the restaurant and device checks above must stay in front
  // of it.
  auto summary = repo_.cash.GetCashSessionCloseSummary(ctx, id);
  if (!summary) return Logged<CashSessionCloseSummary>("cash session close summary failed", audit, summary.error());
  // Stamped on each read, so two reads of the same session can carry different times.
  summary->generated_at = clock_.Now();
  shared::AuditSuccess("cash session close summary completed", {{"cash_session_status", summary->status}}, audit);
  return summary;
}

// Lists drawer events for the operator's restaurant and the calling device; the command's own ids
// can only narrow that range.
Result<std::vector<CashDrawerEvent>> Service::ListCashDrawerEventsAsOperator(const Context& ctx,
                                                                             ListCashDrawerEventsCommand command) {
  using Events = std::vector<CashDrawerEvent>;
  shared::NormalizeDeviceMeta(command.meta);
  Audit audit{"edge.cash", "cash_drawer_event.list", "cash_drawer_event", "", "read", command.meta};
  shared::AuditTrace("cash drawer events list requested",
                     {{"cash_session_id", MaskID(command.cash_session_id)},
                      {"shift_id", MaskID(command.shift_id)},
                      {"limit", command.limit},
                      {"offset", command.offset}},
                     audit);
  constexpr std::string_view kDenied = "cash drawer events list denied";
  auto op = shared::EnsureOperatorSession(ctx, repo_.staff, command.meta, {std::string(kViewPermission)});
  if (!op) return Logged<Events>(kDenied, audit, op.error());
  if (!*op) return Logged<Events>(kDenied, audit, domain::Errorf(domain::ErrForbidden, "operator context is required"));

  ::tarvos::pos::ports::CashDrawerEventFilter filter;
  // Restaurant and device come from the operator and the metadata, so a request with both ids
  // blank is still limited to this device's events.
  filter.restaurant_id = (*op)->employee.restaurant_id;
  filter.device_id = command.meta.device_id;
  filter.cash_session_id = std::string(TrimSpace(command.cash_session_id));
  filter.shift_id = std::string(TrimSpace(command.shift_id));
  // A limit of 0 or -3 becomes 50, 30 stays 30 and 500 becomes 200.
  filter.limit = command.limit <= 0 ? kDefaultListLimit : std::min(command.limit, kMaxListLimit);
  // An offset of -5 becomes 0, so the list starts at the first row instead of failing.
  filter.offset = command.offset < 0 ? 0 : command.offset;
  auto events = repo_.cash.ListCashDrawerEvents(ctx, filter);
  if (!events) return Logged<Events>("cash drawer events list completed", audit, events.error());
  // Counts the events in the returned page, not all that match the filter.
  shared::AuditSuccess("cash drawer events list completed", {{"event_count", events->size()}}, audit);
  return events;
}

}  // namespace tarvos::pos::app::cash
