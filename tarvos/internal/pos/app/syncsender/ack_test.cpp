/*
 * Checks the rules for sending a row and for reading single, batch and exchange answers, using
 * hand-written statuses and JSON bodies with no network. Row builds the outbox row whose payload
 * event_id the acknowledgements must match. Most tests run a table of cases and compare texts and
 * outcomes. Failures are also tested for the NonRetryableError type, because that type is what
 * separates a final refusal from an error worth another attempt.
 */
#include <gtest/gtest.h>

#include "tarvos/internal/pos/app/syncsender/ack.h"

namespace tarvos::pos::app::syncsender {
namespace {

// A row that passes the origin and type checks. The event_id is pasted into the JSON unescaped, so
// it must not contain quotes or backslashes. Tests that need a blocked row or a broken payload
// overwrite the fields afterwards.
sync::OutboxMessage Row(std::string id, std::string event_id = "ev-1") {
  sync::OutboxMessage row;
  row.id = std::move(id);
  row.origin = "edge_device";
  row.command_type = "OrderCreated";
  row.payload_json = R"({"version":"1","event_id":")" + event_id + R"(","event_type":"OrderCreated"})";
  return row;
}

// Some rows break two rules at once to pin the order of the checks: "local_only" with
// EdgeNodePaired must be reported for its direction. The type is case-sensitive, so "orderCreated"
// is blocked, and an empty direction is allowed where an empty origin is not.
TEST(BlockedDirectionReasonTest, OriginThenDirectionThenType) {
  struct Case {
    std::string origin, direction, type, reason;
  } cases[] = {
      {"cloud_sync", "edge_to_cloud", "OrderCreated",
       R"(sync direction blocked: origin "cloud_sync" is not Edge runtime origin)"},
      {"", "", "OrderCreated", R"(sync direction blocked: origin "" is not Edge runtime origin)"},
      {"edge_device", "local_only", "EdgeNodePaired", R"(sync direction blocked: outbox row direction is "local_only")"},
      {"edge_device", "cloud_to_edge", "OrderCreated",
       R"(sync direction blocked: outbox row direction is "cloud_to_edge")"},
      {"edge_device", "edge_to_cloud", "OrderCancelled",
       "sync direction blocked: OrderCancelled is Cloud-managed/configuration or unsupported Edge->Cloud event"},
      {"edge_device", "", "orderCreated",
       "sync direction blocked: orderCreated is Cloud-managed/configuration or unsupported Edge->Cloud event"},
      {"edge_device", "", "OrderCreated", ""},
      {"edge_device", "edge_to_cloud", "PaymentCaptured", ""},
  };
  for (const auto& c : cases) {
    sync::OutboxMessage row = Row("o1");
    row.origin = c.origin;
    row.sync_direction = c.direction;
    row.command_type = c.type;
    EXPECT_EQ(BlockedDirectionReason(row), c.reason) << c.origin << "/" << c.direction << "/" << c.type;
  }
}

// An ack may leave out the event_id or send it blank, but its status must be exactly "accepted",
// without capitals or spaces. A malformed 200 answer is expected to be final, just like 400 and
// 409, while 503 and 429 must stay retryable.
TEST(CheckSingleAnswerTest, AcceptsOnlyAValidAckOfTheRowsEvent) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: accepted
    bool non_retryable;
  } cases[] = {
      {200, R"({"status":"accepted","event_id":"ev-1"})", "", false},
      {201, R"({"status":"accepted","event_id":"  "})", "", false},
      {200, R"({"status":"accepted"})", "", false},
      {200, R"({"status":"Accepted","event_id":"ev-1"})", R"(cloud ack status "Accepted" is not accepted)", true},
      {200, R"({"status":" accepted","event_id":"ev-1"})", R"(cloud ack status " accepted" is not accepted)", true},
      {200, R"({"status":"accepted","event_id":"ev-2"})",
       R"(cloud ack event_id "ev-2" does not match outbox event_id "ev-1")", true},
      {200, "", "cloud ack is not valid JSON: ", true},
      {200, R"({"status":7})", "cloud ack is not valid JSON: ", true},
      {409, "  already have it \n", "cloud receiver returned HTTP 409: already have it", true},
      {400, "bad", "cloud receiver returned HTTP 400: bad", true},
      {503, "down", "cloud receiver returned HTTP 503: down", false},
      {429, "", "cloud receiver returned HTTP 429: ", false},
  };
  for (const auto& c : cases) {
    Status st = CheckSingleAnswer(c.status, c.body, Row("o1"));
    if (c.error.empty()) {
      // GoogleTest evaluates the streamed message only when the expectation fails, so error() is
      // not called on a successful status.
      EXPECT_TRUE(st) << c.status << " " << c.body << ": " << st.error().Text();
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below read error() and need a failed status.
    ASSERT_FALSE(st) << c.status << " " << c.body;
    // Only the prefix is compared, since the JSON cases go on with a detail about what could not
    // be read.
    EXPECT_TRUE(st.error().Text().starts_with(c.error)) << st.error().Text();
    EXPECT_EQ(st.error().As<NonRetryableError>() != nullptr, c.non_retryable) << c.status << " " << c.body;
  }
}

// The ack here is valid and names no event, so nothing needs comparing; the failure comes from the
// row's payload alone. It pins that the envelope is read before the blank id is let through.
TEST(CheckSingleAnswerTest, AnUnreadableEnvelopeFailsEvenWithoutAnAckID) {
  sync::OutboxMessage row = Row("o1");
  row.payload_json = "not json";
  Status st = CheckSingleAnswer(200, R"({"status":"accepted"})", row);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("outbox payload is not a valid SyncEnvelope: ")) << st.error().Text();
  EXPECT_NE(st.error().As<NonRetryableError>(), nullptr);
}

TEST(CheckBatchAnswerTest, OneResultPerNamedRowInAnswerOrder) {
  // Each row has its own event id, so an ack meant for another event can be told apart.
  std::vector<sync::OutboxMessage> rows = {Row("a", "ev-a"), Row("b", "ev-b"), Row("c", "ev-c"), Row("d", "ev-d"),
                                           Row("e", "ev-e")};
  // The items are out of order on purpose: index 1 comes before 0, and index 4 appears twice.
  // Index 5 is one past the last of the five rows and -1 is below the first, so neither gives a
  // result. The item for row "a" carries "ev-x" instead of "ev-a" and must turn into a rejection.
  std::string body = R"({"status":"partial","items":[
    {"index":1,"status":" Accepted ","ack":{"status":"accepted","event_id":"ev-b"}},
    {"index":0,"status":"accepted","ack":{"status":"accepted","event_id":"ev-x"}},
    {"index":2,"status":"accepted"},
    {"index":3,"status":"rejected","error":"  "},
    {"index":4,"status":"retryable","error":" busy "},
    {"index":4,"status":"later"},
    {"index":5,"status":"accepted","ack":{"status":"accepted"}},
    {"index":-1,"status":"rejected"}]})";
  auto results = CheckBatchAnswer(200, body, rows);
  ASSERT_TRUE(results) << results.error().Text();
  // Eight items give six results. Row "e" appears twice because duplicates are kept, first with
  // the trimmed reason "busy" and then for the unknown status "later". The blank error of row "d"
  // is replaced by the default text.
  std::vector<BatchSendResult> want = {
      {"b", "accepted", ""},
      {"a", "rejected", R"(cloud ack event_id "ev-x" does not match outbox event_id "ev-a")"},
      {"c", "retryable", "cloud batch ack item has invalid accepted payload"},
      {"d", "rejected", "cloud batch item rejected"},
      {"e", "retryable", "busy"},
      {"e", "retryable", "cloud batch item status is unknown"},
  };
  EXPECT_EQ(*results, want);
}

TEST(CheckBatchAnswerTest, StatusesAndUnreadableAnswers) {
  std::vector<sync::OutboxMessage> rows = {Row("a"), Row("b")};
  // A refused batch is a successful call with a rejection for each row, which is why the result is
  // tested as true despite the 409.
  auto refused = CheckBatchAnswer(409, " duplicate batch ", rows);
  ASSERT_TRUE(refused);
  std::vector<BatchSendResult> want = {{"a", "rejected", "cloud receiver returned HTTP 409: duplicate batch"},
                                       {"b", "rejected", "cloud receiver returned HTTP 409: duplicate batch"}};
  EXPECT_EQ(*refused, want);

  // For these statuses the body is not parsed; "later" is no JSON, and the call must still fail
  // with a plain error.
  for (int status : {429, 500, 503}) {
    auto failed = CheckBatchAnswer(status, "later", rows);
    ASSERT_FALSE(failed) << status;
    EXPECT_EQ(failed.error().As<NonRetryableError>(), nullptr) << status;
  }
  // In turn: no text at all, a list at the top, items that are no list, and an index given as
  // text. All are errors worth retrying, unlike an unreadable ack to a single send.
  for (std::string body : {"", "[1]", R"({"items":{}})", R"({"items":[{"index":"0"}]})"}) {
    auto unreadable = CheckBatchAnswer(200, body, rows);
    ASSERT_FALSE(unreadable) << body;
    EXPECT_TRUE(unreadable.error().Text().starts_with("cloud batch ack is not valid JSON: ")) << body;
    EXPECT_EQ(unreadable.error().As<NonRetryableError>(), nullptr) << body;
  }
}

TEST(CheckExchangeAnswerTest, OutcomesPerEdgeEventAndPackagesAsReceived) {
  // Item r1 is accepted although its ack names "someone-else", because exchange acks are not
  // compared with a row's event. In r3 the capital in the inner "Accepted" makes the item
  // retryable, while the outer " Accepted " of r1 is fine. Items r4 and r5 show that error_code is
  // preferred and message_key is used when the code is blank. Unknown keys such as "extra" and
  // "signature" must not cause a failure.
  auto answer = CheckExchangeAnswer(200, R"({
    "protocol_version": "sync_exchange.v1", "status": " ok ", "cloud_app_version": " 2.4.0 ", "extra": {"x": 1},
    "edge_acks": [
      {"client_item_id": " r1 ", "status": " Accepted ", "ack": {"status": "accepted", "event_id": "someone-else"}},
      {"client_item_id": "r2", "status": "accepted"},
      {"client_item_id": "r3", "status": "accepted", "ack": {"status": "Accepted"}},
      {"client_item_id": "r4", "status": "rejected", "error_code": " ", "message_key": "errors.validation"},
      {"client_item_id": "r5", "status": "rejected", "error_code": "E_DUP", "message_key": "errors.validation"},
      {"client_item_id": "r6", "status": "rejected"},
      {"client_item_id": "r7", "status": "RETRYABLE"},
      {"client_item_id": "r8", "status": "retryable", "message_key": "errors.busy"},
      {"client_item_id": "r9", "status": "queued", "unknown": true}
    ],
    "cloud_packages": [
      {"stream_name": "catalog", "sync_mode": "incremental", "cloud_version": 7, "checkpoint_token": "c7",
       "payload_json": {"items": [1, 2]}, "signature": "ignored"},
      {"stream_name": "floor", "sync_mode": "full_snapshot", "full_snapshot_reason": "node_role_changed",
       "cloud_version": 3, "node_device_id": "node-1", "payload_json": {}}
    ]})");
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->status, "ok");
  EXPECT_EQ(answer->cloud_app_version, "2.4.0");
  std::vector<BatchSendResult> want = {
      {"r1", "accepted", ""},
      {"r2", "retryable", "cloud exchange ack item has invalid accepted payload"},
      {"r3", "retryable", "cloud exchange ack item has invalid accepted payload"},
      {"r4", "rejected", "errors.validation"},
      {"r5", "rejected", "E_DUP"},
      {"r6", "rejected", "cloud exchange item rejected"},
      {"r7", "retryable", "cloud exchange item retryable"},
      {"r8", "retryable", "errors.busy"},
      {"r9", "retryable", "cloud exchange item status is unknown"},
  };
  // Compares the whole list, so order, trimmed ids and reasons all count.
  EXPECT_EQ(answer->edge_acks, want);
  // An assertion, because the lines below index both packages.
  ASSERT_EQ(answer->cloud_packages.size(), 2u);
  EXPECT_EQ(answer->cloud_packages[0].stream_name, "catalog");
  EXPECT_EQ(answer->cloud_packages[0].cloud_version, 7);
  EXPECT_EQ(answer->cloud_packages[0].checkpoint_token, "c7");
  // The payload is kept as JSON text without the spaces of the answer, so [1, 2] becomes [1,2].
  EXPECT_EQ(answer->cloud_packages[0].payload_json.text, R"({"items":[1,2]})");
  EXPECT_EQ(answer->cloud_packages[1].full_snapshot_reason, "node_role_changed");
  EXPECT_EQ(answer->cloud_packages[1].node_device_id, "node-1");
}

TEST(CheckExchangeAnswerTest, StatusesProtocolsAndUnreadableAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string want_text;
    bool non_retryable;
  };
  // The three 200 cases are well-formed JSON with a version that does not match exactly: another
  // one, none, and one with a leading space. Each must be final, since the answer was readable.
  std::vector<Case> cases{
      {401, " bad token ", "cloud exchange returned HTTP 401: bad token", true},
      {409, "", "cloud exchange returned HTTP 409: ", true},
      {429, "slow down", "cloud exchange returned HTTP 429: slow down", false},
      {502, "", "cloud exchange returned HTTP 502: ", false},
      {200, R"({"protocol_version":"sync_exchange.v2"})", "cloud exchange protocol_version is unsupported", true},
      {200, R"({"status":"ok"})", "cloud exchange protocol_version is unsupported", true},
      {200, R"({"protocol_version":" sync_exchange.v1"})", "cloud exchange protocol_version is unsupported", true},
  };
  // Wrong types at each level, from the version down to a single field of an item or package, then
  // a body cut off in the middle and 300 nested lists. All must share one prefix and stay
  // retryable. The first two have no protocol version, yet count as unreadable and not as
  // unsupported.
  for (std::string body : {std::string(""), std::string("[]"), std::string(R"({"protocol_version":1})"),
                           std::string(R"({"protocol_version":"sync_exchange.v1","edge_acks":{}})"),
                           std::string(R"({"protocol_version":"sync_exchange.v1","edge_acks":[{"status":5}]})"),
                           std::string(R"({"protocol_version":"sync_exchange.v1","edge_acks":[{"ack":"yes"}]})"),
                           std::string(R"({"protocol_version":"sync_exchange.v1","cloud_packages":[{"cloud_version":"7"}]})"),
                           std::string(R"({"protocol_version":"sync_exchange.v1","cloud_packages":[)"),
                           std::string(300, '[') + std::string(300, ']')}) {
    cases.push_back({200, body, "cloud exchange response is not valid JSON: ", false});
  }
  for (const auto& c : cases) {
    auto got = CheckExchangeAnswer(c.status, c.body);
    ASSERT_FALSE(got) << c.status << " " << c.body;
    EXPECT_TRUE(got.error().Text().starts_with(c.want_text)) << got.error().Text();
    // Tests both directions: final errors must carry the type, and retryable ones must not.
    EXPECT_EQ(got.error().As<NonRetryableError>() != nullptr, c.non_retryable) << c.body;
  }
}

}  // namespace
}  // namespace tarvos::pos::app::syncsender
