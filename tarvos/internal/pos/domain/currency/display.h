// ResolveCurrencyDisplay: the minor-unit digits and symbol receipts print for
// a currency, taken from the synced profile only (no fallback to the built-in
// catalog: an unsynced currency is a setup fault to surface, not to hide).
// Pure apart from the one repository read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/currency/profile.h"

namespace tarvos::pos::domain::currency {

// The one repository read the display needs; the repository port offers it.
class CurrencyProfileReader {
 public:
  virtual ~CurrencyProfileReader() = default;
  // The profile stored under the trimmed, upper-cased code; nullopt (and no
  // error) when none is stored.
  virtual ::platform::Result<std::optional<Profile>> GetCurrencyProfile(const ::platform::Context& ctx,
                                                                        std::string_view code) = 0;
};

struct CurrencyDisplay {
  int minor_unit_digits = 0;
  std::string symbol;
};

// A repository failure is returned as it is; a missing profile, or no
// repository at all, is ErrInvariantViolation
// "currency profile is not synced for currency %q" (trimmed, upper-cased code).
::platform::Result<CurrencyDisplay> ResolveCurrencyDisplay(const ::platform::Context& ctx,
                                                           CurrencyProfileReader* repo, std::string_view code);

}  // namespace tarvos::pos::domain::currency
