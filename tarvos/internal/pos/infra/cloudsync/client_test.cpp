/*
 * Tests the cloud client against a loopback FakeCloud, over real HTTP. Each test points a Client
 * at the fake, may queue scripted answers, makes calls and then compares the recorded requests or
 * the returned errors with literal values. Without a script the fake acknowledges what it
 * received, so only failures and odd answers need one. Scripted answers are used up in order, one
 * per sync request, which ties each to the call that follows it.
 */
#include "tarvos/internal/pos/infra/cloudsync/client.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/wire/wire.h"
#include "tarvos/internal/pos/infra/cloudsync/fake_cloud.h"

namespace tarvos::pos::infra::cloudsync {
namespace {

using namespace std::chrono_literals;
namespace wire = ::tarvos::pos::domain::wire;
using testing::FakeCloud;
using testing::ScriptedAnswer;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kEdgeEvents = "/api/v1/sync/edge-events";

// A row whose stored envelope is spaced the way no writer of ours would: a
// single send carries it byte for byte, a batch compacted.
sync::OutboxMessage Row(std::string id, std::string event_id) {
  sync::OutboxMessage row;
  row.id = std::move(id);
  row.origin = "edge_device";
  row.command_type = "OrderCreated";
  row.payload_json = R"({ "version":"1",  "event_id":")" + event_id + R"(", "note":"a\u003cb" })";
  return row;
}

// Node, restaurant and streams stay empty; the tests using this look at the token, the events and
// the answer.
sync::SyncExchangeRequest ExchangeOf(std::string token, std::vector<sync::SyncExchangeEdgeEvent> events = {}) {
  sync::SyncExchangeRequest request;
  request.protocol_version = "sync_exchange.v1";
  request.auth_token = std::move(token);
  request.edge_events = std::move(events);
  return request;
}

// Two seconds is ample for a loopback answer; the time-out test passes a shorter limit.
Client ClientOf(const FakeCloud& cloud, std::chrono::nanoseconds timeout = 2s) {
  return Client(cloud.BaseURL() + std::string(kEdgeEvents), ::platform::httpclient::Client({.timeout = timeout}));
}

TEST(CloudSyncEndpointsTest, BatchAndExchangeURLs) {
  struct Case {
    std::string endpoint, batch, exchange;
  };
  // In order: the plain endpoint, one with spaces and slashes around it, one already set to the
  // exchange path, one already set to the batch path, and one with a tenant prefix and no known
  // path, to which the full exchange path is appended.
  std::vector<Case> cases{
      {"https://c.example/api/v1/sync/edge-events", "https://c.example/api/v1/sync/edge-events/batch",
       "https://c.example/api/v1/sync/exchange"},
      {" https://c.example/api/v1/sync/edge-events// ", "https://c.example/api/v1/sync/edge-events/batch",
       "https://c.example/api/v1/sync/exchange"},
      {"https://c.example/api/v1/sync/exchange", "https://c.example/api/v1/sync/exchange/batch",
       "https://c.example/api/v1/sync/exchange"},
      {"https://c.example/api/v1/sync/edge-events/batch", "https://c.example/api/v1/sync/edge-events/batch",
       "https://c.example/api/v1/sync/exchange"},
      {"http://10.0.0.5:8080/tenant/7", "http://10.0.0.5:8080/tenant/7/batch",
       "http://10.0.0.5:8080/tenant/7/api/v1/sync/exchange"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BatchEndpoint(c.endpoint), c.batch) << c.endpoint;
    EXPECT_EQ(ExchangeEndpoint(c.endpoint), c.exchange) << c.endpoint;
  }
}

// Makes four calls in a fixed order (single, batch, pull, push); the fake's record is then read by
// index, so a call added in between would shift the checks below.
TEST(CloudSyncClientTest, RequestsCarryThePathsHeadersAndBodies) {
  FakeCloud cloud;
  Client client = ClientOf(cloud);
  auto ctx = ::platform::Context::Background();
  sync::OutboxMessage a = Row("row-a", "ev-a"), b = Row("row-b", "ev-b");

  ASSERT_TRUE(client.Send(ctx, a));
  auto batch = client.SendBatch(ctx, {a, b});
  ASSERT_TRUE(batch) << batch.error().Text();
  EXPECT_EQ(batch->size(), 2u);

  // The token carries spaces and a line break to show that it is trimmed before it becomes a
  // header. The empty edge_app_version is expected to be missing from the body.
  sync::SyncExchangeRequest pull{.protocol_version = "sync_exchange.v1",
                                 .node_device_id = "node-1",
                                 .restaurant_id = "r1",
                                 .auth_token = "  s3cret-token \n",
                                 .edge_events = {},
                                 .streams = {{"catalog", 4, "c4"}},
                                 .edge_app_version = ""};
  ASSERT_TRUE(client.Exchange(ctx, pull));
  sync::SyncExchangeRequest push = pull;
  // The item is the row id with the row's stored text, so the acknowledgement can be matched to
  // "row-a".
  push.edge_events = {{"row-a", {a.payload_json}}};
  auto pushed = client.Exchange(ctx, push);
  ASSERT_TRUE(pushed) << pushed.error().Text();
  ASSERT_EQ(pushed->edge_acks.size(), 1u);
  EXPECT_EQ(pushed->edge_acks[0], (syncsender::BatchSendResult{"row-a", "accepted", ""}));

  auto got = cloud.Requests();
  ASSERT_EQ(got.size(), 4u);
  for (const auto& r : got) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.content_type, "application/json");
  }
  EXPECT_EQ(got[0].path, kEdgeEvents);
  // Byte for byte, double spaces included: a single send does not parse its payload.
  EXPECT_EQ(got[0].body, a.payload_json);
  EXPECT_FALSE(got[0].has_authorization);

  EXPECT_EQ(got[1].path, "/api/v1/sync/edge-events/batch");
  EXPECT_EQ(got[1].body, R"({"items":[{"version":"1","event_id":"ev-a","note":"a\u003cb"},)"
                         R"({"version":"1","event_id":"ev-b","note":"a\u003cb"}]})");
  EXPECT_FALSE(got[1].has_authorization);

  EXPECT_EQ(got[2].path, "/api/v1/sync/exchange");
  EXPECT_EQ(got[2].authorization, "Bearer s3cret-token");
  EXPECT_EQ(got[2].body, R"({"protocol_version":"sync_exchange.v1","node_device_id":"node-1","restaurant_id":"r1",)"
                         R"("edge_events":[],"streams":[{"stream_name":"catalog","last_cloud_version":4,)"
                         R"("checkpoint_token":"c4"}]})");
  // The exchange carries the envelope's value, whatever its spacing.
  auto exchanged = wire::Parse(got[3].body);
  ASSERT_TRUE(exchanged) << got[3].body;
  // Compared after parsing, because the spliced payload keeps its own spacing. dump() writes "<"
  // plainly, so the note reads "a<b" here although the request carried the escape.
  EXPECT_EQ(exchanged->dump(), R"({"protocol_version":"sync_exchange.v1","node_device_id":"node-1","restaurant_id":"r1",)"
                               R"("edge_events":[{"client_item_id":"row-a","payload":{"version":"1","event_id":"ev-a",)"
                               R"("note":"a<b"}}],"streams":[{"stream_name":"catalog","last_cloud_version":4,)"
                               R"("checkpoint_token":"c4"}]})");
  // The token belongs in the Authorization header only, whichever call is made.
  for (const auto& r : got) EXPECT_EQ(r.body.find("s3cret"), std::string::npos) << r.body;
}

// Every way an answer maps, over the wire.
TEST(CloudSyncClientTest, AnswersMapToTheSendersOutcomes) {
  // kPlain is an error without the NonRetryable mark, which the sender may try again;
  // kNonRetryable carries the mark.
  enum class Kind { kOK, kPlain, kNonRetryable };
  enum class Call { kSingle, kBatch, kExchange };
  struct Case {
    const char* name;
    Call call;
    ScriptedAnswer answer;
    Kind want;
    std::string text;  // what the error's text starts with
  };
  // Both texts are valid JSON when read whole, but longer than their limits: 600 KiB against 512
  // KiB and 70 KiB against 64 KiB. The cut falls inside the long string, so what is left does not
  // parse.
  std::string cut_exchange = R"({"protocol_version":"sync_exchange.v1","status":")" + std::string(600 * 1024, 'x') + "\"}";
  std::string cut_single = R"({"status":"accepted","event_id":"ev-a","pad":")" + std::string(70 * 1024, 'x') + "\"}";
  // The same fault maps differently by call: an unreadable 200 is final for a single event but
  // plain for a batch or an exchange. The "200 empty" case sends one space, because the fake takes
  // an empty body with 200 as a request for its own acknowledgement.
  std::vector<Case> cases{
      {"single acked", Call::kSingle, {}, Kind::kOK, ""},
      {"single 200 empty", Call::kSingle, {200, " "}, Kind::kNonRetryable, "cloud ack is not valid JSON: "},
      {"single Accepted", Call::kSingle, {200, R"({"status":"Accepted"})"}, Kind::kNonRetryable,
       R"(cloud ack status "Accepted" is not accepted)"},
      {"single other event", Call::kSingle, {201, R"({"status":"accepted","event_id":"ev-z"})"}, Kind::kNonRetryable,
       R"(cloud ack event_id "ev-z" does not match outbox event_id "ev-a")"},
      {"single answer cut at 64 KiB", Call::kSingle, {200, cut_single}, Kind::kNonRetryable,
       "cloud ack is not valid JSON: "},
      {"single 429", Call::kSingle, {429, " busy "}, Kind::kPlain, "cloud receiver returned HTTP 429: busy"},
      {"single 500", Call::kSingle, {500, ""}, Kind::kPlain, "cloud receiver returned HTTP 500: "},
      {"single 400", Call::kSingle, {400, "bad\n"}, Kind::kNonRetryable, "cloud receiver returned HTTP 400: bad"},
      {"batch 503", Call::kBatch, {503, "down"}, Kind::kPlain, "cloud receiver returned HTTP 503: down"},
      {"batch not JSON", Call::kBatch, {200, "<html>"}, Kind::kPlain, "cloud batch ack is not valid JSON: "},
      {"exchange 401", Call::kExchange, {401, "who?"}, Kind::kNonRetryable, "cloud exchange returned HTTP 401: who?"},
      {"exchange 502", Call::kExchange, {502, ""}, Kind::kPlain, "cloud exchange returned HTTP 502: "},
      {"exchange other protocol", Call::kExchange, {200, R"({"protocol_version":"v0"})"}, Kind::kNonRetryable,
       "cloud exchange protocol_version is unsupported"},
      {"exchange cut at 512 KiB", Call::kExchange, {200, cut_exchange}, Kind::kPlain,
       "cloud exchange response is not valid JSON: "},
  };
  FakeCloud cloud;
  Client client = ClientOf(cloud);
  auto ctx = ::platform::Context::Background();
  sync::OutboxMessage a = Row("row-a", "ev-a");
  sync::SyncExchangeRequest request = ExchangeOf("node-token-1");
  for (const auto& c : cases) {
    // One answer for the one call below; a case that posted nothing would leave its answer to the
    // next case.
    cloud.Script({c.answer});
    std::optional<::platform::Error> err;
    if (c.call == Call::kSingle) {
      if (auto st = client.Send(ctx, a); !st) err = st.error();
    } else if (c.call == Call::kBatch) {
      if (auto r = client.SendBatch(ctx, {a, Row("row-b", "ev-b")}); !r) err = r.error();
    } else {
      if (auto r = client.Exchange(ctx, request); !r) err = r.error();
    }
    if (c.want == Kind::kOK) {
      EXPECT_FALSE(err) << c.name << ": " << err->Text().substr(0, 200);
      continue;
    }
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(err->Text().starts_with(c.text)) << c.name << ": " << err->Text().substr(0, 200);
    // Checked in both directions, so a plain error that gains the mark fails as surely as a final
    // one that loses it.
    EXPECT_EQ(err->As<syncsender::NonRetryableError>() != nullptr, c.want == Kind::kNonRetryable) << c.name;
  }

  // A 409 to a batch is not an error of the call: it succeeds, and each row comes back rejected
  // with the trimmed answer as its reason.
  cloud.Script({{409, " duplicate "}});
  auto refused = client.SendBatch(ctx, {a, Row("row-b", "ev-b")});
  ASSERT_TRUE(refused) << refused.error().Text();
  std::vector<syncsender::BatchSendResult> want{
      {"row-a", "rejected", "cloud receiver returned HTTP 409: duplicate"},
      {"row-b", "rejected", "cloud receiver returned HTTP 409: duplicate"}};
  EXPECT_EQ(*refused, want);
}

// Covers calls that end without an answer from the cloud: no endpoint, a URL the HTTP client
// refuses, broken payloads, an empty batch and a time-out.
TEST(CloudSyncClientTest, FailuresBeforeAnAnswer) {
  FakeCloud cloud;
  auto ctx = ::platform::Context::Background();
  sync::OutboxMessage a = Row("row-a", "ev-a");
  sync::OutboxMessage broken = Row("row-x", "ev-x");
  // The object is cut after a comma, so it fails the parse in SendBatch and the check in Exchange
  // alike.
  broken.payload_json = R"({"event_id":"ev-x",)";

  // Blanks only are trimmed to an empty endpoint, which counts as not configured.
  Client unconfigured("  ");
  auto none = unconfigured.Send(ctx, a);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "cloud sync endpoint is not configured");
  // A missing setting can be filled in later, so the rows must stay open to a retry.
  EXPECT_EQ(none.error().As<syncsender::NonRetryableError>(), nullptr);

  // The ftp scheme is refused as an invalid request, and another attempt would not change that, so
  // this error does carry the mark.
  Client unusable("ftp://127.0.0.1/x");
  auto built = unusable.Send(ctx, a);
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().As<syncsender::NonRetryableError>(), nullptr) << built.error().Text();

  Client client = ClientOf(cloud);
  // The valid row stands first, to show that it is not posted ahead of the broken one.
  auto batch = client.SendBatch(ctx, {a, broken});
  ASSERT_FALSE(batch);
  EXPECT_TRUE(batch.error().Text().starts_with("cloud batch request is not valid JSON: ")) << batch.error().Text();
  EXPECT_NE(batch.error().As<syncsender::NonRetryableError>(), nullptr);
  auto exchange = client.Exchange(ctx, ExchangeOf("node-token-1", {{"row-x", {broken.payload_json}}}));
  ASSERT_FALSE(exchange);
  EXPECT_TRUE(exchange.error().Text().starts_with("cloud exchange request is not valid JSON: "))
      << exchange.error().Text();
  auto empty = client.SendBatch(ctx, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // None of the calls on this client reached the fake. It has to be checked before the stalled
  // send below, which is recorded.
  EXPECT_TRUE(cloud.Requests().empty());

  Client hurried = ClientOf(cloud, 200ms);
  cloud.Script({{.stall = true}});
  auto start = Clock::now();
  auto stalled = hurried.Send(ctx, a);
  // The bound is loose for slow machines yet far under the 30 seconds for which the fake holds a
  // stalled request, so passing it means the client's own 200 ms limit ended the wait.
  EXPECT_LT(Clock::now() - start, 3s);
  ASSERT_FALSE(stalled);
  // The deadline kind passes through Post unchanged and without the mark: the cloud may answer
  // next time.
  EXPECT_TRUE(stalled.error().Is(::platform::kDeadlineExceeded)) << stalled.error().Text();
  EXPECT_EQ(stalled.error().As<syncsender::NonRetryableError>(), nullptr);
}

TEST(CloudSyncClientTest, AnAnswerThatEchoesTheTokenDoesNotCarryIt) {
  FakeCloud cloud;
  Client client = ClientOf(cloud);
  // One status for each branch that rebuilds a redacted error: 401 must keep the NonRetryable
  // mark, 503 must not gain it.
  for (int status : {401, 503}) {
    cloud.Script({{status, "token s3cret-token refused"}});
    // The spaces around the token matter: the cloud echoes the trimmed form, so the redaction has
    // to look for that one.
    auto got = client.Exchange(::platform::Context::Background(), ExchangeOf(" s3cret-token "));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "cloud exchange returned HTTP " + std::to_string(status) + ": token [redacted] refused");
    EXPECT_EQ(got.error().As<syncsender::NonRetryableError>() != nullptr, status == 401);
  }
}

}  // namespace
}  // namespace tarvos::pos::infra::cloudsync
