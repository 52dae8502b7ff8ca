#include "platform/json/html_safe.h"

namespace platform::json {

void AppendHTMLSafe(std::string& out, std::string_view raw) {
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    const char* escape = nullptr;
    size_t width = 1;
    if (c == '<') {
      escape = "\\u003c";
    } else if (c == '>') {
      escape = "\\u003e";
    } else if (c == '&') {
      escape = "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      escape = raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      width = 3;
    } else {
      continue;
    }
    out.append(raw.data() + run, i - run);
    out += escape;
    i += width - 1;
    run = i + 1;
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
