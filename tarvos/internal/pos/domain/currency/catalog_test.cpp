/*
 * Tests the currency catalog at two levels. Lookups and the overrides are checked against the
 * process-wide catalog filled from the real ISO data. The building and verifying rules are checked
 * with small hand-made tables, where each bad row or entry can be set up on purpose. Most tests
 * walk a table of cases and add the code to the failure message, so a failing row can be
 * identified.
 */
#include "tarvos/internal/pos/domain/currency/catalog.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::currency {
namespace {

TEST(ValidateCurrencyCodeTest, NormalisesSupportedCodesAndRefusesOthers) {
  // An empty want marks a code that must be refused; error then holds the full expected message,
  // quoting the code after trimming and upper-casing. "U SD" shows that blanks inside a code are
  // kept.
  struct Case {
    std::string_view code;
    std::string_view want;  // empty: refused
    std::string_view error;
  } cases[] = {
      {"USD", "USD", ""},
      {"usd", "USD", ""},
      {"  USD\t", "USD", ""},
      {"\u00a0rub\u3000", "RUB", ""},  // Unicode blanks count as blanks
      {"gbp", "GBP", ""},
      {"US", "", R"(unsupported currency code "US")"},
      {" usdx ", "", R"(unsupported currency code "USDX")"},
      {"", "", R"(unsupported currency code "")"},
      {"qqq", "", R"(unsupported currency code "QQQ")"},
      {"U SD", "", R"(unsupported currency code "U SD")"},
  };
  for (const auto& c : cases) {
    auto got = ValidateCurrencyCode(c.code);
    // Chooses the branch by the expectation, not by the outcome, so a code that is wrongly
    // accepted or refused fails the assertion.
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value()) << c.code;
      EXPECT_EQ(got.error().Text(), c.error);
      // A plain error: callers add the sentinel.
      EXPECT_FALSE(got.error().Is(ErrInvalidOperation));
    } else {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a successful result.
      ASSERT_TRUE(got.has_value()) << c.code << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(ActiveCurrencyCatalogTest, HoldsTheIsoDataWithDefaultsAndOverrides) {
  const CurrencyCatalog& catalog = ActiveCurrencyCatalog();
  EXPECT_TRUE(VerifyCurrencyCatalog(catalog).has_value());
  // A lower bound, not an exact count, because the number of active currencies can change with the
  // ICU data.
  EXPECT_GT(catalog.size(), 150u);
  EXPECT_EQ(&catalog, &ActiveCurrencyCatalog());  // built once

  // GBP has no display override, so this entry shows the generic defaults: the code as symbol, its
  // lower-case form as basic name and "minor" as additional name.
  auto gbp = CurrencyProfileByCode(" gbp ");
  ASSERT_TRUE(gbp.has_value());
  EXPECT_EQ(gbp->numeric_code, 826);
  EXPECT_EQ(gbp->alpha_code, "GBP");
  EXPECT_EQ(gbp->minor_unit, 2);
  EXPECT_FALSE(gbp->iso_name.empty());
  EXPECT_EQ(gbp->symbol, "GBP");
  EXPECT_EQ(gbp->basic_name, "gbp");
  EXPECT_EQ(gbp->additional_name, "minor");
  EXPECT_TRUE(gbp->show_additional);
  EXPECT_TRUE(gbp->show_basic_name);

  auto jpy = CurrencyProfileByCode("JPY");
  ASSERT_TRUE(jpy.has_value());
  // Zero minor digits must switch the minor unit off by default, with no override involved.
  EXPECT_EQ(jpy->minor_unit, 0);
  EXPECT_FALSE(jpy->show_additional);

  EXPECT_FALSE(CurrencyProfileByCode("QQQ").has_value());
  EXPECT_FALSE(CurrencyProfileByCode("CNH").has_value());  // no ISO numeric code
}

TEST(ActiveCurrencyCatalogTest, OverriddenCurrenciesKeepIsoMinorUnits) {
  // Repeats the override table by hand together with the ISO numbers, so a change to either side
  // shows up here. A new override needs a row here to be covered.
  struct Case {
    std::string_view code;
    int numeric_code;
    int minor_unit;
    std::string_view symbol, basic_name, additional_name;
    bool show_additional;
  } cases[] = {
      {"RUB", 643, 2, "₽", "р", "коп.", true},      {"USD", 840, 2, "$", "$", "¢", true},
      {"EUR", 978, 2, "€", "€", "c", true},         {"KZT", 398, 2, "₸", "₸", "тиын", true},
      {"BYN", 933, 2, "Br", "Br", "коп.", true},    {"UAH", 980, 2, "₴", "грн", "коп.", true},
      {"BHD", 48, 3, "BD", "BD", "fils", true},     {"JOD", 400, 3, "JD", "JD", "qirsh", true},
      {"KWD", 414, 3, "KD", "KD", "fils", true},    {"OMR", 512, 3, "OMR", "OMR", "baisa", true},
      {"TND", 788, 3, "DT", "DT", "millime", true}, {"VND", 704, 0, "₫", "₫", "xu", false},
      {"THB", 764, 2, "฿", "฿", "satang", true},    {"IDR", 360, 2, "Rp", "Rp", "sen", true},
  };
  for (const auto& c : cases) {
    auto entry = CurrencyProfileByCode(c.code);
    ASSERT_TRUE(entry.has_value()) << c.code;
    EXPECT_EQ(entry->numeric_code, c.numeric_code) << c.code;
    EXPECT_EQ(entry->minor_unit, c.minor_unit) << c.code;
    EXPECT_EQ(entry->symbol, c.symbol) << c.code;
    EXPECT_EQ(entry->basic_name, c.basic_name) << c.code;
    EXPECT_EQ(entry->additional_name, c.additional_name) << c.code;
    EXPECT_EQ(entry->show_additional, c.show_additional) << c.code;
    // Not a column of the table, since all the overrides show the basic name.
    EXPECT_TRUE(entry->show_basic_name) << c.code;
  }
}

TEST(BuildCurrencyCatalogTest, TakesOnlyValidRowsAndNormalisesThem) {
  // Each refused row breaks a single rule, so no other check can hide a missing one. XTS has 5
  // minor digits, XNA has -1, XNN has numeric code 0, and XX and XXXX have the wrong length.
  const IsoCurrency table[] = {
      {" gbp ", 826, 2, "  Pound Sterling "},
      {"XTS", 963, 5, "too many digits"},
      {"XNA", 999, -1, "no minor unit"},
      {"XNN", 0, 2, "no numeric code"},
      {"XX", 1, 2, "two letters"},
      {"XXXX", 1, 2, "four letters"},
      {"ISK", 352, 0, "Iceland Krona"},
      {"vnd", 704, 0, "Dong"},
      {"CLF", 990, 4, "Unidad de Fomento"},
  };
  CurrencyCatalog catalog = BuildCurrencyCatalog(table);
  // Of the nine rows, GBP, ISK, VND and CLF remain. CLF sits on the upper limit of 4 minor digits
  // and ISK on the lower limit of 0.
  ASSERT_EQ(catalog.size(), 4u);

  const CurrencyProfile& gbp = catalog.at("GBP");
  EXPECT_EQ(gbp.alpha_code, "GBP");
  EXPECT_EQ(gbp.iso_name, "Pound Sterling");
  EXPECT_EQ(gbp.basic_name, "gbp");

  EXPECT_FALSE(catalog.at("ISK").show_additional);
  EXPECT_TRUE(catalog.at("CLF").show_additional);

  // Overrides apply to the normalised code and replace all five display fields.
  const CurrencyProfile& vnd = catalog.at("VND");
  EXPECT_EQ(vnd.symbol, "₫");
  EXPECT_EQ(vnd.additional_name, "xu");
  EXPECT_FALSE(vnd.show_additional);
  EXPECT_TRUE(vnd.show_basic_name);
  // The ISO name is not part of an override and still comes from the row.
  EXPECT_EQ(vnd.iso_name, "Dong");

  EXPECT_TRUE(BuildCurrencyCatalog({}).empty());
}

TEST(VerifyCurrencyCatalogTest, ReportsTheFirstBadEntry) {
  // Makes a one-entry catalog directly, because BuildCurrencyCatalog would drop a row with numeric
  // code 0 or 5 minor digits and those checks would never be reached.
  auto with = [](int numeric_code, std::string alpha_code, int minor_unit) {
    CurrencyProfile entry;
    entry.numeric_code = numeric_code;
    entry.alpha_code = alpha_code;
    entry.minor_unit = minor_unit;
    CurrencyCatalog catalog;
    catalog.emplace(alpha_code, entry);
    return catalog;
  };
  struct Case {
    CurrencyCatalog catalog;
    std::string_view error;  // empty: passes
  } cases[] = {
      {{}, "active ISO 4217 currency catalog is empty"},
      {with(840, "USD", 2), ""},
      {with(840, "us1", 2), R"(invalid currency alpha code "us1")"},
      {with(0, "USD", 2), "invalid currency numeric code for USD"},
      {with(840, "USD", 5), "invalid minor unit for USD: 5"},
  };
  for (const auto& c : cases) {
    auto st = VerifyCurrencyCatalog(c.catalog);
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().Text();
    } else {
      ASSERT_FALSE(st.has_value()) << c.error;
      EXPECT_EQ(st.error().Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace tarvos::pos::domain::currency
