#include "tarvos/internal/pos/domain/businessday/business_day.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "tarvos/internal/pos/domain/businessday/text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::businessday {

namespace {

// A decimal integer with an optional sign and nothing else (no blanks); nullopt
// when malformed or beyond 64 bits.
std::optional<int64_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated negatively so the most negative value fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace

::platform::Result<int> ParseBusinessDayBoundary(std::string_view boundary) {
  std::string_view text = TrimSpace(boundary);
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "business_day_boundary_local_time must use HH:MM"));
  }
  std::optional<int64_t> hour = ParseDecimal(text.substr(0, colon));
  if (!hour) return ::platform::Fail(Errorf(ErrInvalidOperation, "invalid business_day_boundary_local_time hour"));
  std::optional<int64_t> minute = ParseDecimal(text.substr(colon + 1));
  if (!minute) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "invalid business_day_boundary_local_time minute"));
  }
  if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "business_day_boundary_local_time is out of range"));
  }
  return static_cast<int>(*hour * 60 + *minute);
}

::platform::Result<BusinessDayConfig> NormalizeBusinessDayConfig(std::string_view mode, std::string_view boundary) {
  BusinessDayConfig config;
  // The mode is not trimmed: " standard" is a data fault to report.
  config.mode = mode.empty() ? std::string(kBusinessDayModeStandard) : std::string(mode);
  if (config.mode != kBusinessDayModeStandard && config.mode != kBusinessDayMode24x7) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "unsupported business_day_mode"));
  }
  std::string_view trimmed = TrimSpace(boundary);
  config.boundary = trimmed.empty() ? std::string(kDefaultBusinessDayBoundary) : std::string(trimmed);
  // Checked in "24_7" too, where it is not used, so a bad value never lies dormant.
  auto minutes = ParseBusinessDayBoundary(config.boundary);
  if (!minutes) return std::unexpected(minutes.error());
  config.boundary_minutes = *minutes;
  return config;
}

}  // namespace tarvos::pos::domain::businessday
