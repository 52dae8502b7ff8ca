/*
 * Tests the pricing tables store against the fixture's database. Discounts and surcharges are
 * written through the store itself, while policies, tax profiles and tax rules are inserted with
 * raw SQL because the store only reads them. The tests then read back through the store and check
 * ordering, filtering, absent fields, error kinds and behaviour inside a transaction. Rows are
 * often inserted out of order or with odd values, such as a flag of 2, so that a lost ORDER BY or
 * a looser comparison would show.
 */
#include "tarvos/internal/pos/infra/sqlite/pricing_tables_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace chrono = std::chrono;
using ::platform::Status;
namespace pricing = ::tarvos::pos::domain::pricing;

using testing::At;

using testing::Ids;

// Builds a percentage discount of 1000 basis points, which is 10 percent, on the whole order.
// Line, policy and reason stay unset, so the same helper also covers storing absent fields.
pricing::OrderDiscount Discount(const std::string& id, int index, const std::string& order_id = "ord-1") {
  pricing::OrderDiscount d;
  d.id = id;
  d.order_id = order_id;
  d.scope = "order";
  d.application_index = index;
  d.amount_kind = "percentage";
  d.amount_minor = 0;
  d.value_basis_points = 1000;
  d.created_at = At(5, 0, 0);
  return d;
}

// The fixed-amount counterpart: 250 minor units, with policy and reason left unset.
pricing::OrderSurcharge Surcharge(const std::string& id, int index, const std::string& order_id = "ord-1") {
  pricing::OrderSurcharge s;
  s.id = id;
  s.order_id = order_id;
  s.kind = "service";
  s.application_index = index;
  s.amount_kind = "fixed";
  s.amount_minor = 250;
  s.created_at = At(5, 0, 0);
  return s;
}

class PricingTablesStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the next line could dereference a database that was never opened.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<PricingTablesStore>(*db_);
  }

  // active and manual are plain integers so that a test can store values other than 0 and 1. Each
  // row also carries a cloud deletion time, so every policy test shows that the store ignores that
  // column.
  void Policy(const std::string& id, const std::string& restaurant, int index, int active, int manual = 0) {
    Exec("INSERT INTO pricing_policies (id, restaurant_id, kind, name, scope, amount_kind, amount_minor, "
         "value_basis_points, application_index, requires_permission, manual, active, created_at, updated_at, "
         "cloud_deleted_at) VALUES ('" + id + "', '" + restaurant + "', 'discount', 'Name " + id +
         "', 'order', 'percentage', 0, 500, " + std::to_string(index) + ", 'pos.discount.apply', " +
         std::to_string(manual) + ", " + std::to_string(active) +
         ", '2025-03-01T05:00:00Z', '2025-03-01T06:00:00.5Z', '2025-03-02T00:00:00Z')");
  }

  // updated_at is deliberately not a time, to exercise the fallback to the zero time.
  void Profile(const std::string& id, int tax_exempt, int active) {
    Exec("INSERT INTO tax_profiles (id, name, tax_exempt, active, created_at, updated_at) VALUES ('" + id +
         "', 'Profile " + id + "', " + std::to_string(tax_exempt) + ", " + std::to_string(active) +
         ", '2025-03-01T05:00:00Z', 'junk')");
  }

  // compound and active are integers for the same reason as in Policy; the rate is fixed at 2000
  // basis points, or 20 percent.
  void Rule(const std::string& id, const std::string& profile, int priority, int compound = 0, int active = 1) {
    Exec("INSERT INTO tax_rules (id, tax_profile_id, name, kind, mode, rate_basis_points, amount_minor, compound, "
         "calculation_moment, priority, active, created_at, updated_at) VALUES ('" + id + "', '" + profile +
         "', 'Rule " + id + "', 'vat', 'inclusive', 2000, 0, " + std::to_string(compound) +
         ", 'after_discounts_surcharges', " + std::to_string(priority) + ", " + std::to_string(active) +
         ", '2025-03-01T05:00:00Z', '2025-03-01T05:00:00Z')");
  }

  std::unique_ptr<PricingTablesStore> store_;
};

TEST_F(PricingTablesStoreTest, DiscountsRoundTripInApplicationOrder) {
  // This discount has every optional field set and is stored first although its index is 2, so
  // reading in insertion order would fail the check below.
  pricing::OrderDiscount line = Discount("disc-b", 2);
  line.scope = "line";
  line.order_line_id = "line-1";
  line.pricing_policy_id = "pol-1";
  line.amount_kind = "fixed";
  line.amount_minor = 150;
  line.value_basis_points = 0;
  line.reason = "regular guest";
  // The last argument is nanoseconds: 0.3 seconds must survive being stored as text.
  line.created_at = At(5, 1, 2, 300000000);
  ASSERT_TRUE(store_->CreateOrderDiscount(ctx_, line));
  ASSERT_TRUE(store_->CreateOrderDiscount(ctx_, Discount("disc-a", 1)));
  // Uses index 1 on another order, which must neither clash with disc-a nor appear in the list for
  // ord-1.
  ASSERT_TRUE(store_->CreateOrderDiscount(ctx_, Discount("disc-other", 1, "ord-2")));

  auto list = store_->ListOrderDiscounts(ctx_, "ord-1");
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(Ids(*list), (std::vector<std::string>{"disc-a", "disc-b"}));

  const auto& bare = (*list)[0];
  EXPECT_FALSE(bare.order_line_id || bare.pricing_policy_id || bare.reason) << "absent fields read back absent";
  EXPECT_EQ(bare.value_basis_points, 1000);
  const auto& full = (*list)[1];
  EXPECT_EQ(full.order_id, "ord-1");
  EXPECT_EQ(full.order_line_id, std::optional<std::string>("line-1"));
  EXPECT_EQ(full.pricing_policy_id, std::optional<std::string>("pol-1"));
  EXPECT_EQ(full.scope, "line");
  EXPECT_EQ(full.application_index, 2);
  EXPECT_EQ(full.amount_kind, "fixed");
  EXPECT_EQ(full.amount_minor, 150);
  EXPECT_EQ(full.reason, std::optional<std::string>("regular guest"));
  EXPECT_EQ(full.created_at, At(5, 1, 2, 300000000));

  // An unknown order is a success with an empty list, not an error.
  auto none = store_->ListOrderDiscounts(ctx_, "ord-404");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(PricingTablesStoreTest, SurchargesRoundTripInApplicationOrder) {
  // Stored first with index 3, while sur-y follows with index 1; the gap between them is accepted,
  // so indexes need not be consecutive.
  pricing::OrderSurcharge full = Surcharge("sur-z", 3);
  full.pricing_policy_id = "pol-2";
  full.amount_kind = "percentage";
  full.amount_minor = 0;
  full.value_basis_points = 1250;
  full.reason = "late night";
  ASSERT_TRUE(store_->CreateOrderSurcharge(ctx_, full));
  ASSERT_TRUE(store_->CreateOrderSurcharge(ctx_, Surcharge("sur-y", 1)));

  auto list = store_->ListOrderSurcharges(ctx_, "ord-1");
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(Ids(*list), (std::vector<std::string>{"sur-y", "sur-z"}));
  EXPECT_FALSE((*list)[0].pricing_policy_id || (*list)[0].reason);
  EXPECT_EQ((*list)[0].amount_minor, 250);
  EXPECT_EQ((*list)[1].kind, "service");
  EXPECT_EQ((*list)[1].pricing_policy_id, std::optional<std::string>("pol-2"));
  EXPECT_EQ((*list)[1].value_basis_points, 1250);
  EXPECT_EQ((*list)[1].reason, std::optional<std::string>("late night"));
  EXPECT_EQ((*list)[1].created_at, At(5, 0, 0));
}

// Discounts and surcharges of one order share a single sequence of application indexes, so a clash
// can come from either table.
TEST_F(PricingTablesStoreTest, AdjustmentConflictsMapToTheirKinds) {
  // These two take indexes 1 and 2 of ord-1, and the cases below run into them.
  ASSERT_TRUE(store_->CreateOrderDiscount(ctx_, Discount("disc-1", 1)));
  ASSERT_TRUE(store_->CreateOrderSurcharge(ctx_, Surcharge("sur-1", 2)));

  // The inserts run while the array is being built, in the order listed, before the loop looks at
  // any result. The repeated discount id clashes on its index as well, and the duplicate id is
  // what gets reported. The repeated surcharge id uses ord-2 and a free index, so the id is its
  // only clash.
  struct Case {
    std::string name;
    Status got;
    const ::platform::Sentinel* want;
  } cases[] = {
      {"discount index taken by a discount", store_->CreateOrderDiscount(ctx_, Discount("disc-2", 1)),
       &domain::ErrInvalidOperation},
      {"discount index taken by a surcharge", store_->CreateOrderDiscount(ctx_, Discount("disc-3", 2)),
       &domain::ErrInvalidOperation},
      {"surcharge index taken by a discount", store_->CreateOrderSurcharge(ctx_, Surcharge("sur-2", 1)),
       &domain::ErrInvalidOperation},
      {"index must be positive", store_->CreateOrderDiscount(ctx_, Discount("disc-4", 0)),
       &domain::ErrInvalidOperation},
      {"repeated discount id", store_->CreateOrderDiscount(ctx_, Discount("disc-1", 1)),
       &domain::ErrDuplicateResource},
      {"repeated surcharge id", store_->CreateOrderSurcharge(ctx_, Surcharge("sur-1", 5, "ord-2")),
       &domain::ErrDuplicateResource},
  };
  for (const auto& c : cases) {
    // Must be fatal: the next line reads the error, which exists only on a failed result.
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_TRUE(c.got.error().Is(*c.want)) << c.name << ": " << c.got.error().Text();
  }
  ASSERT_TRUE(store_->CreateOrderDiscount(ctx_, Discount("disc-5", 1, "ord-2"))) << "indexes are per order";
}

TEST_F(PricingTablesStoreTest, DiscountRollsBackWithItsTransaction) {
  // Returning a failure from the callback makes WithinTx roll back and hand that same error to the
  // caller.
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    if (auto st = store_->CreateOrderDiscount(in_tx, Discount("disc-1", 1)); !st) return st;
    if (auto st = store_->CreateOrderSurcharge(in_tx, Surcharge("sur-1", 2)); !st) return st;
    // Reads with in_tx, so the uncommitted discount has to be visible.
    auto seen = store_->ListOrderDiscounts(in_tx, "ord-1");
    if (!seen) return ::platform::Fail(seen.error());
    if (seen->size() != 1) return ::platform::Fail("transaction does not see its own write");
    // Reached only when both inserts and the read worked. Checking for this exact text below
    // proves that the rollback undid real writes and that no earlier step failed.
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "abort");
  // Back on the outer context, both tables must be empty for the order.
  auto discounts = store_->ListOrderDiscounts(ctx_, "ord-1");
  auto surcharges = store_->ListOrderSurcharges(ctx_, "ord-1");
  ASSERT_TRUE(discounts && surcharges);
  EXPECT_TRUE(discounts->empty());
  EXPECT_TRUE(surcharges->empty());
}

TEST_F(PricingTablesStoreTest, ActivePoliciesOfTheRestaurantWhileGetReadsAny) {
  Policy("pol-c", "rest-1", 2, 1);
  Policy("pol-b", "rest-1", 1, 1);
  // Shares index 2 with pol-c but is inserted after it, so only the tie-break by id puts it first.
  // Its manual flag is stored as 2.
  Policy("pol-a", "rest-1", 2, 1, 2);
  // Index 0 would put this policy at the head of the list if the active filter let it through.
  Policy("pol-off", "rest-1", 0, 0);
  // An active value of 2 is truthy in SQL but not equal to 1, so it must be left out.
  Policy("pol-odd", "rest-1", 3, 2);
  Policy("pol-else", "rest-2", 1, 1);

  auto active = store_->ListActivePricingPolicies(ctx_, "rest-1");
  ASSERT_TRUE(active) << active.error().Text();
  // pol-b leads with index 1; pol-a and pol-c tie on 2 and are ordered by id.
  EXPECT_EQ(Ids(*active), (std::vector<std::string>{"pol-b", "pol-a", "pol-c"}))
      << "by application index, ties by id; only active = 1, even when the cloud deleted the row";
  const auto& b = (*active)[0];
  EXPECT_EQ(b.restaurant_id, "rest-1");
  EXPECT_EQ(b.kind, "discount");
  EXPECT_EQ(b.name, "Name pol-b");
  EXPECT_EQ(b.scope, "order");
  EXPECT_EQ(b.amount_kind, "percentage");
  EXPECT_EQ(b.value_basis_points, 500);
  EXPECT_EQ(b.application_index, 1);
  EXPECT_EQ(b.requires_permission, "pos.discount.apply");
  EXPECT_FALSE(b.manual);
  EXPECT_TRUE(b.active);
  EXPECT_EQ(b.created_at, At(5, 0, 0));
  // The stored text ends in .5 seconds, which is 500000000 nanoseconds.
  EXPECT_EQ(b.updated_at, At(6, 0, 0, 500000000));
  // Entry 1 is pol-a, the one stored with manual = 2.
  EXPECT_FALSE((*active)[1].manual) << "a stored 2 is not true";

  // The lookup by id has no active filter, so the policy missing from the list is found here.
  auto off = store_->GetPricingPolicy(ctx_, "pol-off");
  ASSERT_TRUE(off) << off.error().Text();
  EXPECT_FALSE(off->active);

  auto missing = store_->GetPricingPolicy(ctx_, "pol-404");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "not found");

  auto none = store_->ListActivePricingPolicies(ctx_, "rest-404");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(PricingTablesStoreTest, TaxProfilesByIdSkipMissingOnes) {
  Profile("tp-1", 1, 1);
  // Inactive, and exempt stored as 2, to check both flags on one row.
  Profile("tp-off", 2, 0);

  // The missing id comes first, so finding the other two proves that the loop carries on after a
  // gap.
  auto profiles = store_->ListTaxProfilesByIDs(ctx_, {"tp-404", "tp-1", "tp-off"});
  ASSERT_TRUE(profiles) << profiles.error().Text();
  ASSERT_EQ(profiles->size(), 2u);
  ASSERT_FALSE(profiles->contains("tp-404"));
  const auto& p = profiles->at("tp-1");
  EXPECT_EQ(p.id, "tp-1");
  EXPECT_EQ(p.name, "Profile tp-1");
  EXPECT_TRUE(p.tax_exempt);
  EXPECT_TRUE(p.active);
  EXPECT_EQ(p.created_at, At(5, 0, 0));
  EXPECT_EQ(p.updated_at, kZeroTime) << "an unparsable time reads as the zero time";
  EXPECT_FALSE(profiles->at("tp-off").active) << "inactive profiles are returned";
  EXPECT_FALSE(profiles->at("tp-off").tax_exempt) << "a stored 2 is not true";

  // With no ids the loop never runs, and the result is an empty map.
  auto empty = store_->ListTaxProfilesByIDs(ctx_, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(PricingTablesStoreTest, TaxRulesByProfileInPriorityThenIdOrder) {
  // tr-c and tr-a share priority 1 and tr-b has 2, so the expected order is tr-a, tr-c, tr-b,
  // unlike the insertion order.
  Rule("tr-c", "tp-1", 1);
  Rule("tr-b", "tp-1", 2, 1);
  Rule("tr-a", "tp-1", 1, 2, 0);
  Rule("tr-x", "tp-2", 0);
  // Belongs to a profile that is not asked for, so it must not turn up in the result.
  Rule("tr-elsewhere", "tp-3", 0);

  auto rules = store_->ListTaxRulesByProfileIDs(ctx_, {"tp-1", "tp-2", "tp-empty"});
  ASSERT_TRUE(rules) << rules.error().Text();
  ASSERT_EQ(rules->size(), 2u) << "a profile without rules has no entry";
  EXPECT_EQ(Ids(rules->at("tp-1")), (std::vector<std::string>{"tr-a", "tr-c", "tr-b"}));
  // tr-x has the lowest priority number of the rules returned, yet it stays under its own profile;
  // ordering applies within a profile, not across them.
  EXPECT_EQ(Ids(rules->at("tp-2")), (std::vector<std::string>{"tr-x"}));

  const auto& a = rules->at("tp-1")[0];
  EXPECT_EQ(a.tax_profile_id, "tp-1");
  EXPECT_EQ(a.name, "Rule tr-a");
  EXPECT_EQ(a.kind, "vat");
  EXPECT_EQ(a.mode, "inclusive");
  EXPECT_EQ(a.rate_basis_points, 2000);
  EXPECT_EQ(a.calculation_moment, "after_discounts_surcharges");
  EXPECT_FALSE(a.compound) << "a stored 2 is not compound";
  EXPECT_FALSE(a.active) << "inactive rules are returned";
  // Entry 2 is tr-b, stored with compound = 1, the value that does read as true.
  EXPECT_TRUE(rules->at("tp-1")[2].compound);
  EXPECT_EQ(a.created_at, At(5, 0, 0));
}

TEST_F(PricingTablesStoreTest, TaxReadsInsideATransaction) {
  // Inside WithinTx the reads must use the open transaction, not wait for
  // the connection it holds.
  Profile("tp-1", 0, 1);
  Rule("tr-1", "tp-1", 1);
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    auto profiles = store_->ListTaxProfilesByIDs(in_tx, {"tp-1"});
    if (!profiles) return ::platform::Fail(profiles.error());
    // The repeated id runs the query twice, so the one stored rule is appended twice under the
    // same key.
    auto rules = store_->ListTaxRulesByProfileIDs(in_tx, {"tp-1", "tp-1"});
    if (!rules) return ::platform::Fail(rules.error());
    if (rules->at("tp-1").size() != 2) return ::platform::Fail("an id given twice lists its rules twice");
    return {};
  });
  ASSERT_TRUE(result) << result.error().Text();
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
