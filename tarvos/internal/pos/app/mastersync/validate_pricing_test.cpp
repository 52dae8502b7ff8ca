// Tax profiles and rules, service charge rules and pricing policies: the
// order of the rules decides which message a record with several faults gets.
#include <gtest/gtest.h>

#include <functional>

#include "tarvos/internal/pos/app/mastersync/validate.h"
#include "tarvos/internal/pos/app/mastersync/validate_test_support.h"

namespace tarvos::pos::app::mastersync {
namespace {

using testing::ErrorText;
using testing::Invalid;
using testing::kAppliedAt;

// Checks pricing records by their stored values and by the exact message of the first failed rule.
// Each table starts from a record that would pass and changes what the case is about, then
// normalizes and validates it. Some cases break two rules at once to fix the order in which they
// are tested. Others show which fields are matched exactly and which are replaced while
// normalizing.
TEST(TaxRuleTest, Messages) {
  struct Case {
    const char* name;
    std::function<void(domain::pricing::TaxRule&)> change;
    std::string error;
  } cases[] = {
      {"percentage", [](auto&) {}, ""},
      {"blank profile", [](auto& r) { r.tax_profile_id = " "; },
       Invalid("tax rule id, tax_profile_id and name are required")},
      {"fixed without amount", [](auto& r) { r.kind = "fixed"; },
       Invalid("fixed tax rule requires positive amount_minor")},
      {"percentage without rate", [](auto& r) { r.rate_basis_points = 0; },
       Invalid("percentage tax rule requires positive rate_basis_points")},
      {"kind with a blank", [](auto& r) { r.kind = "fixed "; }, Invalid("unsupported tax rule kind")},
      {"bad mode before negative rate",
       [](auto& r) {
         // The positive amount satisfies the fixed kind, which lets the record reach the two later
         // faults, the mode and the negative rate. The mode is tested first and wins.
         r.kind = "fixed";
         r.amount_minor = 100;
         r.rate_basis_points = -5;
         r.mode = "gross";
       },
       Invalid("unsupported tax mode")},
      {"fixed with negative rate",
       [](auto& r) {
         // The same record with a valid mode: now the negative rate, which a fixed rule does not
         // use, is what gets reported.
         r.kind = "fixed";
         r.amount_minor = 100;
         r.rate_basis_points = -5;
       },
       Invalid("tax rule amounts must be non-negative")},
      {"percentage with negative amount", [](auto& r) { r.amount_minor = -1; },
       Invalid("tax rule amounts must be non-negative")},
      {"final total", [](auto& r) { r.calculation_moment = "final_order_total"; }, ""},
      {"blank moment is not defaulted", [](auto& r) { r.calculation_moment = " "; },
       Invalid("unsupported tax calculation_moment")},
  };
  for (const auto& c : cases) {
    domain::pricing::TaxRule r;
    r.id = "tr1";
    r.tax_profile_id = "tp1";
    r.name = "VAT";
    r.kind = "percentage";
    r.mode = "inclusive";
    // 2000 basis points are 20 percent. Together with the kind and mode above, this makes the
    // unchanged rule valid.
    r.rate_basis_points = 2000;
    // The change comes before normalizing, so the blank profile id is trimmed to empty while the
    // blank moment stays as it is.
    c.change(r);
    NormalizeTaxRule(r, kAppliedAt);
    EXPECT_EQ(ErrorText(ValidateTaxRule(r)), c.error) << c.name;
  }
}

// The rule is otherwise empty and is not validated: the default moment does not depend on any
// other field. A nameless tax profile is checked here as well.
TEST(TaxRuleTest, EmptyMomentIsAfterDiscounts) {
  domain::pricing::TaxRule r;
  NormalizeTaxRule(r, kAppliedAt);
  EXPECT_EQ(r.calculation_moment, "after_discounts_surcharges");
  domain::pricing::TaxProfile p;
  p.id = "tp1";
  EXPECT_EQ(ErrorText(ValidateTaxProfile(p)), Invalid("tax profile id and name are required"));
}

// Walks through the checks in their order: kind, then the amount that amount_kind selects, then
// the sign of the other amount.
TEST(ServiceChargeRuleTest, Messages) {
  struct Case {
    std::string kind, amount_kind;
    int64_t amount_minor, value_basis_points;
    std::string error;
  } cases[] = {
      {"service_charge", "percentage", 0, 1000, ""},
      {"pb1_service_fee", "fixed", 500, 0, ""},
      {"tip", "fixed", 500, 0, Invalid("unsupported service charge kind")},
      {"manual", "fixed", 0, 0, Invalid("fixed service charge rule requires positive amount_minor")},
      {"manual", "percentage", 0, 0, Invalid("percentage service charge rule requires positive value_basis_points")},
      {"manual", "Fixed", 500, 0, Invalid("unsupported service charge amount_kind")},
      {"manual", "fixed", 500, -1, Invalid("service charge amounts must be non-negative")},
  };
  for (const auto& c : cases) {
    domain::pricing::ServiceChargeRule r;
    r.id = "sc1";
    r.restaurant_id = "r1";
    r.name = "Service";
    r.kind = c.kind;
    r.amount_kind = c.amount_kind;
    r.amount_minor = c.amount_minor;
    r.value_basis_points = c.value_basis_points;
    NormalizeServiceChargeRule(r, kAppliedAt);
    EXPECT_EQ(ErrorText(ValidateServiceChargeRule(r)), c.error) << c.kind << "/" << c.amount_kind;
  }
  // kind and amount_kind are empty too, yet the missing name is reported, which shows that
  // identity is checked first.
  domain::pricing::ServiceChargeRule unnamed;
  unnamed.id = "sc1";
  unnamed.restaurant_id = "r1";
  EXPECT_EQ(ErrorText(ValidateServiceChargeRule(unnamed)),
            Invalid("service charge rule id, restaurant_id and name are required"));
}

// Checks the message and also the scope left in the record, since normalizing rewrites it for
// surcharges.
TEST(PricingPolicyTest, MessagesAndSurchargeScope) {
  struct Case {
    std::string kind, scope, amount_kind;
    int64_t amount_minor, value_basis_points;
    int application_index;
    std::string error;
    // The scope expected after normalizing. It is compared for rejected records as well, so a
    // discount with the scope "check" must keep it.
    std::string stored_scope;
  } cases[] = {
      {"surcharge", "line", "fixed", 0, 0, 1, "", "order"},
      {"surcharge", "nonsense", "fixed", 0, 0, 1, "", "order"},
      {"discount", "line", "fixed", 0, 0, 1, "", "line"},
      {"discount", "line", "percentage", 0, 1000000, 1, "", "line"},  // no upper bound
      {"discount", "line", "fixed", 0, 0, 0, Invalid("pricing policy identity and application_index are required"),
       "line"},
      {"Discount", "line", "fixed", 0, 0, 1, Invalid("unsupported pricing policy kind"), "line"},
      {"discount", "check", "fixed", 0, 0, 1, Invalid("unsupported pricing policy scope"), "check"},
      {"discount", "order", "fixed", -1, 0, 1, Invalid("fixed pricing policy requires non-negative amount_minor"),
       "order"},
      {"discount", "order", "percentage", 100, 0, 1,
       Invalid("percentage pricing policy requires positive value_basis_points"), "order"},
      {"discount", "order", "", 0, 0, 1, Invalid("unsupported pricing policy amount_kind"), "order"},
  };
  for (const auto& c : cases) {
    domain::pricing::PricingPolicy p;
    p.id = "pp1";
    p.restaurant_id = "r1";
    p.name = "Happy hour";
    // Padded in every case, so trimming of the permission is confirmed for accepted and rejected
    // policies alike.
    p.requires_permission = " pos.pricing.discount.apply ";
    p.kind = c.kind;
    p.scope = c.scope;
    p.amount_kind = c.amount_kind;
    p.amount_minor = c.amount_minor;
    p.value_basis_points = c.value_basis_points;
    p.application_index = c.application_index;
    NormalizePricingPolicy(p, kAppliedAt);
    EXPECT_EQ(p.scope, c.stored_scope) << c.kind << "/" << c.scope;
    EXPECT_EQ(p.requires_permission, "pos.pricing.discount.apply");
    EXPECT_EQ(ErrorText(ValidatePricingPolicy(p)), c.error) << c.kind << "/" << c.scope << "/" << c.amount_kind;
  }
}

}  // namespace
}  // namespace tarvos::pos::app::mastersync
