/*
 * Runs the client side of a framed request and reply protocol over one borrowed connection. Hello
 * makes a single exchange under a deadline and then lifts that deadline, so that Serve can wait
 * for requests without a limit. Serve reads a frame, and Dispatch picks the answer by its type.
 * Device requests go through Handle, which decodes the payload, calls the service and writes the
 * result under the request's id. A request that cannot be served is answered with an error code
 * and the loop goes on, while a failed read or write ends it.
 */
#include "quillon/internal/link/client.h"

#include "platform/stream/cancel_watch.h"

namespace quillon::link {

using ::platform::Error;
using ::platform::Fail;
using ::platform::stream::CancelWatch;

namespace {

constexpr std::string_view kAgentOffline = "agent_offline";
constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kUnsupportedFormat = "unsupported_format";

}  // namespace

Result<HelloAck> Client::Hello(const Context& ctx, std::string_view msg_id, Duration limit,
                               const agentlink::HelloPayload& hello) {
  auto deadline = ::platform::stream::Clock::now() + std::chrono::duration_cast<::platform::stream::Clock::duration>(limit);
  // The earlier of the two deadlines wins: with a limit of 10 s and a context that ends in 3 s,
  // the exchange gets 3 s.
  if (auto own = ctx.Deadline(); own && *own < deadline) deadline = *own;
  if (auto st = conn_.SetDeadline(deadline); !st) return Fail(Error::Wrap(st.error(), "transport: set hello deadline: "));
  // The exchange is a lambda so that each of its returns destroys the watch and still passes
  // through the clearing of the deadline below.
  auto exchange = [&]() -> Result<HelloAck> {
    CancelWatch watch(ctx, conn_);
    auto envelope = agentlink::Envelope::With(std::string(msg_id), agentlink::kTypeHello, hello);
    if (auto st = codec_.WriteFrame(conn_, envelope); !st) {
      return Fail(Error::Wrap(st.error(), "transport: write adapter.hello: "));
    }
    auto reply = codec_.ReadFrame(conn_);
    if (!reply) return Fail(Error::Wrap(reply.error(), "transport: read adapter.hello.ack: "));
    if (reply->type != agentlink::kTypeHelloAck) {
      return Fail("transport: expected " + std::string(agentlink::kTypeHelloAck) + ", got " + reply->type);
    }
    auto ack = reply->PayloadAs<agentlink::HelloAckPayload>();
    if (!ack) return Fail(Error::Wrap(ack.error(), "transport: decode adapter.hello.ack: "));
    return HelloAck{ack->core_version, ack->heartbeat_interval_ms};
  };
  auto result = exchange();  // the watch has ended before the deadline is cleared
  // A deadline left in place would later cut off Serve's reads. If the exchange has already
  // failed, its error is kept and a failure to clear is dropped, since the first error tells more.
  if (auto st = conn_.SetDeadline(std::nullopt); !st && result) {
    return Fail(Error::Wrap(st.error(), "transport: clear hello deadline: "));
  }
  return result;
}

Status Client::Serve(const Context& ctx) {
  CancelWatch watch(ctx, conn_);
  while (true) {
    auto request = codec_.ReadFrame(conn_);
    if (!request) {
      // The watch ends a blocked read when ctx ends, which shows up here as a read error. Asking
      // ctx first tells that clean end from a broken link.
      if (ctx.Err()) return {};
      return Fail(Error::Wrap(request.error(), "transport: read message: "));
    }
    bool shutdown = false;
    if (auto st = Dispatch(ctx, *request, shutdown); !st) {
      if (ctx.Err()) return {};
      return st;
    }
    if (shutdown) return {};
  }
}

Status Client::Dispatch(const Context& ctx, const agentlink::Envelope& request, bool& shutdown) {
  const std::string& type = request.type;
  if (type == agentlink::kTypePing) {
    if (auto st = codec_.WriteFrame(conn_, agentlink::Envelope::Bare(request.id, agentlink::kTypePong)); !st) {
      return Fail(Error::Wrap(st.error(), "transport: write health.pong: "));
    }
    return {};
  }
  if (type == agentlink::kTypeShutdown) {
    // Set before the write, but Serve looks at it only after a successful Dispatch, so a goodbye
    // that cannot be written still comes back as an error.
    shutdown = true;
    if (auto st = codec_.WriteFrame(conn_, agentlink::Envelope::Bare(request.id, agentlink::kTypeBye)); !st) {
      return Fail(Error::Wrap(st.error(), "transport: write adapter.bye: "));
    }
    return {};
  }
  if (type == agentlink::kTypeDiscoverRequest) {
    return Handle<agentlink::DiscoverRequestPayload>(request, agentlink::kTypeDiscoverResult, kUnknown, [&](const auto& req) {
      return agentlink::DiscoverResultPayload{.devices = handler_->Discover(ctx, req)};
    });
  }
  if (type == agentlink::kTypeQueueEnsure) {
    return Handle<agentlink::QueueEnsurePayload>(request, agentlink::kTypeQueueEnsureResult, kUnknown,
                                                [&](const auto& req) { return handler_->EnsureQueue(ctx, req); });
  }
  if (type == agentlink::kTypeQueueUpdate) {
    return Handle<agentlink::QueueUpdatePayload>(request, agentlink::kTypeQueueUpdateResult, kUnknown,
                                                [&](const auto& req) { return handler_->UpdateQueue(ctx, req); });
  }
  if (type == agentlink::kTypeQueueDelete) {
    return Handle<agentlink::QueueDeletePayload>(request, agentlink::kTypeQueueDeleteResult, kUnknown,
                                                [&](const auto& req) { return handler_->DeleteQueue(ctx, req); });
  }
  // The envelope's id is handed on as well, because the service records it with the print. An
  // undecodable print has its own code, unlike the other requests.
  if (type == agentlink::kTypePrintSend) {
    return Handle<agentlink::PrintSendPayload>(
        request, agentlink::kTypePrintResult, kUnsupportedFormat,
        [&](const auto& req) { return handler_->SendPrint(ctx, request.id, req); });
  }
  return WriteError(request.id, kUnknown);
}

template <class Request, class Answer>
Status Client::Handle(const agentlink::Envelope& request, std::string_view reply_type,
                     std::string_view undecodable_code, const Answer& answer) {
  // The handler is checked before the payload, so without a service even a print with no payload
  // is answered "agent_offline", not "unsupported_format".
  if (handler_ == nullptr) return WriteError(request.id, kAgentOffline);
  auto payload = request.PayloadAs<Request>();
  if (!payload) return WriteError(request.id, undecodable_code);
  // The service has done its work by the time the reply is written, so a failed write does not
  // mean that the request had no effect.
  return WritePayload(request.id, reply_type, answer(*payload));
}

template <class Record>
Status Client::WritePayload(const std::string& request_id, std::string_view reply_type, const Record& record) {
  if (handler_ == nullptr) return WriteError(request_id, kAgentOffline);
  if (auto st = codec_.WriteFrame(conn_, agentlink::Envelope::With(request_id, reply_type, record)); !st) {
    return Fail(Error::Wrap(st.error(), "transport: write " + std::string(reply_type) + ": "));
  }
  return {};
}

Status Client::WriteError(const std::string& request_id, std::string_view code) {
  agentlink::ErrorPayload payload{.error_code = std::string(code), .in_reply_to = request_id};
  if (auto st = codec_.WriteFrame(conn_, agentlink::Envelope::With(request_id, agentlink::kTypeError, payload)); !st) {
    return Fail(Error::Wrap(st.error(), "transport: write error: "));
  }
  return {};
}

}  // namespace quillon::link
