// The rules a refund or cancellation is judged by, case by case.
#include "tarvos/internal/pos/app/check/financial_rules.h"

#include <gtest/gtest.h>

#include <limits>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::check {
namespace {

namespace domain = ::tarvos::pos::domain;

// An empty refusal marks a case that must pass. All cases reuse the same few fixtures and differ
// in one condition at a time: the shift's status, the current day, the till's shift or the type. A
// refund needs just one of its two conditions, a closed shift or a later day, while a cancellation
// needs its conditions all at once.
TEST(FinancialRulesTest, BoundaryOfRefundsAndCancellations) {
  domain::shift::Shift open_shift;
  open_shift.id = "s1";
  open_shift.status = "open";
  domain::shift::Shift closed_shift = open_shift;
  closed_shift.status = "closed";
  domain::cash::CashSession same;
  same.shift_id = "s1";
  // This till belongs to shift s2 while the sale's shift is s1, so a cancellation from it is
  // refused even though the shift is open and the day is the same.
  domain::cash::CashSession other;
  other.shift_id = "s2";
  const std::string refused_refund =
      "domain invariant violation: refund requires closed original shift or later business day";
  const std::string refused_cancel =
      "domain invariant violation: cancellation requires original open shift and same business day";
  struct Case {
    std::string name, type;
    const domain::shift::Shift* shift;
    const domain::cash::CashSession* session;
    std::string check_day, today, refusal;
  } cases[] = {
      {"refund on the day, shift open", "refund", &open_shift, &same, "2026-12-15", "2026-12-15", refused_refund},
      {"refund after the shift closed", "refund", &closed_shift, &same, "2026-12-15", "2026-12-15", ""},
      {"refund the next day, shift still open", "refund", &open_shift, &same, "2026-12-15", "2026-12-16", ""},
      {"cancellation in the sale's shift", "cancellation", &open_shift, &same, "2026-12-15", "2026-12-15", ""},
      {"cancellation after the shift closed", "cancellation", &closed_shift, &same, "2026-12-15", "2026-12-15",
       refused_cancel},
      {"cancellation the next day", "cancellation", &open_shift, &same, "2026-12-15", "2026-12-16", refused_cancel},
      {"cancellation from another shift's till", "cancellation", &open_shift, &other, "2026-12-15", "2026-12-15",
       refused_cancel},
      {"unknown type", "void", &open_shift, &same, "2026-12-15", "2026-12-15",
       "invalid domain operation: unsupported financial operation type"},
  };
  for (const auto& c : cases) {
    auto st = EnsureFinancialBoundary(c.type, *c.shift, *c.session, c.check_day, c.today);
    // Success is turned into an empty text so that one comparison covers both outcomes. A refusal
    // has to match to the letter, its error prefix included, so rewording a message in the rules
    // breaks this test.
    EXPECT_EQ(st ? std::string() : st.error().Text(), c.refusal) << c.name;
  }
}

// The kind is matched exactly, neither trimmed nor lowercased, which is why "FULL" and " full" are
// refused while an empty kind is filled in from the amounts: 900 of 900 is full, 300 of 900 is
// partial.
TEST(FinancialRulesTest, KindFollowsTheAmountAndMustAgreeWithIt) {
  struct Case {
    std::string kind;
    int64_t amount, remaining;
    std::string want;  // the kind, or the refusal's detail
  } cases[] = {
      {"", 900, 900, "full"},
      {"", 300, 900, "partial"},
      {"full", 900, 900, "full"},
      {"full", 300, 900, "full operation must cover remaining check amount"},
      {"partial", 300, 900, "partial"},
      {"partial", 900, 900, "partial operation must be below remaining check amount"},
      {"FULL", 900, 900, "unsupported operation kind"},
      {" full", 900, 900, "unsupported operation kind"},
  };
  for (const auto& c : cases) {
    auto kind = NormalizeOperationKind(c.kind, c.amount, c.remaining);
    if (kind) {
      EXPECT_EQ(*kind, c.want) << "'" << c.kind << "'";
    } else {
      // The error's identity is checked apart from its text, since callers can branch on the one
      // and operators read the other.
      EXPECT_TRUE(kind.error().Is(domain::ErrInvalidOperation));
      EXPECT_EQ(kind.error().Text(), "invalid domain operation: " + c.want) << "'" << c.kind << "'";
    }
  }
}

TEST(FinancialRulesTest, BreakdownSumsCapturedPaymentsPerMethodInOrderOfFirstUse) {
  auto pay = [](std::string method, int64_t amount, std::string status = "captured") {
    domain::check::Payment p;
    p.method = std::move(method);
    p.amount = amount;
    p.status = std::move(status);
    return p;
  };
  // Card gives 300 + 100 = 400 and cash 200, together the check total of 600. The failed 999 must
  // be left out; counting it would break both the cash sum and the total.
  auto split = PaymentBreakdown({pay("card", 300), pay("cash", 200), pay("card", 100), pay("cash", 999, "failed")}, 600);
  ASSERT_TRUE(split) << split.error().Text();
  ASSERT_EQ(split->size(), 2u);
  EXPECT_EQ((*split)[0].method, "card");
  EXPECT_EQ((*split)[0].amount, 400);
  EXPECT_EQ((*split)[1].method, "cash");
  EXPECT_EQ((*split)[1].amount, 200);

  auto short_paid = PaymentBreakdown({pay("cash", 500)}, 600);
  ASSERT_FALSE(short_paid);
  EXPECT_EQ(short_paid.error().Text(), "domain invariant violation: captured payments do not match finalized check");
  const int64_t huge = std::numeric_limits<int64_t>::max();
  // Each method's own sum still fits in 64 bits, so the overflow arises in adding across methods.
  // It has to be reported as a range error, not as a mismatch with the total of 1.
  auto overflow = PaymentBreakdown({pay("cash", huge), pay("card", huge)}, 1);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().Text(), "invalid domain operation: amount exceeds supported range");
}

// One of three units of 1000 is 333.33 and gives 333, two are 666.67 and give 667, and 5 split
// over 2 is 2.5, the exact half that must round up to 3.
TEST(FinancialRulesTest, SelectedLineAmountIsProratedHalfUp) {
  struct Case {
    int64_t total, line_quantity, quantity, want;
  } cases[] = {
      {1000, 3, 0, 1000}, {1000, 3, 3, 1000}, {1000, 3, 1, 333}, {1000, 3, 2, 667}, {5, 2, 1, 3},
  };
  for (const auto& c : cases) {
    auto amount = SelectedLineAmount(c.total, c.line_quantity, c.quantity);
    ASSERT_TRUE(amount);
    EXPECT_EQ(*amount, c.want) << c.total << " x " << c.quantity << "/" << c.line_quantity;
  }
  // Two thirds of the maximum would itself fit in 64 bits, but the maximum times 2 does not, and a
  // refusal is expected rather than a wrapped amount.
  auto overflow = SelectedLineAmount(std::numeric_limits<int64_t>::max(), 3, 2);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().Text(), "invalid domain operation: amount exceeds supported range");
}

}  // namespace
}  // namespace tarvos::pos::app::check
