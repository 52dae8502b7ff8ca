// quillon's end of the agent link: after the dial it greets corvane once
// (Hello), then serves corvane's requests one at a time (Serve), handing them
// to the request service and writing each result as the reply before reading
// the next frame. It never sends anything that is not the greeting or a
// reply. One Client per session, used by the session's thread; a watch
// thread only ends a blocked read when the context ends. The connection
// belongs to the session, which closes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/agentlink/codec.h"
#include "platform/agentlink/payloads.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/stream/stream.h"
#include "quillon/internal/service/service.h"

namespace quillon::link {

namespace agentlink = ::platform::agentlink;
using ::platform::Context;
using ::platform::Result;
using ::platform::Status;
using Duration = std::chrono::nanoseconds;

// What corvane's acknowledgement tells.
struct HelloAck {
  std::string core_version;
  int64_t heartbeat_interval_ms = 0;
};

class Client {
 public:
  // handler may be null: the device requests are then answered "agent_offline".
  Client(::platform::stream::Stream& conn, service::Service* handler) : conn_(conn), handler_(handler) {}

  // Writes the greeting and reads the acknowledgement within limit (or ctx's
  // earlier deadline); the ack's id and version are not checked.
  Result<HelloAck> Hello(const Context& ctx, std::string_view msg_id, Duration limit,
                         const agentlink::HelloPayload& hello);

  // Serves until corvane asks to shut down (answered with "adapter.bye"), the
  // link breaks or ctx ends. No error means a clean end: the shutdown, or ctx.
  Status Serve(const Context& ctx);

 private:
  // Handles one request; an error is a reply that could not be written.
  Status Dispatch(const Context& ctx, const agentlink::Envelope& request, bool& shutdown);
  template <class Request, class Answer>
  Status Handle(const agentlink::Envelope& request, std::string_view reply_type, std::string_view undecodable_code,
               const Answer& answer);
  template <class Record>
  Status WritePayload(const std::string& request_id, std::string_view reply_type, const Record& record);
  Status WriteError(const std::string& request_id, std::string_view code);

  ::platform::stream::Stream& conn_;
  service::Service* handler_;
  agentlink::Codec codec_{"protocol"};
};

}  // namespace quillon::link
