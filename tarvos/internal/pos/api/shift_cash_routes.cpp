// The employee's own shift and the device's till: shifts, cash sessions and
// drawer events. The services check who may do what.
#include <algorithm>
#include <climits>

#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/platform/http/query.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;
namespace shift = ::tarvos::pos::app::shift;
namespace cash = ::tarvos::pos::app::cash;


// The handlers with a body here share one path: decode strictly, answer a bad body and stop, stamp
// the caller's identity over the decoded one, then hand the command to the facade and write its
// result. Opening a shift has no path id to add.
void Handler::OpenShift(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<shift::OpenShiftCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  WriteCreated(request, w, facade_->OpenShift(request.ctx, std::move(*command)));
}

void Handler::CloseShift(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<shift::CloseShiftCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // Written after decoding, so the shift that gets closed is the one in the path even if the body
  // carries another id.
  command->id = request.PathParam("id");
  WriteOK(request, w, facade_->CloseShift(request.ctx, std::move(*command)));
}

void Handler::CurrentShift(Request& request, ResponseWriter& w) const {
  // Having no current shift is a possible outcome, so the result goes through the optional writer
  // and not through WriteOK.
  WriteOptionalOK(request, w, facade_->GetCurrentShift(request.ctx, RequestMeta(request)));
}

void Handler::RecentShifts(Request& request, ResponseWriter& w) const {
  shift::ListRecentShiftsCommand command;
  command.meta = RequestMeta(request);
  // The limit is parsed as 64 bits and clamped before the cast, because a plain narrowing would
  // wrap: 5000000000 becomes 2147483647 here and not 705032704. Zero and negative limits within
  // int range reach the facade unchanged.
  command.limit = static_cast<int>(std::clamp<int64_t>(http::LenientInt64(request.Query("limit")), INT_MIN, INT_MAX));
  WriteOK(request, w, facade_->ListRecentShifts(request.ctx, std::move(command)));
}

void Handler::OpenCashSession(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<cash::OpenCashSessionCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  WriteCreated(request, w, facade_->OpenCashSession(request.ctx, std::move(*command)));
}

void Handler::CloseCashSession(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<cash::CloseCashSessionCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // As with CloseShift, the path decides which session is closed, and the body supplies the rest
  // of the command.
  command->id = request.PathParam("id");
  WriteOK(request, w, facade_->CloseCashSession(request.ctx, std::move(*command)));
}

void Handler::CashSessionSummary(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetCashSessionCloseSummaryAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request)));
}

void Handler::CurrentCashSession(Request& request, ResponseWriter& w) const {
  // Uses the optional writer for the same reason as CurrentShift: the till may have no open
  // session.
  WriteOptionalOK(request, w, facade_->GetCurrentCashSessionAsOperator(request.ctx, RequestMeta(request)));
}

void Handler::ListCashDrawerEvents(Request& request, ResponseWriter& w) const {
  // The paging reader is given the writer and answers a bad limit or offset itself, so an empty
  // result means the reply is done and nothing more may be written.
  auto paging = http::ReadLimitOffset(request, w);
  if (!paging) return;
  cash::ListCashDrawerEventsCommand command;
  command.meta = RequestMeta(request);
  // The session and shift filters are passed on as they came in the query. This handler does not
  // check them or require either one.
  command.cash_session_id = request.Query("cash_session_id");
  command.shift_id = request.Query("shift_id");
  command.limit = paging->limit;
  command.offset = paging->offset;
  WriteOK(request, w, facade_->ListCashDrawerEventsAsOperator(request.ctx, std::move(command)));
}

void Handler::RecordCashDrawerEvent(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<cash::RecordCashDrawerEventCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  WriteCreated(request, w, facade_->RecordCashDrawerEvent(request.ctx, std::move(*command)));
}

}  // namespace tarvos::pos::api
