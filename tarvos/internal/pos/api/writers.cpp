#include "tarvos/internal/pos/api/writers.h"

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;

void WriteResult(const http::Request& request, http::ResponseWriter& w, int status,
                 const ::platform::Result<http::Json>& result) {
  if (!result) {
    http::Error(request, w, result.error());
    return;
  }
  http::JSON(w, status, *result);
}

void WriteOptionalResult(const http::Request& request, http::ResponseWriter& w,
                         const ::platform::Result<http::Json>& result) {
  if (!result && result.error().Is(::tarvos::pos::domain::ErrNotFound)) {
    http::JSON(w, 200, http::Json(nullptr));
    return;
  }
  WriteResult(request, w, 200, result);
}

}  // namespace tarvos::pos::api
