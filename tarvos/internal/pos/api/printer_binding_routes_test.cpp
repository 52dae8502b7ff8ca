// The USB side of the printers over HTTP on the example café: the agent's
// status and devices, and the binding of a USB printer to one of them, first
// with the agent link off, then with a test agent on the other end of a
// socket pair.
#include <gtest/gtest.h>

#include <mutex>

#include "tarvos/internal/pos/api/testing/api_fixture.h"
#include "tarvos/internal/pos/app/print/adapterhost/client_ref.h"
#include "tarvos/internal/pos/app/print/adapterhost/test_agent.h"

namespace tarvos::pos::api {
namespace {

namespace adapterhost = ::tarvos::pos::app::print::adapterhost;
namespace agentlink = ::platform::agentlink;
using Json = nlohmann::ordered_json;

// Drives the binding, discovery and queue endpoints over HTTP while a test agent in the same
// process plays the printer agent. A test either leaves the link off or calls ConnectAgent, which
// starts the agent, accepts its session and rebuilds the server around client_. A request then
// runs through the facade and client_ to the agent, and the frames it received are compared with
// what was asked. devices_ and queue_answer_ steer the agent's answers and are shared with its
// callback.
const std::string kBindingTestPrinters = "/api/v1/print-routing/printers";
const std::string kDiscoveredDevices = "/api/v1/print-routing/adapters/quillon/discovered";

// agent_ and host_end_ stay null until ConnectAgent runs; TearDown allows for that, while Received
// may only be called after it.
class PrinterBindingRoutesTest : public testing::CafeFixture {
 protected:
  void SetUp() override {
    CafeFixture::SetUp();
    // Creating the printer needs the server that the base sets up, so a fatal failure there ends
    // the setup here.
    if (HasFatalFailure()) return;
    // Only a USB printer can be bound; prn-counter plays the other kind in the tests.
    usb_ = Created(kBindingTestPrinters, R"({"name":"Drawer","type":"usb"})").value("id", "");
  }
  void TearDown() override {
    // The session goes first, so nothing is sent through the client while the stream and the agent
    // are shut down. A null session is fine here even if none was ever set.
    client_.SetSession(nullptr);
    if (agent_) {
      // Closing the host's end lets the agent see the end of its stream before it is stopped.
      host_end_->Close();
      agent_->Stop();
    }
    CafeFixture::TearDown();
  }

  // The test agent greets, then answers discovery with devices_ and queue
  // requests with queue_answer_; the facade reaches it through the client.
  void ConnectAgent() {
    // The host's end is also kept in host_end_, so that TearDown can close it.
    auto [host_end, agent_end] = adapterhost::testing::MakeStreamPair();
    host_end_ = host_end;
    agent_ = std::make_unique<adapterhost::testing::TestAgent>(agent_end, [this](const agentlink::Envelope& frame) {
      // The agent may call this while the test is changing the answers, so both sides take mu_.
      // Every answer built here carries the id of the request it belongs to.
      std::lock_guard lock(mu_);
      if (frame.type == agentlink::kTypeDiscoverRequest) {
        return adapterhost::testing::Frames{agentlink::Envelope::With(
            frame.id, agentlink::kTypeDiscoverResult, agentlink::DiscoverResultPayload{.devices = devices_})};
      }
      if (frame.type == agentlink::kTypeQueueEnsure || frame.type == agentlink::kTypeQueueUpdate) {
        // Ensure and update share one payload and differ only in the type of the answer.
        auto answer_type = frame.type == agentlink::kTypeQueueEnsure ? agentlink::kTypeQueueEnsureResult
                                                                     : agentlink::kTypeQueueUpdateResult;
        return adapterhost::testing::Frames{agentlink::Envelope::With(frame.id, answer_type, queue_answer_)};
      }
      // Everything else, such as the print frame of a test page, gets the agent's stock answer.
      return adapterhost::testing::DefaultAnswer(frame);
    });
    // The agent must be running before Accept, which needs its greeting.
    agent_->Start();
    // The host is a temporary; only the session it returns lives on, inside client_.
    auto session = adapterhost::Host("quillon", {}).Accept(::platform::Context::Background(), host_end);
    ASSERT_TRUE(session) << session.error().Text();
    client_.SetSession(*session);
    auto options = Options();
    // The options hold a plain pointer, so client_ has to stay alive as long as the rebuilt server
    // uses it, and a session set or dropped later takes effect without another rebuild.
    options.print_agent_client = &client_;
    // The store survives the rebuild: usb_, created in SetUp, is still found afterwards.
    Rebuild(std::move(options));
  }
  // The answer holds for every later queue request until it is changed, so after a refusal a test
  // must set a good one again.
  void AnswerQueue(agentlink::QueueResultPayload answer) {
    std::lock_guard lock(mu_);
    queue_answer_ = std::move(answer);
  }
  // The frames of one type the agent received, in order.
  std::vector<agentlink::Envelope> Received(std::string_view type) const {
    std::vector<agentlink::Envelope> out;
    for (auto& frame : agent_->Received()) {
      if (frame.type == type) out.push_back(std::move(frame));
    }
    return out;
  }
  // The agent link writes its payload keys in its own order.
  static nlohmann::json Payload(const agentlink::Envelope& frame) {
    // A frame without a payload reads as null, and text that is not JSON gives a discarded value
    // instead of an exception, so either one simply fails the comparison. Plain json sorts its
    // keys, which makes their order in the frame irrelevant.
    return nlohmann::json::parse(frame.payload.value_or("null"), nullptr, false);
  }
  std::string Binding(const std::string& id) { return kBindingTestPrinters + "/" + id + "/binding"; }
  // The code of an agent failure's answer: its own, never the node's 500.
  static std::string AgentRefusal(const ::tarvos::platform::http::Recorder& w) {
    EXPECT_EQ(w.Code(), 503) << w.Body();
    EXPECT_EQ(Body(w)["error"].value("message_key", ""), "errors.printAgent") << w.Body();
    return Body(w)["error"].value("code", "");
  }
  // Reads the outbox from the store, so it sees all events of this type since the test began; the
  // limit of 200 is far above the ten that the discovery test makes.
  std::vector<::tarvos::pos::domain::sync::OutboxMessage> Events(std::string_view type) {
    std::vector<::tarvos::pos::domain::sync::OutboxMessage> out;
    auto rows = repo_->ListOutboxByCommandType(ctx_, type, 200);
    EXPECT_TRUE(rows) << rows.error().Text();
    return rows.value_or(std::vector<::tarvos::pos::domain::sync::OutboxMessage>{});
  }

  std::string usb_;
  adapterhost::ClientRef client_;
  std::shared_ptr<::platform::stream::FdStream> host_end_;
  std::unique_ptr<adapterhost::testing::TestAgent> agent_;
  // Guards devices_ and queue_answer_ against the agent's callback. devices_ is filled without it,
  // which is possible only because that happens before the agent exists.
  std::mutex mu_;
  std::vector<agentlink::DiscoveredDevice> devices_;
  // Ready unless a test says otherwise, so a binding succeeds by default.
  agentlink::QueueResultPayload queue_answer_{.status = "ready"};
};

TEST_F(PrinterBindingRoutesTest, WithTheLinkOffTheAgentIsOfflineAndNothingIsBound) {
  // %20 is a blank kind, which falls back to quillon. The status check looks at the kind even with
  // the link off, so "other" gets 400.
  auto status = Call("GET", "/api/v1/print-routing/adapters/%20/status");
  ASSERT_EQ(status.Code(), 200) << status.Body();
  EXPECT_EQ(Body(status), Json::parse(R"({"kind":"quillon","status":"offline"})"));
  EXPECT_EQ(Call("GET", "/api/v1/print-routing/adapters/other/status").Code(), 400);

  // The unknown kind gets the agent's 503 here, but 400 once an agent is linked, as the discovery
  // test shows.
  for (const std::string& path : {kDiscoveredDevices, std::string("/api/v1/print-routing/adapters/other/discovered")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(AgentRefusal(Call("GET", path)), "agent_offline") << "no agent comes before the kind";
  }
  EXPECT_EQ(AgentRefusal(Call("POST", Binding(usb_), R"({"binding_ref":"usb:0416:5011"})")), "agent_offline");

  // An unbound USB printer, a printer of another type and an unknown id all read the same: 200
  // with null.
  for (const std::string& id : {usb_, std::string("prn-counter"), std::string("prn-nope")}) {
    SCOPED_TRACE(id);
    auto read = Call("GET", Binding(id));
    ASSERT_EQ(read.Code(), 200) << read.Body();
    EXPECT_TRUE(Body(read).is_null()) << read.Body();
  }
  // The binding is looked up before the agent is needed, so this is a 404 and not the 503 of an
  // offline agent.
  EXPECT_EQ(Call("PATCH", Binding(usb_) + "/queue", R"({"new_queue_name":"Bar"})").Code(), 404);
  auto deleted = Call("DELETE", Binding(usb_));
  ASSERT_EQ(deleted.Code(), 200) << deleted.Body();
  EXPECT_EQ(Body(deleted), Json({{"status", "deleted"}})) << "deleting no binding succeeds";
  // A discovery that never reached an agent must not leave an event to be synced.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = 'HardwareDeviceDiscovered'"), 0);
}

TEST_F(PrinterBindingRoutesTest, EachDiscoveryReportsTheDevicesWithAReference) {
  // The second device has only spaces for a reference: it is shown to the operator but not
  // reported, so three devices make two events. The list is filled before the agent starts, since
  // its callback reads it from then on.
  devices_ = {{.binding_ref = "usb:0416:5011", .transport = "usb", .display_vendor = "Winbond",
               .display_model = "POS-58", .display_label = "POS-58 (USB001)", .queue_state = "unconfigured",
               .seen_at = "2026-12-15T09:59:58Z"},
              {.binding_ref = "   ", .transport = "usb", .display_label = "Unknown device",
               .seen_at = "2026-12-15T09:59:58Z"},
              {.binding_ref = "usb:04b8:0202", .transport = "usb", .display_label = "TM-T20",
               .queue_name = "TM-T20", .queue_state = "queue_ready", .seen_at = "2026-12-15T09:59:59Z"}};
  ConnectAgent();
  auto status = Call("GET", "/api/v1/print-routing/adapters/quillon/status");
  ASSERT_EQ(status.Code(), 200);
  EXPECT_EQ(Body(status)["status"], "online");
  EXPECT_EQ(Body(status)["adapter_version"], "1.4.0");

  auto w = Call("GET", kDiscoveredDevices);
  ASSERT_EQ(w.Code(), 200) << w.Body();
  Json devices = Body(w);
  ASSERT_EQ(devices.size(), 3u) << "every device comes back, the one without a reference too";
  EXPECT_EQ(devices[0]["display_vendor"], "Winbond");
  EXPECT_EQ(devices[2]["queue_name"], "TM-T20");
  auto requests = Received(agentlink::kTypeDiscoverRequest);
  ASSERT_EQ(requests.size(), 1u);
  // Ports and targets were not given, so their keys are left out of the frame instead of being
  // sent empty.
  EXPECT_EQ(Payload(requests[0]), nlohmann::json::parse(R"({"scan_usb":true,"scan_network":false,"timeout_ms":10000})"));

  auto events = Events("HardwareDeviceDiscovered");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].command_id, events[1].command_id);
  // Collected in a set, so the check does not depend on the order of the events.
  std::set<std::string> refs;
  for (const auto& e : events) {
    refs.insert(e.aggregate_id);
    EXPECT_EQ(e.aggregate_type, "HardwareDevice");
    EXPECT_EQ(e.sync_direction, "edge_to_cloud");
    EXPECT_EQ(e.restaurant_id.value_or(""), "rest-demo");
  }
  EXPECT_EQ(refs, (std::set<std::string>{"usb:0416:5011", "usb:04b8:0202"}));
  auto first = Json::parse(events[0].payload_json)["payload"]["data"];
  // Picks the Winbond event by its reference, again without relying on the order.
  auto winbond = first["binding_ref"] == "usb:0416:5011" ? first : Json::parse(events[1].payload_json)["payload"]["data"];
  // The whole payload is compared: the agent also sent a queue_state, and it must not appear in
  // the event. Json is the ordered kind, so the comparison covers the order of the keys too.
  EXPECT_EQ(winbond, Json::parse(R"j({"node_device_id":"edge-demo-01","adapter_kind":"quillon",)j"
                                 R"j("binding_ref":"usb:0416:5011","transport":"usb","display_vendor":"Winbond",)j"
                                 R"j("display_model":"POS-58","display_label":"POS-58 (USB001)",)j"
                                 R"j("seen_at":"2026-12-15T09:59:58Z"})j"));

  // The query falls back instead of failing; USB is always scanned.
  const std::pair<std::string, std::string> queries[] = {
      {"?scan_usb=false&scan_network=false&timeout_ms=abc",
       R"({"scan_usb":true,"scan_network":false,"timeout_ms":10000})"},
      {"?scan_usb=no&scan_network=TRUE&network_ports=%209100%2C%20abc%20%2C9101&network_targets=a%2C%2C%20b&timeout_ms=-5",
       R"({"scan_usb":true,"scan_network":true,"network_ports":[9100,9101],"network_targets":["a","b"],"timeout_ms":10000})"},
      {"?scan_usb=0&scan_network=1&timeout_ms=2500",
       R"({"scan_usb":false,"scan_network":true,"timeout_ms":2500})"},
      // A limit no clock can add is cut, not turned into a deadline in the past.
      {"?timeout_ms=9223372036854", R"({"scan_usb":true,"scan_network":false,"timeout_ms":60000})"},
  };
  for (const auto& [query, want] : queries) {
    SCOPED_TRACE(query);
    // The call returns once the agent has answered, so the last discover frame received is the one
    // this query caused.
    ASSERT_EQ(Call("GET", kDiscoveredDevices + query).Code(), 200);
    EXPECT_EQ(Payload(Received(agentlink::kTypeDiscoverRequest).back()), nlohmann::json::parse(want));
  }
  // The plain discovery and the four queries make five rounds of two reported devices each: 10.
  EXPECT_EQ(Events("HardwareDeviceDiscovered").size(), 10u) << "every discovery reports again";
  // The cut timeout of the last query must not have cost the link.
  EXPECT_EQ(client_.AdapterStatus("quillon").status, "online");
  EXPECT_EQ(Call("GET", "/api/v1/print-routing/adapters/other/discovered").Code(), 400);
  EXPECT_NE(LastRefusal().find("unsupported adapter kind"), std::string::npos);
}

TEST_F(PrinterBindingRoutesTest, ABindingIsReplacedOnlyAfterTheAgentIsReadyAndTheStoreTakesIt) {
  ConnectAgent();
  // Values are trimmed and blank ones count as absent: " Bar " is stored and sent as "Bar", and a
  // label of three spaces leaves no display_label.
  auto w = Call("POST", Binding(usb_),
                R"({"binding_ref":" usb:0416:5011 ","display_label":"   ","queue_name":" Bar ","driver_name":"Generic"})");
  ASSERT_EQ(w.Code(), 201) << w.Body();
  Json bound = Body(w);
  EXPECT_EQ(bound["printer_id"], usb_);
  EXPECT_EQ(bound["adapter_kind"], "quillon");
  EXPECT_EQ(bound["binding_ref"], "usb:0416:5011");
  EXPECT_EQ(bound["transport"], "usb");
  EXPECT_FALSE(bound.contains("display_label"));
  // The body does not say who binds; that comes from the operator behind the request.
  EXPECT_EQ(bound["bound_by_employee_id"], "emp-mira");
  auto ensures = Received(agentlink::kTypeQueueEnsure);
  ASSERT_EQ(ensures.size(), 1u);
  EXPECT_EQ(Payload(ensures[0]),
            nlohmann::json::parse(R"({"binding_ref":"usb:0416:5011","queue_name":"Bar","driver_name":"Generic"})"));
  // The read gives exactly what the bind answered. bound is the reference for every check below
  // that the earlier binding stays.
  EXPECT_EQ(Body(Call("GET", Binding(usb_))), bound);

  // The agent cannot make the queue (the printer is gone, the print system
  // does not answer, an answer that fits nothing): its code is the answer
  // and the earlier binding stays.
  const std::pair<agentlink::QueueResultPayload, std::string> refusals[] = {
      {{.status = "failed", .error_code = "printer_offline"}, "printer_offline"},
      {{.status = "failed", .error_code = "io_error"}, "io_error"},
      {{.status = "busy"}, "unknown"},
  };
  for (const auto& [answer, code] : refusals) {
    SCOPED_TRACE(code);
    AnswerQueue(answer);
    // The refused request names another device, so a binding written before the agent agreed would
    // show in the comparison with bound. The status "busy" comes without an error code and is
    // answered as "unknown".
    EXPECT_EQ(AgentRefusal(Call("POST", Binding(usb_), R"({"binding_ref":"usb:04b8:0202"})")), code);
    EXPECT_EQ(LastRefusal(), code);
    EXPECT_EQ(Body(Call("GET", Binding(usb_))), bound);
  }

  // The queue is ready but the new binding cannot be stored: the old one stays.
  AnswerQueue({.status = "ready"});
  // The trigger fails only rows with this one reference, so the agent's part succeeds and just the
  // insert breaks. Removing the old binding and storing the new one must therefore stand or fall
  // together, or the printer would end up with none.
  Exec("CREATE TRIGGER refuse_binding BEFORE INSERT ON printer_physical_bindings WHEN NEW.binding_ref = 'usb:broken' "
       "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_EQ(Call("POST", Binding(usb_), R"({"binding_ref":"usb:broken"})").Code(), 500);
  EXPECT_EQ(Body(Call("GET", Binding(usb_))), bound);

  auto w2 = Call("POST", Binding(usb_), R"({"binding_ref":"usb:04b8:0202","display_label":" TM-T20 "})");
  ASSERT_EQ(w2.Code(), 201) << w2.Body();
  EXPECT_EQ(Body(w2)["display_label"], "TM-T20");
  EXPECT_EQ(Body(Call("GET", Binding(usb_)))["binding_ref"], "usb:04b8:0202");
  // One row: the second binding replaced the first instead of joining it.
  EXPECT_EQ(Count("SELECT count(*) FROM printer_physical_bindings"), 1);

  // Refused before the agent is asked.
  const size_t asked = Received(agentlink::kTypeQueueEnsure).size();
  // An empty refusal means that only the status is checked.
  struct Case {
    std::string printer, body, refusal;
    int status;
  };
  // The key "queue" in the fourth case is not one the command knows, and the body is refused for
  // it instead of the key being ignored.
  const Case cases[] = {
      {"prn-counter", R"({"binding_ref":"usb:1"})", "usb printer is required", 400},
      {usb_, R"({"binding_ref":"  "})", "binding_ref is required", 400},
      {usb_, R"({"binding_ref":"usb:1","adapter_kind":"other"})", "unsupported adapter kind", 400},
      {usb_, R"({"binding_ref":"usb:1","queue":"x"})", "", 400},
      {"prn-nope", R"({"binding_ref":"usb:1"})", "", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Call("POST", Binding(c.printer), c.body).Code(), c.status);
    if (!c.refusal.empty()) {
      EXPECT_NE(LastRefusal().find(c.refusal), std::string::npos) << LastRefusal();
    }
  }
  ASSERT_EQ(Call("PATCH", kBindingTestPrinters + "/" + usb_, R"({"is_active":false})").Code(), 200);
  EXPECT_EQ(Call("POST", Binding(usb_), R"({"binding_ref":"usb:1"})").Code(), 400) << "an inactive printer";
  // None of the refusals above, nor the inactive printer, sent an ensure frame to the agent.
  EXPECT_EQ(Received(agentlink::kTypeQueueEnsure).size(), asked);
}

TEST_F(PrinterBindingRoutesTest, TheQueueIsChangedByTheAgentAndTheBindingKept) {
  ConnectAgent();
  EXPECT_EQ(Call("PATCH", Binding(usb_) + "/queue", R"({"new_queue_name":"Bar"})").Code(), 404) << "not bound";
  // The agent still answers "ready" here, which the bind needs; only afterwards is it switched to
  // "updated" for the queue change.
  auto bound = Body(Call("POST", Binding(usb_), R"({"binding_ref":"usb:0416:5011"})"));
  AnswerQueue({.status = "updated"});
  auto w = Call("PATCH", Binding(usb_) + "/queue", R"({"queue_name":"POS-58","new_queue_name":" Bar ","timeout_ms":2000})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  // The queue gets a new name at the agent, yet the stored binding comes back unchanged.
  EXPECT_EQ(Body(w), bound);
  auto updates = Received(agentlink::kTypeQueueUpdate);
  ASSERT_EQ(updates.size(), 1u);
  // The reference was not in the request: it is taken from the stored binding. The timeout is not
  // sent on to the agent.
  EXPECT_EQ(Payload(updates[0]),
            nlohmann::json::parse(R"({"binding_ref":"usb:0416:5011","queue_name":"POS-58","new_queue_name":"Bar"})"));
  // A limit no clock can add is cut; the link stays up.
  ASSERT_EQ(Call("PATCH", Binding(usb_) + "/queue", R"({"new_queue_name":"Bar","timeout_ms":9223372036854})").Code(),
            200);
  EXPECT_EQ(client_.AdapterStatus("quillon").status, "online");
  AnswerQueue({.status = "failed", .error_code = "driver_missing"});
  // A refusal by the agent is passed on with its own code, as with binding.
  EXPECT_EQ(AgentRefusal(Call("PATCH", Binding(usb_) + "/queue", R"({"driver_name":"Nope"})")), "driver_missing");
  // The empty body is refused, unlike on the print job retries, which read none.
  EXPECT_EQ(Call("PATCH", Binding(usb_) + "/queue", "").Code(), 400);
}

TEST_F(PrinterBindingRoutesTest, ABoundPrinterPrintsItsTestPageThroughTheAgentUntilUnbound) {
  ConnectAgent();
  ASSERT_EQ(Call("POST", Binding(usb_), R"({"binding_ref":"usb:0416:5011"})").Code(), 201);
  // The printer has no network address, so its test page can only go out through the agent and the
  // binding made above.
  ASSERT_EQ(Call("POST", kBindingTestPrinters + "/" + usb_ + "/test-print").Code(), 204);
  auto prints = Received(agentlink::kTypePrintSend);
  ASSERT_EQ(prints.size(), 1u);
  auto print = prints[0].PayloadAs<agentlink::PrintSendPayload>();
  ASSERT_TRUE(print);
  EXPECT_EQ(print->binding_ref, "usb:0416:5011");
  // Searching backwards from position 0 can only match at the start, so this is a prefix check:
  // the id is made from the printer's id, not from a stored job.
  EXPECT_EQ(print->job_id.rfind("direct:" + usb_ + ":", 0), 0u) << print->job_id;
  // A payload that does not decode becomes an empty string, in which the text is not found, so it
  // fails the check.
  EXPECT_NE(agentlink::DecodeBase64(print->payload_base64).value_or("").find("PRINT TEST CP437"), std::string::npos);

  auto deleted = Call("DELETE", Binding(usb_));
  ASSERT_EQ(deleted.Code(), 200);
  EXPECT_EQ(Body(deleted), Json({{"status", "deleted"}})) << deleted.Body();
  EXPECT_TRUE(Body(Call("GET", Binding(usb_))).is_null());
  // Without a binding there is no device to send to, so the same request that gave 204 now fails.
  EXPECT_EQ(Call("POST", kBindingTestPrinters + "/" + usb_ + "/test-print").Code(), 500);
  EXPECT_EQ(LastRefusal(), "PRINT_ROUTING_INVALID");
  // Unbinding changes only the store; no delete frame goes to the agent.
  EXPECT_EQ(Received(agentlink::kTypeQueueDelete).size(), 0u) << "the agent keeps its queue";
  EXPECT_EQ(Call("DELETE", Binding("prn-counter")).Code(), 400) << "only USB printers have bindings";
}

}  // namespace
}  // namespace tarvos::pos::api
