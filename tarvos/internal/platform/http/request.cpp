/*
 * Builds a Request from its target text and answers lookups on the pairs it holds. MakeRequest
 * cuts the target into raw path and raw query before anything is decoded, so an escaped separator
 * never splits. Header and query lookups share one linear search that returns the first match,
 * ignoring case for headers only, while path parameters are searched from the back. The device id
 * helpers build on those lookups and prefer the header.
 */
#include "tarvos/internal/platform/http/request.h"

#include <algorithm>

namespace tarvos::platform::http {

namespace {

// Returns a pointer into pairs, good only until the vector changes; callers copy the value at
// once. nullptr keeps an absent key apart from an empty value, which HasHeader and HasQuery depend
// on.
const std::string* FindFirst(const Pairs& pairs, std::string_view key, bool fold) {
  for (const auto& [k, v] : pairs) {
    if (fold ? EqualFold(k, key) : k == key) return &v;
  }
  return nullptr;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return lower(x) == lower(y);
  });
}

Pairs ParseQuery(std::string_view raw_query) {
  Pairs out;
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view piece = raw_query.substr(0, amp);
    // The npos case needs its own branch: npos + 1 wraps to 0, and the same text would be parsed
    // forever.
    raw_query = amp == std::string_view::npos ? std::string_view{} : raw_query.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string key = PercentDecode(piece.substr(0, eq), true);
    if (key.empty()) continue;
    // Only the first "=" splits, so "a=b=c" gives the value "b=c". A piece without "=" is kept
    // with an empty value, so HasQuery still finds it.
    std::string value = eq == std::string_view::npos ? std::string() : PercentDecode(piece.substr(eq + 1), true);
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

Request MakeRequest(std::string method, std::string_view target, std::string body) {
  Request r;
  r.method = std::move(method);
  // Cut before the search for "?", so a "?" inside the fragment starts no query.
  target = target.substr(0, target.find('#'));
  size_t question = target.find('?');
  r.raw_path = std::string(target.substr(0, question));
  if (r.raw_path.empty()) r.raw_path.push_back('/');
  if (question != std::string_view::npos) r.raw_query = std::string(target.substr(question + 1));
  // Decoding turns "%2F" into a plain slash, so only raw_path can still tell it from a separator.
  r.path = PercentDecode(r.raw_path, false);
  r.query = ParseQuery(r.raw_query);
  r.body = std::move(body);
  return r;
}

std::string Request::Header(std::string_view name) const {
  const std::string* v = FindFirst(headers, name, true);
  return v ? *v : std::string();
}

bool Request::HasHeader(std::string_view name) const { return FindFirst(headers, name, true) != nullptr; }

void Request::SetHeader(std::string_view name, std::string_view value) {
  // Erasing every match first leaves exactly one value, which moves to the end of the list.
  std::erase_if(headers, [&](const auto& kv) { return EqualFold(kv.first, name); });
  headers.emplace_back(std::string(name), std::string(value));
}

std::string Request::Query(std::string_view key) const {
  const std::string* v = FindFirst(query, key, false);
  return v ? *v : std::string();
}

std::vector<std::string> Request::QueryValues(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query) {
    if (k == key) out.push_back(v);
  }
  return out;
}

bool Request::HasQuery(std::string_view key) const { return FindFirst(query, key, false) != nullptr; }

std::string Request::PathParam(std::string_view name) const {
  // The innermost router's value wins when a name repeats across sub-routers.
  for (auto it = params.rbegin(); it != params.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return {};
}

std::string RequestNodeDeviceID(const Request& request) {
  std::string header = request.Header(kHeaderNodeDeviceID);
  // Header gives "" for a missing header and for an empty one, so both fall through to the query.
  return header.empty() ? request.Query("node_device_id") : header;
}

std::string RequestClientDeviceID(const Request& request) {
  std::string header = request.Header(kHeaderClientDeviceID);
  return header.empty() ? request.Query("client_device_id") : header;
}

}  // namespace tarvos::platform::http
