/*
 * Builds the currency catalog from rows of the ISO table and answers lookups by code. Each
 * accepted row gets generic display data first, which an entry in the override table then
 * replaces. The catalog is created on the first call that needs it and shared by both lookup
 * functions. Table keys and looked-up codes go through the same normalisation, which is why " usd
 * " finds "USD".
 */
#include "tarvos/internal/pos/domain/currency/catalog.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/errors/quote.h"
#include "tarvos/internal/pos/domain/currency/code_text.h"

namespace tarvos::pos::domain::currency {

namespace {

// Holds display data only; numeric code and minor unit stay those of the ISO row. The views point
// at string literals, so they remain valid for the whole run.
struct DisplayOverride {
  std::string_view code;
  std::string_view symbol;
  std::string_view basic_name;
  std::string_view additional_name;
  bool show_additional;
  bool show_basic_name;
};

// The receipt display of the currencies our restaurants use, replacing the
// generic defaults (symbol = code, basic name = code in lower case, "minor").
constexpr std::array<DisplayOverride, 14> kDisplayOverrides = {{
    {"RUB", "₽", "р", "коп.", true, true},
    {"USD", "$", "$", "¢", true, true},
    {"EUR", "€", "€", "c", true, true},
    {"KZT", "₸", "₸", "тиын", true, true},
    {"BYN", "Br", "Br", "коп.", true, true},
    {"UAH", "₴", "грн", "коп.", true, true},
    {"BHD", "BD", "BD", "fils", true, true},
    {"JOD", "JD", "JD", "qirsh", true, true},
    {"KWD", "KD", "KD", "fils", true, true},
    {"OMR", "OMR", "OMR", "baisa", true, true},
    {"TND", "DT", "DT", "millime", true, true},
    {"VND", "₫", "₫", "xu", false, true},
    {"THB", "฿", "฿", "satang", true, true},
    {"IDR", "Rp", "Rp", "sen", true, true},
}};

// Changes A to Z only and leaves other bytes alone, independent of the locale: "GBP" becomes
// "gbp".
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Accepts upper case only, so "usd" and "US1" both fail.
bool IsAlpha3(std::string_view code) {
  return code.size() == 3 && std::ranges::all_of(code, [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

CurrencyCatalog BuildCurrencyCatalog(std::span<const IsoCurrency> table) {
  CurrencyCatalog catalog;
  for (const IsoCurrency& row : table) {
    std::string code = NormalizeCurrencyCode(row.alpha_code);
    // An unusable row is skipped without an error. A currency whose fraction digits could not be
    // read arrives with -1 and is dropped here, as is one with numeric code 0. Only the length of
    // the code is tested at this point, so "US1" would pass and be caught by
    // VerifyCurrencyCatalog.
    if (code.size() != 3 || row.numeric_code <= 0 || row.minor_unit < 0 || row.minor_unit > 4) continue;
    CurrencyProfile entry;
    entry.numeric_code = row.numeric_code;
    entry.alpha_code = code;
    entry.minor_unit = row.minor_unit;
    entry.iso_name = std::string(TrimSpace(row.name));
    entry.symbol = code;
    entry.basic_name = AsciiLower(code);
    entry.additional_name = "minor";
    // A currency without minor digits, such as JPY with 0, has no minor unit to print.
    entry.show_additional = row.minor_unit > 0;
    entry.show_basic_name = true;
    // Compares with the normalised code, so a row spelled "vnd" still gets the VND override.
    auto found = std::ranges::find(kDisplayOverrides, std::string_view(code), &DisplayOverride::code);
    if (found != kDisplayOverrides.end()) {
      entry.symbol = found->symbol;
      entry.basic_name = found->basic_name;
      entry.additional_name = found->additional_name;
      entry.show_additional = found->show_additional;
      entry.show_basic_name = found->show_basic_name;
    }
    // If two rows normalise to the same code, the later one wins.
    catalog.insert_or_assign(code, std::move(entry));
  }
  return catalog;
}

::platform::Status VerifyCurrencyCatalog(const CurrencyCatalog& catalog) {
  // An empty catalog is what remains when the ISO table could not be opened, so it is reported
  // before the entries are looked at.
  if (catalog.empty()) return ::platform::Fail("active ISO 4217 currency catalog is empty");
  // The map is ordered by code and the loop stops at the first bad entry, so the alphabetically
  // first one is named.
  for (const auto& [code, entry] : catalog) {
    if (!IsAlpha3(entry.alpha_code)) {
      return ::platform::Fail(fmt::format("invalid currency alpha code {}", ::platform::Quote(entry.alpha_code)));
    }
    if (entry.numeric_code <= 0) {
      return ::platform::Fail(fmt::format("invalid currency numeric code for {}", entry.alpha_code));
    }
    if (entry.minor_unit < 0 || entry.minor_unit > 4) {
      return ::platform::Fail(fmt::format("invalid minor unit for {}: {}", entry.alpha_code, entry.minor_unit));
    }
  }
  return {};
}

const CurrencyCatalog& ActiveCurrencyCatalog() {
  // A function-local static: built once, thread-safe, read-only afterwards.
  static const CurrencyCatalog catalog = [] {
    std::vector<IsoCurrency> table = ActiveIsoCurrencies();
    // The catalog copies the strings it needs, so the table may go away when the lambda returns.
    return BuildCurrencyCatalog(table);
  }();
  return catalog;
}

std::optional<CurrencyProfile> CurrencyProfileByCode(std::string_view code) {
  const CurrencyCatalog& catalog = ActiveCurrencyCatalog();
  auto found = catalog.find(NormalizeCurrencyCode(code));
  if (found == catalog.end()) return std::nullopt;
  // Returns a copy, which the caller may change without touching the shared catalog.
  return found->second;
}

::platform::Result<std::string> ValidateCurrencyCode(std::string_view code) {
  // Kept in a variable because the error message quotes the same normalised text that was looked
  // up.
  std::string normalized = NormalizeCurrencyCode(code);
  const CurrencyCatalog& catalog = ActiveCurrencyCatalog();
  auto found = catalog.find(normalized);
  if (found == catalog.end()) {
    return ::platform::Fail(fmt::format("unsupported currency code {}", ::platform::Quote(normalized)));
  }
  return found->second.alpha_code;
}

}  // namespace tarvos::pos::domain::currency
