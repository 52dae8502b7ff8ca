// Receipt templates, printers, payment methods and currency profiles: the
// stored forms and the payment-method messages.
#include <gtest/gtest.h>

#include "tarvos/internal/pos/app/mastersync/validate.h"
#include "tarvos/internal/pos/app/mastersync/validate_test_support.h"

namespace tarvos::pos::app::mastersync {
namespace {

using testing::ErrorText;
using testing::Invalid;
using testing::kAppliedAt;

// Checks the form in which receipt, payment and currency records are stored after normalizing:
// what is trimmed, what changes case, which gaps are filled and which sent values must survive.
// Payment methods are also validated, with the exact message compared for each case. The printer
// is passed to its own Validate, which must accept the normalized form.
TEST(ReceiptPrinterTest, StoredForm) {
  domain::receipt::Printer p;
  p.id = " p1 ";
  p.name = " Bar ";
  p.type = " TCP ";
  p.address = " 10.0.0.5 ";
  p.port = 9100;
  p.codepage = " CP866 ";
  p.paper_cut_type = " FULL ";
  p.cpl = 48;
  // Sent as inactive on purpose: normalizing must turn the flag on regardless.
  p.is_active = false;
  // cloud_version is left unset, so it is expected to take this value.
  p.version = 7;
  NormalizeReceiptPrinter(p, " R ");
  EXPECT_EQ(p.id, "p1");
  EXPECT_EQ(p.restaurant_id, "R");
  EXPECT_EQ(p.type, "tcp");
  EXPECT_EQ(p.address, "10.0.0.5");
  EXPECT_EQ(p.codepage, "cp866");
  EXPECT_EQ(p.paper_cut_type, "full");
  EXPECT_TRUE(p.is_active);
  EXPECT_EQ(p.cloud_version, 7);
  EXPECT_EQ(ErrorText(p.Validate()), "");
}

TEST(ReceiptPrinterTest, DefaultsKeepWhatTheCloudSent) {
  domain::receipt::Printer p;
  p.restaurant_id = "own";
  // A cloud_version that is already set must not be overwritten by the higher version 9.
  p.cloud_version = 3;
  p.version = 9;
  NormalizeReceiptPrinter(p, "R");
  EXPECT_EQ(p.restaurant_id, "own");
  EXPECT_EQ(p.paper_cut_type, "partial");
  EXPECT_EQ(p.cloud_version, 3);
}

TEST(ReceiptTemplateTest, Defaults) {
  domain::receipt::Template t;
  t.id = " t1 ";
  t.printer_class = "  ";
  // content must keep its blanks, unlike the id and the printer class.
  t.content = "  keep  ";
  NormalizeReceiptTemplate(t);
  EXPECT_EQ(t.id, "t1");
  EXPECT_EQ(t.restaurant_id, "");
  EXPECT_EQ(t.printer_class, "generic");
  EXPECT_EQ(t.level, 1);
  EXPECT_EQ(t.version, 1);
  EXPECT_EQ(t.content, "  keep  ");
  // A second pass over the same template shows that level and version are replaced only when they
  // are 0.
  t.level = 2;
  t.version = 5;
  NormalizeReceiptTemplate(t);
  EXPECT_EQ(t.level, 2);
  EXPECT_EQ(t.version, 5);
}

// Codes are trimmed but keep their case before the reserved check, so " card " collides with the
// builtin "card" while "Card" does not. Kinds are matched exactly too.
TEST(PaymentMethodTest, Messages) {
  struct Case {
    std::string code, kind;
    std::string error;
  } cases[] = {
      {"sbp", "other", ""},
      {"Card", "card", ""},  // reserved codes are compared exactly
      {" card ", "card", Invalid("payment method code \"card\" is reserved for builtin methods")},
      {"cash", "cash", Invalid("payment method code \"cash\" is reserved for builtin methods")},
      {"sbp", "Card", Invalid("payment method kind must be cash, card or other")},
      {"sbp", "", Invalid("payment method kind must be cash, card or other")},
      {" ", "cash", Invalid("payment method id, restaurant_id, code and name are required")},
  };
  for (const auto& c : cases) {
    domain::check::PaymentMethodRef m;
    m.id = "pm1";
    m.name = "Method";
    m.code = c.code;
    m.kind = c.kind;
    NormalizePaymentMethod(m, "R", kAppliedAt);
    // The package restaurant fills the gap in every case, so the required-fields message in the
    // last row can only come from the blank code.
    EXPECT_EQ(m.restaurant_id, "R");
    EXPECT_EQ(ErrorText(ValidatePaymentMethod(m)), c.error) << "code '" << c.code << "'";
  }
  // A complete method except for its restaurant; the package value is blank as well, so the
  // fallback has nothing to offer.
  domain::check::PaymentMethodRef orphan;
  orphan.id = "pm1";
  orphan.name = "Method";
  orphan.code = "sbp";
  orphan.kind = "other";
  NormalizePaymentMethod(orphan, "  ", kAppliedAt);
  EXPECT_EQ(ErrorText(ValidatePaymentMethod(orphan)),
            Invalid("payment method id, restaurant_id, code and name are required"));
}

TEST(CurrencyProfileTest, AlphaCodeUpperCased) {
  domain::currency::Profile p;
  // The padding mixes an ordinary space with a no-break space, U+00A0; both must go before the
  // code is stored as "RUB".
  p.currency_alpha_code = " \u00a0rub ";
  p.currency_symbol = " \u20bd ";
  p.locale = " ru-RU ";
  NormalizeCurrencyProfile(p);
  EXPECT_EQ(p.currency_alpha_code, "RUB");
  EXPECT_EQ(p.currency_symbol, "\u20bd");
  EXPECT_EQ(p.locale, "ru-RU");
}

}  // namespace
}  // namespace tarvos::pos::app::mastersync
