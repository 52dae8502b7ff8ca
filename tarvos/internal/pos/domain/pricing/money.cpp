/*
 * Checked int64 arithmetic for money amounts, where a bad operand or an out-of-range result comes
 * back as an ErrInvalidOperation error and not as a wrapped number.
 */
#include "tarvos/internal/pos/domain/pricing/money.h"

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::pricing {

::platform::Result<int64_t> RoundRatioHalfUp(int64_t value, int64_t numerator, int64_t denominator) {
  if (value < 0 || numerator < 0 || denominator <= 0) return Refuse(ErrInvalidOperation, "invalid rounding ratio");
  int64_t product = 0;
  if (__builtin_mul_overflow(value, numerator, &product)) return Refuse(ErrInvalidOperation, "rounding ratio overflow");
  // The half added for rounding may itself push the product past the range.
  int64_t rounded = 0;
  // Adding half the denominator before the truncating division rounds half up: 1005 × 1000 / 10000
  // becomes 1010000 / 10000 = 101, while 1004 gives 1009000 / 10000 = 100.
  if (__builtin_add_overflow(product, denominator / 2, &rounded)) return Refuse(ErrInvalidOperation, "rounding ratio overflow");
  return rounded / denominator;
}

::platform::Result<int64_t> SafeAddNonNegative(int64_t a, int64_t b, std::string_view label) {
  if (a < 0 || b < 0) return Refuse(ErrInvalidOperation, "money values must be non-negative");
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return Refuse(ErrInvalidOperation, label);
  return sum;
}

::platform::Result<int64_t> SafeSubNonNegative(int64_t a, int64_t b, std::string_view label) {
  if (a < 0 || b < 0) return Refuse(ErrInvalidOperation, "money values must be non-negative");
  // Equal amounts pass and give zero. With both operands non-negative, the subtraction below
  // cannot overflow.
  if (a < b) return Refuse(ErrInvalidOperation, label);
  return a - b;
}

::platform::Result<int64_t> CheckedMultiply(int64_t a, int64_t b) {
  int64_t product = 0;
  // Unlike the helpers above, this one accepts negative factors.
  if (__builtin_mul_overflow(a, b, &product)) return Refuse(ErrInvalidOperation, "amount exceeds supported range");
  return product;
}

}  // namespace tarvos::pos::domain::pricing
