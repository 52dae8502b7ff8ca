// Shared helpers of the record normalisers and validators, and the row error.
#include "tarvos/internal/pos/app/mastersync/validate_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/text/text.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/mastersync/validate.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::mastersync {
namespace detail {
namespace {

template <class Map>
std::string MapCase(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    c = c < 0 ? 0xFFFD : map(c);
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

void Trim(std::string& text) { text = std::string(::platform::text::TrimUnicodeSpace(text)); }

void TrimUpper(std::string& text) {
  text = MapCase(::platform::text::TrimUnicodeSpace(text), [](UChar32 c) { return u_toupper(c); });
}

void TrimLower(std::string& text) {
  text = MapCase(::platform::text::TrimUnicodeSpace(text), [](UChar32 c) { return u_tolower(c); });
}

void TrimOr(std::string& text, std::string_view fallback) {
  Trim(text);
  if (text.empty()) text = ::platform::text::TrimUnicodeSpace(fallback);
}

void DefaultTime(::platform::clock::TimePoint& t, ::platform::clock::TimePoint applied_at) {
  if (t == ::platform::clock::kZeroTime) t = applied_at;
}

bool IsValidJSON(std::string_view text) { return nlohmann::json::accept(text.begin(), text.end()); }

bool AllNonEmpty(std::initializer_list<std::string_view> texts) {
  return std::ranges::none_of(texts, [](std::string_view t) { return t.empty(); });
}

bool OneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::ranges::find(allowed, value) != allowed.end();
}

std::unexpected<::platform::Error> Invalid(std::string_view detail) {
  return ::platform::Fail(domain::Errorf(domain::ErrInvalidOperation, detail));
}

}  // namespace detail

::platform::Error MasterDataValidationError(std::string_view stream, std::string_view row_kind, int row_index,
                                            std::string_view row_id, const ::platform::Error& cause) {
  std::string_view id = ::platform::text::TrimUnicodeSpace(row_id);
  std::string printed = id.empty() ? std::string("empty") : ::tarvos::platform::logging::MaskID(id);
  std::string detail = "master-data validation failed: stream=" + std::string(stream) +
                       " row_kind=" + std::string(row_kind) + " row_index=" + std::to_string(row_index) +
                       " row_id=" + printed + ": " + cause.Text();
  return domain::Errorf(domain::ErrInvalidOperation, detail);
}

}  // namespace tarvos::pos::app::mastersync
