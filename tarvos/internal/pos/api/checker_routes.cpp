// The entrance checker's screen: its context, the section it guards, the
// ticket confirmation and its history. The checker service decides.
#include <algorithm>
#include <climits>

#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/platform/http/query.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;
namespace checker = ::tarvos::pos::app::checker;

void Handler::CheckerContext(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->CheckerContextAsOperator(request.ctx, RequestMeta(request)));
}

void Handler::SelectCheckerSection(Request& request, ResponseWriter& w) const {
  // The body becomes a command first; a body that fails to decode is answered with its decode
  // error, and the facade is never called.
  auto command = http::Decode<checker::SelectSectionCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  // Request metadata goes into the decoded command, so this has to sit between the decode and the
  // move that gives the command away.
  SetRequestMeta(command->meta, request);
  WriteOK(request, w, facade_->SelectCheckerSectionAsOperator(request.ctx, std::move(*command)));
}

void Handler::CheckerHistory(Request& request, ResponseWriter& w) const {
  // Clamping happens in 64 bits before the narrowing cast, so 3000000000 becomes 2147483647 where
  // a bare cast would wrap to -1294967296. Zero and negative limits pass through to the facade
  // unchanged.
  int limit = static_cast<int>(std::clamp<int64_t>(http::LenientInt64(request.Query("limit")), INT_MIN, INT_MAX));
  WriteOK(request, w, facade_->CheckerHistoryAsOperator(request.ctx, limit, RequestMeta(request)));
}

// Same order as the section choice: decode, add metadata, then move the command into the facade.
void Handler::ConfirmCheckerTicket(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<checker::ConfirmTicketCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  WriteOK(request, w, facade_->ConfirmCheckerTicketAsOperator(request.ctx, std::move(*command)));
}

}  // namespace tarvos::pos::api
