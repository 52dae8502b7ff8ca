// Server-sent event framing over a flushable writer: the stream's headers,
// one event or comment per call, each flushed at once. The streams themselves
// (what to send, when) belong to the routes. Same thread rules as the writer.
#pragma once

#include <string_view>

#include "tarvos/internal/platform/http/response.h"

namespace tarvos::platform::http {

// False when w cannot stream (nothing is set then). Otherwise sets
// "Content-Type: text/event-stream", "Cache-Control: no-cache" and
// "Connection: keep-alive"; the status 200 goes out with the first frame.
bool StartEventStream(ResponseWriter& w);

// "event: <type>\nid: <id>\ndata: <data>\n\n", flushed; a data text with
// line breaks becomes one "data:" line per line. False when the client is gone.
bool SendEvent(ResponseWriter& w, std::string_view type, std::string_view id, std::string_view data);

// ": <text>\n\n", flushed (the keep-alive frame is SendComment(w, "heartbeat")).
bool SendComment(ResponseWriter& w, std::string_view text);

}  // namespace tarvos::platform::http
