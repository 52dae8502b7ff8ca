/*
 * Pins down which profiles Validate accepts, the exact error texts, and the JSON form of a
 * profile. Both tests start from one valid rouble profile and change only what the case is about.
 * The validation test is a table of small edits with expected messages; the JSON test compares
 * whole texts, so key order and left-out keys count as well.
 */
#include "tarvos/internal/pos/domain/currency/profile.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::currency {
namespace {

// The baseline must itself pass Validate, since the "valid" row runs it unchanged and the other
// rows rely on their edit being the only cause of failure. The optional display fields stay at
// their defaults.
Profile Rub() {
  Profile p;
  p.currency_code = 643;
  p.currency_alpha_code = "RUB";
  p.minor_unit = 2;
  p.currency_iso_name = "Russian Ruble";
  p.currency_symbol = "₽";
  return p;
}

// Two rows break two rules at once to prove the order: "RUBL" with numeric code 0 reports the
// alpha code, and minor unit 5 with an empty name reports the minor unit.
TEST(ProfileValidateTest, ChecksInOrderFirstFailureWins) {
  struct Case {
    std::string_view name;
    // A lambda that captures nothing converts to this plain function pointer, so a row's edit can
    // use only the profile it is handed.
    void (*change)(Profile&);
    std::string_view error;  // empty: valid
  } cases[] = {
      {"valid", [](Profile&) {}, ""},
      {"code with blanks", [](Profile& p) { p.currency_alpha_code = " RUB "; }, ""},
      {"minor unit 0", [](Profile& p) { p.minor_unit = 0; }, ""},
      {"minor unit 4", [](Profile& p) { p.minor_unit = 4; }, ""},
      {"two letters", [](Profile& p) { p.currency_alpha_code = "RU"; },
       "invalid domain operation: currency_alpha_code must be ISO 4217 alpha-3"},
      {"blank code", [](Profile& p) { p.currency_alpha_code = "   "; },
       "invalid domain operation: currency_alpha_code must be ISO 4217 alpha-3"},
      {"code first", [](Profile& p) { p.currency_alpha_code = "RUBL"; p.currency_code = 0; },
       "invalid domain operation: currency_alpha_code must be ISO 4217 alpha-3"},
      {"numeric zero", [](Profile& p) { p.currency_code = 0; },
       "invalid domain operation: currency_code must be positive"},
      {"numeric negative", [](Profile& p) { p.currency_code = -643; },
       "invalid domain operation: currency_code must be positive"},
      {"minor unit 5, blank name", [](Profile& p) { p.minor_unit = 5; p.currency_iso_name = ""; },
       "invalid domain operation: minor_unit must be between 0 and 4"},
      {"minor unit negative", [](Profile& p) { p.minor_unit = -1; },
       "invalid domain operation: minor_unit must be between 0 and 4"},
      {"blank name", [](Profile& p) { p.currency_iso_name = " \t"; },
       "invalid domain operation: currency display name and symbol are required"},
      {"blank symbol", [](Profile& p) { p.currency_symbol = ""; },
       "invalid domain operation: currency display name and symbol are required"},
  };
  for (const auto& c : cases) {
    // A fresh profile for each row keeps one row's edit from leaking into the next.
    Profile p = Rub();
    c.change(p);
    auto st = p.Validate();
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not read
      // from a successful status.
      EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().Text();
    } else {
      // ASSERT leaves the test at once; going on would read error() from a status that holds none.
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_EQ(st.error().Text(), c.error) << c.name;
      EXPECT_TRUE(st.error().Is(ErrInvalidOperation)) << c.name;
    }
  }
}

TEST(ProfileJSONTest, LeavesOutEmptyDisplayExtrasAndDecodesStrictly) {
  Profile p = Rub();
  EXPECT_EQ(wire::Marshal(p.ToJSON()),
            R"({"currency_code":643,"currency_alpha_code":"RUB","minor_unit":2,)"
            R"("currency_iso_name":"Russian Ruble","currency_symbol":"₽"})");

  // Each extra now holds a non-default value, so all five optional keys must appear, in the order
  // ToJSON puts them.
  p.curr_basic_name = "р";
  p.curr_add_name = "коп.";
  p.show_add = true;
  p.show_currency_basic_name = true;
  p.locale = "ru-RU";
  std::string text = wire::Marshal(p.ToJSON());
  EXPECT_EQ(text,
            R"({"currency_code":643,"currency_alpha_code":"RUB","minor_unit":2,)"
            R"("currency_iso_name":"Russian Ruble","currency_symbol":"₽","curr_basic_name":"р",)"
            R"("curr_add_name":"коп.","show_add":true,"show_currency_basic_name":true,"locale":"ru-RU"})");
  auto back = wire::Unmarshal<Profile>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  // Profile has no equality operator, so encoding the decoded value again and comparing texts
  // covers every field in one check.
  EXPECT_EQ(wire::Marshal(back->ToJSON()), text);

  // The numeric code is fine here; the undeclared key "display_name" is what gets refused, not
  // skipped.
  auto refused = wire::Unmarshal<Profile>(R"({"currency_code":643,"display_name":"Ruble"})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(ErrInvalidOperation));
  // A number in quotes is not converted: "643" as a string does not fit the integer field.
  auto wrong_kind = wire::Unmarshal<Profile>(R"({"currency_code":"643"})");
  ASSERT_FALSE(wrong_kind.has_value());
  EXPECT_TRUE(wrong_kind.error().Is(ErrInvalidOperation));
}

}  // namespace
}  // namespace tarvos::pos::domain::currency
