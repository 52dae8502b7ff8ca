#include "platform/json/html_safe.h"

#include <cstdint>
#include <cstring>

#include "platform/json/bytes.h"

namespace platform::json {

namespace {

using bytes::HasByte;

bool Special(char c) { return c == '<' || c == '>' || c == '&' || c == '\xE2'; }

// The first byte at or after from that may need an escape; the answers and
// snapshots written here hold few, so eight bytes are tested at a time.
size_t NextSpecial(std::string_view raw, size_t from) {
  size_t i = from;
  for (; i + 8 <= raw.size(); i += 8) {
    const uint64_t word = bytes::Load(raw.data() + i);
    if (HasByte(word, '<') | HasByte(word, '>') | HasByte(word, '&') | HasByte(word, 0xE2)) break;
  }
  while (i < raw.size() && !Special(raw[i])) ++i;
  return i;
}

}  // namespace

void AppendHTMLSafe(std::string& out, std::string_view raw) {
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = NextSpecial(raw, 0); i < raw.size(); i = NextSpecial(raw, i)) {
    const char c = raw[i];
    const char* escape = nullptr;
    size_t width = 1;
    if (c == '<') {
      escape = "\\u003c";
    } else if (c == '>') {
      escape = "\\u003e";
    } else if (c == '&') {
      escape = "\\u0026";
    } else if (i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      escape = raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      width = 3;
    } else {
      ++i;  // another character that starts with 0xE2
      continue;
    }
    out.append(raw.data() + run, i - run);
    out += escape;
    i += width;
    run = i;
  }
  out.append(raw.data() + run, raw.size() - run);
}

std::string HTMLSafe(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  AppendHTMLSafe(out, raw);
  return out;
}

}  // namespace platform::json
