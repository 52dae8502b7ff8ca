// JSON answers, the strict body decoder and the one error envelope of the API.
// An error answer carries only status, code, message key and correlation id;
// the error's text goes to the log line written here and nowhere else.
// Stateless; safe on any number of request threads.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "platform/errors/error.h"
#include "tarvos/internal/platform/http/request.h"
#include "tarvos/internal/platform/http/response.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/wire/depth.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::platform::http {

using Json = ::tarvos::pos::domain::wire::Json;

inline constexpr std::string_view kHeaderErrorCode = "X-Error-Code";
inline constexpr std::string_view kHeaderResponseRequestID = "X-Request-ID";

// "Content-Type: application/json", the status, and when value is given its
// compact text with the HTML-safe escapes and one "\n". A null Json writes
// "null\n"; a null pointer writes no body.
void JSON(ResponseWriter& w, int status, const Json* value);
inline void JSON(ResponseWriter& w, int status, const Json& value) { JSON(w, status, &value); }
// The same for a value already written as JSON text (wire::Marshal's form).
void JSONText(ResponseWriter& w, int status, std::string text);

// Reads the first JSON value of the body (text after it is not read). Empty
// body, malformed JSON, a value nested deeper than wire::kMaxJSONDepth: an
// error wrapping ErrInvalidOperation.
::platform::Result<Json> DecodeJSONBody(const Request& request);

// Strict decoding into T through T::FromJSON (undeclared keys refused). Every
// failure wraps ErrInvalidOperation, so Error answers 400 "VALIDATION_FAILED".
// Never writes to the response.
template <class T>
::platform::Result<T> Decode(const Request& request) {
  namespace domain = ::tarvos::pos::domain;
  auto value = DecodeJSONBody(request);
  if (!value) return std::unexpected(value.error());
  auto decoded = T::FromJSON(*value);
  if (!decoded) {
    const ::platform::Error& err = decoded.error();
    if (err.Is(domain::ErrInvalidOperation)) return std::unexpected(err);
    return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, err.Text()));
  }
  return decoded;
}

// For routes whose body is optional: an empty or malformed body, or one with
// keys T does not declare, still gives a record with whatever did decode.
// Only a body nested deeper than wire::kMaxJSONDepth is refused (wrapping
// ErrInvalidOperation): the lenient copy recurses per level.
template <class T>
::platform::Result<T> DecodeLenient(const Request& request) {
  if (auto shallow = ::tarvos::pos::domain::wire::CheckDepth(request.body); !shallow) {
    return std::unexpected(shallow.error());
  }
  auto value = DecodeJSONBody(request);
  return value ? ::tarvos::pos::domain::wire::DecodeLenient<T>(*value) : T{};
}

// {"error":{"code":…,"message_key":…,"correlation_id":…}}; correlation_id
// left out when empty.
Json ErrorEnvelope(std::string_view code, std::string_view message_key, std::string_view correlation_id);

// Writes an envelope answer without classifying or logging: "X-Request-ID"
// (when the request has an id), "X-Error-Code", then the JSON body. The
// router's 404/405 answers use it.
void WriteEnvelope(const Request& request, ResponseWriter& w, int status, std::string_view code,
                   std::string_view message_key);

// The status of a request whose context ended under it (the client hung up):
// the client's cancellation, not the server's failure.
inline constexpr int kStatusCanceled = 499;

// The error answer: ClassifyError, the log line "api вернул безопасную ошибку"
// (WARN below 500, ERROR from 500) with the error's text, then the envelope.
// A cancellation of a request whose context has ended is answered
// kStatusCanceled "REQUEST_CANCELED" without that line.
void Error(const Request& request, ResponseWriter& w, const ::platform::Error& err);

}  // namespace tarvos::platform::http
