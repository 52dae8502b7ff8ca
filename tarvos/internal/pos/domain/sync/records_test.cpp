/*
 * Pins the JSON form of the sync records. Most tests fill a record, marshal it and compare the
 * whole text, so key order, omitted keys and escaping are all covered by one comparison. Several
 * then decode that text and marshal it again; equal text shows that both directions agree on keys
 * and values. Refusal tests feed a key the record does not know and expect ErrInvalidOperation.
 * Each test builds its own record, with no state shared between tests, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/sync/cloud_package.h"
#include "tarvos/internal/pos/domain/sync/envelope.h"
#include "tarvos/internal/pos/domain/sync/local_event.h"
#include "tarvos/internal/pos/domain/sync/master_data_sync_state.h"
#include "tarvos/internal/pos/domain/sync/outbox_message.h"
#include "tarvos/internal/pos/domain/sync/pos_behavior_settings.h"
#include "tarvos/internal/pos/domain/sync/reprint_document.h"
#include "tarvos/internal/pos/domain/sync/sync_exchange.h"
#include "tarvos/internal/pos/domain/sync/sync_status.h"

namespace tarvos::pos::domain::sync {
namespace {

// Dereferences the parse result without a check, so pass only well-formed RFC 3339 literals.
TimePoint At(std::string_view text) { return *::platform::clock::ParseRFC3339(text); }

// Decodes text into T and records a test failure with the error's text if that does not work. It
// uses EXPECT because ASSERT macros need a function returning void; after a failure the test goes
// on with a default T, so later expectations may fail too.
template <class T>
T Decode(std::string_view text) {
  auto decoded = wire::Unmarshal<T>(text);
  EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().Text());
  return decoded ? *decoded : T{};
}

// An envelope with each optional id set, used as the starting point by the envelope tests.
// Changing a value here changes the exact text expected below.
SyncEnvelope FullEnvelope() {
  SyncEnvelope e;
  e.version = std::string(kEnvelopeVersion);
  e.event_id = "ev-1";
  e.command_id = "cmd-1";
  e.event_type = "OrderCreated";
  e.aggregate_type = "Order";
  e.aggregate_id = "ord-1";
  e.restaurant_id = "r-1";
  e.device_id = "node-1";
  e.node_device_id = "node-1";
  e.client_device_id = "term-1";
  e.shift_id = "sh-1";
  e.actor_employee_id = "emp-1";
  e.session_id = "sess-1";
  e.occurred_at = At("2025-03-01T05:00:00.5Z");
  e.payload = *wire::Parse(R"({"origin":"edge_device","data":{"name":"<Tom & Jerry>","qty":2}})");
  return e;
}

// The envelope text is stored twice and compared byte for byte, so its exact
// form is pinned here: key order, compact, HTML-safe escapes, time text.
TEST(SyncEnvelopeTest, MarshalsToTheExactStoredText) {
  EXPECT_EQ(wire::Marshal(FullEnvelope().ToJSON()),
            R"({"version":"1","event_id":"ev-1","command_id":"cmd-1","event_type":"OrderCreated",)"
            R"("aggregate_type":"Order","aggregate_id":"ord-1","restaurant_id":"r-1","device_id":"node-1",)"
            R"("node_device_id":"node-1","client_device_id":"term-1","shift_id":"sh-1",)"
            R"("actor_employee_id":"emp-1","session_id":"sess-1","occurred_at":"2025-03-01T05:00:00.5Z",)"
            R"("payload":{"origin":"edge_device","data":{"name":"\u003cTom \u0026 Jerry\u003e","qty":2}}})");
}

// Separates two kinds of missing value: an optional that was reset loses its key, while a device
// id that was cleared keeps its key with "".
TEST(SyncEnvelopeTest, LeavesAbsentIdsOutButKeepsDeviceIdsAndANullPayload) {
  SyncEnvelope e = FullEnvelope();
  e.restaurant_id.reset();
  e.client_device_id.reset();
  e.shift_id.reset();
  e.actor_employee_id.reset();
  e.session_id.reset();
  e.device_id.clear();
  e.node_device_id.clear();
  // A whole second, so the expected text has no fraction, unlike the ".5Z" of the full envelope.
  e.occurred_at = At("2025-03-01T05:00:00Z");
  e.payload = *wire::Parse(R"({"origin":"system_seed","data":null})");
  EXPECT_EQ(wire::Marshal(e.ToJSON()),
            R"({"version":"1","event_id":"ev-1","command_id":"cmd-1","event_type":"OrderCreated",)"
            R"("aggregate_type":"Order","aggregate_id":"ord-1","device_id":"","node_device_id":"",)"
            R"("occurred_at":"2025-03-01T05:00:00Z","payload":{"origin":"system_seed","data":null}})");

  // The payload key must stay even when there is no payload, as null rather than being left out.
  e.payload = nullptr;
  EXPECT_TRUE(wire::Marshal(e.ToJSON()).ends_with(R"("payload":null})"));
}

TEST(SyncEnvelopeTest, RoundTripsByteForByteAndDecodesStrictly) {
  std::string text = wire::Marshal(FullEnvelope().ToJSON());
  SyncEnvelope back = Decode<SyncEnvelope>(text);
  EXPECT_EQ(back.session_id, "sess-1");
  EXPECT_EQ(back.occurred_at, At("2025-03-01T05:00:00.5Z"));
  // Marshalling the decoded record again compares all its fields at once, including those without
  // an expectation of their own.
  EXPECT_EQ(wire::Marshal(back.ToJSON()), text);

  // In a full envelope "origin" belongs inside the payload; at the top level it is an unknown key
  // and the decode must fail.
  auto refused = wire::Unmarshal<SyncEnvelope>(R"({"version":"1","origin":"edge_device"})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(ErrInvalidOperation));
  // This body also lacks most of the envelope's keys, so the message is checked to make sure the
  // unknown key is the reason for the refusal.
  EXPECT_NE(refused.error().Text().find("unknown field \"origin\""), std::string::npos) << refused.error().Text();
}

// Sets only some of the ids; the unset ones must not show up as null or "" in the text.
TEST(LocalEventTest, OptionalIdsLeftOutWhenAbsent) {
  LocalEvent e;
  e.id = "le-1";
  e.event_id = "ev-1";
  e.command_id = "cmd-1";
  e.envelope_version = "1";
  e.event_type = "ShiftOpened";
  e.aggregate_type = "Shift";
  e.aggregate_id = "sh-1";
  e.device_id = "node-1";
  e.node_device_id = "node-1";
  e.shift_id = "sh-1";
  // Stored as text, not as nested JSON, so its quotes appear as \" in the expected output and the
  // envelope inside is not reformatted.
  e.payload_json = R"({"version":"1"})";
  e.occurred_at = At("2025-03-01T05:00:00Z");
  e.created_at = e.occurred_at;
  std::string text = wire::Marshal(e.ToJSON());
  EXPECT_EQ(text,
            R"({"id":"le-1","event_id":"ev-1","command_id":"cmd-1","envelope_version":"1",)"
            R"("event_type":"ShiftOpened","aggregate_type":"Shift","aggregate_id":"sh-1","device_id":"node-1",)"
            R"("node_device_id":"node-1","shift_id":"sh-1","payload_json":"{\"version\":\"1\"}",)"
            R"("occurred_at":"2025-03-01T05:00:00Z","created_at":"2025-03-01T05:00:00Z"})");
  EXPECT_EQ(wire::Marshal(Decode<LocalEvent>(text).ToJSON()), text);
}

// Goes through two states of one row: freshly queued with its optionals unset, then leased by a
// worker after failed attempts with most of them set.
TEST(OutboxMessageTest, OmitsAbsentOptionalsAndRoundTripsPresentOnes) {
  OutboxMessage m;
  m.id = "ob-1";
  m.command_id = "cmd-1";
  m.sequence_no = 9007199254740993;  // beyond a double's exact range
  m.origin = "edge_device";
  m.device_id = "node-1";
  m.node_device_id = "node-1";
  m.aggregate_type = "Order";
  m.aggregate_id = "ord-1";
  m.command_type = "OrderCreated";
  m.sync_direction = "edge_to_cloud";
  m.payload_json = "{}";
  m.status = "pending";
  m.created_at = At("2025-03-01T05:00:00Z");
  m.updated_at = m.created_at;
  // attempts is a plain number and is written as 0, while next_retry_at, the lock fields, sent_at
  // and last_error have no key at all.
  EXPECT_EQ(wire::Marshal(m.ToJSON()),
            R"({"id":"ob-1","command_id":"cmd-1","sequence_no":9007199254740993,"origin":"edge_device",)"
            R"("device_id":"node-1","node_device_id":"node-1","aggregate_type":"Order","aggregate_id":"ord-1",)"
            R"("command_type":"OrderCreated","sync_direction":"edge_to_cloud","payload_json":"{}",)"
            R"("status":"pending","attempts":0,"created_at":"2025-03-01T05:00:00Z","updated_at":"2025-03-01T05:00:00Z"})");

  // sent_at and client_device_id are left unset on purpose, so that the decode below meets both
  // present and absent optionals.
  m.restaurant_id = "r-1";
  m.session_id = "sess-1";
  m.status = "processing";
  m.attempts = 3;
  m.next_retry_at = At("2025-03-01T05:04:00Z");
  m.locked_at = At("2025-03-01T05:01:00.25Z");
  m.locked_by = "worker-1";
  m.last_error = "cloud unavailable";
  std::string text = wire::Marshal(m.ToJSON());
  OutboxMessage back = Decode<OutboxMessage>(text);
  // The number is 2^53 + 1. Passing through a double would turn it into 9007199254740992, so
  // equality shows that it stays an integer both ways.
  EXPECT_EQ(back.sequence_no, 9007199254740993);
  EXPECT_EQ(back.locked_at, At("2025-03-01T05:01:00.25Z"));
  // An absent key must decode to an empty optional, not to a zero time or an empty string.
  EXPECT_FALSE(back.sent_at.has_value());
  EXPECT_FALSE(back.client_device_id.has_value());
  EXPECT_EQ(wire::Marshal(back.ToJSON()), text);
}

// Contrasts two rules for zero: the oldest pending sequence is an optional and is dropped only
// when unset, while last_cloud_version is a plain number and is dropped when it is 0.
TEST(SyncStatusTest, LeavesOutNoPendingAndAZeroCloudVersion) {
  SyncStatus s;
  s.total = 3;
  s.sent = 3;
  // Neither key is present here: the first was never set and the second is still 0. The status
  // counters are written although four of them are 0.
  EXPECT_EQ(wire::Marshal(s.ToJSON()), R"({"total":3,"pending":0,"processing":0,"sent":3,"failed":0,"suspended":0})");
  s.oldest_pending_sequence_no = 0;  // present although zero
  s.last_cloud_version = 42;
  EXPECT_EQ(wire::Marshal(s.ToJSON()),
            R"({"total":3,"pending":0,"processing":0,"sent":3,"failed":0,"suspended":0,)"
            R"("oldest_pending_sequence_no":0,"last_cloud_version":42})");
}

// The times of this record are assigned as text, without At, and must come out exactly as given.
TEST(MasterDataSyncStateTest, RoundTripsWithOptionalsLeftOut) {
  MasterDataSyncState s;
  s.id = "ss-1";
  s.node_device_id = "node-1";
  s.stream_name = "catalog";
  s.direction = "cloud_to_edge";
  s.sync_mode = "incremental";
  s.last_cloud_version = 7;
  s.status = std::string(kSyncStateApplied);
  s.last_applied_at = "2025-03-01T05:00:00Z";
  s.created_at = "2025-03-01T04:00:00Z";
  s.updated_at = "2025-03-01T05:00:00Z";
  std::string text = wire::Marshal(s.ToJSON());
  // last_applied_at comes before status although it was assigned after it: the order of keys is
  // fixed by the record, not by the order of assignment.
  EXPECT_EQ(text,
            R"({"id":"ss-1","node_device_id":"node-1","stream_name":"catalog","direction":"cloud_to_edge",)"
            R"("sync_mode":"incremental","last_cloud_version":7,"last_applied_at":"2025-03-01T05:00:00Z",)"
            R"("status":"applied","created_at":"2025-03-01T04:00:00Z","updated_at":"2025-03-01T05:00:00Z"})");
  EXPECT_EQ(wire::Marshal(Decode<MasterDataSyncState>(text).ToJSON()), text);
}

// Starts from a decode rather than a filled record, to show that a body given as nested JSON is
// held as text and written back as nested JSON.
TEST(CloudPackageTest, OmitsEmptyTextsAndKeepsTheBodyRaw) {
  CloudPackage p = Decode<CloudPackage>(
      R"({"stream_name":"menu","sync_mode":"full_snapshot","full_snapshot_reason":"node_role_changed",)"
      R"("cloud_version":12,"payload_json":{"items":[{"id":"m-1","price":150}]}})");
  // The member holds the object's compact text, without the surrounding quotes or escapes that a
  // plain string field would get.
  EXPECT_EQ(p.payload_json.text, R"({"items":[{"id":"m-1","price":150}]})");
  EXPECT_EQ(p.full_snapshot_reason, kFullSnapshotReasonNodeRoleChanged);
  // The input had no node_device_id, restaurant_id or checkpoint_token, and their empty members
  // must not add keys to the output.
  EXPECT_EQ(wire::Marshal(p.ToJSON()),
            R"({"stream_name":"menu","sync_mode":"full_snapshot","full_snapshot_reason":"node_role_changed",)"
            R"("cloud_version":12,"payload_json":{"items":[{"id":"m-1","price":150}]}})");

  // Reverses the choice of filled texts: the ids, token and time gain keys, and the cleared reason
  // loses its key.
  p.node_device_id = "node-1";
  p.restaurant_id = "r-1";
  p.full_snapshot_reason.clear();
  p.checkpoint_token = "cp-9";
  p.cloud_updated_at = "2025-03-01T05:00:00Z";
  EXPECT_EQ(wire::Marshal(p.ToJSON()),
            R"({"stream_name":"menu","node_device_id":"node-1","restaurant_id":"r-1","sync_mode":"full_snapshot",)"
            R"("cloud_version":12,"checkpoint_token":"cp-9","cloud_updated_at":"2025-03-01T05:00:00Z",)"
            R"("payload_json":{"items":[{"id":"m-1","price":150}]}})");
}

// Covers both halves of the token rule, writing and reading, as well as the request's lists.
TEST(SyncExchangeRequestTest, NeverCarriesTheTokenAndEmbedsEnvelopesAsJSON) {
  SyncExchangeRequest q;
  q.protocol_version = std::string(kSyncExchangeProtocolVersion);
  q.node_device_id = "node-1";
  q.restaurant_id = "r-1";
  q.auth_token = "secret-token";
  // The first stream has version 0 and no token, the second has both. Version 0 must still be
  // written, since it tells the cloud that the node holds nothing, while the empty token is
  // dropped.
  q.streams = {{"currencies", 0, ""}, {"restaurants", 5, "cp-2"}};
  // No edge events were added, yet the key must appear as an empty array.
  EXPECT_EQ(wire::Marshal(q.ToJSON()),
            R"({"protocol_version":"sync_exchange.v1","node_device_id":"node-1","restaurant_id":"r-1",)"
            R"("edge_events":[],"streams":[{"stream_name":"currencies","last_cloud_version":0},)"
            R"({"stream_name":"restaurants","last_cloud_version":5,"checkpoint_token":"cp-2"}]})");

  // The payload text is already JSON and must land in the request as an object, so that no second
  // round of escaping is applied.
  q.edge_events = {{"ob-1", {R"({"version":"1","event_id":"ev-1"})"}}};
  q.edge_app_version = "1.4.0";
  std::string text = wire::Marshal(q.ToJSON());
  // The token is still set on q at this point, so its absence from the text comes from ToJSON and
  // not from an empty member.
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
  EXPECT_NE(text.find(R"("edge_events":[{"client_item_id":"ob-1","payload":{"version":"1","event_id":"ev-1"}}])"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(R"(,"edge_app_version":"1.4.0"})")) << text;

  SyncExchangeRequest back = Decode<SyncExchangeRequest>(text);
  // The one member that does not survive the round trip; whoever decodes a request must get the
  // token by another way.
  EXPECT_TRUE(back.auth_token.empty());
  ASSERT_EQ(back.edge_events.size(), 1u);
  EXPECT_EQ(back.edge_events[0].payload.text, R"({"version":"1","event_id":"ev-1"})");
  EXPECT_EQ(wire::Marshal(back.ToJSON()), text);

  // The token has no key; a body that brings one is refused.
  auto refused = wire::Unmarshal<SyncExchangeRequest>(R"({"protocol_version":"sync_exchange.v1","auth_token":"x"})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(ErrInvalidOperation));
}

// Checks the record without an actor by its whole text, then with one by a fragment.
TEST(ReprintDocumentTest, LeavesOutAnEmptyActorAndEmbedsTheSnapshot) {
  ReprintDocument d;
  d.document_type = std::string(kReprintDocumentCheck);
  d.source_id = "chk-1";
  d.copy_marker = std::string(kCopyMarker);
  d.reprinted_at = At("2025-03-01T05:00:00Z");
  d.snapshot.text = R"({"number":12,"total":1500})";
  std::string text = wire::Marshal(d.ToJSON());
  EXPECT_EQ(text,
            R"({"document_type":"check","source_id":"chk-1","copy_marker":"COPY",)"
            R"("reprinted_at":"2025-03-01T05:00:00Z","snapshot":{"number":12,"total":1500}})");
  d.actor_employee_id = "emp-1";
  // The fragment spans the neighbouring keys, so it proves the place of the actor key as well as
  // its presence.
  EXPECT_NE(wire::Marshal(d.ToJSON()).find(R"("copy_marker":"COPY","actor_employee_id":"emp-1","reprinted_at")"),
            std::string::npos);
  // text was made before the actor was set, so this also shows that a body without the actor key
  // decodes.
  EXPECT_EQ(Decode<ReprintDocument>(text).snapshot.text, d.snapshot.text);
}

TEST(POSBehaviorSettingsTest, WritesAllThreeFields) {
  // Values bind by the order in which the struct declares its members, so reordering those members
  // changes what this line means.
  POSBehaviorSettings s{"r-1", kDefaultMaxOpenOrders, kDefaultAllowMultipleOrdersPerTable};
  EXPECT_EQ(wire::Marshal(s.ToJSON()),
            R"({"restaurant_id":"r-1","max_open_orders":3,"allow_multiple_orders_per_table":false})");
  // 5 and true differ from the member initialisers 0 and false, so a field that was not read would
  // be noticed.
  auto back = Decode<POSBehaviorSettings>(R"({"restaurant_id":"r-2","max_open_orders":5,"allow_multiple_orders_per_table":true})");
  EXPECT_EQ(back.max_open_orders, 5);
  EXPECT_TRUE(back.allow_multiple_orders_per_table);
}

}  // namespace
}  // namespace tarvos::pos::domain::sync
