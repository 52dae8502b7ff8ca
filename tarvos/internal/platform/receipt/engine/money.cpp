/*
 * Formats amounts by splitting a string of decimal digits, so no floating-point rounding can
 * occur. The digits are padded, cut into whole and minor parts, and joined again with the sign,
 * thousands blanks, comma and suffix. CurrencySuffix supplies a suffix for callers that have a
 * currency code.
 */
#include "tarvos/internal/platform/receipt/engine/money.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/text/text.h"

namespace tarvos::platform::receipt::engine {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kCurrencySuffixes = {{{"RUB", "RUB"}}};

// The first group takes the one to three digits left over, the rest go in threes: "1234567"
// becomes "1 234 567".
std::string GroupThousands(std::string_view digits) {
  std::string out;
  size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out.append(digits.substr(0, first));
  for (size_t i = first; i < digits.size(); i += 3) {
    out += ' ';
    out.append(digits.substr(i, 3));
  }
  return out;
}

}  // namespace

std::string FormatMoneyMinorWithProfile(int64_t amount_minor, int digits, std::string_view suffix) {
  size_t d = static_cast<size_t>(std::clamp(digits, 0, kMaxMinorDigits));
  // The magnitude in unsigned arithmetic, so the most negative amount has one.
  uint64_t magnitude = amount_minor < 0 ? 0 - static_cast<uint64_t>(amount_minor) : static_cast<uint64_t>(amount_minor);
  std::string all = fmt::format("{}", magnitude);
  // Leaves at least one whole digit: 5 with two minor digits becomes "005", then "0" and "05".
  if (all.size() < d + 1) all.insert(0, d + 1 - all.size(), '0');
  std::string_view whole = std::string_view(all).substr(0, all.size() - d);
  std::string_view fraction = std::string_view(all).substr(all.size() - d);

  std::string out = amount_minor < 0 ? "-" : "";
  out += GroupThousands(whole);
  if (d > 0) {
    out += ',';
    out.append(fraction);
  }
  std::string_view trimmed = ::platform::text::TrimUnicodeSpace(suffix);
  if (!trimmed.empty()) {
    out += ' ';
    out.append(trimmed);
  }
  return out;
}

std::string CurrencySuffix(std::string_view currency_code) {
  std::string_view code = ::platform::text::TrimUnicodeSpace(currency_code);
  if (code.empty()) return {};
  std::string upper = ::platform::text::AsciiUpper(code);
  // Compared in upper case, but a code outside the table keeps its own spelling.
  for (const auto& [key, value] : kCurrencySuffixes) {
    if (key == upper) return std::string(value);
  }
  return std::string(code);
}

}  // namespace tarvos::platform::receipt::engine
