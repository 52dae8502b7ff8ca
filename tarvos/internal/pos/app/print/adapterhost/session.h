// corvane's end of one printer agent link. A Host greets the agent on a fresh
// stream and yields a Session, which keeps the link alive with health pings
// (Run), carries the print service's requests one at a time and says goodbye
// (Shutdown). Thread-safe: the heartbeat, the print worker and API requests
// share a session; the I/O lock makes every exchange atomic on the stream,
// the state lock guards only short reads and writes of the state (order: I/O
// lock, then state lock).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/agentlink/codec.h"
#include "platform/agentlink/frame_reader.h"
#include "platform/agentlink/payloads.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/stream/stream.h"
#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::print::adapterhost {

namespace agentlink = ::platform::agentlink;
using ::platform::Context;
using ::platform::Result;
using Duration = std::chrono::nanoseconds;

inline constexpr std::string_view kStatusConnecting = "connecting";
inline constexpr std::string_view kStatusOnline = "online";
inline constexpr std::string_view kStatusOffline = "offline";

// Timing and collaborators of a host; a zero or negative value (or an absent
// collaborator) takes the default shown.
struct Config {
  std::string core_version{};
  Duration hello_timeout{};       // 10 s: reading the greeting, and writing the ack
  Duration heartbeat_interval{};  // 5 s
  Duration pong_timeout{};        // 3 s: one ping and its pong together
  int max_missed_pongs = 0;       // 3 consecutive failed pings
  Duration shutdown_timeout{};    // 5 s
  std::shared_ptr<const ::platform::idgen::Generator> ids{};   // version-7 UUIDs
  std::shared_ptr<const platform::logging::Logger> logger{};  // the process logger
  std::shared_ptr<const ::platform::clock::Clock> clock{};      // the system clock
};

// Config with every default applied.
Config WithDefaults(Config cfg);

// The agent state shown to operators.
struct RuntimeStatus {
  std::string kind{};
  std::string status{};
  std::string adapter_version{};            // omitted when empty
  std::string instance_id{};                // omitted when empty
  std::vector<std::string> capabilities{};  // omitted when empty
  std::string last_heartbeat_at{};          // omitted when empty
  std::string last_exchange_at{};           // omitted when empty

  domain::wire::Json ToJSON() const;
};

// Whether the agent that sent this greeting may have the session; asked
// before the greeting is answered.
using Authorize = std::function<bool(const agentlink::HelloPayload&)>;

class Session {
 public:
  // Use Host::Accept.
  Session(std::shared_ptr<::platform::stream::Stream> conn, Config cfg);

  agentlink::HelloPayload Hello() const;
  std::string Status() const;
  // An empty kind reports the greeting's kind.
  adapterhost::RuntimeStatus RuntimeStatus(std::string_view kind) const;

  // The heartbeat: a ping every interval, the first one interval after the
  // start. Returns without error when ctx ends, ErrAdapterOffline after the
  // configured number of consecutive failed pings, or at once when an
  // exchange broke the link.
  ::platform::Status Run(const Context& ctx);

  // One request each; a limit of zero or less means 5 s, and ctx's deadline
  // and cancellation end the exchange as well. Errors are AdapterErrors:
  // "agent_offline" (not online; nothing sent), "agent_lost" (the stream
  // failed), "unknown" (an answer that does not fit) or the agent's code.
  Result<agentlink::DiscoverResultPayload> Discover(const Context& ctx, const agentlink::DiscoverRequestPayload& req,
                                                    Duration limit);
  Result<agentlink::QueueEnsureResultPayload> EnsureQueue(const Context& ctx, const agentlink::QueueEnsurePayload& req,
                                                          Duration limit);
  Result<agentlink::QueueUpdateResultPayload> UpdateQueue(const Context& ctx, const agentlink::QueueUpdatePayload& req,
                                                          Duration limit);
  Result<agentlink::PrintResultPayload> SendPrint(const Context& ctx, const agentlink::PrintSendPayload& req,
                                                  Duration limit);

  // "adapter.shutdown", then waits for "adapter.bye"; the status is then
  // "offline".
  ::platform::Status Shutdown(const Context& ctx);

 private:
  friend class Host;
  using TimePoint = ::platform::clock::TimePoint;
  using SteadyTime = ::platform::stream::Clock::time_point;

  ::platform::Status Handshake(const Context& ctx, std::string_view kind, const Authorize& authorize);
  ::platform::Status Ping(const Context& ctx);
  // Writes the request and reads its answer's envelope.
  Result<agentlink::Envelope> Request(const Context& ctx, std::string_view type, std::string payload,
                                      Duration limit);
  template <class Answer, class Payload>
  Result<Answer> Exchange(const Context& ctx, std::string_view type, std::string_view answer_type,
                          const Payload& payload, Duration limit);
  // One frame's header and body.
  ::platform::Status WriteBody(const std::string& body);
  // Reads the next frame that is not a late answer to an abandoned exchange.
  Result<agentlink::Envelope> ReadAnswer();
  void Abandon(const std::string& id);
  void SetStatus(std::string_view status);
  // Marks the link unusable and wakes the heartbeat so it ends the session.
  void Break();
  SteadyTime DeadlineFor(const Context& ctx, Duration limit) const;

  std::shared_ptr<::platform::stream::Stream> conn_;
  Config cfg_;
  agentlink::Codec codec_{"adapterhost"};

  std::mutex io_mu_;
  // Keeps a frame that an exchange gave up on halfway, so the next exchange
  // reads on from its rest. Guarded by io_mu_.
  agentlink::FrameReader reader_{"adapterhost"};
  // Ids of exchanges whose request went out but whose answer never came;
  // such an answer arriving later is dropped. Guarded by io_mu_.
  std::set<std::string> abandoned_;

  mutable std::mutex mu_;
  std::condition_variable broken_cv_;
  std::string status_{kStatusConnecting};
  std::optional<agentlink::HelloPayload> hello_;
  std::optional<TimePoint> last_seen_;
  std::optional<TimePoint> last_heartbeat_;
  std::optional<TimePoint> last_exchange_;
  bool broken_ = false;
};

class Host {
 public:
  // The kind is trimmed; an empty kind accepts any greeting kind.
  Host(std::string_view kind, Config cfg);

  // Greets the agent on a stream that was just accepted; the session is
  // "online". An agent that authorize refuses gets no answer and the call
  // fails with ErrTokenMismatch (authorize logs the refusal). The session
  // never closes the stream: its acceptor does.
  Result<std::shared_ptr<Session>> Accept(const Context& ctx, std::shared_ptr<::platform::stream::Stream> conn,
                                          const Authorize& authorize = {}) const;

  const std::string& kind() const { return kind_; }
  const Config& config() const { return cfg_; }

 private:
  std::string kind_{};
  Config cfg_;
};

}  // namespace tarvos::pos::app::print::adapterhost
