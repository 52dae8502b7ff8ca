// Reads the ISO 4217 table of active currencies from ICU's currency data.
// ICU follows CLDR, whose fraction digits differ from ISO 4217 for a few
// currencies; for the ones receipts display specially ISO's minor unit is
// pinned here so an ICU update cannot change how their amounts print.

#include <unicode/ucurr.h>
#include <unicode/uenum.h>
#include <unicode/ustring.h>

#include <array>
#include <string_view>
#include <utility>

#include "tarvos/internal/pos/domain/currency/catalog.h"

namespace tarvos::pos::domain::currency {

namespace {

constexpr std::array<std::pair<std::string_view, int>, 16> kIsoMinorUnits = {{
    {"BHD", 3}, {"BYN", 2}, {"EUR", 2}, {"GBP", 2}, {"IDR", 2}, {"JOD", 3}, {"JPY", 0}, {"KWD", 3},
    {"KZT", 2}, {"OMR", 3}, {"RUB", 2}, {"THB", 2}, {"TND", 3}, {"UAH", 2}, {"USD", 2}, {"VND", 0},
}};

std::string ToUTF8(const UChar* text, int32_t length) {
  std::string out(static_cast<size_t>(length) * 3, '\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, text, length, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(written));
  return out;
}

IsoCurrency ReadCurrency(const char* code) {
  IsoCurrency row;
  row.alpha_code = code;
  std::array<UChar, 4> ucode{};
  u_charsToUChars(code, ucode.data(), 3);

  row.numeric_code = ucurr_getNumericCode(ucode.data());

  UErrorCode status = U_ZERO_ERROR;
  row.minor_unit = ucurr_getDefaultFractionDigits(ucode.data(), &status);
  if (U_FAILURE(status)) row.minor_unit = -1;  // refused by the catalog's rule
  for (const auto& [pinned, digits] : kIsoMinorUnits) {
    if (pinned == row.alpha_code) row.minor_unit = digits;
  }

  UBool is_choice_format = false;
  int32_t length = 0;
  status = U_ZERO_ERROR;
  const UChar* name = ucurr_getName(ucode.data(), "en", UCURR_LONG_NAME, &is_choice_format, &length, &status);
  if (U_SUCCESS(status) && name != nullptr) row.name = ToUTF8(name, length);
  return row;
}

}  // namespace

std::vector<IsoCurrency> ActiveIsoCurrencies() {
  std::vector<IsoCurrency> table;
  UErrorCode status = U_ZERO_ERROR;
  // Non-deprecated ISO codes: those without a withdrawal date, funds codes included.
  UEnumeration* codes = ucurr_openISOCurrencies(UCURR_NON_DEPRECATED, &status);
  if (U_FAILURE(status)) return table;
  for (;;) {
    int32_t length = 0;
    const char* code = uenum_next(codes, &length, &status);
    if (U_FAILURE(status) || code == nullptr) break;
    if (length == 3) table.push_back(ReadCurrency(code));
  }
  uenum_close(codes);
  return table;
}

}  // namespace tarvos::pos::domain::currency
