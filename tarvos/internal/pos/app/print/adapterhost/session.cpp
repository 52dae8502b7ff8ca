/*
 * Drives one agent link from greeting to goodbye over a framed stream. Host::Accept builds a
 * Session and runs Handshake, which checks the greeting and answers it before the status turns
 * online. From then on pings, typed requests and Shutdown take turns on io_mu_, so one exchange
 * finishes or gives up before the next one writes. A request goes from Exchange through Request to
 * WriteBody and ReadAnswer, and comes back as a typed record with bounded texts or as an error.
 * Ping and Request note the id of an answer that did not come, so ReadAnswer can drop it later;
 * where the link itself is in doubt they call Break, which wakes Run.
 */
#include "tarvos/internal/pos/app/print/adapterhost/session.h"

#include "platform/stream/cancel_watch.h"
#include "platform/text/text.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/print/adapterhost/adapter_error.h"

namespace tarvos::pos::app::print::adapterhost {

using ::platform::Error;
using ::platform::Fail;
using ::platform::stream::Clock;
using namespace std::chrono_literals;
namespace logging = ::tarvos::platform::logging;

namespace {

constexpr Duration kDefaultRequestLimit = 5s;
// Late answers remembered at most; more means the agent is far out of step
// and the heartbeat is about to give up anyway.
constexpr size_t kMaxAbandoned = 64;

// Ends the exchange when the caller's context ends, and clears the stream's
// deadline when it returns: the watch first, so it cannot set a deadline after.
class ExchangeScope {
 public:
  using Side = ::platform::stream::CancelWatch::Side;
  // The exchange's deadline has to be set before the scope is built. The other way round, a
  // deadline that the watch set on cancellation would be overwritten and the exchange would run
  // on.
  ExchangeScope(::platform::stream::Stream& conn, const Context& ctx, Side side = Side::kBoth) : conn_(conn) {
    watch_.emplace(ctx, conn, side);
  }
  ~ExchangeScope() {
    watch_.reset();
    // Nothing to do when clearing fails: the next exchange sets its own.
    (void)conn_.SetDeadline(std::nullopt);
  }
  ExchangeScope(const ExchangeScope&) = delete;
  ExchangeScope& operator=(const ExchangeScope&) = delete;

 private:
  ::platform::stream::Stream& conn_;
  // Optional so that the destructor can end the watch in its body; as a plain member it would live
  // until after the deadline was cleared.
  std::optional<::platform::stream::CancelWatch> watch_;
};

std::string Str(std::string_view s) { return std::string(s); }

// The agent's texts cut to their limit before anyone stores or logs them.
void Bound(std::string& text) {
  // The limit counts bytes. A text exactly at the limit stays as it is.
  if (text.size() > kAgentTextLimit) text = AgentText(text);
}
// Exchange picks the overload by the type of the decoded record. The record types live in another
// namespace, so an overload for a new answer type has to be declared above Exchange to be found.
void BoundTexts(agentlink::PrintResultPayload& r) {
  Bound(r.status);
  Bound(r.error_code);
  Bound(r.error_detail_safe);
}
void BoundTexts(agentlink::QueueResultPayload& r) {
  Bound(r.status);
  Bound(r.error_code);
}
void BoundTexts(agentlink::DiscoverResultPayload& r) {
  for (auto& d : r.devices) {
    // A text field missing from this list would keep whatever length the agent gave it.
    for (std::string* text : {&d.binding_ref, &d.transport, &d.display_vendor, &d.display_model, &d.display_label,
                              &d.queue_name, &d.queue_state, &d.seen_at}) {
      Bound(*text);
    }
  }
}

}  // namespace

// Runs twice on the way from Host to Session. The second pass finds the values filled in and
// changes nothing, so a host and its sessions share one id generator, logger and clock.
// core_version has no default and may stay empty.
Config WithDefaults(Config cfg) {
  if (cfg.hello_timeout <= Duration::zero()) cfg.hello_timeout = 10s;
  if (cfg.heartbeat_interval <= Duration::zero()) cfg.heartbeat_interval = 5s;
  if (cfg.pong_timeout <= Duration::zero()) cfg.pong_timeout = 3s;
  if (cfg.max_missed_pongs <= 0) cfg.max_missed_pongs = 3;
  if (cfg.shutdown_timeout <= Duration::zero()) cfg.shutdown_timeout = 5s;
  if (!cfg.ids) cfg.ids = std::make_shared<::platform::idgen::UUIDGenerator>();
  if (!cfg.logger) cfg.logger = logging::Default();
  if (!cfg.clock) cfg.clock = std::make_shared<::platform::clock::SystemClock>();
  return cfg;
}

// Kind and status are written even when empty, so a reader finds both keys whatever state the
// session is in.
domain::wire::Json RuntimeStatus::ToJSON() const {
  domain::wire::Json out = domain::wire::Json::object();
  out["kind"] = kind;
  out["status"] = status;
  if (!adapter_version.empty()) out["adapter_version"] = adapter_version;
  if (!instance_id.empty()) out["instance_id"] = instance_id;
  if (!capabilities.empty()) out["capabilities"] = capabilities;
  if (!last_heartbeat_at.empty()) out["last_heartbeat_at"] = last_heartbeat_at;
  if (!last_exchange_at.empty()) out["last_exchange_at"] = last_exchange_at;
  return out;
}

Session::Session(std::shared_ptr<::platform::stream::Stream> conn, Config cfg)
    : conn_(std::move(conn)), cfg_(WithDefaults(std::move(cfg))) {}

// Returns a copy, so the caller can read it without the lock. Before a greeting has been decoded
// it is an empty payload.
agentlink::HelloPayload Session::Hello() const {
  std::lock_guard lock(mu_);
  return hello_.value_or(agentlink::HelloPayload{});
}

std::string Session::Status() const {
  std::lock_guard lock(mu_);
  return status_;
}

// One lock covers the whole copy, so status, greeting and times belong to the same moment.
adapterhost::RuntimeStatus Session::RuntimeStatus(std::string_view kind) const {
  std::lock_guard lock(mu_);
  adapterhost::RuntimeStatus out;
  // The condition groups as (kind.empty() && hello_). The greeting's kind is reported untrimmed,
  // and an empty kind without a greeting stays empty.
  out.kind = kind.empty() && hello_ ? hello_->kind : std::string(kind);
  out.status = status_;
  if (hello_) {
    out.adapter_version = hello_->adapter_version;
    out.instance_id = hello_->instance_id;
    out.capabilities = hello_->capabilities;
  }
  if (last_heartbeat_) out.last_heartbeat_at = ::platform::clock::FormatRFC3339(*last_heartbeat_);
  if (last_exchange_) out.last_exchange_at = ::platform::clock::FormatRFC3339(*last_exchange_);
  return out;
}

// Changes the status alone. Unlike Break it neither marks the link broken nor wakes Run.
void Session::SetStatus(std::string_view status) {
  std::lock_guard lock(mu_);
  status_ = status;
}

// Nothing sets broken_ back, so the session is finished and a new one is needed. Callers may hold
// io_mu_ but not mu_, which is locked here and is not recursive.
void Session::Break() {
  std::lock_guard lock(mu_);
  broken_ = true;
  status_ = kStatusOffline;
  broken_cv_.notify_all();
}

// The earlier of the two ends wins: with a limit of 5 s and a context that ends in 2 s, the
// exchange gets 2 s. A context without a deadline leaves the limit in force.
Session::SteadyTime Session::DeadlineFor(const Context& ctx, Duration limit) const {
  // Far beyond any limit used, and far from the clock's overflow.
  limit = std::min(limit, Duration(std::chrono::hours(24)));
  SteadyTime deadline = Clock::now() + limit;
  if (auto ctx_deadline = ctx.Deadline(); ctx_deadline && *ctx_deadline < deadline) deadline = *ctx_deadline;
  return deadline;
}

// Needs io_mu_. The set is ordered by text, so the loop drops the smallest id first; that is the
// oldest one as long as ids sort by time, as version-7 UUIDs do.
void Session::Abandon(const std::string& id) {
  abandoned_.insert(id);
  while (abandoned_.size() > kMaxAbandoned) abandoned_.erase(abandoned_.begin());
}

::platform::Status Session::WriteBody(const std::string& body) {
  // Header and body are two writes, so a failure in either may leave the agent in the middle of a
  // frame. The size fits the cast because Request has already checked it against kMaxFrameBytes.
  if (auto st = conn_->Write(agentlink::Codec::Header(static_cast<uint32_t>(body.size()))); !st) return st;
  return conn_->Write(body);
}

// The caller's deadline covers the whole loop, so dropped frames use up the same time. An id that
// is neither abandoned nor the caller's own is handed back, and the caller judges it. Erasing on a
// match means an id is dropped once.
Result<agentlink::Envelope> Session::ReadAnswer() {
  while (true) {
    auto envelope = reader_.Next(*conn_);
    if (!envelope) return envelope;
    if (abandoned_.erase(envelope->id) > 0) continue;  // the late answer of an exchange that gave up
    return envelope;
  }
}

::platform::Status Session::Handshake(const Context& ctx, std::string_view kind, const Authorize& authorize) {
  // No io_mu_ here: Accept hands the session out only after the handshake, so no other thread can
  // use the stream yet. The deadline comes before the watch for the same reason as in an exchange.
  if (auto st = conn_->SetReadDeadline(DeadlineFor(ctx, cfg_.hello_timeout)); !st) {
    return Fail(Error::Wrap(st.error(), "adapterhost: set hello read deadline: "));
  }
  Result<agentlink::Envelope> greeting;
  {
    std::optional<::platform::stream::CancelWatch> watch;
    watch.emplace(ctx, *conn_, ::platform::stream::CancelWatch::Side::kRead);
    greeting = reader_.Next(*conn_);
    watch.reset();
    (void)conn_->SetReadDeadline(std::nullopt);
  }
  if (!greeting) return Fail(Error::Wrap(greeting.error(), "adapterhost: read adapter.hello: "));
  // From here the checks run from the envelope inwards: version, type, payload, kind, then
  // authorize. The first one that fails decides the error text, and nothing has been written by
  // then.
  if (greeting->v != agentlink::kProtocolVersion) {
    return Fail("adapterhost: unsupported protocol version " + std::to_string(greeting->v));
  }
  if (greeting->type != agentlink::kTypeHello) {
    return Fail("adapterhost: expected " + Str(agentlink::kTypeHello) + ", got " + greeting->type);
  }
  auto hello = greeting->PayloadAs<agentlink::HelloPayload>();
  if (!hello) return Fail(Error::Wrap(hello.error(), "adapterhost: invalid adapter.hello payload: "));
  // Blanks around the greeting's kind are ignored but case counts: "  quillon " matches "quillon",
  // "Quillon" does not.
  if (!kind.empty() && ::platform::text::TrimSpace(hello->kind) != kind) {
    return Fail("adapterhost: adapter kind mismatch: expected " + std::string(kind) + ", got " + hello->kind);
  }
  {
    // The lock ends with this block, so authorize runs without mu_ and cannot hold up readers of
    // the status.
    std::lock_guard lock(mu_);
    hello_ = *hello;
  }
  // Checked before the answer: an agent with another token learns nothing.
  if (authorize && !authorize(*hello)) return Fail(Error(ErrTokenMismatch));

  // The agent is told the interval in whole milliseconds, rounded down: 2500 ms goes out as 2500.
  agentlink::HelloAckPayload ack{cfg_.core_version,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(cfg_.heartbeat_interval).count()};
  agentlink::Envelope answer = agentlink::Envelope::With(greeting->id, agentlink::kTypeHelloAck, ack);
  // A trial run whose bytes are not used: it gives an encoding failure its own text, apart from a
  // failed write.
  if (auto encoded = answer.Encode(); !encoded) {
    return Fail(Error::Wrap(encoded.error(), "adapterhost: encode adapter.hello.ack: "));
  }
  // The context's deadline does not shorten the ack: a greeting that arrived
  // gets its answer.
  if (auto st = conn_->SetWriteDeadline(Clock::now() + cfg_.hello_timeout); !st) {
    return Fail(Error::Wrap(st.error(), "adapterhost: set hello.ack write deadline: "));
  }
  auto written = codec_.WriteFrame(*conn_, answer);
  (void)conn_->SetWriteDeadline(std::nullopt);
  if (!written) return Fail(Error::Wrap(written.error(), "adapterhost: write adapter.hello.ack: "));

  // Online only after the ack is written, so a request cannot overtake it.
  std::lock_guard lock(mu_);
  status_ = kStatusOnline;
  // cfg_.clock supplies the times shown to operators, while deadlines and ticks run on the
  // stream's Clock. Moving one does not shift the other.
  last_seen_ = last_heartbeat_ = cfg_.clock->Now();
  return {};
}

::platform::Status Session::Ping(const Context& ctx) {
  // The pong's time starts after this lock is held, so a long print ahead of the ping does not
  // count as a missed pong.
  std::lock_guard io(io_mu_);
  std::string id = cfg_.ids->NewID();
  if (auto st = conn_->SetDeadline(DeadlineFor(ctx, cfg_.pong_timeout)); !st) {
    return Fail(Error::Wrap(st.error(), "adapterhost: set ping/pong deadline: "));
  }
  // The heartbeat's end cuts only the wait for the pong: a ping cut halfway
  // through its write would leave the agent reading the next frame as its rest.
  ExchangeScope scope(*conn_, ctx, ExchangeScope::Side::kRead);
  if (auto st = codec_.WriteFrame(*conn_, agentlink::Envelope::Bare(id, agentlink::kTypePing)); !st) {
    // Only a stuck or closed link fails a write this small, and part of the
    // frame may be out: the link cannot be trusted any more.
    Break();
    return Fail(Error::Wrap(st.error(), "adapterhost: write health.ping: "));
  }
  auto pong = ReadAnswer();
  // A missing pong does not break the link, unlike a missing answer in Request. Half a frame stays
  // in reader_ and the id is noted, so the next exchange can still find its own answer.
  if (!pong) {
    Abandon(id);
    return Fail(Error::Wrap(pong.error(), "adapterhost: read health.pong: "));
  }
  // Another frame was read in the pong's place, so the pong may still follow; its id is noted for
  // that.
  if (pong->type != agentlink::kTypePong) {
    Abandon(id);
    return Fail("adapterhost: expected " + Str(agentlink::kTypePong) + ", got " + pong->type);
  }
  std::lock_guard lock(mu_);
  last_seen_ = last_heartbeat_ = cfg_.clock->Now();
  return {};
}

::platform::Status Session::Run(const Context& ctx) {
  int missed = 0;
  auto next = Clock::now() + cfg_.heartbeat_interval;
  while (true) {
    {
      std::unique_lock lock(mu_);
      // The wait ends at the tick, when ctx ends or when Break signals. The predicate also catches
      // a break that happened before the wait began.
      auto [tick, cancel] = Context::WithTimeout(ctx, next - Clock::now());
      tick.Wait(lock, broken_cv_, [this] { return broken_; });
      cancel();
      // Tested before ctx, so a broken link is reported even when the caller has cancelled too.
      if (broken_) return Fail(Error(ErrAdapterOffline));
    }
    if (ctx.Done()) return {};
    auto now = Clock::now();
    if (now < next) continue;
    next += cfg_.heartbeat_interval;
    // With a 5 s interval and a tick due at 10 s: at 11 s the next one is 15 s, but at 22 s the
    // planned 15 s has passed and the next one is 27 s. Missed ticks are not made up in a burst.
    if (next <= now) next = now + cfg_.heartbeat_interval;  // a slow ping drops ticks, as a ticker does

    auto pinged = Ping(ctx);
    // A ping cut off by the end of ctx is neither logged nor counted as missed.
    if (ctx.Done()) return {};
    if (pinged) {
      missed = 0;
      continue;
    }
    // Failures count in a row, since a pong sets the counter back to zero. A failed write has also
    // called Break, so the next wait returns at once whatever the count.
    missed++;
    logging::Log(cfg_.logger.get(), logging::Level::kWarn, "adapter heartbeat missed",
                 {.operation = "adapterhost.heartbeat", .action = "ping", .result = "missed"},
                 {{"missed_count", missed}, {"max_missed", cfg_.max_missed_pongs}, {"error", pinged.error()}});
    if (missed >= cfg_.max_missed_pongs) {
      SetStatus(kStatusOffline);
      return Fail(Error(ErrAdapterOffline));
    }
  }
}

Result<agentlink::Envelope> Session::Request(const Context& ctx, std::string_view type, std::string payload,
                                             Duration limit) {
  // Held from before the write until the answer is read, which is what pairs an answer with its
  // request. The limit starts after this point, so a call can last longer than its limit while
  // others are ahead of it.
  std::lock_guard io(io_mu_);
  {
    std::lock_guard lock(mu_);
    // The link broke while this request waited for its turn.
    if (broken_ || status_ != kStatusOnline) return Fail(NewAdapterError(kCodeAgentOffline));
  }
  if (limit <= Duration::zero()) limit = kDefaultRequestLimit;
  if (auto st = conn_->SetDeadline(DeadlineFor(ctx, limit)); !st) {
    return Fail(Error::Wrap(st.error(), "adapterhost: set " + Str(type) + " deadline: "));
  }
  // Destroyed before the io lock is released, so clearing the deadline cannot hit the next
  // exchange.
  ExchangeScope scope(*conn_, ctx);
  if (ctx.Done()) return Fail(NewAdapterError(kCodeAgentLost));  // nothing was sent

  std::string id = cfg_.ids->NewID();
  agentlink::Envelope request{agentlink::kProtocolVersion, id, Str(type), std::move(payload)};
  auto body = request.Encode();
  // Refused before anything is written: the link stays good, only this
  // request fails.
  if (!body || body->size() > agentlink::kMaxFrameBytes) return Fail(NewAdapterError(kCodeAgentLost));
  if (auto st = WriteBody(*body); !st) {
    // Part of the frame may be out: the link cannot be trusted any more.
    Break();
    return Fail(NewAdapterError(kCodeAgentLost));
  }
  auto answer = ReadAnswer();
  if (!answer) {
    // The answer may still come and would be read by the next exchange as
    // its own: end the session so the supervisor starts a clean one.
    Abandon(id);
    Break();
    return Fail(NewAdapterError(kCodeAgentLost));
  }
  // The frame belongs to something else and the own answer may still come. The link stays online,
  // but no exchange time is recorded.
  if (answer->id != id) {
    Abandon(id);
    return Fail(NewAdapterError(kCodeUnknown));
  }
  std::lock_guard lock(mu_);
  last_seen_ = last_exchange_ = cfg_.clock->Now();
  return answer;
}

template <class Answer, class Payload>
Result<Answer> Session::Exchange(const Context& ctx, std::string_view type, std::string_view answer_type,
                                 const Payload& payload, Duration limit) {
  // An early way out that saves the encoding and the wait for io_mu_. Request tests again because
  // the status may change during that wait.
  if (Status() != kStatusOnline) return Fail(NewAdapterError(kCodeAgentOffline));
  auto answer = Request(ctx, type, agentlink::DumpJSON(payload.ToJSON()), limit);
  if (!answer) return Fail(answer.error());
  // Tested before the expected type, because an error frame may answer a request of whatever type.
  // Its code becomes the AdapterError's code, cut to the limit; without a code the result is
  // "unknown".
  if (answer->type == agentlink::kTypeError) {
    auto error = answer->template PayloadAs<agentlink::ErrorPayload>();
    if (error && !error->error_code.empty()) return Fail(NewAdapterError(AgentText(error->error_code)));
    return Fail(NewAdapterError(kCodeUnknown));
  }
  if (answer->type != answer_type) return Fail(NewAdapterError(kCodeUnknown));
  auto record = answer->template PayloadAs<Answer>();
  if (!record) return Fail(NewAdapterError(kCodeUnknown));
  BoundTexts(*record);
  return record;
}

Result<agentlink::DiscoverResultPayload> Session::Discover(const Context& ctx,
                                                           const agentlink::DiscoverRequestPayload& req,
                                                           Duration limit) {
  return Exchange<agentlink::DiscoverResultPayload>(ctx, agentlink::kTypeDiscoverRequest,
                                                    agentlink::kTypeDiscoverResult, req, limit);
}

Result<agentlink::QueueEnsureResultPayload> Session::EnsureQueue(const Context& ctx,
                                                                 const agentlink::QueueEnsurePayload& req,
                                                                 Duration limit) {
  return Exchange<agentlink::QueueEnsureResultPayload>(ctx, agentlink::kTypeQueueEnsure,
                                                       agentlink::kTypeQueueEnsureResult, req, limit);
}

Result<agentlink::QueueUpdateResultPayload> Session::UpdateQueue(const Context& ctx,
                                                                 const agentlink::QueueUpdatePayload& req,
                                                                 Duration limit) {
  return Exchange<agentlink::QueueUpdateResultPayload>(ctx, agentlink::kTypeQueueUpdate,
                                                       agentlink::kTypeQueueUpdateResult, req, limit);
}

// After "agent_lost" the caller cannot tell whether the job was printed: the request may have
// reached the agent in full before the answer failed to come.
Result<agentlink::PrintResultPayload> Session::SendPrint(const Context& ctx, const agentlink::PrintSendPayload& req,
                                                         Duration limit) {
  return Exchange<agentlink::PrintResultPayload>(ctx, agentlink::kTypePrintSend, agentlink::kTypePrintResult, req,
                                                 limit);
}

::platform::Status Session::Shutdown(const Context& ctx) {
  // The status is not checked, so the goodbye can still be tried after the heartbeat gave up or
  // the link broke.
  std::lock_guard io(io_mu_);
  if (auto st = conn_->SetDeadline(DeadlineFor(ctx, cfg_.shutdown_timeout)); !st) {
    return Fail(Error::Wrap(st.error(), "adapterhost: set shutdown/bye deadline: "));
  }
  ExchangeScope scope(*conn_, ctx);
  std::string id = cfg_.ids->NewID();
  if (auto st = codec_.WriteFrame(*conn_, agentlink::Envelope::Bare(id, agentlink::kTypeShutdown)); !st) {
    return Fail(Error::Wrap(st.error(), "adapterhost: write adapter.shutdown: "));
  }
  auto bye = ReadAnswer();
  if (!bye) return Fail(Error::Wrap(bye.error(), "adapterhost: adapter.bye not received: "));
  if (bye->type != agentlink::kTypeBye) {
    return Fail("adapterhost: expected " + Str(agentlink::kTypeBye) + ", got " + bye->type);
  }
  // Reached only with a bye in hand; a failed goodbye leaves the status as it was.
  SetStatus(kStatusOffline);
  return {};
}

Host::Host(std::string_view kind, Config cfg)
    : kind_(::platform::text::TrimSpace(kind)), cfg_(WithDefaults(std::move(cfg))) {}

Result<std::shared_ptr<Session>> Host::Accept(const Context& ctx, std::shared_ptr<::platform::stream::Stream> conn,
                                              const Authorize& authorize) const {
  auto session = std::make_shared<Session>(std::move(conn), cfg_);
  if (auto st = session->Handshake(ctx, kind_, authorize); !st) {
    if (st.error().Is(ErrTokenMismatch)) return Fail(st.error());  // authorize has logged it
    logging::Log(cfg_.logger.get(), logging::Level::kWarn, "adapter handshake failed",
                 {.operation = "adapterhost.handshake", .action = "accept", .result = "failed"},
                 {{"adapter_kind", kind_}, {"error", st.error()}});
    return Fail(st.error());
  }
  // The log takes the kind from the greeting, since kind_ may be empty for a host that accepts
  // agents of whatever kind.
  auto hello = session->Hello();
  logging::Log(cfg_.logger.get(), logging::Level::kInfo, "adapter connected",
               {.operation = "adapterhost.handshake", .action = "accept", .result = "success"},
               {{"adapter_kind", std::string(::platform::text::TrimSpace(hello.kind))},
                {"adapter_instance_id", hello.instance_id},
                {"adapter_version", hello.adapter_version}});
  return session;
}

}  // namespace tarvos::pos::app::print::adapterhost
