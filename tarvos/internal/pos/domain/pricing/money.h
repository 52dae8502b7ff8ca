// Integer money arithmetic of the pricing calculator: the one rounding rule
// (half-up in minor units) and sums that refuse to leave the int64 range or go
// below zero. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::pos::domain::pricing {

// Denominator of every percentage and tax rate: 10000 basis points = 100 %.
inline constexpr int64_t kBasisPointsWhole = 10000;

// (value × numerator) / denominator rounded half up. The value and numerator
// must be non-negative and the denominator positive; a product beyond int64
// fails rather than wrapping.
::platform::Result<int64_t> RoundRatioHalfUp(int64_t value, int64_t numerator, int64_t denominator);

// a + b of two non-negative amounts; a sum beyond int64 fails with `label`.
::platform::Result<int64_t> SafeAddNonNegative(int64_t a, int64_t b, std::string_view label);
// a − b of two non-negative amounts; a result below zero fails with `label`.
::platform::Result<int64_t> SafeSubNonNegative(int64_t a, int64_t b, std::string_view label);
// a × b; a product beyond int64 fails with "amount exceeds supported range".
::platform::Result<int64_t> CheckedMultiply(int64_t a, int64_t b);

}  // namespace tarvos::pos::domain::pricing
