// The printer agent link's message envelope and message types, shared by
// corvane and quillon: the same records and JSON keys on both ends. Pure
// values; encoding and decoding keep no state.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace platform::agentlink {

// Records are written with their keys in declared order; what is received is
// read into the plain (sorted) form, whose parse stays n log n on hostile input.
using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;

inline constexpr int64_t kProtocolVersion = 1;
// Largest body of one frame; the 4-byte length header is not counted.
inline constexpr uint32_t kMaxFrameBytes = 4 * 1024 * 1024;
// Deepest nesting of arrays and objects a received body may have; the
// records are four levels deep.
inline constexpr int kMaxNesting = 64;

inline constexpr std::string_view kTypeHello = "adapter.hello";
inline constexpr std::string_view kTypeHelloAck = "adapter.hello.ack";
inline constexpr std::string_view kTypePing = "health.ping";
inline constexpr std::string_view kTypePong = "health.pong";
inline constexpr std::string_view kTypeDiscoverRequest = "discover.request";
inline constexpr std::string_view kTypeDiscoverResult = "discover.result";
inline constexpr std::string_view kTypeQueueEnsure = "queue.ensure";
inline constexpr std::string_view kTypeQueueEnsureResult = "queue.ensure.result";
inline constexpr std::string_view kTypeQueueUpdate = "queue.update";
inline constexpr std::string_view kTypeQueueUpdateResult = "queue.update.result";
inline constexpr std::string_view kTypeQueueDelete = "queue.delete";
inline constexpr std::string_view kTypeQueueDeleteResult = "queue.delete.result";
inline constexpr std::string_view kTypePrintSend = "print.send";
inline constexpr std::string_view kTypePrintResult = "print.result";
inline constexpr std::string_view kTypeShutdown = "adapter.shutdown";
inline constexpr std::string_view kTypeBye = "adapter.bye";
inline constexpr std::string_view kTypeError = "error";

// Compact text; invalid UTF-8 in a text is replaced rather than refused.
std::string DumpJSON(const OrderedJson& value);

// One message. The payload is kept as raw JSON text and left out when absent.
struct Envelope {
  int64_t v = kProtocolVersion;
  std::string id;
  std::string type;
  std::optional<std::string> payload;

  // Keys in the order v, id, type, payload; invalid UTF-8 in a text is
  // replaced. Fails for a payload that is not one JSON value.
  Result<std::string> Encode() const;
  // The body of a frame: one JSON object. Unknown keys are ignored, absent
  // ones stay zero; the nesting is bounded before anything is built. The
  // error is the bare cause; the codec adds its side's prefix.
  static Result<Envelope> Decode(std::string_view body);

  // A message with the payload record's JSON (record.ToJSON()).
  template <class Record>
  static Envelope With(std::string id, std::string_view type, const Record& record) {
    return Envelope{kProtocolVersion, std::move(id), std::string(type), DumpJSON(record.ToJSON())};
  }
  static Envelope Bare(std::string id, std::string_view type) {
    return Envelope{kProtocolVersion, std::move(id), std::string(type), std::nullopt};
  }

  // The payload decoded as Record (Record::FromJSON); an absent payload does
  // not decode.
  template <class Record>
  Result<Record> PayloadAs() const {
    auto json = ParsePayload();
    if (!json) return Fail(json.error());
    return Record::FromJSON(*json);
  }
  Result<Json> ParsePayload() const;
};

// One bounded JSON value; the error is the bare cause.
Result<Json> ParseJSON(std::string_view text);

// Fails when text nests arrays and objects deeper than max_depth (strings
// are skipped, so brackets inside them do not count).
Status CheckNesting(std::string_view text, int max_depth);

}  // namespace platform::agentlink
