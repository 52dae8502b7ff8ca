// The two server-sent event streams: "/system/events" tells a terminal when
// to reload its start-up data, "/ui/events" tells an operator's screen which
// scopes to reload. An open stream holds no thread: the handler sends the
// first frame and hands its ticks to the writer, and each tick polls the
// store, sends what changed or a keep-alive comment. The stream ends when
// the request's context ends (client gone or server stopping).
#include "tarvos/internal/pos/api/events.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::api {

namespace wire = ::tarvos::pos::domain::wire;
namespace sync = ::tarvos::pos::domain::sync;
using ::platform::clock::TimePoint;

wire::Json InvalidationEvent::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "type", type);
  wire::Put(j, "scope", scope);
  wire::PutOmitEmpty(j, "stream", stream);
  wire::PutOmitEmpty(j, "entity_id", entity_id);
  wire::PutOmitEmpty(j, "revision", revision);
  return j;
}

std::string SSEFrame(const InvalidationEvent& event) {
  return fmt::format("event: {}\nid: {}\ndata: {}\n\n", event.type, event.id, wire::Marshal(event.ToJSON()));
}

std::string MasterStateSignature(const sync::MasterDataSyncState& state) {
  return fmt::format("{}|{}|{}|{}|{}", state.last_cloud_version, state.checkpoint_token.value_or(""),
                     state.last_applied_at.value_or(""), state.status, state.updated_at);
}

MasterRevision MasterRevisionOf(const std::vector<sync::MasterDataSyncState>& states) {
  MasterRevision out;
  out.reserve(states.size());
  for (const auto& state : states) out.push_back({state.stream_name, MasterStateSignature(state)});
  return out;
}

std::vector<std::string> ChangedStreams(const MasterRevision& previous, const MasterRevision& current) {
  std::vector<std::string> out;
  for (const auto& now : current) {
    auto before = std::ranges::find(previous, now.stream, &MasterStreamRevision::stream);
    if (before == previous.end() || before->signature != now.signature) out.push_back(now.stream);
  }
  return out;
}

std::vector<std::string_view> ScopesForLocalEvent(std::string_view event_type) {
  struct Rule {
    std::vector<std::string_view> needles;
    std::vector<std::string_view> scopes;
  };
  // First match wins: "TicketCodeChecked" is an order event, not a print one.
  static const std::array<Rule, 6> kRules = {{
      {{"authsession"}, {"auth_session"}},
      {{"shift"}, {"cash_session"}},
      {{"cashdrawer", "cashsession"}, {"cash_session", "sync_status"}},
      {{"payment", "precheck", "check", "refund", "cancellation", "order"},
       {"orders", "cash_session", "floor", "sync_status"}},
      {{"kitchen", "stock", "proposal", "stoplist"}, {"kitchen", "menu", "sync_status"}},
      {{"print", "ticket"}, {"print", "sync_status"}},
  }};
  std::string lower(event_type);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const Rule& rule : kRules) {
    for (std::string_view needle : rule.needles) {
      if (lower.find(needle) != std::string::npos) return rule.scopes;
    }
  }
  return {"sync_status"};
}

std::vector<std::string_view> ScopesForMasterStream(std::string_view stream) {
  if (stream == sync::kStreamRestaurants || stream == sync::kStreamDevices) return {kScopeAll};
  if (stream == sync::kStreamStaff) return {"staff", "auth_session", kScopeStartup, "sync_status"};
  if (stream == sync::kStreamSalesPoints) return {"sales_points", kScopeStartup, "sync_status"};
  if (stream == sync::kStreamCatalog || stream == sync::kStreamMenu || stream == sync::kStreamPricingPolicy) {
    return {"menu", "sync_status"};
  }
  if (stream == sync::kStreamFloor) return {"floor", "sync_status"};
  if (stream == sync::kStreamRecipes || stream == sync::kStreamInventoryReference ||
      stream == sync::kStreamProposalFeedback) {
    return {"kitchen", "menu", "sync_status"};
  }
  if (stream == sync::kStreamPrinters || stream == sync::kStreamReceiptTemplates ||
      stream == sync::kStreamRestaurantSections) {
    return {"print", "sales_points", "sync_status"};
  }
  if (stream == sync::kStreamPaymentMethods) return {"payment_methods", "cash_session", "sync_status"};
  return {"sync_status"};
}

bool MasterStreamsRequireStartup(const std::vector<std::string>& streams) {
  return std::ranges::any_of(streams, [](const std::string& stream) {
    auto scopes = ScopesForMasterStream(stream);
    return std::ranges::find(scopes, kScopeStartup) != scopes.end() ||
           std::ranges::find(scopes, kScopeAll) != scopes.end();
  });
}

std::string FormatRFC3339WithOffset(TimePoint t, std::chrono::seconds utc_offset) {
  // The UTC form of the shifted time, with its "Z" replaced by the offset.
  std::string text = ::platform::clock::FormatRFC3339(t + utc_offset);
  if (utc_offset.count() == 0) return text;
  text.pop_back();
  int64_t minutes = utc_offset.count() / 60;
  char sign = minutes < 0 ? '-' : '+';
  minutes = minutes < 0 ? -minutes : minutes;
  return text + fmt::format("{}{:02d}:{:02d}", sign, minutes / 60, minutes % 60);
}

std::string StartupEventID(TimePoint now) {
  time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(now));
  struct tm local {};
  localtime_r(&seconds, &local);
  return FormatRFC3339WithOffset(now, std::chrono::seconds(local.tm_gmtoff)) + ":startup";
}

InvalidationEvent StartupEvent(TimePoint now) {
  return {StartupEventID(now), std::string(kEventSnapshotRequired), std::string(kScopeStartup), "", "", 0};
}

InvalidationEvent SnapshotEvent(int64_t revision) {
  return {fmt::format("{}:snapshot", revision), std::string(kEventSnapshotRequired), std::string(kScopeAll), "", "",
          revision};
}

std::optional<std::vector<InvalidationEvent>> UITickEvents(const UIObservation& previous,
                                                          const UIObservation& current,
                                                          const NewestLocalEvents& newest) {
  std::vector<InvalidationEvent> out;
  const int64_t e = current.count;
  if (e == previous.count && current.master == previous.master) return out;
  // Fewer rows than before (an archive apply removed some) or a burst too big
  // to itemise: the screen reloads everything.
  if (e < previous.count || e - previous.count > kMaxItemisedEvents) {
    out.push_back(SnapshotEvent(e));
    return out;
  }
  if (e != previous.count) {
    auto events = newest(e - previous.count);
    if (!events) return std::nullopt;
    for (auto it = events->rbegin(); it != events->rend(); ++it) {
      for (std::string_view scope : ScopesForLocalEvent(it->event_type)) {
        out.push_back({fmt::format("{}:{}", it->id, scope), std::string(kEventSnapshotInvalidate),
                       std::string(scope), it->event_type, it->aggregate_id, e});
      }
    }
  }
  for (const std::string& stream : ChangedStreams(previous.master, current.master)) {
    for (std::string_view scope : ScopesForMasterStream(stream)) {
      out.push_back({fmt::format("{}:{}:{}", stream, e, scope), std::string(kEventSnapshotInvalidate),
                     std::string(scope), stream, "", e});
    }
  }
  return out;
}

namespace {

namespace http = ::tarvos::platform::http;
namespace domain = ::tarvos::pos::domain;
using SteadyClock = std::chrono::steady_clock;

// The stream headers; false when the writer cannot flush (the status goes
// out with the first frame).
bool StartSSE(http::ResponseWriter& w) {
  if (!w.CanFlush()) return false;
  w.SetHeader("Content-Type", "text/event-stream");
  w.SetHeader("Cache-Control", "no-cache");
  w.SetHeader("Connection", "keep-alive");
  return true;
}

void NotStreamable(const http::Request& request, http::ResponseWriter& w) {
  http::Error(request, w, domain::Errorf(domain::ErrInvalidOperation, "streaming is not supported"));
}

// A write failure is not checked: a dead connection ends the request's context.
void Send(http::ResponseWriter& w, const InvalidationEvent& event) {
  w.Write(SSEFrame(event));
  w.Flush();
}

void SendHeartbeat(http::ResponseWriter& w) {
  w.Write(kHeartbeatFrame);
  w.Flush();
}

// The poll and heartbeat tickers of one stream; its ticks run one at a time.
class Ticks {
 public:
  enum Kind { kPoll, kHeartbeat };

  Ticks(std::chrono::milliseconds poll, std::chrono::milliseconds heartbeat)
      : poll_(std::max(poll, std::chrono::milliseconds(1))),
        heartbeat_(std::max(heartbeat, std::chrono::milliseconds(1))),
        next_poll_(SteadyClock::now() + poll_),
        next_heartbeat_(SteadyClock::now() + heartbeat_) {}

  // How long until the next tick is due.
  std::chrono::milliseconds Wait() const {
    const auto due = std::min(next_poll_, next_heartbeat_);
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(due - SteadyClock::now()));
  }

  // The tick that is due now, the sooner one first.
  Kind Take() {
    bool heartbeat = next_heartbeat_ < next_poll_;
    SteadyClock::time_point& due = heartbeat ? next_heartbeat_ : next_poll_;
    // A tick missed while the stream was busy is dropped, not queued.
    auto now = SteadyClock::now();
    due += heartbeat ? heartbeat_ : poll_;
    if (due <= now) due = now + (heartbeat ? heartbeat_ : poll_);
    return heartbeat ? kHeartbeat : kPoll;
  }

 private:
  std::chrono::milliseconds poll_;
  std::chrono::milliseconds heartbeat_;
  SteadyClock::time_point next_poll_;
  SteadyClock::time_point next_heartbeat_;
};

}  // namespace

// One read serves every stream that polls within a tenth of the poll
// interval, so a change still reaches each screen within its poll.
::platform::Result<UIObservation> Handler::Observe(const ::platform::Context& ctx, const std::string& node) const {
  const auto max_age = std::max(options_.poll_interval / 10, std::chrono::milliseconds(1));
  return observations_->Get(node, max_age, [&]() -> ::platform::Result<UIObservation> {
    auto count = facade_->CountLocalEvents(ctx);
    if (!count) return std::unexpected(count.error());
    auto states = facade_->ListMasterDataSyncStates(ctx, node);
    if (!states) return std::unexpected(states.error());
    return UIObservation{*count, MasterRevisionOf(*states)};
  });
}

// No session is asked for: terminals read it before anyone logs in.
void Handler::SystemEvents(Request& request, ResponseWriter& w) const {
  if (!StartSSE(w)) return NotStreamable(request, w);
  const std::string node = http::RequestNodeDeviceID(request);
  const ::platform::Context ctx = request.ctx;
  auto read_master = [this, ctx, node]() -> ::platform::Result<MasterRevision> {
    auto seen = Observe(ctx, node);
    if (!seen) return std::unexpected(seen.error());
    return std::move(seen->master);
  };
  struct State {
    Ticks ticks;
    MasterRevision last;
  };
  auto state = std::make_shared<State>(State{Ticks(options_.poll_interval, options_.heartbeat_interval),
                                             read_master().value_or(MasterRevision{})});
  Send(w, StartupEvent(std::chrono::system_clock::now()));

  const auto first = state->ticks.Wait();
  w.KeepStreaming(ctx, first, [state, read_master](ResponseWriter& out) -> std::optional<std::chrono::milliseconds> {
    if (state->ticks.Take() == Ticks::kHeartbeat) {
      SendHeartbeat(out);
    } else if (auto current = read_master(); current && *current != state->last) {
      if (MasterStreamsRequireStartup(ChangedStreams(state->last, *current))) {
        Send(out, StartupEvent(std::chrono::system_clock::now()));
      }
      state->last = std::move(*current);
    }
    return state->ticks.Wait();
  });
}

// The session is checked once, at open: a session that ends later does not
// end the stream.
void Handler::UIEvents(Request& request, ResponseWriter& w) const {
  const std::string node = http::RequestNodeDeviceID(request);
  auto session = facade_->GetSession(request.ctx, request.Header(http::kHeaderSessionID), node,
                                     http::RequestClientDeviceID(request));
  if (!session) return http::Error(request, w, session.error());

  const ::platform::Context ctx = request.ctx;
  auto first = Observe(ctx, node);
  if (!first) return http::Error(request, w, first.error());
  if (!StartSSE(w)) return NotStreamable(request, w);
  struct State {
    Ticks ticks;
    UIObservation last;
    // The count the newest events are read for: the poll's observation.
    int64_t observed = 0;
  };
  auto state = std::make_shared<State>(State{Ticks(options_.poll_interval, options_.heartbeat_interval), *first, 0});
  state->observed = state->last.count;
  Send(w, SnapshotEvent(state->last.count));

  const auto wait = state->ticks.Wait();
  w.KeepStreaming(ctx, wait, [this, state, ctx, node](ResponseWriter& out) -> std::optional<std::chrono::milliseconds> {
    if (state->ticks.Take() == Ticks::kHeartbeat) {
      SendHeartbeat(out);
      return state->ticks.Wait();
    }
    auto current = Observe(ctx, node);
    if (!current) return state->ticks.Wait();
    state->observed = current->count;
    NewestLocalEvents read_newest = [&](int64_t n) {
      return facade_->ListLocalEvents(ctx, static_cast<int>(n), "");
    };
    NewestLocalEvents newest = [&](int64_t n) { return observations_->Newest(state->observed, n, read_newest); };
    auto events = UITickEvents(state->last, *current, newest);
    if (!events) return state->ticks.Wait();
    for (const auto& event : *events) Send(out, event);
    state->last = std::move(*current);
    return state->ticks.Wait();
  });
}

}  // namespace tarvos::pos::api
