/*
 * Turns a service result that already holds JSON text into an HTTP answer: the text goes out with
 * the caller's status, an error through http::Error.
 */
#include "tarvos/internal/pos/api/writers.h"

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;

void WriteResult(const http::Request& request, http::ResponseWriter& w, int status,
                 ::platform::Result<std::string> text) {
  if (!text) {
    http::Error(request, w, text.error());
    return;
  }
  http::JSONText(w, status, std::move(*text));
}

void WriteOptionalResult(const http::Request& request, http::ResponseWriter& w,
                         ::platform::Result<std::string> text) {
  // Only "not found" becomes a 200 with a null body; other errors fall through to WriteResult.
  if (!text && text.error().Is(::tarvos::pos::domain::ErrNotFound)) {
    http::JSON(w, 200, http::Json(nullptr));
    return;
  }
  WriteResult(request, w, 200, std::move(text));
}

}  // namespace tarvos::pos::api
