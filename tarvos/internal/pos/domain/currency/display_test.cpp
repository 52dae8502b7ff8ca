/*
 * Runs ResolveCurrencyDisplay against an in-memory reader to separate its three outcomes: a stored
 * profile, a missing one and a failed read. One reader is used throughout, so the order of the
 * steps matters.
 */
#include "tarvos/internal/pos/domain/currency/display.h"

#include <gtest/gtest.h>

#include <map>

#include "tarvos/internal/pos/domain/currency/code_text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::currency {
namespace {

// Normalises the code itself, the way the store does.
class FakeReader final : public CurrencyProfileReader {
 public:
  // Keys must be upper-case, because the lookup normalises the requested code but not the keys.
  std::map<std::string, Profile, std::less<>> stored;
  // Once set, every read fails, even for a code that is stored.
  std::optional<::platform::Error> failure;

  ::platform::Result<std::optional<Profile>> GetCurrencyProfile(const ::platform::Context&,
                                                                std::string_view code) override {
    if (failure) return std::unexpected(*failure);
    auto found = stored.find(NormalizeCurrencyCode(code));
    if (found == stored.end()) return std::optional<Profile>();
    return std::optional<Profile>(found->second);
  }
};

TEST(ResolveCurrencyDisplayTest, UsesTheSyncedProfileOnly) {
  auto ctx = ::platform::Context::Background();
  FakeReader repo;
  Profile kwd;
  kwd.currency_alpha_code = "KWD";
  kwd.minor_unit = 3;
  kwd.currency_symbol = "KD";
  repo.stored["KWD"] = kwd;

  // Blanks and lower case are deliberate: " kwd " has to reach the profile stored under "KWD".
  auto found = ResolveCurrencyDisplay(ctx, &repo, " kwd ");
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  EXPECT_EQ(found->minor_unit_digits, 3);
  EXPECT_EQ(found->symbol, "KD");

  // USD is in the built-in catalog, but only a synced profile counts.
  for (CurrencyProfileReader* reader : {static_cast<CurrencyProfileReader*>(&repo),
                                        static_cast<CurrencyProfileReader*>(nullptr)}) {
    // The first pass has a reader without USD, the second has no reader; both must give the same
    // error, quoting the normalised code.
    auto missing = ResolveCurrencyDisplay(ctx, reader, " usd ");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().Is(ErrInvariantViolation));
    EXPECT_EQ(missing.error().Text(), R"(domain invariant violation: currency profile is not synced for currency "USD")");
  }

  // Set last, as it would make the earlier reads fail too. KWD is still stored, so the error can
  // only come from the read itself.
  repo.failure = ::platform::Error("database is locked");
  auto failed = ResolveCurrencyDisplay(ctx, &repo, "KWD");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "database is locked");
  EXPECT_FALSE(failed.error().Is(ErrInvariantViolation));
}

}  // namespace
}  // namespace tarvos::pos::domain::currency
