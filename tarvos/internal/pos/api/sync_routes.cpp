// The sync console: outbox and local event lists, sync status and the retry of
// failed outbox rows. No body is read; identity comes from the headers.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace {

namespace http = ::tarvos::platform::http;
namespace shared = ::tarvos::pos::app::shared;

// The query "limit" as a decimal integer; absent or unparsable is 0, which the
// store, like every value outside its range, replaces by its default.
int QueryLimit(const http::Request& request) {
  std::string text = request.Query("limit");
  std::string_view digits = text;
  // from_chars takes a leading "-" but not "+".
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return 0;
  }
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}


}  // namespace

void Handler::ListOutbox(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->ListOutboxAsOperator(request.ctx, QueryLimit(request), RequestMeta(request)));
}

void Handler::ListLocalEvents(Request& request, ResponseWriter& w) const {
  WriteOK(request, w,
          facade_->ListLocalEventsAsOperator(request.ctx, QueryLimit(request), request.Query("event_type"),
                                             RequestMeta(request)));
}

void Handler::SyncStatus(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetSyncStatusAsOperator(request.ctx, RequestMeta(request)));
}

void Handler::RetryFailedOutbox(Request& request, ResponseWriter& w) const {
  auto retried = facade_->RetryFailedOutboxAsOperator(request.ctx, RequestMeta(request));
  if (!retried) return http::Error(request, w, retried.error());
  http::Json body = http::Json::object();
  body["retried"] = *retried;
  http::JSON(w, 200, body);
}

}  // namespace tarvos::pos::api
