/*
 * Looks up the synced profile of a currency and reduces it to what a receipt prints.
 */
#include "tarvos/internal/pos/domain/currency/display.h"

#include <fmt/format.h>

#include "platform/errors/quote.h"
#include "tarvos/internal/pos/domain/currency/code_text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::currency {

::platform::Result<CurrencyDisplay> ResolveCurrencyDisplay(const ::platform::Context& ctx,
                                                           CurrencyProfileReader* repo, std::string_view code) {
  // Stays empty both without a repository and when nothing is stored, so the two cases share the
  // error below.
  std::optional<Profile> profile;
  if (repo != nullptr) {
    // The code is passed on as given; normalising it for the lookup is the reader's part of the
    // contract.
    auto read = repo->GetCurrencyProfile(ctx, code);
    // Returned unwrapped, so a storage failure is not mistaken for a missing profile.
    if (!read) return std::unexpected(read.error());
    profile = std::move(*read);
  }
  if (!profile) {
    return ::platform::Fail(Errorf(ErrInvariantViolation,
                                   fmt::format("currency profile is not synced for currency {}",
                                               ::platform::Quote(NormalizeCurrencyCode(code)))));
  }
  return CurrencyDisplay{profile->minor_unit, profile->currency_symbol};
}

}  // namespace tarvos::pos::domain::currency
