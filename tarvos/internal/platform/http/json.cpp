/*
 * Turns values and errors into JSON answers and request bodies into JSON values. The answers
 * funnel downwards: Error picks a status and code, WriteEnvelope sets the headers and builds the
 * body, and JSON and JSONText send it. Headers must be set before the status at each step, because
 * a writer such as ConnWriter ignores them afterwards. Decoding reports failures as results and
 * leaves it to the caller to pass them to Error.
 */
#include "tarvos/internal/platform/http/json.h"

#include <sstream>
#include <string>

#include "platform/text/text.h"
#include "tarvos/internal/platform/http/classify.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/logging/telemetry.h"

namespace tarvos::platform::http {

namespace domain = ::tarvos::pos::domain;
namespace logging = ::tarvos::platform::logging;
namespace wire = ::tarvos::pos::domain::wire;

void JSON(ResponseWriter& w, int status, const Json* value) {
  // This form suits answers such as 204, which must carry no body.
  if (value == nullptr) {
    w.SetHeader("Content-Type", "application/json");
    w.WriteHeader(status);
    return;
  }
  JSONText(w, status, wire::Marshal(*value));
}

void JSONText(ResponseWriter& w, int status, std::string text) {
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(status);
  // Appended to the text first, so that body and newline leave in a single Write.
  text.push_back('\n');
  w.Write(text);  // a failure here is ignored: the status is already out
}

::platform::Result<Json> DecodeJSONBody(const Request& request) {
  // A body of only spaces or newlines counts as empty too and is refused before the parser sees
  // it.
  if (::platform::text::IsBlank(request.body)) return ::platform::Fail(domain::Errorf(domain::ErrInvalidOperation, "EOF"));
  // Checked on the raw text, so a value nested too deeply is refused before a tree is built from
  // it.
  if (auto shallow = wire::CheckDepth(request.body); !shallow) return ::platform::Fail(shallow.error());
  // The stream form reads one value and leaves what follows unread.
  std::istringstream in(request.body);
  Json value;
  try {
    in >> value;
  } catch (const Json::exception& e) {
    // The parser's message becomes part of the error text, which Error logs but does not send to
    // the client.
    return ::platform::Fail(domain::Errorf(domain::ErrInvalidOperation, e.what()));
  }
  return value;
}

Json ErrorEnvelope(std::string_view code, std::string_view message_key, std::string_view correlation_id) {
  Json body = Json::object();
  body["code"] = code;
  body["message_key"] = message_key;
  if (!correlation_id.empty()) body["correlation_id"] = correlation_id;
  Json envelope = Json::object();
  envelope["error"] = std::move(body);
  return envelope;
}

void WriteEnvelope(const Request& request, ResponseWriter& w, int status, std::string_view code,
                   std::string_view message_key) {
  if (!request.request_id.empty()) w.SetHeader(kHeaderResponseRequestID, request.request_id);
  w.SetHeader(kHeaderErrorCode, code);
  // The request id serves twice, as the X-Request-ID header and as correlation_id, so a client can
  // quote either to find the log line.
  JSON(w, status, ErrorEnvelope(code, message_key, request.request_id));
}

void Error(const Request& request, ResponseWriter& w, const ::platform::Error& err) {
  // The request's context ended under it: the client hung up (or the server
  // stops). Nothing failed here, and no one may read the answer: the request
  // log's one line says so, below ERROR, so hang-ups cannot flood the error log.
  if (request.ctx.Done() && (err.Is(::platform::kCanceled) || err.Is(::platform::kDeadlineExceeded))) {
    return WriteEnvelope(request, w, kStatusCanceled, "REQUEST_CANCELED", "errors.canceled");
  }
  Classification c = ClassifyError(err);
  // Logged before the answer is written, so the record exists even if the client never receives
  // it.
  logging::Default()->Write(c.status >= 500 ? logging::Level::kError : logging::Level::kWarn,
                            "api вернул безопасную ошибку",
                            {
                                {"request_id", request.request_id},
                                {"operation", "http.error"},
                                {"action", request.method + " " + request.path},
                                {"result", "rejected"},
                                {"status", c.status},
                                {"error_code", c.code},
                                {"node_device_id", logging::MaskID(RequestNodeDeviceID(request))},
                                {"client_device_id", logging::MaskID(RequestClientDeviceID(request))},
                                {"session_id", logging::MaskID(request.Header(kHeaderSessionID))},
                                {"actor_employee_id", logging::MaskID(request.Header(kHeaderActorEmployeeID))},
                                {"internal_error", err.Text()},
                            });
  WriteEnvelope(request, w, c.status, c.code, c.message_key);
}

}  // namespace tarvos::platform::http
