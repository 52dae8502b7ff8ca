/*
 * Pins the JSON form of cash sessions and drawer events: which keys may be absent, that zero
 * amounts stay, and that an undeclared key is refused. Values make the round trip through Marshal
 * and Unmarshal, so both conversion directions are exercised together.
 */
#include "tarvos/internal/pos/domain/cash/cash_session.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tarvos/internal/pos/domain/cash/cash_drawer_event.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::cash {
namespace {

// A fixed day, 20000 days after the epoch, keeps the tests independent of the current time; At(8)
// is 480008 hours after it.
TimePoint At(int hour) { return TimePoint{} + std::chrono::hours(24 * 20000 + hour); }

TEST(CashSessionTest, OpenSessionOmitsCloseFieldsButKeepsAZeroClosingAmountOnceCounted) {
  CashSession s;
  s.id = "cs-1";
  s.status = std::string(kCashSessionStatusOpen);
  s.opened_at = s.created_at = s.updated_at = At(8);
  s.sales_point_sequence = 3;
  wire::Json j = s.ToJSON();
  for (const char* key : {"closed_by_employee_id", "closing_cash_amount", "closed_at"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
  // Zero is a real opening amount and must not vanish like an unset optional.
  EXPECT_EQ(j["opening_cash_amount"], 0);

  s.closing_cash_amount = 0;  // an empty drawer counted at close is still a count
  s.closed_at = At(20);
  j = s.ToJSON();
  EXPECT_EQ(j["closing_cash_amount"], 0);

  // Goes through text rather than the Json value, so timestamps must survive formatting and
  // parsing as well.
  auto back = wire::Unmarshal<CashSession>(wire::Marshal(j));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->closing_cash_amount, 0);
  EXPECT_EQ(back->sales_point_sequence, 3);
  EXPECT_EQ(back->closed_at, At(20));
}

TEST(CashSessionTest, DecodingRefusesAnUndeclaredKey) {
  auto got = wire::Unmarshal<CashSession>(R"({"id":"cs-1","drawer":"left"})");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
}

TEST(CashDrawerEventTest, TypesAreComparedExactly) {
  for (std::string_view ok : {"cash_in", "cash_out", "no_sale", "cash_count"}) {
    EXPECT_TRUE(ValidCashDrawerEventType(ok)) << ok;
  }
  // Case, a leading blank and a hyphen for the underscore all count as differences; nothing is
  // normalized before the comparison.
  for (std::string_view bad : {"", "CASH_IN", " cash_in", "cash-in", "refund"}) {
    EXPECT_FALSE(ValidCashDrawerEventType(bad)) << bad;
  }
}

TEST(CashDrawerEventTest, BlankReasonAndNoteAreLeftOut) {
  CashDrawerEvent e;
  e.id = "ev-1";
  e.event_type = std::string(kCashDrawerEventNoSale);
  wire::Json j = e.ToJSON();
  EXPECT_FALSE(j.contains("reason"));
  EXPECT_FALSE(j.contains("note"));
  EXPECT_EQ(j["amount"], 0);

  // Setting only one of the two optionals shows that they are written independently.
  e.reason = "float top-up";
  auto back = wire::Unmarshal<CashDrawerEvent>(wire::Marshal(e.ToJSON()));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->reason, "float top-up");
  EXPECT_FALSE(back->note.has_value());
}

}  // namespace
}  // namespace tarvos::pos::domain::cash
