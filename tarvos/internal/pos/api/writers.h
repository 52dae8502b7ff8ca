// The success writers: a service's result becomes a JSON answer (200 or
// 201), its error the API's one error envelope. Stateless.
#pragma once

#include <utility>

#include "platform/errors/error.h"
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/platform/http/request.h"
#include "tarvos/internal/platform/http/response.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::api {

// status with the value, or the error envelope.
void WriteResult(const ::tarvos::platform::http::Request& request, ::tarvos::platform::http::ResponseWriter& w,
                 int status, const ::platform::Result<::tarvos::pos::domain::wire::Json>& result);
// As WriteResult with 200, except that a not-found error answers 200 "null".
void WriteOptionalResult(const ::tarvos::platform::http::Request& request, ::tarvos::platform::http::ResponseWriter& w,
                         const ::platform::Result<::tarvos::pos::domain::wire::Json>& result);

template <class T>
::platform::Result<::tarvos::pos::domain::wire::Json> AsJSON(const ::platform::Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return ::tarvos::pos::domain::wire::ToJSONValue(*result);
}

template <class T>
void WriteOK(const ::tarvos::platform::http::Request& request, ::tarvos::platform::http::ResponseWriter& w,
             const ::platform::Result<T>& result) {
  WriteResult(request, w, 200, AsJSON(result));
}

template <class T>
void WriteCreated(const ::tarvos::platform::http::Request& request, ::tarvos::platform::http::ResponseWriter& w,
                  const ::platform::Result<T>& result) {
  WriteResult(request, w, 201, AsJSON(result));
}

template <class T>
void WriteOptionalOK(const ::tarvos::platform::http::Request& request, ::tarvos::platform::http::ResponseWriter& w,
                     const ::platform::Result<T>& result) {
  WriteOptionalResult(request, w, AsJSON(result));
}

}  // namespace tarvos::pos::api
