/*
 * Drives the client from the other end of a socket pair and checks the frames it answers with, the
 * errors it ends with and its greeting. The fixture puts a real service and a database in a
 * temporary directory behind the client, with only the device access, the clock and the log sink
 * faked. Serve runs on a second thread while the test thread writes a request and waits for its
 * reply. The greeting tests turn this round: Hello runs on the test thread and the peer answers
 * from the other one. Serving must have ended before the fixture's objects go away.
 */
#include "quillon/internal/link/client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "platform/clock/fake_clock.h"
#include "platform/logging/memory_sink.h"
#include "platform/stream/fd_stream.h"
#include "platform/testing/temp_dir.h"
#include "quillon/internal/link/dial.h"
#include "quillon/internal/service/fake_device_io.h"

namespace quillon::link {
namespace {

using ::platform::stream::FdStream;
using namespace std::chrono_literals;

// corvane's end of the link in these tests: it writes frames and reads the
// answers with the shared codec, so every byte the client writes is checked.
class LinkTest : public ::testing::Test {
 protected:
  // A socket pair gives two connected stream ends without a listener or a path. The abort stops
  // the run at once, since no test could do anything without the link.
  LinkTest() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    core_ = std::move(*FdStream::Adopt(fds[0]));
    agent_ = std::move(*FdStream::Adopt(fds[1]));
    db_ = std::move(*::platform::sqlite::Database::OpenRaw(dir_.Join("quillon.db")));
    store_.emplace(*db_);
    EXPECT_TRUE(store_->Migrate(Context::Background()));
    service_.emplace(*store_, &io_, std::make_shared<::platform::clock::FakeClock>(),
                     std::make_shared<logging::Logger>(std::make_shared<::platform::logging::MemorySink>()));
    (void)core_->SetDeadline(::platform::stream::Clock::now() + 20s);  // a broken test fails instead of hanging
  }
  // The order matters: closing the peer's end makes a Serve blocked in a read return, and only
  // then can the wait finish. The future is no longer valid when a test has already taken the
  // result, hence the check.
  ~LinkTest() override {
    core_->Close();
    if (serving_.valid()) (void)serving_.get();
  }

  // Serve on its own thread; the result once it returns.
  void StartServing(service::Service* handler, Context ctx = Context::Background()) {
    // This replaces the previous client, so an earlier Serve must have returned and its result
    // been taken before serving starts again.
    client_.emplace(*agent_, handler);
    // ctx is captured by copy because the thread outlives this call.
    serving_ = std::async(std::launch::async, [this, ctx] { return client_->Serve(ctx); });
  }
  // Sends one request and blocks for one reply. If the read fails, the test is marked as failed
  // and gets an empty envelope, so that its later comparisons still run.
  agentlink::Envelope Exchange(const agentlink::Envelope& request) {
    EXPECT_TRUE(codec_.WriteFrame(*core_, request));
    auto reply = codec_.ReadFrame(*core_);
    EXPECT_TRUE(reply) << reply.error().Text();
    return reply ? *reply : agentlink::Envelope{};
  }
  // Takes the payload as unchecked JSON text, which lets a test send bodies that the typed payload
  // structs could not express.
  static agentlink::Envelope Raw(std::string id, std::string type, std::optional<std::string> payload) {
    return {1, std::move(id), std::move(type), std::move(payload)};
  }
  int64_t Count(const std::string& sql) {
    // Starts at -1 so that a failed query cannot pass for a count of zero.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(Context::Background(), sql, {}).Scan(n));
    return n;
  }
  void ExpectError(const agentlink::Envelope& reply, const std::string& id, const std::string& code) {
    EXPECT_EQ(reply.type, "error");
    EXPECT_EQ(reply.id, id);
    // Compares the exact text, so the order of the keys counts too. The id has to appear twice, in
    // the envelope and as in_reply_to.
    EXPECT_EQ(reply.payload.value_or(""), R"({"error_code":")" + code + R"(","in_reply_to":")" + id + "\"}");
  }

  ::platform::testing::TempDir dir_;
  // The members stand in the order in which they build on each other: the store on the database,
  // the service on the store and the fake devices, the client on its stream and the service. They
  // are destroyed in reverse, the future first.
  std::unique_ptr<FdStream> core_, agent_;
  // Named differently from the client's own codec, whose "protocol" prefix the tests on broken
  // frames look for.
  agentlink::Codec codec_{"adapterhost"};
  service::testing::FakeDeviceIO io_;
  std::unique_ptr<::platform::sqlite::Database> db_;
  std::optional<store::Store> store_;
  std::optional<service::Service> service_;
  std::optional<Client> client_;
  std::future<Status> serving_;
};

TEST_F(LinkTest, PingsAreAnsweredWithTheirIdAndNoPayloadAlsoWithoutAService) {
  // Both rounds use the same socket pair. That works because a shutdown ends Serve without closing
  // the connection, which belongs to the session.
  for (service::Service* handler : {&*service_, static_cast<service::Service*>(nullptr)}) {
    StartServing(handler);
    auto pong = Exchange(agentlink::Envelope::Bare("ping-7", agentlink::kTypePing));
    EXPECT_EQ(pong.type, "health.pong");
    EXPECT_EQ(pong.id, "ping-7");
    EXPECT_FALSE(pong.payload.has_value());
    auto bye = Exchange(agentlink::Envelope::Bare("stop-1", agentlink::kTypeShutdown));
    EXPECT_EQ(bye.type, "adapter.bye");
    EXPECT_EQ(bye.id, "stop-1");
    EXPECT_FALSE(bye.payload.has_value());
    EXPECT_TRUE(serving_.get());  // a clean end
  }
}

TEST_F(LinkTest, RequestsThatCannotBeServedGetErrorRepliesAndServingGoesOn) {
  struct Case {
    const char* name;
    agentlink::Envelope request;
    const char* code;
  };
  // Types are matched exactly, so "Health.Ping" is an unknown type and not a ping. The other rows
  // fail when the payload is decoded, before the service is called.
  const Case cases[] = {
      {"wrong case", Raw("r1", "Health.Ping", std::nullopt), "unknown"},
      {"unknown type", Raw("r2", "print.cancel", "{}"), "unknown"},
      {"print without payload", Raw("r3", "print.send", std::nullopt), "unsupported_format"},
      {"print payload of a wrong type", Raw("r4", "print.send", R"({"job_id":7})"), "unsupported_format"},
      {"ensure payload not an object", Raw("r5", "queue.ensure", "5"), "unknown"},
      {"discover without payload", Raw("r6", "discover.request", std::nullopt), "unknown"},
      {"update payload a list", Raw("r7", "queue.update", "[]"), "unknown"},
      {"delete payload a text", Raw("r8", "queue.delete", R"("x")"), "unknown"},
  };
  StartServing(&*service_);
  for (const auto& c : cases) ExpectError(Exchange(c.request), c.request.id, c.code);
  // A ping that is still answered shows that none of the refusals ended the loop or left unread
  // bytes in the stream.
  EXPECT_EQ(Exchange(agentlink::Envelope::Bare("p", agentlink::kTypePing)).type, "health.pong");
  EXPECT_EQ(Count("SELECT count(*) FROM print_send_audit"), 0);
}

TEST_F(LinkTest, WithoutAServiceDeviceRequestsAreAnsweredAgentOffline) {
  StartServing(nullptr);
  ExpectError(Exchange(agentlink::Envelope::With("d1", agentlink::kTypeDiscoverRequest,
                                                 agentlink::DiscoverRequestPayload{.scan_usb = true})),
              "d1", "agent_offline");
  // The missing payload would give "unsupported_format" with a service present; here the missing
  // service is noticed first.
  ExpectError(Exchange(Raw("s1", "print.send", std::nullopt)), "s1", "agent_offline");
  // An unknown type never reaches the check for a service, so its code stays the same.
  ExpectError(Exchange(Raw("u1", "no.such", std::nullopt)), "u1", "unknown");
}

TEST_F(LinkTest, EveryRequestTypeIsAnsweredWithItsResult) {
  // The device goes in as unconfigured and without a queue name, yet the expected answer has a
  // name and "queue_ready". The test so covers what the service adds to a discovery, not just the
  // forwarding.
  io_.SetDevices({{.binding_ref = "usb:1",
                   .display_vendor = "",
                   .display_model = "",
                   .display_label = "Counter",
                   .queue_state = "unconfigured",
                   .raw_device_path = "/dev/usb/lp0"}});
  StartServing(&*service_);
  auto found = Exchange(agentlink::Envelope::With("d", agentlink::kTypeDiscoverRequest,
                                                  agentlink::DiscoverRequestPayload{.scan_usb = true}));
  EXPECT_EQ(found.type, "discover.result");
  EXPECT_EQ(found.id, "d");
  // Received bodies come back with their keys sorted; the values are what count here.
  EXPECT_EQ(agentlink::Json::parse(found.payload.value_or("null")),
            agentlink::Json::parse(R"({"devices":[{"binding_ref":"usb:1","transport":"usb","display_label":"Counter",)"
            R"("queue_name":"Quillon usb:1","queue_state":"queue_ready","seen_at":"1970-01-01T00:00:00Z"}]})"));
  struct Case {
    agentlink::Envelope request;
    const char* type;
    const char* payload;
  };
  // The cases run in order against one store, so they build on each other. The print comes after
  // the deletion of the queue and is still expected to be sent.
  const Case cases[] = {
      {agentlink::Envelope::With("e", agentlink::kTypeQueueEnsure, agentlink::QueueEnsurePayload{.binding_ref = "usb:1"}),
       "queue.ensure.result", R"({"status":"ready"})"},
      {agentlink::Envelope::With("u", agentlink::kTypeQueueUpdate,
                                 agentlink::QueueUpdatePayload{.binding_ref = "usb:1", .new_queue_name = "Bar"}),
       "queue.update.result", R"({"status":"updated"})"},
      {agentlink::Envelope::With("x", agentlink::kTypeQueueDelete, agentlink::QueueDeletePayload{.binding_ref = "usb:1"}),
       "queue.delete.result", R"({"status":"deleted"})"},
      {agentlink::Envelope::With("p", agentlink::kTypePrintSend,
                                 agentlink::PrintSendPayload{.transport = "usb",
                                                             .binding_ref = "usb:1",
                                                             .payload_base64 = agentlink::EncodeBase64("hi"),
                                                             .timeout_ms = 5000,
                                                             .job_id = "job-1"}),
       "print.result", R"({"status":"sent"})"},
  };
  for (const auto& c : cases) {
    auto reply = Exchange(c.request);
    EXPECT_EQ(reply.type, c.type);
    EXPECT_EQ(reply.id, c.request.id);
    EXPECT_EQ(reply.payload.value_or(""), c.payload) << c.type;
  }
  // The print's envelope id is what the audit keeps.
  EXPECT_EQ(Count("SELECT count(*) FROM print_send_audit WHERE msg_id = 'p' AND job_id = 'job-1'"), 1);
}

TEST_F(LinkTest, AFrameOverTheLimitEndsTheSessionWithoutItsBodyBeingRead) {
  StartServing(&*service_);
  // Only the header is sent, announcing 4194305 bytes, one more than the limit of 4194304. A
  // client that waited for the body would block here and never end the session.
  ASSERT_TRUE(core_->Write(agentlink::Codec::Header(agentlink::kMaxFrameBytes + 1)));
  Status ended = serving_.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().Text(), "transport: read message: protocol: incoming frame too large: 4194305 bytes");
}

TEST_F(LinkTest, AFrameOfExactlyTheLimitIsRead) {
  StartServing(&*service_);
  std::string head = R"({"v":1,"id":"big","type":"health.ping","payload":")";
  // The 2 stands for the closing quote and brace. The head has 50 bytes, so the filler is 4194304
  // - 50 - 2 = 4194252 bytes and the body meets the limit exactly.
  std::string body = head + std::string(agentlink::kMaxFrameBytes - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(body.size(), agentlink::kMaxFrameBytes);
  // A body of 4 MiB does not fit into a usual socket buffer, so this write relies on Serve already
  // reading at the other end.
  ASSERT_TRUE(core_->Write(agentlink::Codec::Header(agentlink::kMaxFrameBytes) + body));
  auto pong = codec_.ReadFrame(*core_);
  ASSERT_TRUE(pong) << pong.error().Text();
  EXPECT_EQ(pong->id, "big");
}

TEST_F(LinkTest, ABodyThatIsNotAnEnvelopeEndsTheSession) {
  StartServing(&*service_);
  // The frame is well formed and its body is valid JSON, but a list has no id to reply to. Unlike
  // a bad payload inside a good envelope, it therefore ends the session.
  ASSERT_TRUE(core_->Write(agentlink::Codec::Header(3) + "[1]"));
  Status ended = serving_.get();
  ASSERT_FALSE(ended);
  // rfind with position 0 tests for a prefix; the rest of the text is left open and printed on
  // failure.
  EXPECT_EQ(ended.error().Text().rfind("transport: read message: protocol: decode envelope: ", 0), 0u)
      << ended.error().Text();
}

TEST_F(LinkTest, CorvaneHangingUpIsAnErrorButCancellationIsACleanEnd) {
  StartServing(&*service_);
  // The context is still live when the read fails, so Serve must report the lost link and not take
  // it for a clean end.
  core_->Close();
  Status ended = serving_.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().Text().rfind("transport: read message: ", 0), 0u) << ended.error().Text();
}

TEST_F(LinkTest, CancellationWhileWaitingEndsServeCleanly) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  StartServing(&*service_, ctx);
  // The round trip proves that Serve is running before the context is cancelled; otherwise the
  // test could pass without a request ever having been served.
  EXPECT_EQ(Exchange(agentlink::Envelope::Bare("p", agentlink::kTypePing)).type, "health.pong");  // serving
  cancel();
  EXPECT_TRUE(serving_.get());
}

// Adds a peer for the greeting. Hello blocks the test thread, so the peer's answer has to be
// started before it. No Serve runs in these tests.
class HelloTest : public LinkTest {
 protected:
  // corvane's side of the greeting: reads the hello, answers with reply.
  std::future<agentlink::Envelope> Answer(std::optional<agentlink::Envelope> reply) {
    // The future yields the greeting as the peer received it, or an empty envelope if the read
    // failed. The reply is captured by copy, since the task can outlive the call.
    return std::async(std::launch::async, [this, reply] {
      auto hello = codec_.ReadFrame(*core_);
      if (reply) (void)codec_.WriteFrame(*core_, *reply);
      return hello.value_or(agentlink::Envelope{});
    });
  }
  Result<HelloAck> Hello(Duration limit = 10s) {
    Client client(*agent_, &*service_);
    agentlink::HelloPayload hello{.kind = "quillon",
                                  .adapter_version = "0.3.0-iteration3b",
                                  .capabilities = {"usb_discovery", "raw_print", "queue_management"},
                                  .instance_id = "main",
                                  .token = ""};
    return client.Hello(Context::Background(), "hello-id", limit, hello);
  }
};

TEST_F(HelloTest, TheGreetingIsSentAndAnAckWithAnyIdAccepted) {
  auto seen = Answer(agentlink::Envelope::With(
      "another-id", agentlink::kTypeHelloAck,
      agentlink::HelloAckPayload{.core_version = "0.1.26", .heartbeat_interval_ms = 5000}));
  auto ack = Hello();
  ASSERT_TRUE(ack) << ack.error().Text();
  EXPECT_EQ(ack->core_version, "0.1.26");
  EXPECT_EQ(ack->heartbeat_interval_ms, 5000);
  auto hello = seen.get();
  EXPECT_EQ(hello.id, "hello-id");
  EXPECT_EQ(hello.type, "adapter.hello");
  // No token: the key is left out.
  EXPECT_EQ(agentlink::Json::parse(hello.payload.value_or("null")),
            agentlink::Json::parse(R"({"kind":"quillon","adapter_version":"0.3.0-iteration3b",)"
                                   R"("capabilities":["usb_discovery","raw_print","queue_management"],"instance_id":"main"})"));
}

TEST_F(HelloTest, AWrongOrMissingAckFailsTheGreeting) {
  {
    // A future from std::async waits for its task when destroyed. The end of each block therefore
    // finishes the peer's read and write before the next block uses the same stream.
    auto seen = Answer(Raw("a", "health.ping", std::nullopt));
    auto ack = Hello();
    ASSERT_FALSE(ack);
    EXPECT_EQ(ack.error().Text(), "transport: expected adapter.hello.ack, got health.ping");
  }
  {
    auto seen = Answer(Raw("a", "adapter.hello.ack", "[1]"));
    auto ack = Hello();
    ASSERT_FALSE(ack);
    EXPECT_EQ(ack.error().Text().rfind("transport: decode adapter.hello.ack: ", 0), 0u) << ack.error().Text();
  }
  {
    auto seen = Answer(std::nullopt);  // corvane says nothing
    // The peer reads the greeting but stays silent, so the limit of 50 ms expires in the read of
    // the acknowledgement. The timeout must still be recognisable beneath the added text.
    auto ack = Hello(50ms);
    ASSERT_FALSE(ack);
    EXPECT_TRUE(ack.error().Is(::platform::stream::kTimeout)) << ack.error().Text();
    EXPECT_EQ(ack.error().Text().rfind("transport: read adapter.hello.ack: ", 0), 0u) << ack.error().Text();
  }
}

TEST(DialTest, ASocketNobodyListensOnFailsAtOnce) {
  ::platform::testing::TempDir dir;
  auto conn = DialNamedPipe(Context::Background(), dir.Join("zr-corvane-adapter-quillon-main"), 10s);
  EXPECT_FALSE(conn);
  // An address without a colon is refused while it is being parsed, before a lookup or a connect,
  // so the text is the same on each machine.
  auto tcp = DialTCP("127.0.0.1", 1s);
  ASSERT_FALSE(tcp);
  EXPECT_EQ(tcp.error().Text(), "dial tcp 127.0.0.1: missing port in address");
}

}  // namespace
}  // namespace quillon::link
