/*
 * Requests the payment methods, the currency profile and the waiter context over HTTP, on a
 * database with one bare restaurant, r1. The tests write the rows they need in SQL, log in and
 * compare the JSON with exact values. Two of them send a request that must be refused, then add
 * the missing row or permission and repeat it under the same session, so the data alone makes the
 * difference.
 */
#include <gtest/gtest.h>

#include "tarvos/internal/pos/api/testing/api_fixture.h"

namespace tarvos::pos::api {
namespace {

class ReferenceRoutesTest : public testing::ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    const std::string t = "'2026-01-01T00:00:00Z'";
    Exec("INSERT INTO restaurants (id, name, timezone, currency, created_at, updated_at) VALUES "
         "('r1', 'Cafe', 'Europe/Berlin', 'EUR', " + t + ", " + t + ")");
  }
};

TEST_F(ReferenceRoutesTest, PaymentMethodsAreTheBuiltInsThenTheUsableOnes) {
  const std::string t = "'2026-01-01T00:00:00Z'";
  // Only voucher may follow the three built-in methods: terminal needs a provider, old is disabled
  // and elsewhere belongs to r2. Their sort orders of 1, 0 and 0 would put them before voucher if
  // they slipped in.
  Exec("INSERT INTO payment_methods (id, restaurant_id, code, name, kind, enabled, requires_provider, sort_order, "
       "created_at, updated_at) VALUES "
       "('pm1', 'r1', 'voucher', 'Voucher', 'other', 1, 0, 2, " + t + ", " + t + "), "
       "('pm2', 'r1', 'terminal', 'Card terminal', 'card', 1, 1, 1, " + t + ", " + t + "), "
       "('pm3', 'r1', 'old', 'Old', 'other', 0, 0, 0, " + t + ", " + t + "), "
       "('pm4', 'r2', 'elsewhere', 'Elsewhere', 'other', 1, 0, 0, " + t + ", " + t + ")");
  auto w = Serve(Req("GET", "/api/v1/payment-methods", "", Operator(Login())));
  ASSERT_EQ(w.Code(), 200) << w.Body();
  std::vector<std::string> codes;
  for (const auto& m : Body(w)) codes.push_back(m.value("code", ""));
  EXPECT_EQ(codes, (std::vector<std::string>{"cash", "card", "other", "voucher"}));
  EXPECT_EQ(Body(w)[0].value("affects_cash_drawer", false), true);

  EXPECT_EQ(Serve(Req("GET", "/api/v1/payment-methods", "", Operator(""))).Code(), 401);
}

TEST_F(ReferenceRoutesTest, CurrencyIsTheSyncedProfileOfTheRestaurantCurrency) {
  std::string session = Login();
  // The restaurant names EUR, but no row describes that currency yet, so the answer is a conflict
  // and not a guessed profile.
  auto missing = Serve(Req("GET", "/api/v1/currency", "", Operator(session)));
  EXPECT_EQ(missing.Code(), 409) << missing.Body();
  // dump() escapes the quotation marks inside the logged text, hence the backslashes in the text
  // looked for.
  EXPECT_NE(LogLines("api вернул безопасную ошибку").back().dump().find(R"(currency \"EUR\")"), std::string::npos);

  Exec("INSERT INTO currencies (currency_alpha_code, currency_code, minor_unit_digits, display_name, symbol, locale) "
       "VALUES ('EUR', '978', 2, 'Euro', '€', 'de-DE')");
  auto w = Serve(Req("GET", "/api/v1/currency", "", Operator(session)));
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(Body(w), nlohmann::ordered_json::parse(
                         R"({"currency_code":"EUR","symbol":"€","minor_unit_digits":2,"locale":"de-DE",)"
                         R"("display_name":"Euro"})"));
}

TEST_F(ReferenceRoutesTest, WaiterContextNeedsTheOrderViewPermission) {
  std::string session = Login();
  EXPECT_EQ(Serve(Req("GET", "/api/v1/waiter/context", "", Operator(session))).Code(), 403);
  // The session was opened before this permission existed, and it gains the right without a new
  // login.
  Exec("UPDATE roles SET permissions_json = '{\"pos.order.view\":true}' WHERE id = 'admin'");
  auto w = Serve(Req("GET", "/api/v1/waiter/context", "", Operator(session)));
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(Body(w), nlohmann::ordered_json::parse(R"({"restaurant_id":"r1","employee_id":"anna"})"));
}

}  // namespace
}  // namespace tarvos::pos::api
