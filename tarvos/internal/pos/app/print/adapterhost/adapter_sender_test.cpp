/*
 * Checks how AdapterSender turns one print into one print.send and turns the outcome into a
 * PrintFailure. Most tests run it between two in-memory fakes, which show what was stamped in the
 * repository and what was handed to the client; two put a Host session behind a ClientRef and talk
 * to a scripted agent over a stream pair. The order the cases pin down is to route the printer,
 * require a client, stamp the target and then send, and a step that fails leaves the later ones
 * undone.
 */
#include "tarvos/internal/pos/app/print/adapterhost/adapter_sender.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/agentlink/limits.h"
#include "platform/text/text.h"
#include "platform/clock/fake_clock.h"
#include "tarvos/internal/pos/app/print/adapterhost/adapter_error.h"
#include "tarvos/internal/pos/app/print/adapterhost/test_agent.h"
#include "tarvos/internal/pos/domain/receipt/print_failure.h"

namespace tarvos::pos::app::print::adapterhost {
namespace {

using namespace std::chrono_literals;
namespace receipt = domain::receipt;
using ::platform::Context;
using ::platform::Fail;

// The odd 5 ns show that the direct job id carries full nanoseconds: 1767225600 s plus 5 ns must
// print as 1767225600000000005, which a time cut to milliseconds would not give.
const ::platform::clock::TimePoint kNow{std::chrono::seconds(1'767'225'600) + 5ns};

// Holds bindings by printer id and records each successful stamp. Setting stamp_failure makes the
// stamp fail with that text before anything is recorded.
class FakeRepository final : public AdapterSenderRepository {
 public:
  std::map<std::string, receipt::PrinterPhysicalBinding> bindings;
  std::vector<std::string> stamped;
  std::optional<std::string> stamp_failure;

  Result<receipt::PrinterPhysicalBinding> GetPrinterPhysicalBinding(const Context&, std::string_view id) override {
    auto it = bindings.find(std::string(::platform::text::TrimSpace(id)));  // as the store reads it
    if (it == bindings.end()) return Fail("not found: no rows");
    return it->second;
  }
  ::platform::Status SetPrintJobTargetDispatchedAt(const Context&, std::string_view target_id,
                                                   ::platform::clock::TimePoint dispatched,
                                                   ::platform::clock::TimePoint now) override {
    if (stamp_failure) return Fail(*stamp_failure);
    // Both times must come from the sender's clock, which the tests hold at kNow; a sender that
    // read the system clock would fail here.
    EXPECT_EQ(dispatched, kNow);
    EXPECT_EQ(now, kNow);
    // The id is kept exactly as passed, blanks included, so a test can tell the raw target id from
    // the trimmed job id.
    stamped.emplace_back(target_id);
    return {};
  }
};

// Records the request and its limit before it returns the preset answer, so prints that fail are
// counted too. sent[i] and limits[i] belong to the same call.
class FakeClient final : public AdapterPrintClient {
 public:
  std::vector<agentlink::PrintSendPayload> sent;
  std::vector<Duration> limits;
  Result<agentlink::PrintResultPayload> answer = agentlink::PrintResultPayload{.status = "sent"};

  Result<agentlink::PrintResultPayload> SendPrint(const Context&, const agentlink::PrintSendPayload& req,
                                                  Duration limit) override {
    sent.push_back(req);
    limits.push_back(limit);
    return answer;
  }
};

// The defaults give a routable USB binding; another transport or a blank ref gives one the sender
// must refuse.
receipt::PrinterPhysicalBinding Binding(std::string transport = "usb", std::string ref = "usb:0416:5011:A1") {
  receipt::PrinterPhysicalBinding b;
  b.printer_id = "P1";
  b.adapter_kind = "quillon";
  b.binding_ref = std::move(ref);
  b.transport = std::move(transport);
  return b;
}

// One sender wired to its own fakes, with P1 already bound. The sender member comes last because
// members are initialised in order of declaration and it is built from the other three.
struct Sender {
  FakeRepository repo;
  FakeClient client;
  ::platform::clock::FakeClock clock{kNow};
  AdapterSender sender{&repo, &client, clock};
  Sender() { repo.bindings["P1"] = Binding(); }
};

// The code is checked twice, as the text of the error and as a field of the PrintFailure it
// carries. The ASSERT lines leave this helper only: they guard the dereferences that follow, but
// the calling test goes on.
void ExpectFailure(const ::platform::Status& st, std::string_view code, std::string_view reason) {
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), code);
  const auto* failure = st.error().As<receipt::PrintFailure>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->code, code);
  EXPECT_EQ(failure->reason, reason);
}

// The transport is compared trimmed and without regard to case, but as a whole: "  USB " matches
// and "usb2" does not.
TEST(AdapterSenderTest, OnlyUsbPrintersGoThroughTheAgent) {
  EXPECT_TRUE(ServedByAgent("usb"));
  EXPECT_TRUE(ServedByAgent("  USB "));
  EXPECT_FALSE(ServedByAgent("tcp"));
  EXPECT_FALSE(ServedByAgent("usb2"));
  EXPECT_FALSE(ServedByAgent(""));
}

TEST(AdapterSenderTest, APrintBecomesOnePrintSend) {
  Sender s;
  ASSERT_TRUE(s.sender.Send(Context::Background(), {.printer_id = "P1", .target_id = " T-9 "}, "\x1b@hi"));
  EXPECT_EQ(s.repo.stamped, std::vector<std::string>{" T-9 "});
  ASSERT_EQ(s.client.sent.size(), 1u);
  // The bytes 1b 40 68 69 become G0BoaQ== in base64, and with no write_timeout_ms given the limit
  // is 5000 ms. The job id is the target id without its blanks.
  EXPECT_EQ(agentlink::DumpJSON(s.client.sent[0].ToJSON()),
            R"({"transport":"usb","binding_ref":"usb:0416:5011:A1","payload_base64":"G0BoaQ==",)"
            R"("timeout_ms":5000,"job_id":"T-9"})");
  // corvane waits the agent's limit and then the agent's margin.
  EXPECT_EQ(s.client.limits[0], 5s + agentlink::kAnswerMargin);

  // A test print without a target: a direct job id, no stamp; its own limit.
  ASSERT_TRUE(s.sender.Send(Context::Background(), {.printer_id = " P1", .write_timeout_ms = 1500}, "x"));
  EXPECT_EQ(s.repo.stamped.size(), 1u);
  // Without a target id the job id is built from the trimmed printer id and the clock in
  // nanoseconds, so " P1" still gives "direct:P1:" and the time.
  EXPECT_EQ(s.client.sent[1].job_id, "direct:P1:1767225600000000005");
  EXPECT_EQ(s.client.sent[1].timeout_ms, 1500);
  EXPECT_EQ(s.client.limits[1], 1500ms + agentlink::kAnswerMargin);

  // A limit beyond what either side accepts is cut before it is sent.
  ASSERT_TRUE(s.sender.Send(Context::Background(), {.printer_id = "P1", .write_timeout_ms = 9223372036854}, "x"));
  // 9223372036854 ms is 9223372036854000000 ns, which just fits a signed 64-bit count; one more
  // millisecond would overflow it. The cut to 60000 ms therefore has to come before the margin is
  // added.
  EXPECT_EQ(s.client.sent[2].timeout_ms, 60000);
  EXPECT_EQ(s.client.limits[2], 60s + agentlink::kAnswerMargin);
}

TEST(AdapterSenderTest, AnAnswerThatComesAfterTheAgentsLimitIsStillTheAnswer) {
  // The agent spends its whole limit on a printer that takes no data, then
  // writes its store and answers: corvane must still be listening.
  auto [host_end, agent_end] = testing::MakeStreamPair();
  testing::TestAgent agent(agent_end, [](const agentlink::Envelope& frame) -> testing::Frames {
    if (frame.type != agentlink::kTypePrintSend) return testing::DefaultAnswer(frame);
    auto print = frame.PayloadAs<agentlink::PrintSendPayload>();
    // With the 200 ms limit below this sleeps 600 ms: past the agent's own limit, yet within the
    // 200 ms plus kAnswerMargin that the client waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(print ? print->timeout_ms : 0) + 400ms);
    return {agentlink::Envelope::With(frame.id, agentlink::kTypePrintResult,
                                      agentlink::PrintResultPayload{.status = "failed", .error_code = "io_error"})};
  });
  agent.Start();
  auto session = Host("quillon", {}).Accept(Context::Background(), host_end);
  ASSERT_TRUE(session) << session.error().Text();
  ClientRef ref;
  ref.SetSession(*session);
  Sender s;
  AdapterSender sender(&s.repo, &ref, s.clock);
  // An answer that arrived keeps its own code and has an empty reason. A client that had given up
  // waiting could not report the agent's io_error.
  ExpectFailure(sender.Send(Context::Background(), {.printer_id = "P1", .target_id = "T-1", .write_timeout_ms = 200},
                            "x"),
                "io_error", "");
  // The link stays up for the next print.
  EXPECT_EQ(ref.AdapterStatus("quillon").status, "online");
  host_end->Close();
  agent.Stop();
}

// The cases share one code and reason and must leave no trace in either fake, so a target that
// cannot be routed is not marked as dispatched.
TEST(AdapterSenderTest, UnroutablePrintsFailBeforeAnythingIsStampedOrSent) {
  struct Case {
    std::string name;
    std::function<void(Sender&)> setup;
    AgentPrint print;
  };
  const Case cases[] = {
      {"no binding", [](Sender& s) { s.repo.bindings.clear(); }, {.printer_id = "P1", .target_id = "T"}},
      {"binding of another transport", [](Sender& s) { s.repo.bindings["P1"] = Binding("tcp"); },
       {.printer_id = "P1", .target_id = "T"}},
      {"blank binding reference", [](Sender& s) { s.repo.bindings["P1"] = Binding("usb", "  "); },
       {.printer_id = "P1", .target_id = "T"}},
      {"blank printer id", [](Sender&) {}, {.printer_id = " ", .target_id = "T"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sender s;
    c.setup(s);
    ExpectFailure(s.sender.Send(Context::Background(), c.print, "x"), "PRINT_ROUTING_INVALID", "PRINTER_NOT_FOUND");
    EXPECT_TRUE(s.repo.stamped.empty());
    EXPECT_TRUE(s.client.sent.empty());
  }
  ::platform::clock::FakeClock clock{kNow};
  // With neither a repository nor a client the routing failure wins, so the route is checked
  // before the client.
  AdapterSender no_store(nullptr, nullptr, clock);
  ExpectFailure(no_store.Send(Context::Background(), {.printer_id = "P1"}, "x"), "PRINT_ROUTING_INVALID",
                "PRINTER_NOT_FOUND");
}

TEST(AdapterSenderTest, WithoutAnAgentTheLinkIsUnavailable) {
  // The link is off: nothing to stamp for.
  Sender off;
  AdapterSender no_client(&off.repo, nullptr, off.clock);
  ExpectFailure(no_client.Send(Context::Background(), {.printer_id = "P1", .target_id = "T"}, "x"), "agent_offline",
                "ADAPTER_UNAVAILABLE");
  EXPECT_TRUE(off.repo.stamped.empty());

  // The link is on but between sessions: stamped, then offline.
  Sender between;
  ClientRef empty;
  AdapterSender via_ref(&between.repo, &empty, between.clock);
  ExpectFailure(via_ref.Send(Context::Background(), {.printer_id = "P1", .target_id = "T"}, "x"), "agent_offline",
                "ADAPTER_UNAVAILABLE");
  // The holder is itself a client, so the sender learns that it is empty only when SendPrint
  // fails, and by then the stamp is made.
  EXPECT_EQ(between.repo.stamped, std::vector<std::string>{"T"});
  auto status = empty.AdapterStatus("quillon");
  EXPECT_EQ(agentlink::DumpJSON(status.ToJSON()), R"({"kind":"quillon","status":"offline"})");
}

// A failed result keeps the agent's code with an empty reason, or becomes "unknown" with
// ADAPTER_DELIVERY_FAILED when it names no code. An error in place of a result gives
// ADAPTER_UNAVAILABLE, with the adapter error's own code, or agent_lost for an error of another
// kind.
TEST(AdapterSenderTest, OutcomesMapToTheFailureTheTargetRecords) {
  struct Case {
    std::string name;
    Result<agentlink::PrintResultPayload> answer;
    std::string code, reason;  // empty code: success
  };
  const Case cases[] = {
      {"sent", agentlink::PrintResultPayload{.status = "sent"}, "", ""},
      {"failed with a code", agentlink::PrintResultPayload{.status = "failed", .error_code = "printer_offline"},
       "printer_offline", ""},
      {"failed without a code", agentlink::PrintResultPayload{.status = "failed"}, "unknown",
       "ADAPTER_DELIVERY_FAILED"},
      {"error frame", Fail(NewAdapterError("unsupported_format")), "unsupported_format", "ADAPTER_UNAVAILABLE"},
      {"lost link", Fail(NewAdapterError(kCodeAgentLost)), "agent_lost", "ADAPTER_UNAVAILABLE"},
      {"not an adapter error", Fail(::platform::Error("adapterhost: set print.send deadline: bad descriptor")),
       "agent_lost", "ADAPTER_UNAVAILABLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sender s;
    s.client.answer = c.answer;
    auto st = s.sender.Send(Context::Background(), {.printer_id = "P1", .target_id = "T"}, "x");
    if (c.code.empty()) {
      EXPECT_TRUE(st);
    } else {
      ExpectFailure(st, c.code, c.reason);
    }
  }
}

TEST(AdapterSenderTest, AFailedStampIsReturnedAndNothingIsSent) {
  Sender s;
  s.repo.stamp_failure = "database is locked";
  auto st = s.sender.Send(Context::Background(), {.printer_id = "P1", .target_id = "T"}, "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "database is locked");
  // The store's error comes back as it is and not as a PrintFailure, so a caller can tell a failed
  // stamp from a failed print.
  EXPECT_EQ(st.error().As<receipt::PrintFailure>(), nullptr);
  EXPECT_TRUE(s.client.sent.empty());
}

TEST(AdapterSenderTest, APrintReachesTheAgentThroughThePublishedSession) {
  auto [host_end, agent_end] = testing::MakeStreamPair();
  testing::TestAgent agent(agent_end, [](const agentlink::Envelope& frame) -> testing::Frames {
    if (frame.type != agentlink::kTypePrintSend) return testing::DefaultAnswer(frame);
    auto print = frame.PayloadAs<agentlink::PrintSendPayload>();
    // The payload ends in a zero byte, so the length 12 is given on both sides; read as a plain C
    // string it would stop after 11. The agent answers "sent" only if the decoded bytes are equal.
    bool ok = print && agentlink::DecodeBase64(print->payload_base64).value_or("") == std::string("\x1b@receipt\x1dV\x00", 12);
    return {agentlink::Envelope::With(frame.id, agentlink::kTypePrintResult,
                                      ok ? agentlink::PrintResultPayload{.status = "sent"}
                                         : agentlink::PrintResultPayload{.status = "failed", .error_code = "io_error"})};
  });
  agent.Start();
  auto session = Host("quillon", {}).Accept(Context::Background(), host_end);
  ASSERT_TRUE(session) << session.error().Text();
  ClientRef ref;
  ref.SetSession(*session);
  EXPECT_EQ(ref.AdapterStatus("quillon").status, "online");

  Sender s;
  AdapterSender sender(&s.repo, &ref, s.clock);
  ASSERT_TRUE(sender.Send(Context::Background(), {.printer_id = "P1", .target_id = "T-1"},
                          std::string_view("\x1b@receipt\x1dV\x00", 12)));
  // The session withdrawn: offline again, without touching the link.
  ref.SetSession(nullptr);
  ExpectFailure(sender.Send(Context::Background(), {.printer_id = "P1", .target_id = "T-2"}, "x"), "agent_offline",
                "ADAPTER_UNAVAILABLE");
  // Discover looks for a session first, so it fails at once and the zero limit plays no part.
  auto discover = ref.Discover(Context::Background(), {.scan_usb = true}, 0s);
  ASSERT_FALSE(discover);
  EXPECT_TRUE(IsAdapterError(discover.error(), kCodeAgentOffline));
  host_end->Close();
  agent.Stop();
  // Two prints were attempted, but T-2 failed inside the ClientRef, so the agent must have
  // received a single print.send.
  int prints = 0;
  for (const auto& frame : agent.Received()) prints += frame.type == agentlink::kTypePrintSend;
  EXPECT_EQ(prints, 1);
}

}  // namespace
}  // namespace tarvos::pos::app::print::adapterhost
