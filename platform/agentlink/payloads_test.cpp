/*
 * Pins the JSON text of the agent link's payload records and the behaviour of the Base64 helpers
 * declared beside them. Writing is checked by comparing the dumped JSON as a whole string, so key
 * order and omitted keys count as much as values. Reading starts from parsed JSON and covers both
 * what is tolerated and the exact error text. The tests share no state and can run in any order.
 */
#include "platform/agentlink/payloads.h"

#include <gtest/gtest.h>

namespace platform::agentlink {
namespace {

TEST(PayloadsTest, RecordsWriteTheirKeysInOrderAndOmitWhatIsEmpty) {
  struct Case {
    std::string name;
    OrderedJson json;
    std::string want;
  };
  // Rows with positional initialisers depend on the records' member order, so reordering members
  // changes what they mean. The rows also separate optional keys from mandatory ones: an empty
  // adapter_version and a timeout_ms of 0 are still written, while an empty token or an empty
  // network_ports leaves no key.
  const Case cases[] = {
      {"hello without token", HelloPayload{"quillon", "1.2.0", {"usb_discovery", "raw_print"}, "main", ""}.ToJSON(),
       R"({"kind":"quillon","adapter_version":"1.2.0","capabilities":["usb_discovery","raw_print"],"instance_id":"main"})"},
      {"hello with token", HelloPayload{.kind = "quillon", .token = "t"}.ToJSON(),
       R"({"kind":"quillon","adapter_version":"","capabilities":[],"instance_id":"","token":"t"})"},
      {"ack", HelloAckPayload{"2.0.0", 5000}.ToJSON(), R"({"core_version":"2.0.0","heartbeat_interval_ms":5000})"},
      {"discover", DiscoverRequestPayload{.scan_usb = true, .timeout_ms = 3000}.ToJSON(),
       R"({"scan_usb":true,"scan_network":false,"timeout_ms":3000})"},
      {"discover with network", DiscoverRequestPayload{false, true, {9100}, {"10.0.0.5"}, 0}.ToJSON(),
       R"({"scan_usb":false,"scan_network":true,"network_ports":[9100],"network_targets":["10.0.0.5"],"timeout_ms":0})"},
      {"empty result", DiscoverResultPayload{}.ToJSON(), R"({"devices":[]})"},
      {"device", DiscoverResultPayload{{DiscoveredDevice{.binding_ref = "usb:1", .transport = "usb",
                                                         .display_label = "P", .queue_state = "unconfigured",
                                                         .seen_at = "2026-01-01T00:00:00Z"}}}
                     .ToJSON(),
       R"({"devices":[{"binding_ref":"usb:1","transport":"usb","display_label":"P","queue_state":"unconfigured","seen_at":"2026-01-01T00:00:00Z"}]})"},
      {"queue ensure", QueueEnsurePayload{.binding_ref = "usb:1"}.ToJSON(), R"({"binding_ref":"usb:1"})"},
      {"queue update", QueueUpdatePayload{"usb:1", "a", "b", ""}.ToJSON(),
       R"({"binding_ref":"usb:1","queue_name":"a","new_queue_name":"b"})"},
      {"queue delete", QueueDeletePayload{}.ToJSON(), R"({})"},
      {"queue result", QueueResultPayload{"failed", "io_error"}.ToJSON(), R"({"status":"failed","error_code":"io_error"})"},
      {"print send", PrintSendPayload{.transport = "usb", .binding_ref = "usb:1", .payload_base64 = "G0A=",
                                      .timeout_ms = 5000, .job_id = "t-1"}
                         .ToJSON(),
       R"({"transport":"usb","binding_ref":"usb:1","payload_base64":"G0A=","timeout_ms":5000,"job_id":"t-1"})"},
      {"print result", PrintResultPayload{.status = "sent"}.ToJSON(), R"({"status":"sent"})"},
      {"error", ErrorPayload{.error_code = "unknown"}.ToJSON(), R"({"error_code":"unknown"})"},
  };
  for (const Case& c : cases) {
    // All rows share one assertion, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpJSON(c.json), c.want);
  }
}

TEST(PayloadsTest, ReadingIgnoresUnknownKeysAndRefusesWrongTypes) {
  // A null instance_id reads like an absent one, and the spaces around the kind survive because
  // reading does not trim.
  auto hello = HelloPayload::FromJSON(Json::parse(
      R"({"kind":" quillon ","capabilities":["raw_print"],"instance_id":null,"future":{"x":1}})"));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->kind, " quillon ");
  EXPECT_EQ(hello->capabilities, std::vector<std::string>{"raw_print"});
  EXPECT_EQ(hello->instance_id, "");

  // The second element has only its binding_ref: absent keys are tolerated inside list elements
  // too.
  auto devices = DiscoverResultPayload::FromJSON(
      Json::parse(R"({"devices":[{"binding_ref":"a","transport":"usb"},{"binding_ref":"b"}]})"));
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->devices.size(), 2u);
  EXPECT_EQ(devices->devices[1].binding_ref, "b");

  // A null document is accepted as a payload, whereas the array in the table below is refused.
  EXPECT_TRUE(PrintResultPayload::FromJSON(Json(nullptr)).has_value());

  struct Bad {
    std::string json;
    std::string text;
  };
  // The error names the record, then the key after a dot, then the complaint. When the document
  // itself has the wrong shape there is no key to name.
  const Bad bad[] = {
      {R"({"kind":1})", "HelloPayload.kind: not a text"},
      {R"({"capabilities":"raw_print"})", "HelloPayload.capabilities: not a list of texts"},
      {R"(["status"])", "HelloPayload: not a JSON object"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.json);
    auto got = HelloPayload::FromJSON(Json::parse(b.json));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), b.text);
  }
  // A fractional number is refused, not rounded to 5000 or 5001.
  EXPECT_EQ(PrintSendPayload::FromJSON(Json::parse(R"({"timeout_ms":5000.5})")).error().Text(),
            "PrintSendPayload.timeout_ms: not a 64-bit integer");
  // An error inside a list element keeps its own text and gains the outer record and key in front.
  EXPECT_EQ(DiscoverResultPayload::FromJSON(Json::parse(R"({"devices":[{"seen_at":3}]})")).error().Text(),
            "DiscoverResultPayload.devices: DiscoveredDevice.seen_at: not a text");
}

TEST(PayloadsTest, Base64IsStandardWithPaddingAndDecodingIsStrict) {
  // Lengths 0 to 3 cover the padding cases: one byte needs two padding signs, two bytes need one,
  // three need none. In the last row the bytes 1B 40 FF split into the six-bit groups 6, 52, 3 and
  // 63, which are G, 0, D and the slash of the standard alphabet.
  const std::pair<std::string, std::string> pairs[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\x1b\x40\xff", 3), "G0D/"}};
  for (const auto& [bytes, text] : pairs) {
    EXPECT_EQ(EncodeBase64(bytes), text);
    auto back = DecodeBase64(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes);
  }
  // "Zh==" differs from "Zg==" only in bits that padding leaves unused; refusing it keeps one text
  // per value. The others have wrong or misplaced padding, white space or the URL-safe signs.
  for (std::string bad : {"Zg", "Zh==", "Zm9v\n", "Zm 9", "Z===", "Zm9v-_==", "Zm==Zm9v"}) {
    EXPECT_FALSE(DecodeBase64(bad)) << bad;
  }
}

}  // namespace
}  // namespace platform::agentlink
