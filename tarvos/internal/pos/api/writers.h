// The success writers: a service's result becomes a JSON answer (200 or
// 201), its error the API's one error envelope. Stateless.
#pragma once

#include <string>
#include <utility>

#include "platform/errors/error.h"
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/platform/http/request.h"
#include "tarvos/internal/platform/http/response.h"
#include "tarvos/internal/pos/domain/wire/object_text.h"
#include "tarvos/internal/pos/domain/wire/splice.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::api {

// status with the answer's text, or the error envelope.
void WriteResult(const ::tarvos::platform::http::Request& request, ::tarvos::platform::http::ResponseWriter& w,
                 int status, ::platform::Result<std::string> text);
// As WriteResult with 200, except that a not-found error answers 200 "null".
void WriteOptionalResult(const ::tarvos::platform::http::Request& request, ::tarvos::platform::http::ResponseWriter& w,
                         ::platform::Result<std::string> text);

// The result's JSON text; its stored raw JSON (snapshots, payloads) is written
// as it is stored rather than parsed and written again. A result that writes
// its own text (AppendJSON) is not built as a value first.
template <class T>
::platform::Result<std::string> AnswerText(const ::platform::Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  if constexpr (requires(std::string& out) { result->AppendJSON(out); }) {
    std::string text;
    result->AppendJSON(text);
    return text;
  } else if constexpr (requires(std::string& out) { result->front().AppendJSON(out); }) {
    std::string text;
    ::tarvos::pos::domain::wire::AppendArray(text, *result);
    return text;
  } else {
    ::tarvos::pos::domain::wire::SplicedAnswer answer;
    return answer.Marshal(::tarvos::pos::domain::wire::ToJSONValue(*result));
  }
}

template <class T>
void WriteOK(const ::tarvos::platform::http::Request& request, ::tarvos::platform::http::ResponseWriter& w,
             const ::platform::Result<T>& result) {
  WriteResult(request, w, 200, AnswerText(result));
}

template <class T>
void WriteCreated(const ::tarvos::platform::http::Request& request, ::tarvos::platform::http::ResponseWriter& w,
                  const ::platform::Result<T>& result) {
  WriteResult(request, w, 201, AnswerText(result));
}

template <class T>
void WriteOptionalOK(const ::tarvos::platform::http::Request& request, ::tarvos::platform::http::ResponseWriter& w,
                     const ::platform::Result<T>& result) {
  WriteOptionalResult(request, w, AnswerText(result));
}

}  // namespace tarvos::pos::api
