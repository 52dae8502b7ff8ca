/*
 * Checks the payment method store against a real database supplied by the shared fixture. The
 * first group writes rows with raw SQL, so it can plant values the store itself would not write,
 * such as a flag of 7 or a blank sync time, and then reads them through the store. The second
 * group goes through the store's own write and covers replacement, rollback and the empty set.
 */
#include "tarvos/internal/pos/infra/sqlite/payment_method_store.h"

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

using testing::At;

// Holds one store on the fixture's database and a helper that plants rows past the store.
class PaymentMethodStoreTest : public testing::StoreFixture {
 protected:
  // A fatal assertion in the base SetUp returns only from that function, so the failure has to be
  // tested before db_ is used.
  void SetUp() override {
    StoreFixture::SetUp();
    if (HasFatalFailure()) return;
    store_ = std::make_unique<PaymentMethodStore>(*db_);
  }

  // flags, provider, tag and synced are SQL.
  void Method(const std::string& id, const std::string& restaurant, const std::string& code, int sort_order,
              const std::string& flags = "1, 0, 0", const std::string& provider = "NULL",
              const std::string& tag = "NULL", const std::string& synced = "NULL") {
    // Text is pasted into the statement unescaped, so arguments must not contain a single quote
    // unless they are meant as SQL. The three flags follow the order enabled, requires_provider,
    // affects_cash_drawer, and each row gets cloud version 4 and the same two times.
    Exec("INSERT INTO payment_methods (id, restaurant_id, code, name, kind, enabled, requires_provider, "
         "affects_cash_drawer, provider_id, accounting_tag, sort_order, cloud_version, synced_at, created_at, "
         "updated_at) VALUES ('" + id + "', '" + restaurant + "', '" + code + "', 'Name " + code + "', 'card', " +
         flags + ", " + provider + ", " + tag + ", " + std::to_string(sort_order) + ", 4, " + synced +
         ", '2025-03-01T05:00:00Z', '2025-03-01T06:00:00Z')");
  }

  std::unique_ptr<PaymentMethodStore> store_;
};

TEST_F(PaymentMethodStoreTest, ListBySortOrderThenCodeEnabledOrNot) {
  // The voucher row goes in before the bonus row and both have sort order 2, so insertion order
  // would give the wrong result; the code has to decide.
  Method("pm-1", "rest-1", "voucher", 2);
  Method("pm-2", "rest-1", "bonus", 2, "0, 0, 0");
  Method("pm-3", "rest-1", "sbp", 1, "1, 1, 0");
  // With sort order 0 this row would come first if the restaurant filter were lost.
  Method("pm-4", "rest-2", "alien", 0);

  auto list = store_->ListPaymentMethods(ctx_, "rest-1");
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::string> codes;
  for (const auto& m : *list) codes.push_back(m.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"sbp", "bonus", "voucher"}));
  EXPECT_FALSE((*list)[1].enabled) << "disabled methods are listed too";

  // An unknown restaurant gives an empty list, not an error, unlike a lookup by code.
  auto none = store_->ListPaymentMethods(ctx_, "rest-404");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(PaymentMethodStoreTest, FlagsAreTrueForAnyNonZeroAndTextsAreTrimmed) {
  // A read that compared with 1 would take all three flags as false; -1 shows that the sign does
  // not matter either.
  Method("pm-odd", "rest-1", "odd", 0, "2, -1, 7", "'  prov-1 '", "' tag '", "'2025-03-01T07:00:00Z'");
  // The empty sync time here and the NULL in the next row take different ways through the scan,
  // yet both must end as absent.
  Method("pm-bare", "rest-1", "bare", 1, "0, 0, 0", "NULL", "NULL", "''");
  Method("pm-null", "rest-1", "null", 2);

  auto odd = store_->GetPaymentMethodByCode(ctx_, "rest-1", "odd");
  ASSERT_TRUE(odd) << odd.error().Text();
  EXPECT_TRUE(odd->enabled);
  EXPECT_TRUE(odd->requires_provider);
  EXPECT_TRUE(odd->affects_cash_drawer);
  EXPECT_EQ(odd->provider_id, "prov-1");
  EXPECT_EQ(odd->accounting_tag, "tag");
  EXPECT_EQ(odd->synced_at, std::optional<TimePoint>(At(7, 0, 0)));
  EXPECT_EQ(odd->id, "pm-odd");
  EXPECT_EQ(odd->restaurant_id, "rest-1");
  EXPECT_EQ(odd->name, "Name odd");
  EXPECT_EQ(odd->kind, "card");
  EXPECT_EQ(odd->sort_order, 0);
  EXPECT_EQ(odd->cloud_version, 4);
  EXPECT_EQ(odd->created_at, At(5, 0, 0));
  EXPECT_EQ(odd->updated_at, At(6, 0, 0));

  auto bare = store_->GetPaymentMethodByCode(ctx_, "rest-1", "bare");
  ASSERT_TRUE(bare) << bare.error().Text();
  EXPECT_FALSE(bare->enabled || bare->requires_provider || bare->affects_cash_drawer);
  EXPECT_EQ(bare->provider_id, "");
  EXPECT_EQ(bare->accounting_tag, "");
  EXPECT_FALSE(bare->synced_at.has_value()) << "a blank sync time is absent";

  auto null = store_->GetPaymentMethodByCode(ctx_, "rest-1", "null");
  ASSERT_TRUE(null) << null.error().Text();
  EXPECT_FALSE(null->synced_at.has_value());
}

TEST_F(PaymentMethodStoreTest, GetByCodeIsExactAndPerRestaurant) {
  Method("pm-1", "rest-1", "voucher", 0);
  struct Case {
    std::string restaurant, code;
  } misses[] = {{"rest-1", "Voucher"}, {"rest-1", " voucher"}, {"rest-2", "voucher"}, {"rest-1", "cash"}};
  // The misses differ from the stored row by letter case, by a leading space, by restaurant and by
  // the code itself, so neither folding nor trimming is done on lookup.
  for (const auto& c : misses) {
    auto got = store_->GetPaymentMethodByCode(ctx_, c.restaurant, c.code);
    ASSERT_FALSE(got) << c.restaurant << "/" << c.code;
    EXPECT_EQ(got.error().Text(), "not found");
  }
  // Both reads get the transaction's context, not ctx_, so they run on the transaction's own
  // connection.
  auto inside = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    auto got = store_->GetPaymentMethodByCode(in_tx, "rest-1", "voucher");
    if (!got) return ::platform::Fail(got.error());
    auto list = store_->ListPaymentMethods(in_tx, "rest-1");
    if (!list) return ::platform::Fail(list.error());
    return {};
  });
  EXPECT_TRUE(inside) << "reads inside a transaction use it: " << inside.error().Text();
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite

namespace tarvos::pos::infra::sqlite {
namespace {

// Separate from the fixture above because these rows are written by the store and need no SQL
// helper.
class PaymentMethodReplaceTest : public testing::StoreFixture {};

TEST_F(PaymentMethodReplaceTest, ReplacesOneRestaurantsSetInsideTheTransaction) {
  PaymentMethodStore store(*db_);
  // Builds an enabled cash method with neither provider nor tag, which the store therefore writes
  // as NULL.
  auto method = [](std::string id, std::string code, std::string restaurant) {
    domain::check::PaymentMethodRef m;
    m.id = std::move(id);
    m.code = std::move(code);
    m.name = m.code;
    m.kind = "cash";
    m.enabled = true;
    m.affects_cash_drawer = true;
    m.restaurant_id = std::move(restaurant);  // ignored: the argument decides
    return m;
  };
  // The records say "x" while the argument says "r1", so the check on restaurant_id below shows
  // which of them was stored.
  ASSERT_TRUE(store.ReplaceMasterPaymentMethods(ctx_, "r1", {method("a", "cash", "x"), method("b", "card", "x")},
                                                "2026-12-15T10:00:00Z"));
  ASSERT_TRUE(store.ReplaceMasterPaymentMethods(ctx_, "r2", {method("c", "cash", "r2")}, "2026-12-15T10:00:00Z"));
  auto r1 = store.ListPaymentMethods(ctx_, "r1");
  ASSERT_TRUE(r1);
  ASSERT_EQ(r1->size(), 2u);
  EXPECT_EQ((*r1)[0].restaurant_id, "r1");
  EXPECT_EQ((*r1)[0].provider_id, "");
  EXPECT_TRUE((*r1)[0].synced_at.has_value());

  // A failing set (duplicate code) leaves the old set once the transaction rolls back.
  auto failed = tx_->WithinTx(ctx_, [&](const ::platform::Context& c) {
    // The delete and the insert of "d" succeed before "e" fails on the same code. Two rows
    // afterwards therefore prove that the rollback brought the old set back.
    return store.ReplaceMasterPaymentMethods(c, "r1", {method("d", "cash", ""), method("e", "cash", "")}, "t");
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(domain::ErrDuplicateResource));
  EXPECT_EQ(store.ListPaymentMethods(ctx_, "r1")->size(), 2u);

  // Replacing with an empty set is a valid way to remove all of a restaurant's methods.
  ASSERT_TRUE(store.ReplaceMasterPaymentMethods(ctx_, "r1", {}, "t"));
  EXPECT_TRUE(store.ListPaymentMethods(ctx_, "r1")->empty());
  EXPECT_EQ(store.ListPaymentMethods(ctx_, "r2")->size(), 1u) << "other restaurants are untouched";
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
