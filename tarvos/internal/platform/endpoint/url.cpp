// URL splitting and serialising. The escaping tables follow RFC 3986 with the
// common relaxations (host sub-delims, "[" "]" in paths), so that URLs that
// other tools accept round-trip unchanged.
#include "tarvos/internal/platform/endpoint/url.h"

#include <algorithm>
#include <cstdint>

#include "platform/errors/quote.h"

namespace tarvos::platform::endpoint {
namespace {

using ::platform::Fail;
using ::platform::Quote;
using ::platform::Result;

enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool IsAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned char Unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    // Host sub-delims, ":" for the port, "[" "]" for IPv6, and the few others
    // a host could hold unescaped.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        default: break;
      }
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
    }
  }
  return true;
}

::platform::Error EscapeError(std::string_view s) { return ::platform::Error("invalid URL escape " + Quote(s)); }

Result<std::string> Unescape(std::string_view s, Mode mode) {
  size_t percents = 0;
  bool has_plus = false;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      ++percents;
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return Fail(EscapeError(s.substr(i, 3)));
      // In a host only non-ASCII bytes may be escaped, and "%25" for a
      // percent sign in an IPv6 zone.
      std::string_view triple = s.substr(i, 3);
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && triple != "%25") return Fail(EscapeError(triple));
      if (mode == Mode::kZone) {
        unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        if (triple != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) return Fail(EscapeError(triple));
      }
      i += 3;
    } else if (c == '+') {
      has_plus = mode == Mode::kQueryComponent;
      ++i;
    } else {
      if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
        return Fail("invalid character " + Quote(s.substr(i, 1)) + " in host name");
      }
      ++i;
    }
  }
  if (percents == 0 && !has_plus) return std::string(s);

  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out.push_back(ch);
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    }
  }
  return out;
}

// Whether s may stand as already-escaped text of this kind.
bool ValidEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (ShouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}

// The escaped form to print: the original spelling when it is valid and
// means the same, else the default escaping.
std::string Escaped(const std::string& raw, const std::string& plain, Mode mode) {
  if (!raw.empty() && ValidEncoded(raw, mode)) {
    auto unescaped = Unescape(raw, mode);
    if (unescaped && *unescaped == plain) return raw;
  }
  if (mode == Mode::kPath && plain == "*") return plain;  // the "*" request target stays bare
  return Escape(plain, mode);
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) return Fail("invalid port " + Quote(port) + " after host");
    // An IPv6 zone ("%25en0") has its own, looser escaping.
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto before = Unescape(host.substr(0, zone), Mode::kHost);
      if (!before) return before;
      auto zone_text = Unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!zone_text) return zone_text;
      auto after = Unescape(host.substr(close), Mode::kHost);
      if (!after) return after;
      return *before + *zone_text + *after;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) return Fail("invalid port " + Quote(port) + " after host");
  }
  return Unescape(host, Mode::kHost);
}

bool ValidUserinfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    if (IsAlnum(static_cast<unsigned char>(ch))) return true;
    return std::string_view("-._:~!$&'()*+,;=%@").find(ch) != std::string_view::npos;
  });
}

::platform::Status ParseAuthority(std::string_view authority, URL& url) {
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Fail(host.error());
  url.host = *host;
  if (at == std::string_view::npos) return {};

  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Fail("url: invalid userinfo");
  UserInfo user;
  size_t colon = userinfo.find(':');
  auto name = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
  if (!name) return Fail(name.error());
  user.username = *name;
  if (colon != std::string_view::npos) {
    auto password = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!password) return Fail(password.error());
    user.password = *password;
    user.password_set = true;
  }
  url.user = user;
  return {};
}

// Splits "scheme:rest"; an invalid character before any ":" means there is
// no scheme at all.
Result<std::pair<std::string_view, std::string_view>> SplitScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair{std::string_view(), raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    return std::pair{std::string_view(), raw};
  }
  return std::pair{std::string_view(), raw};
}

::platform::Status SetPath(URL& url, std::string_view p) {
  auto path = Unescape(p, Mode::kPath);
  if (!path) return Fail(path.error());
  url.path = *path;
  url.raw_path = Escape(url.path, Mode::kPath) == p ? "" : std::string(p);
  return {};
}

Result<URL> Parse(std::string_view raw) {
  if (std::any_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return Fail("url: invalid control character in URL");
  }
  URL url;
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  auto split = SplitScheme(raw);
  if (!split) return Fail(split.error());
  auto [scheme, rest] = *split;
  url.scheme = std::string(scheme);
  std::ranges::transform(url.scheme, url.scheme.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });

  if (rest.ends_with('?') && std::ranges::count(rest, '?') == 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);  // a rootless path
      return url;
    }
    // Guards against malformed schemes such as "cache_object:foo/bar".
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }

  if (rest.starts_with("//") && (!url.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto status = ParseAuthority(authority, url); !status) return Fail(status.error());
  } else if (!url.scheme.empty() && rest.starts_with('/')) {
    url.omit_host = true;
  }
  if (auto status = SetPath(url, rest); !status) return Fail(status.error());
  return url;
}

}  // namespace

Result<URL> ParseURL(std::string_view raw) {
  size_t hash = raw.find('#');
  std::string_view without_fragment = raw.substr(0, hash);
  auto url = Parse(without_fragment);
  if (!url) return Fail(::platform::Error::Wrap(url.error(), "parse " + Quote(without_fragment) + ": "));
  if (hash == std::string_view::npos) return url;

  std::string_view fragment = raw.substr(hash + 1);
  auto plain = Unescape(fragment, Mode::kFragment);
  if (!plain) return Fail(::platform::Error::Wrap(plain.error(), "parse " + Quote(raw) + ": "));
  url->fragment = *plain;
  url->raw_fragment = Escape(*plain, Mode::kFragment) == fragment ? "" : std::string(fragment);
  return url;
}

std::string PathSegmentEscape(std::string_view segment) {
  // A segment of dots alone would move up the path once a client or server
  // resolves it.
  if (!segment.empty() && segment.find_first_not_of('.') == std::string_view::npos) {
    std::string out;
    for (size_t i = 0; i < segment.size(); ++i) out.append("%2E");
    return out;
  }
  return Escape(segment, Mode::kPathSegment);
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out.append(scheme).append(":");
  if (!opaque.empty()) {
    out.append(opaque);
  } else {
    if ((!scheme.empty() || !host.empty() || user) && !(omit_host && host.empty() && !user)) {
      if (!host.empty() || !path.empty() || user) out.append("//");
      if (user) {
        out.append(Escape(user->username, Mode::kUserPassword));
        if (user->password_set) out.append(":").append(Escape(user->password, Mode::kUserPassword));
        out.append("@");
      }
      out.append(Escape(host, Mode::kHost));
    }
    std::string escaped_path = Escaped(raw_path, path, Mode::kPath);
    if (!escaped_path.empty() && escaped_path[0] != '/' && !host.empty()) out.append("/");
    // A relative path whose first segment holds a colon would read as a scheme.
    if (out.empty() && escaped_path.substr(0, escaped_path.find('/')).find(':') != std::string::npos) out.append("./");
    out.append(escaped_path);
  }
  if (force_query || !raw_query.empty()) out.append("?").append(raw_query);
  if (!fragment.empty()) out.append("#").append(Escaped(raw_fragment, fragment, Mode::kFragment));
  return out;
}

}  // namespace tarvos::platform::endpoint
