/*
 * Turns the text of query parameters into numbers, flags and lists. ParseInt and SplitCommas do
 * the shared work, and the public readers differ in how they treat bad input: LenientInt64
 * substitutes a number, QueryBoolDefault falls back, the list readers drop the piece, and
 * OptionalNonNegativeInt returns an error that ReadLimitOffset writes as the response.
 */
#include "tarvos/internal/platform/http/query.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include <fmt/format.h>

#include "platform/text/text.h"
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::platform::http {

namespace {

namespace domain = ::tarvos::pos::domain;
using ::platform::text::TrimSpace;

// A decimal integer with an optional sign and nothing else around it.
std::optional<int64_t> ParseInt(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so the plus is removed by hand. Without the
  // second check "+-5" would then parse as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "12x"; ec also reports a number too large for 64
  // bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Passes empty pieces on, so "1,,2" gives "1", "" and "2", and the callbacks decide what to drop.
// Blank text makes no call.
template <class F>
void SplitCommas(std::string_view text, F each) {
  text = TrimSpace(text);
  if (text.empty()) return;
  while (true) {
    size_t comma = text.find(',');
    each(TrimSpace(text.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

int64_t LenientInt64(std::string_view text) {
  if (auto value = ParseInt(text)) return *value;
  // Only a well-formed number too long for 64 bits is clamped.
  std::string_view digits = text;
  bool negative = digits.starts_with('-');
  if (digits.starts_with('+') || negative) digits.remove_prefix(1);
  // all_of is true for an empty range, so a lone sign needs the separate empty check to give 0.
  // Twenty nines pass both and are clamped.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return 0;
  return negative ? INT64_MIN : INT64_MAX;
}

::platform::Result<int> OptionalNonNegativeInt(std::string_view text, std::string_view name) {
  if (TrimSpace(text).empty()) return 0;
  std::optional<int64_t> value = ParseInt(text);
  if (!value || *value < 0) {
    return ::platform::Fail(domain::Errorf(domain::ErrInvalidOperation, fmt::format("{} must be a non-negative integer", name)));
  }
  // 3000000000 fits 64 bits but not int, so it becomes 2147483647.
  return *value > INT_MAX ? INT_MAX : static_cast<int>(*value);
}

// On nullopt the response is already written, so the caller must return without answering again.
std::optional<LimitOffset> ReadLimitOffset(const Request& request, ResponseWriter& w) {
  LimitOffset out;
  auto limit = OptionalNonNegativeInt(request.Query("limit"), "limit");
  if (!limit) {
    Error(request, w, limit.error());
    return std::nullopt;
  }
  out.limit = *limit;
  auto offset = OptionalNonNegativeInt(request.Query("offset"), "offset");
  if (!offset) {
    Error(request, w, offset.error());
    return std::nullopt;
  }
  out.offset = *offset;
  return out;
}

bool QueryBoolDefault(const Request& request, std::string_view name, bool fallback) {
  std::string value(TrimSpace(request.Query(name)));
  if (value == "1" || value == "t" || value == "T" || value == "TRUE" || value == "true" || value == "True") return true;
  if (value == "0" || value == "f" || value == "F" || value == "FALSE" || value == "false" || value == "False") return false;
  return fallback;
}

std::vector<int64_t> QueryInts(std::string_view text) {
  std::vector<int64_t> out;
  SplitCommas(text, [&](std::string_view piece) {
    if (auto value = ParseInt(piece)) out.push_back(*value);
  });
  return out;
}

std::vector<std::string> QueryStrings(std::string_view text) {
  std::vector<std::string> out;
  SplitCommas(text, [&](std::string_view piece) {
    if (!piece.empty()) out.emplace_back(piece);
  });
  return out;
}

}  // namespace tarvos::platform::http
