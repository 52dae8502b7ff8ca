/*
 * Builds and parses the JSON text of an envelope. Incoming text, a whole body or a payload, goes
 * through ParseJSON, which bounds the nesting before the library builds a tree; Decode then picks
 * out the known keys. The payload travels as raw text and is parsed again only when asked for.
 */
#include "platform/agentlink/envelope.h"

#include <string>

namespace platform::agentlink {

std::string DumpJSON(const OrderedJson& value) { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

Result<std::string> Envelope::Encode() const {
  std::string out = "{\"v\":" + std::to_string(v) + ",\"id\":" + DumpJSON(id) + ",\"type\":" + DumpJSON(type);
  if (payload) {
    // The text is pasted in as it stands, so something like 1,"id":"x" would add keys to the
    // envelope if it were not refused here.
    if (!Json::accept(*payload)) return Fail("payload is not one JSON value");
    out += ",\"payload\":" + *payload;
  }
  out += "}";
  return out;
}

Result<Json> ParseJSON(std::string_view text) {
  if (text.empty()) return Fail("unexpected end of JSON input");
  if (auto nesting = CheckNesting(text, kMaxNesting); !nesting) return Fail(nesting.error());
  // With exceptions off, a syntax error comes back as a discarded value.
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return Fail("invalid JSON");
  return parsed;
}

Result<Json> Envelope::ParsePayload() const {
  if (!payload) return Fail("unexpected end of JSON input");
  return ParseJSON(*payload);
}

// Only counts brackets; it neither pairs their kinds nor validates, which is left to the parser.
// With max_depth 1, "[[" fails at the second bracket.
Status CheckNesting(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string.
        i++;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return Fail("nesting deeper than " + std::to_string(max_depth) + " levels");
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return {};
}

namespace {

// A missing or null key leaves out untouched; any other non-text fails with the key's name.
Status ReadText(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return Fail(std::string("field ") + key + ": not a text");
  out = it->get<std::string>();
  return {};
}

}  // namespace

Result<Envelope> Envelope::Decode(std::string_view body) {
  auto json = ParseJSON(body);
  if (!json) return Fail(json.error());
  Json& parsed = *json;
  if (!parsed.is_object()) return Fail("not a JSON object");
  Envelope envelope;
  envelope.v = 0;
  if (auto it = parsed.find("v"); it != parsed.end() && !it->is_null()) {
    // Refuses 1.5, and also 9223372036854775808, which is an integer but does not fit int64_t.
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
      return Fail("field v: not an integer");
    }
    envelope.v = it->get<int64_t>();
  }
  if (auto st = ReadText(parsed, "id", envelope.id); !st) return Fail(st.error());
  if (auto st = ReadText(parsed, "type", envelope.type); !st) return Fail(st.error());
  // Written anew from the sorted form, so {"b":1,"a":2} becomes {"a":2,"b":1}. A null payload
  // counts as present, with the text null.
  if (auto it = parsed.find("payload"); it != parsed.end()) envelope.payload = it->dump();
  return envelope;
}

}  // namespace platform::agentlink
