/*
 * Exercises the handshake, requests, heartbeat and shutdown against a scripted agent. Handshake
 * cases feed fixed bytes through a MemoryStream and compare exact texts or frames; the others
 * build a Link, which joins a real Session and a TestAgent over a stream pair and lets a handler
 * choose the answers. Delays, withheld answers and half-written frames then show which failures
 * end the session and which leave it usable. Displayed times come from a fake clock, but timeouts
 * and ticks run in real time, so the time limits checked are loose.
 */
#include "tarvos/internal/pos/app/print/adapterhost/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/stream/memory_stream.h"
#include "platform/clock/fake_clock.h"
#include "platform/idgen/fake_generator.h"
#include "platform/logging/memory_sink.h"
#include "tarvos/internal/pos/app/print/adapterhost/adapter_error.h"
#include "tarvos/internal/pos/app/print/adapterhost/test_agent.h"

namespace tarvos::pos::app::print::adapterhost {
namespace {

using namespace std::chrono_literals;
using ::platform::stream::Clock;
using ::platform::stream::MemoryStream;
using testing::DefaultAnswer;
using testing::MakeStreamPair;
using testing::QuillonHello;
using testing::TestAgent;
using ::platform::stream::FdStream;
namespace logging = ::tarvos::platform::logging;

// The sink and clock are shared with the session through its config, so a test can read the log
// lines and move the displayed time while the session runs.
struct SessionFixture {
  std::shared_ptr<::platform::logging::MemorySink> sink = std::make_shared<::platform::logging::MemorySink>();
  std::shared_ptr<::platform::clock::FakeClock> clock = std::make_shared<::platform::clock::FakeClock>(
      ::platform::clock::TimePoint(std::chrono::seconds(1'767'225'600)));  // 2026-01-01T00:00:00Z

  // Overwrites version, ids, logger and clock whatever the caller passed; the timing values pass
  // through, and those left at zero get their defaults later.
  Config Cfg(Config cfg = {}) {
    cfg.core_version = "9.9.9";
    cfg.ids = std::make_shared<::platform::idgen::SequenceGenerator>("m-");
    cfg.logger = logging::NewConsoleLogger(sink, logging::Level::kDebug);
    cfg.clock = clock;
    return cfg;
  }
  // Parses each captured line as JSON and keeps those whose msg matches exactly, in the order they
  // were logged.
  std::vector<nlohmann::json> Logs(std::string_view msg) const {
    std::vector<nlohmann::json> out;
    for (const auto& line : sink->Lines()) {
      auto json = nlohmann::json::parse(line);
      if (json["msg"] == msg) out.push_back(json);
    }
    return out;
  }
};

// The same header and body layout that the session puts on the stream, for feeding input and for
// comparing output byte by byte. The envelope must be one that encodes.
std::string Frame(const agentlink::Envelope& e) {
  std::string body = *e.Encode();
  return agentlink::Codec::Header(static_cast<uint32_t>(body.size())) + body;
}

// The fixed id matters: the ack has to carry it back.
agentlink::Envelope HelloFrame(agentlink::HelloPayload hello = QuillonHello()) {
  return agentlink::Envelope::With("hello-1", agentlink::kTypeHello, hello);
}

// Each case breaks one check of the handshake, and the same text has to reach both the caller and
// the log. The host's kind is given with blanks to show that it is trimmed before it is compared
// and logged.
TEST(HandshakeTest, RefusedGreetingsCarryThePartsTexts) {
  struct Case {
    std::string name;
    std::string input;
    std::string text;
  };
  auto v2 = HelloFrame();
  // Everything else in this greeting is valid, so the version check alone can refuse it.
  v2.v = 2;
  auto wrong_kind = QuillonHello();
  wrong_kind.kind = "Quillon";
  auto bad_payload = HelloFrame();
  // Valid JSON with a number where a text belongs, so decoding the payload fails and not reading
  // the frame.
  bad_payload.payload = R"({"kind":7})";
  const Case cases[] = {
      {"version 2", Frame(v2), "adapterhost: unsupported protocol version 2"},
      {"not a hello", Frame(agentlink::Envelope::Bare("x", agentlink::kTypePong)),
       "adapterhost: expected adapter.hello, got health.pong"},
      {"payload", Frame(bad_payload), "adapterhost: invalid adapter.hello payload: HelloPayload.kind: not a text"},
      {"no payload", Frame(agentlink::Envelope::Bare("x", agentlink::kTypeHello)),
       "adapterhost: invalid adapter.hello payload: unexpected end of JSON input"},
      {"kind differs in case", Frame(HelloFrame(wrong_kind)),
       "adapterhost: adapter kind mismatch: expected quillon, got Quillon"},
      {"nothing arrives", "", "adapterhost: read adapter.hello: EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    Host host(" quillon ", f.Cfg());
    // The stream ends after the given bytes, so the empty input reads as EOF at once instead of
    // waiting for the hello timeout.
    auto conn = std::make_shared<MemoryStream>(c.input);
    auto session = host.Accept(::platform::Context::Background(), conn);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().Text(), c.text);
    EXPECT_EQ(conn->writes(), 0);  // no ack
    auto logs = f.Logs("adapter handshake failed");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["level"], "WARN");
    EXPECT_EQ(logs[0]["operation"], "adapterhost.handshake");
    EXPECT_EQ(logs[0]["result"], "failed");
    EXPECT_EQ(logs[0]["adapter_kind"], "quillon");
    EXPECT_EQ(logs[0]["error"], c.text);
  }
}

TEST(HandshakeTest, AGreetingWithBlanksAroundTheKindIsAcknowledged) {
  SessionFixture f;
  // An interval other than the 5 s default, so the 2500 in the ack must have come from this
  // config.
  Host host("quillon", f.Cfg({.heartbeat_interval = 2500ms}));
  auto hello = QuillonHello();
  hello.kind = "  quillon ";
  auto conn = std::make_shared<MemoryStream>(Frame(HelloFrame(hello)));
  auto session = host.Accept(::platform::Context::Background(), conn);
  ASSERT_TRUE(session) << session.error().Text();
  // Compares all bytes written, which also shows that nothing but the ack went out.
  EXPECT_EQ(conn->written(), Frame(agentlink::Envelope::With(
                                 "hello-1", agentlink::kTypeHelloAck, agentlink::HelloAckPayload{"9.9.9", 2500})));
  EXPECT_EQ((*session)->Status(), kStatusOnline);

  auto status = (*session)->RuntimeStatus("");
  // With an empty argument the kind comes back as the agent sent it, blanks included.
  EXPECT_EQ(status.kind, "  quillon ");
  // The handshake itself counts as the first heartbeat, while last_exchange_at is absent because
  // no request has been made.
  EXPECT_EQ(agentlink::DumpJSON((*session)->RuntimeStatus("quillon").ToJSON()),
            R"({"kind":"quillon","status":"online","adapter_version":"1.4.0","instance_id":"main",)"
            R"("capabilities":["usb_discovery","raw_print","queue_management"],)"
            R"("last_heartbeat_at":"2026-01-01T00:00:00Z"})");
  auto logs = f.Logs("adapter connected");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["level"], "INFO");
  EXPECT_EQ(logs[0]["adapter_kind"], "quillon");
  EXPECT_EQ(logs[0]["adapter_instance_id"], "main");
  EXPECT_EQ(logs[0]["adapter_version"], "1.4.0");
}

TEST(HandshakeTest, TheHelloTimeoutBoundsTheWaitForTheGreeting) {
  SessionFixture f;
  // The agent's end stays open but silent, so the read has to time out; a closed end would give
  // EOF instead.
  auto [host_end, agent_end] = MakeStreamPair();
  Host host("quillon", f.Cfg({.hello_timeout = 50ms}));
  auto start = Clock::now();
  auto session = host.Accept(::platform::Context::Background(), host_end);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().Text(), "adapterhost: read adapter.hello: i/o timeout");
  // Well below the 10 s default, so passing shows that the 50 ms were used, with room for a slow
  // machine.
  EXPECT_LT(Clock::now() - start, 2s);
}

// A host and an agent joined by a socket pair, greeted.
struct Link {
  SessionFixture f;
  std::shared_ptr<FdStream> host_end, agent_end;
  std::unique_ptr<TestAgent> agent;
  std::shared_ptr<Session> session;

  // The agent is started before Accept because Accept blocks until a greeting arrives. Run is not
  // started here: a test that wants pings calls it itself.
  explicit Link(TestAgent::Handler handler = {}, Config cfg = {}) {
    auto pair = MakeStreamPair();
    host_end = pair.host;
    agent_end = pair.agent;
    agent = std::make_unique<TestAgent>(agent_end, std::move(handler));
    agent->Start();
    auto accepted = Host("quillon", f.Cfg(cfg)).Accept(::platform::Context::Background(), host_end);
    if (!accepted) ADD_FAILURE() << accepted.error().Text();
    session = *accepted;
  }
  ~Link() {
    // Closing the host's end first gives an agent that is still reading the end of the stream
    // before it is stopped.
    host_end->Close();
    agent->Stop();
  }
};

// The job id is the part that tests vary; handlers and checks use it to tell one print from
// another.
agentlink::PrintSendPayload Print(std::string job_id = "t-1") {
  return {.transport = "usb", .binding_ref = "usb:1", .payload_base64 = "G0A=", .timeout_ms = 5000, .job_id = job_id};
}

// Whether an exchange is recorded depends on the id, not on success: an error frame or a payload
// that does not decode still counts when it carries the request's id, while a valid result under
// another id does not.
TEST(SessionRequestTest, AnswersMapToResultsOrAdapterErrors) {
  using Answer = std::function<agentlink::Envelope(const agentlink::Envelope&)>;
  struct Case {
    std::string name;
    Answer answer;
    std::string code;  // empty: success
    bool exchange_recorded;
  };
  const Case cases[] = {
      {"sent",
       [](const auto& r) {
         return agentlink::Envelope::With(r.id, agentlink::kTypePrintResult, agentlink::PrintResultPayload{"sent"});
       },
       "", true},
      {"error frame with a code",
       [](const auto& r) {
         return agentlink::Envelope::With(r.id, agentlink::kTypeError, agentlink::ErrorPayload{"printer_offline", r.id});
       },
       "printer_offline", true},
      {"error frame without a code",
       [](const auto& r) { return agentlink::Envelope::With(r.id, agentlink::kTypeError, agentlink::ErrorPayload{}); },
       "unknown", true},
      {"right id, unexpected type",
       [](const auto& r) {
         return agentlink::Envelope::With(r.id, agentlink::kTypeDiscoverResult, agentlink::DiscoverResultPayload{});
       },
       "unknown", true},
      {"payload that does not decode",
       [](const auto& r) {
         auto e = agentlink::Envelope::Bare(r.id, agentlink::kTypePrintResult);
         e.payload = R"({"status":5})";
         return e;
       },
       "unknown", true},
      {"another id",
       [](const auto&) {
         // A fitting type and payload, so the id is the one thing wrong with this answer.
         return agentlink::Envelope::With("other", agentlink::kTypePrintResult, agentlink::PrintResultPayload{"sent"});
       },
       "unknown", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link([&](const agentlink::Envelope& frame) -> testing::Frames {
      if (frame.type == agentlink::kTypePrintSend) return {c.answer(frame)};
      return DefaultAnswer(frame);
    });
    auto result = link.session->SendPrint(::platform::Context::Background(), Print(), 2s);
    if (c.code.empty()) {
      ASSERT_TRUE(result) << result.error().Text();
      EXPECT_EQ(result->status, "sent");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().Text(), c.code);
      EXPECT_TRUE(IsAdapterError(result.error(), c.code));
    }
    EXPECT_EQ(link.session->RuntimeStatus("quillon").last_exchange_at.empty(), !c.exchange_recorded);
    EXPECT_EQ(link.session->Status(), kStatusOnline);  // an answer never changes the status
    auto frames = link.agent->Received();
    // One frame exactly: no heartbeat runs here, and a failed answer must not make the session
    // send the print again.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, agentlink::kTypePrintSend);
    // Compared as parsed JSON, so the order of the keys does not matter.
    EXPECT_EQ(nlohmann::json::parse(*frames[0].payload),
              nlohmann::json::parse(
                  R"({"transport":"usb","binding_ref":"usb:1","payload_base64":"G0A=","timeout_ms":5000,"job_id":"t-1"})"));
  }
}

TEST(SessionRequestTest, ARequestBeforeTheGreetingOrAfterGoodbyeSendsNothing) {
  SessionFixture f;
  auto conn = std::make_shared<MemoryStream>();
  // Built directly, without Host::Accept, so it stays "connecting".
  Session connecting(conn, f.Cfg());
  auto result = connecting.SendPrint(::platform::Context::Background(), Print(), 0s);
  ASSERT_FALSE(result);
  EXPECT_TRUE(IsAdapterError(result.error(), kCodeAgentOffline));
  EXPECT_EQ(conn->writes(), 0);

  Link link;
  ASSERT_TRUE(link.session->Shutdown(::platform::Context::Background()));
  EXPECT_EQ(link.session->Status(), kStatusOffline);
  auto after = link.session->Discover(::platform::Context::Background(), {.scan_usb = true}, 0s);
  ASSERT_FALSE(after);
  EXPECT_TRUE(IsAdapterError(after.error(), kCodeAgentOffline));
  auto frames = link.agent->Received();
  // The shutdown is the single frame: the Discover after it was refused before anything was
  // written.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, agentlink::kTypeShutdown);
  EXPECT_FALSE(frames[0].payload.has_value());
}

TEST(SessionRequestTest, AnExchangeThatGivesUpAfterWritingEndsTheSession) {
  // Time-out (the request's limit or the caller's deadline) and cancellation.
  enum class End { kLimit, kDeadline, kCancel };
  for (End end : {End::kLimit, End::kDeadline, End::kCancel}) {
    SCOPED_TRACE(static_cast<int>(end));
    // Declared before link so that it outlives the handler that fills it.
    testing::Frames late;  // the print's answer, held back until the shutdown
    Link link([&](const agentlink::Envelope& frame) -> testing::Frames {
      if (frame.type == agentlink::kTypePrintSend) {
        late = DefaultAnswer(frame);
        return {};
      }
      if (frame.type == agentlink::kTypeShutdown) {
        // The print's answer goes out ahead of the bye, so Shutdown has to drop one frame by its
        // id before it reads the right one.
        late.push_back(DefaultAnswer(frame)[0]);
        return late;
      }
      return DefaultAnswer(frame);
    });
    auto [ctx, cancel] = ::platform::Context::WithCancel(::platform::Context::Background());
    // Long enough that in the deadline and cancel cases something else must end the call; the 3 s
    // bound below would catch a wait for this limit.
    Duration limit = 10s;
    ::platform::CancelFunc cancel_timed = [] {};
    ::platform::Context call = ctx;
    if (end == End::kLimit) limit = 80ms;
    if (end == End::kDeadline) {
      auto timed = ::platform::Context::WithTimeout(ctx, 80ms);
      call = timed.first;
      cancel_timed = timed.second;
    }
    // The thread exists in all three cases but returns at once unless cancellation is being
    // tested, so the join below needs no condition.
    std::thread canceller([&, end] {
      if (end != End::kCancel) return;
      std::this_thread::sleep_for(80ms);
      cancel();
    });
    auto start = Clock::now();
    auto result = link.session->SendPrint(call, Print(), limit);
    auto took = Clock::now() - start;
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(IsAdapterError(result.error(), kCodeAgentLost));
    // The sleep in the cancelling thread may begin a little before start is taken, hence 70 ms and
    // not 80.
    EXPECT_GE(took, 70ms);
    EXPECT_LT(took, 3s);

    // Broken: the next request fails at once, the heartbeat ends the session.
    EXPECT_EQ(link.session->Status(), kStatusOffline);
    auto next = link.session->SendPrint(::platform::Context::Background(), Print("t-2"), 0s);
    ASSERT_FALSE(next);
    EXPECT_TRUE(IsAdapterError(next.error(), kCodeAgentOffline));
    // Returns without waiting for the first tick, because the link was already broken when Run
    // began.
    auto ran = link.session->Run(::platform::Context::Background());
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().Is(ErrAdapterOffline));
    // The late answer is not taken for the bye.
    EXPECT_TRUE(link.session->Shutdown(::platform::Context::Background()));
    cancel_timed();
    cancel();
  }
}

TEST(SessionRequestTest, APrintTooLargeForAFrameFailsAloneAndTheLinkStays) {
  Link link;
  auto big = Print("t-big");
  // The payload text alone fills the largest frame, so the JSON around it takes the body over the
  // limit.
  big.payload_base64 = std::string(agentlink::kMaxFrameBytes, 'A');
  auto result = link.session->SendPrint(::platform::Context::Background(), big, 2s);
  ASSERT_FALSE(result);
  // The same code as for a dead stream, so a caller has to look at the status to tell the two
  // apart.
  EXPECT_TRUE(IsAdapterError(result.error(), kCodeAgentLost));
  // Nothing was written, so the link is still good for the next print.
  EXPECT_EQ(link.session->Status(), kStatusOnline);
  auto next = link.session->SendPrint(::platform::Context::Background(), Print("t-2"), 2s);
  ASSERT_TRUE(next) << next.error().Text();
  auto frames = link.agent->Received();
  // The print that got through is "t-2"; not even a header of the large one reached the agent.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames[0].payload->find("t-2"), std::string::npos);
  EXPECT_EQ(link.agent->Broken(), 0);
}

TEST(SessionRequestTest, AHugeLimitIsNotADeadlineInThePast) {
  // A limit the clock cannot add must not end the exchange at once.
  Link link;
  // DeadlineFor cuts this to 24 h before adding it to the current time, and the agent answers long
  // before that.
  auto result = link.session->SendPrint(::platform::Context::Background(), Print(), Duration::max());
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(link.session->Status(), kStatusOnline);
}

TEST(SessionRequestTest, TheAgentsTextsAreCutToTheirLimit) {
  // Two-byte characters, so a cut at the byte limit would split one.
  const std::string long_text = "x" + [] {
    std::string out;
    for (int i = 0; i < 600; ++i) out += "\xc3\xa9";
    return out;
  }();
  const std::string want = AgentText(long_text);
  ASSERT_LE(want.size(), kAgentTextLimit);
  ASSERT_GE(want.size(), kAgentTextLimit - 1);
  EXPECT_EQ(want.back(), '\xa9');  // a whole character at the end
  Link link([&](const agentlink::Envelope& frame) -> testing::Frames {
    // The job id selects the error frame, so one handler can check the cut for an error code as
    // well as for a result.
    if (frame.type == agentlink::kTypePrintSend && frame.payload->find("t-err") != std::string::npos) {
      return {agentlink::Envelope::With(frame.id, agentlink::kTypeError, agentlink::ErrorPayload{long_text, frame.id})};
    }
    if (frame.type == agentlink::kTypePrintSend) {
      return {agentlink::Envelope::With(frame.id, agentlink::kTypePrintResult,
                                        agentlink::PrintResultPayload{"failed", long_text, long_text})};
    }
    if (frame.type == agentlink::kTypeQueueEnsure) {
      return {agentlink::Envelope::With(frame.id, agentlink::kTypeQueueEnsureResult,
                                        agentlink::QueueResultPayload{"failed", long_text})};
    }
    if (frame.type == agentlink::kTypeDiscoverRequest) {
      // Transport keeps a short value and is therefore left out of the comparison at the end.
      agentlink::DiscoveredDevice d{.binding_ref = long_text,
                                    .transport = "usb",
                                    .display_vendor = long_text,
                                    .display_model = long_text,
                                    .display_label = long_text,
                                    .queue_name = long_text,
                                    .queue_state = long_text,
                                    .seen_at = long_text};
      return {agentlink::Envelope::With(frame.id, agentlink::kTypeDiscoverResult,
                                        agentlink::DiscoverResultPayload{.devices = {d}})};
    }
    return DefaultAnswer(frame);
  });
  const auto ctx = ::platform::Context::Background();
  auto printed = link.session->SendPrint(ctx, Print(), 2s);
  ASSERT_TRUE(printed) << printed.error().Text();
  EXPECT_EQ(printed->error_code, want);
  EXPECT_EQ(printed->error_detail_safe, want);
  auto errored = link.session->SendPrint(ctx, Print("t-err"), 2s);
  ASSERT_FALSE(errored);
  EXPECT_EQ(errored.error().Text(), want);
  EXPECT_TRUE(IsAdapterError(errored.error(), want));
  auto queue = link.session->EnsureQueue(ctx, {.binding_ref = "usb:1"}, 2s);
  ASSERT_TRUE(queue) << queue.error().Text();
  EXPECT_EQ(queue->error_code, want);
  auto found = link.session->Discover(ctx, {.scan_usb = true}, 2s);
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->devices.size(), 1u);
  const auto& d = found->devices[0];
  for (const std::string* text : {&d.binding_ref, &d.display_vendor, &d.display_model, &d.display_label,
                                  &d.queue_name, &d.queue_state, &d.seen_at}) {
    EXPECT_EQ(*text, want);
  }
}

// The answered third ping has to reset the count. Without that reset the limit of 3 would be
// reached at ping 4 instead of ping 6.
TEST(SessionHeartbeatTest, MissedPongsCountInARowThenTheAgentIsOffline) {
  // Pings 1-2 unanswered, 3 answered, then silence: offline after pings 4-6.
  std::atomic<int> pings{0};
  Link link(
      [&](const agentlink::Envelope& frame) -> testing::Frames {
        if (frame.type == agentlink::kTypePing) {
          int n = ++pings;
          if (n == 1 || n == 2 || n >= 4) return {};
        }
        return DefaultAnswer(frame);
      },
      // A pong has 400 ms, so the answered ping counts as answered on a busy machine too.
      {.heartbeat_interval = 40ms, .pong_timeout = 400ms});
  auto start = Clock::now();
  auto ran = link.session->Run(::platform::Context::Background());
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().Is(ErrAdapterOffline));
  EXPECT_EQ(ran.error().Text(), "adapterhost: adapter is offline");
  EXPECT_EQ(pings.load(), 6);
  // Six ticks of 40 ms give a lower bound of 240 ms. The real run is longer, since five unanswered
  // pings wait 400 ms each and the ticks that pass meanwhile are dropped.
  EXPECT_GE(Clock::now() - start, 6 * 40ms);
  EXPECT_EQ(link.session->Status(), kStatusOffline);
  auto missed = link.f.Logs("adapter heartbeat missed");
  std::vector<int> counts;
  for (const auto& line : missed) {
    counts.push_back(line["missed_count"]);
    EXPECT_EQ(line["max_missed"], 3);
    EXPECT_EQ(line["operation"], "adapterhost.heartbeat");
    EXPECT_EQ(line["action"], "ping");
    EXPECT_EQ(line["result"], "missed");
    EXPECT_EQ(line["error"], "adapterhost: read health.pong: i/o timeout");
  }
  // Pings 1 and 2 give 1, 2; ping 3 logs nothing and resets; pings 4 to 6 give 1, 2, 3.
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 1, 2, 3}));
  // Its owner then says goodbye.
  EXPECT_TRUE(link.session->Shutdown(::platform::Context::Background()));
  // The goodbye still reaches the agent although the status was already offline.
  EXPECT_EQ(link.agent->Received().back().type, agentlink::kTypeShutdown);
  EXPECT_EQ(link.session->Status(), kStatusOffline);
}

TEST(SessionHeartbeatTest, APingThatCannotBeWrittenEndsTheHeartbeatAtOnce) {
  // Part of the frame may be out, so no later frame would be read right.
  Link link({}, {.heartbeat_interval = 20ms});
  link.agent->Stop();
  auto ran = link.session->Run(::platform::Context::Background());
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().Is(ErrAdapterOffline));
  // One miss is enough here although the limit is 3: the failed write breaks the link, and the
  // next wait in Run ends at once.
  EXPECT_EQ(link.f.Logs("adapter heartbeat missed").size(), 1u);
  EXPECT_EQ(link.session->Status(), kStatusOffline);
}

// The first ping goes out at about 150 ms and gives up at 210 ms; its pong arrives at about 240
// ms, before the second ping at 300 ms. That ping then finds the old pong first and has to skip
// it.
TEST(SessionHeartbeatTest, ALatePongIsDroppedSoTheNextRequestReadsItsOwnAnswer) {
  std::atomic<int> pings{0};
  Link link(
      [&](const agentlink::Envelope& frame) -> testing::Frames {
        // The first pong comes after its ping gave up, before the next ping.
        if (frame.type == agentlink::kTypePing && ++pings == 1) std::this_thread::sleep_for(90ms);
        return DefaultAnswer(frame);
      },
      {.heartbeat_interval = 150ms, .pong_timeout = 60ms});
  auto [ctx, cancel] = ::platform::Context::WithCancel(::platform::Context::Background());
  // The context is copied into the lambda by name because ctx is a structured binding.
  std::thread heartbeat([&, ctx = ctx] { (void)link.session->Run(ctx); });
  while (pings.load() < 3) std::this_thread::sleep_for(5ms);
  // May cut off the third ping while it waits; its pong is then late as well, and the print below
  // has to get past it.
  cancel();
  heartbeat.join();
  EXPECT_GE(link.f.Logs("adapter heartbeat missed").size(), 1u);
  auto result = link.session->SendPrint(::platform::Context::Background(), Print(), 2s);
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->status, "sent");
}

TEST(SessionHeartbeatTest, APongCutShortByItsTimeOutIsReadOnByTheNextExchange) {
  // The first pong's header and a few bytes of its body come before its ping
  // gives up, the rest only after the heartbeat has ended.
  std::shared_ptr<FdStream> agent_end;
  // Holds the agent inside its handler between the two parts of the pong, so the test and not a
  // timer decides when the rest is sent.
  std::promise<void> release;
  auto released = release.get_future();
  std::atomic<int> pings{0};
  Link link(
      [&](const agentlink::Envelope& frame) -> testing::Frames {
        if (frame.type == agentlink::kTypePing && ++pings == 1) {
          std::string pong = Frame(DefaultAnswer(frame)[0]);
          (void)agent_end->Write(pong.substr(0, 7));
          released.wait();
          (void)agent_end->Write(pong.substr(7));
          return {};
        }
        return DefaultAnswer(frame);
      },
      {.heartbeat_interval = 20ms, .pong_timeout = 40ms});
  // Filled in after the link exists, since the handler needs this link's own end. No ping can come
  // earlier, because Run has not started.
  agent_end = link.agent_end;
  auto [ctx, cancel] = ::platform::Context::WithCancel(::platform::Context::Background());
  std::thread heartbeat([&, ctx = ctx] { (void)link.session->Run(ctx); });
  while (link.f.Logs("adapter heartbeat missed").empty()) std::this_thread::sleep_for(5ms);
  cancel();
  heartbeat.join();
  // Released only now, so no ping can consume the rest of the frame and the print is the exchange
  // that has to finish and drop it.
  release.set_value();

  auto result = link.session->SendPrint(::platform::Context::Background(), Print(), 2s);
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->status, "sent");
  EXPECT_EQ(link.session->Status(), kStatusOnline);
  EXPECT_TRUE(link.session->Shutdown(::platform::Context::Background()));
  EXPECT_EQ(link.agent->Broken(), 0);
}

// Run must end without an error on cancellation and leave the session online, ready for a proper
// goodbye.
TEST(SessionHeartbeatTest, PongsKeepTheLinkAliveAndCancellationEndsRunAtOnce) {
  Link link({}, {.heartbeat_interval = 20ms});
  auto [ctx, cancel] = ::platform::Context::WithCancel(::platform::Context::Background());
  ::platform::Status ran;
  std::thread heartbeat([&, ctx = ctx] { ran = link.session->Run(ctx); });
  std::this_thread::sleep_for(200ms);
  // Moves the displayed time alone. The ticks go on at 20 ms, so a pong in the second pause stamps
  // the new hour.
  link.f.clock->Advance(1h);
  std::this_thread::sleep_for(200ms);
  auto start = Clock::now();
  cancel();
  heartbeat.join();
  EXPECT_TRUE(ran);
  EXPECT_LT(Clock::now() - start, 1s);
  // About 20 pings fit into the two pauses; asking for 3 leaves room for a busy machine.
  EXPECT_GE(link.agent->Received().size(), 3u);
  EXPECT_EQ(link.session->Status(), kStatusOnline);
  auto status = link.session->RuntimeStatus("quillon");
  EXPECT_EQ(status.last_heartbeat_at, "2026-01-01T01:00:00Z");  // a pong after the clock moved
  EXPECT_TRUE(link.session->Shutdown(::platform::Context::Background()));
  EXPECT_EQ(link.agent->Received().back().type, agentlink::kTypeShutdown);
}

TEST(SessionConcurrencyTest, ExchangesFromManyThreadsNeverInterleave) {
  // A 1 ms interval makes the heartbeat compete with the prints for the I/O lock nearly all the
  // time.
  Link link({}, {.heartbeat_interval = 1ms});
  auto [ctx, cancel] = ::platform::Context::WithCancel(::platform::Context::Background());
  std::thread heartbeat([&, ctx = ctx] { (void)link.session->Run(ctx); });
  constexpr int kThreads = 16, kEach = 20;
  std::atomic<int> sent{0};
  std::vector<std::thread> workers;
  // Large payloads so a frame takes several writes.
  std::string bytes(48 * 1024, 'x');
  for (int t = 0; t < kThreads; t++) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        auto payload = Print("t-" + std::to_string(t) + "-" + std::to_string(i));
        payload.payload_base64 = agentlink::EncodeBase64(bytes);
        // The 5 s start when a print gets its turn, so waiting behind 15 other threads does not
        // use them up. Payloads carry 48 KiB, which is 65536 characters in base64.
        if (link.session->SendPrint(::platform::Context::Background(), payload, 5s)) sent++;
      }
    });
  }
  for (auto& w : workers) w.join();
  cancel();
  heartbeat.join();
  // 16 threads with 20 prints each make 320, and a single answer handed to the wrong exchange
  // would lower the count.
  EXPECT_EQ(sent.load(), kThreads * kEach);
  EXPECT_EQ(link.agent->Broken(), 0);
  int prints = 0, pings = 0;
  for (const auto& frame : link.agent->Received()) {
    prints += frame.type == agentlink::kTypePrintSend;
    pings += frame.type == agentlink::kTypePing;
  }
  EXPECT_EQ(prints, kThreads * kEach);
  // Shows that pings really ran between the prints; without them the test would cover prints
  // alone.
  EXPECT_GT(pings, 0);
}

}  // namespace
}  // namespace tarvos::pos::app::print::adapterhost
