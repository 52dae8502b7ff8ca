// A till driven to the edge of the amounts it can sum: every payment that
// would carry a kept or summed total of its cash session past int64 is
// refused before it is stored, so the session can always be summed and
// closed.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tarvos/internal/pos/api/testing/api_fixture.h"

namespace tarvos::pos::api {
namespace {

namespace http = ::tarvos::platform::http;
using Json = nlohmann::ordered_json;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kHalf = 5'000'000'000'000'000'000;

class TillRangeTest : public testing::CafeFixture {
 protected:
  void SetUp() override {
    CafeFixture::SetUp();
    if (HasFatalFailure()) return;
    cash_session_id_ = OpenDay(0);
  }

  // On a table of its own, one line of menu_item priced at price, then a card payment of the whole
  // precheck; the payment's answer.
  http::Recorder SellByCard(const std::string& table, const std::string& menu_item, int64_t price) {
    // Untaxed: a tax share of such a price is beyond the range on its own.
    Exec("UPDATE menu_items SET price = " + std::to_string(price) + ", tax_profile_id = NULL WHERE id = '" +
         menu_item + "'");
    const std::string order =
        Created("/api/v1/orders", R"({"table_id":")" + table + R"("})").value("id", "");
    Created("/api/v1/orders/" + order + "/lines", R"({"menu_item_id":")" + menu_item + R"(","quantity":1})");
    Json precheck = Created("/api/v1/orders/" + order + "/precheck", "{}");
    EXPECT_EQ(precheck.value("total", int64_t{0}), price) << precheck.dump();
    return Call("POST", "/api/v1/prechecks/" + precheck.value("id", "") + "/payments",
                R"({"method":"card","amount":)" + std::to_string(price) + R"(,"currency":"EUR"})");
  }

  std::string cash_session_id_;
};

TEST_F(TillRangeTest, APaymentThatWouldCarryTheSessionPastTheRangeIsRefusedAndTheTillStillCloses) {
  const std::string range = "invalid domain operation: amount exceeds supported range";
  struct Step {
    const char* name;
    const char* table;
    const char* menu_item;
    int64_t price;
    bool accepted;
  } steps[] = {
      {"half the range", "table-window-1", "menu-espresso", kHalf, true},
      {"a second half overflows the card total", "table-window-2", "menu-espresso", kHalf, false},
      {"up to the last minor unit", "table-garden-door", "menu-espresso", kMax - kHalf, true},
      {"one more minor unit", "table-counter", "menu-espresso", 1, false},
  };
  int64_t payments = 0;
  for (const auto& s : steps) {
    auto paid = SellByCard(s.table, s.menu_item, s.price);
    if (s.accepted) {
      EXPECT_EQ(paid.Code(), 201) << s.name << ": " << paid.Body();
      ++payments;
    } else {
      EXPECT_EQ(paid.Code(), 400) << s.name << ": " << paid.Body();
      EXPECT_EQ(LastRefusal(), range) << s.name;
    }
    EXPECT_EQ(Count("SELECT count(*) FROM payments"), payments) << s.name;
    EXPECT_EQ(Count("SELECT count(*) FROM checks"), payments) << s.name;
  }
  // The kept total stayed an integer at the very edge.
  EXPECT_EQ(Count("SELECT count(*) FROM cash_session_method_totals WHERE typeof(captured_amount) <> 'integer'"), 0);

  auto summary = Call("GET", "/api/v1/cash-shifts/" + cash_session_id_ + "/summary");
  ASSERT_EQ(summary.Code(), 200) << summary.Body();
  EXPECT_EQ(Body(summary)["gross_amount"], kMax);
  auto closed = Call("POST", "/api/v1/cash-shifts/" + cash_session_id_ + "/close",
                     R"({"closed_by_employee_id":"emp-mira","closing_cash_amount":0})");
  ASSERT_EQ(closed.Code(), 200) << closed.Body();
  EXPECT_EQ(Body(closed)["status"], "closed");
}

}  // namespace
}  // namespace tarvos::pos::api
