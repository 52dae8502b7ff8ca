// The middleware every request passes, outermost first as the API installs
// them: RequestID, RealIP, RequestAuditLog, RecoverJSON, LocalCORS. Each takes
// the next handler and returns a handler; they keep no per-request state of
// their own and log through the process logger. Safe on any request thread.
#pragma once

#include <string>
#include <string_view>

#include "tarvos/internal/platform/http/router.h"

namespace tarvos::platform::http {

// A host name by which a development container reaches its host; its ports
// 3000, 3001, 3002 and 5173 are development origins too.
inline constexpr std::string_view kContainerHostAlias = "host.docker.internal";
// What the development origins may send and call.
inline constexpr std::string_view kCORSAllowHeaders =
    "Content-Type, X-Node-Device-ID, X-Client-Device-ID, X-Actor-Employee-ID, X-Session-ID";
inline constexpr std::string_view kCORSAllowMethods = "GET, POST, PUT, PATCH, DELETE, OPTIONS";

// Request::request_id: the incoming "X-Request-Id" when present, else
// "<process prefix>-<counter, six digits at least>".
Middleware RequestID();

// Replaces Request::remote_addr with the first present of "True-Client-IP",
// "X-Real-IP" and "X-Forwarded-For" (its first comma-separated entry) when
// that value is an IP address. Request::real_ip: that address, else the
// peer's IP without the port.
Middleware RealIP();

// "http request started" (DEBUG) and "http request completed" (INFO, WARN
// from 400, ERROR from 500) with status, result, error code and duration.
Middleware RequestAuditLog();

// A handler that throws: logs "panic http обработан безопасным ответом" and
// answers 500 "INTERNAL_ERROR" through Error (when nothing was written yet).
// The exception goes no further, so the connection serves on.
Middleware RecoverJSON();

// The development CORS headers for the twelve development origins (exact
// match); OPTIONS answers 204 with no body for every origin and stops.
Middleware LocalCORS(std::string host_alias = std::string(kContainerHostAlias));
bool IsDevelopmentOrigin(std::string_view origin, std::string_view host_alias);

// The error code of the request log: the header's code when non-empty, ""
// for 200..399, else "HTTP_<status>".
std::string RequestErrorCode(int status, std::string_view header_code);
// The raw query with every "session_id" value masked like an id in the logs.
std::string MaskSessionInQuery(std::string_view raw_query);

}  // namespace tarvos::platform::http
