// The built-in catalog of active ISO 4217 currencies with display data for
// receipts. It answers whether a code is supported and gives its canonical
// form. Built once on first use from the ISO table and read-only afterwards;
// safe to read from any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace tarvos::pos::domain::currency {

// One row of the ISO 4217 table of active currencies.
struct IsoCurrency {
  std::string alpha_code;
  int numeric_code = 0;
  int minor_unit = 0;
  std::string name;
};

// One catalog entry; never serialised.
struct CurrencyProfile {
  int numeric_code = 0;
  std::string alpha_code;  // three upper-case letters
  int minor_unit = 0;      // digits after the decimal point, 0 to 4
  std::string iso_name;
  std::string symbol;
  std::string basic_name;       // name or sign of the main unit
  std::string additional_name;  // name of the minor unit
  bool show_additional = false;
  bool show_basic_name = false;
};

// Keyed by the upper-case alphabetic code.
using CurrencyCatalog = std::map<std::string, CurrencyProfile, std::less<>>;

// The active currencies as the platform's ISO 4217 data knows them, with the
// minor units of the currencies we display specially pinned to ISO's values.
std::vector<IsoCurrency> ActiveIsoCurrencies();

// Takes a row when its trimmed, upper-cased code has three characters, its
// numeric code is positive and its minor unit is 0 to 4; fills the default
// display data and applies the display overrides.
CurrencyCatalog BuildCurrencyCatalog(std::span<const IsoCurrency> table);

// The start-up check: a non-empty catalog of three-letter codes with positive
// numeric codes and minor units of at most 4. Plain errors, no sentinel.
::platform::Status VerifyCurrencyCatalog(const CurrencyCatalog& catalog);

// The process's catalog, built on first use.
const CurrencyCatalog& ActiveCurrencyCatalog();

// The entry for the trimmed, upper-cased code; nullopt when unsupported.
std::optional<CurrencyProfile> CurrencyProfileByCode(std::string_view code);

// The canonical (upper-case) code, or the plain error
// "unsupported currency code %q" with the trimmed, upper-cased code. Callers
// wrap it with ErrInvalidOperation.
::platform::Result<std::string> ValidateCurrencyCode(std::string_view code);

}  // namespace tarvos::pos::domain::currency
