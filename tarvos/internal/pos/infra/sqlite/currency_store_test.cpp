// Currency store against a migrated database: the node's one set of currency
// profiles, replaced as a whole and looked up by alphabetic code.
#include "tarvos/internal/pos/infra/sqlite/currency_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Status;
using ::tarvos::pos::domain::currency::Profile;

// The fields are positional: numeric code, alphabetic code, minor unit digits, names and symbol,
// the two flags, locale.
Profile Rouble() {
  return Profile{643, "RUB", 2, "Russian ruble", "₽", "rouble", "kopeck", true, false, "ru-RU"};
}

// Differs from the rouble where a mapping could slip: three minor digits, empty names and locale,
// and both flags reversed, so swapped flag columns would show up.
Profile Dinar() { return Profile{48, "BHD", 3, "Bahraini dinar", "BD", "", "", false, true, ""}; }

class CurrencyStoreTest : public testing::StoreFixture {
 protected:
  // The base setup runs before the store is built on the fixture's database.
  void SetUp() override {
    StoreFixture::SetUp();
    store_ = std::make_unique<CurrencyStore>(*db_);
  }

  int64_t Count() {
    // Starts at -1 so that a failed read cannot pass for an empty table.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, "SELECT count(*) FROM currencies", {}).Scan(n));
    return n;
  }

  std::unique_ptr<CurrencyStore> store_;
};

// Compares field by field, so a failure names the field that was lost or mixed up.
void ExpectSameProfile(const Profile& got, const Profile& want) {
  EXPECT_EQ(got.currency_code, want.currency_code);
  EXPECT_EQ(got.currency_alpha_code, want.currency_alpha_code);
  EXPECT_EQ(got.minor_unit, want.minor_unit);
  EXPECT_EQ(got.currency_iso_name, want.currency_iso_name);
  EXPECT_EQ(got.currency_symbol, want.currency_symbol);
  EXPECT_EQ(got.curr_basic_name, want.curr_basic_name);
  EXPECT_EQ(got.curr_add_name, want.curr_add_name);
  EXPECT_EQ(got.show_add, want.show_add);
  EXPECT_EQ(got.show_currency_basic_name, want.show_currency_basic_name);
  EXPECT_EQ(got.locale, want.locale);
}

TEST_F(CurrencyStoreTest, ReplacedProfilesReadBack) {
  ASSERT_TRUE(store_->ReplaceMasterCurrencyProfiles(ctx_, {Rouble(), Dinar()}, "2025-03-01T05:00:00.5Z"));
  // Each profile is fetched by its own code, which also proves that the two rows stay apart.
  for (const Profile& want : {Rouble(), Dinar()}) {
    auto got = store_->GetCurrencyProfile(ctx_, want.currency_alpha_code);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_TRUE(got->has_value()) << want.currency_alpha_code;
    ExpectSameProfile(**got, want);
  }
  std::string synced_at;
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT synced_at FROM currencies WHERE currency_alpha_code = 'BHD'", {})
                  .Scan(synced_at));
  // The half second given as .5 comes back padded to nine fractional digits, so the time is
  // rewritten on its way into the table.
  EXPECT_EQ(synced_at, "2025-03-01T05:00:00.500000000Z");
}

TEST_F(CurrencyStoreTest, LookupTrimsAndUpperCasesTheCode) {
  ASSERT_TRUE(store_->ReplaceMasterCurrencyProfiles(ctx_, {Rouble()}, "2025-03-01T05:00:00Z"));
  // Besides plain blanks, tab and newline, the last case wraps the code in a no-break space and an
  // ideographic space, so trimming has to know Unicode blanks.
  for (std::string code : {"RUB", "rub", "  rub  ", "\trUb\n", "\u00a0rub\u3000"}) {
    auto got = store_->GetCurrencyProfile(ctx_, code);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_TRUE(got->has_value()) << "[" << code << "]";
    EXPECT_EQ((*got)->currency_alpha_code, "RUB");
  }
}

TEST_F(CurrencyStoreTest, UnknownCodeIsNotFoundWithoutError) {
  // The first pass runs on an empty table, the second with the rouble stored, so a miss is checked
  // both with and without other rows.
  for (bool stored : {false, true}) {
    if (stored) {
      ASSERT_TRUE(store_->ReplaceMasterCurrencyProfiles(ctx_, {Rouble()}, "2025-03-01T05:00:00Z"));
    }
    // RU is a prefix of the stored RUB and must not match it; the empty code must give a miss, not
    // an error.
    for (std::string code : {"EUR", "", "RU"}) {
      auto got = store_->GetCurrencyProfile(ctx_, code);
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_FALSE(got->has_value()) << "[" << code << "] stored=" << stored;
    }
  }
}

TEST_F(CurrencyStoreTest, FlagsAreTrueForAnyNonZeroValue) {
  // The values are text because they are pasted into the insert statement below.
  struct Case {
    std::string stored;
    bool want;
  } cases[] = {{"0", false}, {"1", true}, {"2", true}, {"-1", true}};
  for (const auto& c : cases) {
    Exec("DELETE FROM currencies");
    // Written by raw SQL because the store binds bool flags and could not produce 2 or -1. Columns
    // left out here must still scan.
    Exec("INSERT INTO currencies (currency_alpha_code, currency_code, show_add, show_currency_basic_name) "
         "VALUES ('XTS', '963', " + c.stored + ", " + c.stored + ")");
    auto got = store_->GetCurrencyProfile(ctx_, "XTS");
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->show_add, c.want) << c.stored;
    EXPECT_EQ((*got)->show_currency_basic_name, c.want) << c.stored;
    // The code was inserted as the text '963' and is read back as a number.
    EXPECT_EQ((*got)->currency_code, 963);
  }
}

// Goes from two profiles to one and then to none, so rows missing from the new list have to
// disappear each time.
TEST_F(CurrencyStoreTest, ReplacementDropsProfilesNotDelivered) {
  ASSERT_TRUE(store_->ReplaceMasterCurrencyProfiles(ctx_, {Rouble(), Dinar()}, "2025-03-01T05:00:00Z"));
  ASSERT_TRUE(store_->ReplaceMasterCurrencyProfiles(ctx_, {Dinar()}, "2025-03-02T05:00:00Z"));
  auto rub = store_->GetCurrencyProfile(ctx_, "RUB");
  ASSERT_TRUE(rub) << rub.error().Text();
  EXPECT_FALSE(rub->has_value());
  EXPECT_EQ(Count(), 1);

  // An empty list is a valid replacement, not a call that does nothing.
  ASSERT_TRUE(store_->ReplaceMasterCurrencyProfiles(ctx_, {}, "2025-03-03T05:00:00Z"));
  EXPECT_EQ(Count(), 0);
}

TEST_F(CurrencyStoreTest, FailedReplacementRollsBackWithTheTransaction) {
  ASSERT_TRUE(store_->ReplaceMasterCurrencyProfiles(ctx_, {Dinar()}, "2025-03-01T05:00:00Z"));
  // The second rouble breaks the key after the delete and the first insert ran.
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    // The inner context has to be passed on, since the store picks its handle from the context it
    // is given.
    return store_->ReplaceMasterCurrencyProfiles(in_tx, {Rouble(), Rouble()}, "2025-03-02T05:00:00Z");
  });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(domain::ErrDuplicateResource)) << result.error().Text();
  // The count of one and the dinar found below show that the delete and the first rouble insert
  // were both undone.
  EXPECT_EQ(Count(), 1);
  auto bhd = store_->GetCurrencyProfile(ctx_, "BHD");
  ASSERT_TRUE(bhd) << bhd.error().Text();
  EXPECT_TRUE(bhd->has_value());
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
