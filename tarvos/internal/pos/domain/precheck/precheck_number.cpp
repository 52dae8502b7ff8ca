/*
 * Shortens an id to its tail after dropping hyphens.
 */
#include "tarvos/internal/pos/domain/precheck/precheck_number.h"

#include "platform/text/text.h"

namespace tarvos::pos::domain::precheck {

std::string PrecheckNumber(std::string_view precheck_id) {
  constexpr size_t kDigits = 8;
  std::string digits;
  for (char c : ::platform::text::TrimSpace(precheck_id)) {
    if (c != '-') digits.push_back(c);
  }
  // Short ids return here; otherwise the unsigned subtraction below would wrap around.
  if (digits.size() <= kDigits) return digits;
  return digits.substr(digits.size() - kDigits);
}

}  // namespace tarvos::pos::domain::precheck
