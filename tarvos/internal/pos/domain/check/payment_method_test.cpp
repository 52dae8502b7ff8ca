/*
 * Tests built-in lookup, the built-in list, kind checks and the JSON form of payment methods.
 * Lookup cases run from a table of near misses, and the JSON cases start from a built-in or from
 * literal text.
 */
#include "tarvos/internal/pos/domain/check/payment_method.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::check {
namespace {

// Case, spaces on either side, the empty string and a code that is not built in must all miss.
TEST(PaymentMethodTest, BuiltinLookupIsExact) {
  struct Case {
    std::string_view code;
    bool found;
    bool affects_drawer;
  };
  for (const Case& c : std::initializer_list<Case>{{"cash", true, true},
                                                   {"card", true, false},
                                                   {"other", true, false},
                                                   {"Cash", false, false},
                                                   {" cash", false, false},
                                                   {"cash ", false, false},
                                                   {"", false, false},
                                                   {"qr", false, false}}) {
    auto m = BuiltinPaymentMethod(c.code);
    // A mismatch ends the whole test, not just this row, so the dereferences below are reached
    // only with a value.
    ASSERT_EQ(m.has_value(), c.found) << c.code;
    // Rows expected to miss are done here; there is no method to inspect.
    if (!m) continue;
    EXPECT_EQ(m->code, c.code);
    EXPECT_EQ(m->kind, c.code);
    EXPECT_TRUE(m->enabled);
    EXPECT_FALSE(m->requires_provider);
    EXPECT_EQ(m->affects_cash_drawer, c.affects_drawer) << c.code;
    // Shows that a built-in has no master data behind it: no id, restaurant or name, and a zero
    // creation time.
    EXPECT_TRUE(m->id.empty() && m->restaurant_id.empty() && m->name.empty());
    EXPECT_EQ(m->created_at, kZeroTime);
  }
}

TEST(PaymentMethodTest, BuiltinListIsCashCardOtherAndOnlyCashAffectsTheDrawer) {
  auto list = BuiltinPaymentMethods();
  // Guards the indexing below, which would run past the end of a shorter list.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].code, "cash");
  EXPECT_EQ(list[1].code, "card");
  EXPECT_EQ(list[2].code, "other");
  EXPECT_TRUE(list[0].affects_cash_drawer);
  EXPECT_FALSE(list[1].affects_cash_drawer);
  EXPECT_FALSE(list[2].affects_cash_drawer);
  // A new list each time: a caller that edits its copy changes nothing else.
  list[0].affects_cash_drawer = false;
  EXPECT_TRUE(BuiltinPaymentMethods()[0].affects_cash_drawer);
}

// Kinds are matched exactly, like codes: "CARD" and "card " are refused, as is the empty string.
TEST(PaymentMethodTest, ValidKinds) {
  for (std::string_view ok : {"cash", "card", "other"}) EXPECT_TRUE(ValidPaymentMethodKind(ok)) << ok;
  for (std::string_view bad : {"", "CARD", "card ", "voucher"}) EXPECT_FALSE(ValidPaymentMethodKind(bad)) << bad;
}

TEST(PaymentMethodTest, BlankProviderAndTagAndAbsentSyncAreLeftOut) {
  // Dereferencing without a test is sound because "card" is a built-in code.
  PaymentMethodRef m = *BuiltinPaymentMethod("card");
  wire::Json j = m.ToJSON();
  EXPECT_FALSE(j.contains("provider_id"));
  EXPECT_FALSE(j.contains("accounting_tag"));
  EXPECT_FALSE(j.contains("synced_at"));
  EXPECT_EQ(j["sort_order"], 0);

  m.provider_id = "acq-1";
  m.accounting_tag = "4010";
  // The zero time is deliberate input: it must come back as a set value, showing that only an
  // unset synced_at is left out.
  m.synced_at = kZeroTime;
  auto back = wire::Unmarshal<PaymentMethodRef>(wire::Marshal(m.ToJSON()));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->provider_id, "acq-1");
  EXPECT_EQ(back->accounting_tag, "4010");
  EXPECT_EQ(back->synced_at, kZeroTime);
}

// Decoding is strict: "code" is declared but "fee" is not, so the whole object fails with
// ErrInvalidOperation. A new key therefore has to be declared in FromJSON before any sender writes
// it.
TEST(PaymentMethodTest, DecodingRefusesAnUndeclaredKey) {
  auto got = wire::Unmarshal<PaymentMethodRef>(R"({"code":"qr","fee":1})");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
}

}  // namespace
}  // namespace tarvos::pos::domain::check
