// A small URL splitter for absolute URLs: scheme (lower-cased), user
// information, host with port, path (its original escaping kept when valid),
// query kept raw, fragment; error texts as common URL libraries word them.
// The endpoint normaliser and the mobile-access URLs use it. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::platform::endpoint {

struct UserInfo {
  std::string username;
  std::string password;
  bool password_set = false;
};

struct URL {
  std::string scheme;
  std::string opaque;  // "mailto:x": everything after the scheme that is not a path
  std::optional<UserInfo> user;
  std::string host;  // host or host:port, unescaped
  std::string path;  // unescaped
  std::string raw_path;  // the original escaping, when it differs from the default
  bool omit_host = false;
  bool force_query = false;  // a lone "?" at the end
  std::string raw_query;
  std::string fragment;
  std::string raw_fragment;

  // The URL text again, escaping what needs it.
  std::string String() const;
};

// segment escaped to stand as one segment of a URL path: "/", "?", ";", ","
// and every byte outside the unreserved letters, digits, "-._~" and
// "$&+:=@" become %XX; a segment of dots alone has its dots escaped too.
std::string PathSegmentEscape(std::string_view segment);

// Errors read `parse "<url>": <reason>`.
::platform::Result<URL> ParseURL(std::string_view raw);

}  // namespace tarvos::platform::endpoint
