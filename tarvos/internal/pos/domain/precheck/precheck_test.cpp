/*
 * Checks the life of a precheck from issue through payment or cancellation, and its JSON form.
 * Issue and Issued build valid prechecks from the defaults in IssueArgs, and the tests change just
 * what they are about. Refusals are checked by error kind and message, since several checks share
 * a kind and only the message tells which one answered. Payment and cancellation tests act on the
 * same object in sequence, so their steps cannot be reordered.
 */
#include "tarvos/internal/pos/domain/precheck/precheck.h"

#include <gtest/gtest.h>

#include <limits>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::precheck {
namespace {

// Dereferences the parse result without a check, so the text must be a valid RFC 3339 time.
TimePoint At(const char* text) { return *::platform::clock::ParseRFC3339(text); }

// The defaults are valid as a set, so a case that edits one field fails for that field alone.
struct IssueArgs {
  std::string id = "p1";
  std::string order_id = "o1";
  int version = 1;
  std::optional<std::string> supersedes;
  std::string currency = "RUB";
  int64_t subtotal = 1000, discount = 0, surcharge = 0, tax = 0, total = 1000;
};

::platform::Result<Precheck> Issue(const IssueArgs& a, TimePoint now = At("2025-03-01T10:00:00Z")) {
  return NewIssuedVersion(a.id, a.order_id, a.version, a.supersedes, a.currency, a.subtotal, a.discount, a.surcharge,
                          a.tax, a.total, now);
}

// Dereferences the result directly, so the total must not be negative. Subtotal follows total to
// keep the bill consistent.
Precheck Issued(int64_t total) {
  IssueArgs a;
  a.subtotal = total;
  a.total = total;
  return *Issue(a);
}

TEST(NewIssuedVersionTest, RefusesBadInputFirstFailureWins) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; all they change is
    // the argument they receive.
    void (*edit)(IssueArgs&);
    const char* want;
  };
  // Cases with two bad fields fix the order of the checks. With a blank id and currency "RU", for
  // example, the id message must win.
  const Case cases[] = {
      {"blank id", [](IssueArgs& a) { a.id = "  "; }, "precheck id and order_id are required"},
      {"blank order", [](IssueArgs& a) { a.order_id = "\t"; }, "precheck id and order_id are required"},
      {"ids before currency", [](IssueArgs& a) { a.id = "", a.currency = "RU"; },
       "precheck id and order_id are required"},
      {"two letters", [](IssueArgs& a) { a.currency = "RU"; }, "currency_code is required"},
      {"four letters", [](IssueArgs& a) { a.currency = "RUBL"; }, "currency_code is required"},
      {"blank currency", [](IssueArgs& a) { a.currency = "   "; }, "currency_code is required"},
      {"currency before version", [](IssueArgs& a) { a.currency = "", a.version = 0; }, "currency_code is required"},
      {"version 0", [](IssueArgs& a) { a.version = 0; }, "precheck version must be positive"},
      {"version negative", [](IssueArgs& a) { a.version = -3; }, "precheck version must be positive"},
      {"negative subtotal", [](IssueArgs& a) { a.subtotal = -1; }, "precheck totals must be non-negative"},
      {"negative discount", [](IssueArgs& a) { a.discount = -1; }, "precheck totals must be non-negative"},
      {"negative surcharge", [](IssueArgs& a) { a.surcharge = -1; }, "precheck totals must be non-negative"},
      {"negative tax", [](IssueArgs& a) { a.tax = -1; }, "precheck totals must be non-negative"},
      {"totals before total", [](IssueArgs& a) { a.tax = -1, a.total = -1; }, "precheck totals must be non-negative"},
      {"negative total", [](IssueArgs& a) { a.total = -1; }, "precheck total cannot be negative"},
      {"total before blank supersedes", [](IssueArgs& a) { a.total = -5, a.supersedes = " "; },
       "precheck total cannot be negative"},
      {"blank supersedes", [](IssueArgs& a) { a.supersedes = " \n"; }, "supersedes_precheck_id cannot be empty"},
      {"empty supersedes", [](IssueArgs& a) { a.supersedes = ""; }, "supersedes_precheck_id cannot be empty"},
  };
  for (const auto& c : cases) {
    // Fresh arguments for each case, so one edit does not carry over to the next.
    IssueArgs a;
    c.edit(a);
    auto got = Issue(a);
    // ASSERT rather than EXPECT, because error() may not be read from a result that holds a value.
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().Is(ErrInvalidOperation)) << c.name;
    // The full text is compared: the error kind supplies the prefix and the failed check the rest.
    EXPECT_EQ(got.error().Text(), std::string("invalid domain operation: ") + c.want) << c.name;
  }
}

TEST(NewIssuedVersionTest, NormalisesAndStartsUnpaid) {
  IssueArgs a;
  a.id = " p2 ";
  a.order_id = " o1\n";
  a.version = 2;
  a.supersedes = "  p1 ";
  a.currency = " rub ";
  // The amounts add up as a real bill would: 1200 - 200 + 50 + 30 = 1080. Nothing is paid yet, so
  // remaining_total must equal that total.
  a.subtotal = 1200, a.discount = 200, a.surcharge = 50, a.tax = 30, a.total = 1080;
  // The half second shows that the given time is stored without rounding.
  TimePoint now = At("2025-03-01T10:00:00.5Z");
  auto p = Issue(a, now);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(p->id, "p2");
  EXPECT_EQ(p->order_id, "o1");
  EXPECT_EQ(p->currency_code, "RUB");
  EXPECT_EQ(p->supersedes_precheck_id, "p1");
  EXPECT_EQ(p->status, kPrecheckStatusIssued);
  EXPECT_EQ(p->version, 2);
  EXPECT_EQ(p->paid_total, 0);
  EXPECT_EQ(p->remaining_total, 1080);
  EXPECT_EQ(p->snapshot.text, "{}");
  EXPECT_EQ(p->created_at, now);
  EXPECT_EQ(p->issued_at, now);
  EXPECT_FALSE(p->closed_at.has_value());
  EXPECT_FALSE(p->IsFullyPaid());

  // A missing superseded id is accepted and stays absent, unlike the blank ones refused in the
  // test above.
  a.supersedes.reset();
  EXPECT_FALSE(Issue(a)->supersedes_precheck_id.has_value());
}

TEST(PrecheckPaymentTest, PaysInPartsUntilClosed) {
  Precheck p = Issued(1000);
  TimePoint first = At("2025-03-01T10:05:00Z");
  TimePoint second = At("2025-03-01T10:06:00Z");
  // A part payment moves 300 from remaining to paid and leaves the precheck issued, without a
  // closing time.
  ASSERT_TRUE(p.ApplyCapturedPayment(300, first).has_value());
  EXPECT_EQ(p.paid_total, 300);
  EXPECT_EQ(p.remaining_total, 700);
  EXPECT_EQ(p.status, kPrecheckStatusIssued);
  EXPECT_FALSE(p.closed_at.has_value());
  EXPECT_FALSE(p.IsFullyPaid());

  // The last 700 brings paid_total to exactly 1000, which closes the precheck at the time of this
  // payment, not of the first.
  ASSERT_TRUE(p.ApplyCapturedPayment(700, second).has_value());
  EXPECT_EQ(p.paid_total, 1000);
  EXPECT_EQ(p.remaining_total, 0);
  EXPECT_EQ(p.status, kPrecheckStatusClosed);
  EXPECT_EQ(p.closed_at, second);
  EXPECT_TRUE(p.IsFullyPaid());

  // One more unit would also be an overpayment, but the status is checked first, so the message is
  // about the state.
  auto again = p.ApplyCapturedPayment(1, second);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(ErrInvariantViolation));
  EXPECT_EQ(again.error().Text(), "domain invariant violation: precheck cannot accept payments");
}

TEST(PrecheckPaymentTest, RefusedPaymentsChangeNothing) {
  struct Case {
    const char* name;
    int64_t total;
    int64_t paid_before;
    int64_t amount;
    const ::platform::Sentinel* kind;
    const char* want;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The limit is the unpaid rest: after 600 of 1000, 401 is one too many. On a zero total even 1
  // is too much, as 0 + 1 > 0. In the overflow case 10 + kMax does not fit in int64_t and must be
  // refused like any overpayment.
  const Case cases[] = {
      {"over the total", 1000, 0, 1001, &ErrInvariantViolation, "precheck overpayment is not allowed"},
      {"over the rest", 1000, 600, 401, &ErrInvariantViolation, "precheck overpayment is not allowed"},
      {"any payment on a zero total", 0, 0, 1, &ErrInvariantViolation, "precheck overpayment is not allowed"},
      {"sum overflows", kMax, 10, kMax, &ErrInvariantViolation, "precheck overpayment is not allowed"},
      {"zero amount", 1000, 0, 0, &ErrInvalidOperation, "payment amount must be positive"},
      {"negative amount", 1000, 0, -5, &ErrInvalidOperation, "payment amount must be positive"},
  };
  for (const auto& c : cases) {
    Precheck p = Issued(c.total);
    // Zero means no earlier payment; passing it on would be refused, as amounts must be positive.
    // The earlier payments stay below the total, so the precheck is still issued when the tested
    // amount arrives.
    if (c.paid_before > 0) {
      ASSERT_TRUE(p.ApplyCapturedPayment(c.paid_before, p.issued_at).has_value()) << c.name;
    }
    // Copied after the earlier payment, so the comparison isolates what the refused call did.
    Precheck before = p;
    auto got = p.ApplyCapturedPayment(c.amount, At("2025-03-01T11:00:00Z"));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().Is(*c.kind)) << c.name;
    EXPECT_NE(got.error().Text().find(c.want), std::string::npos) << c.name << ": " << got.error().Text();
    EXPECT_EQ(p.paid_total, before.paid_total) << c.name;
    EXPECT_EQ(p.remaining_total, before.remaining_total) << c.name;
    EXPECT_EQ(p.status, before.status) << c.name;
  }
}

TEST(PrecheckCancelTest, CancelsOnlyUnpaidIssued) {
  Precheck p = Issued(1000);
  TimePoint now = At("2025-03-01T10:30:00Z");
  // The employee id and reason are stored trimmed, and the time of cancellation goes into
  // closed_at.
  ASSERT_TRUE(p.Cancel(now, "  e1 ", "  guest left ").has_value());
  EXPECT_EQ(p.status, kPrecheckStatusCancelled);
  EXPECT_EQ(p.closed_at, now);
  EXPECT_EQ(p.cancelled_by_employee_id, "e1");
  EXPECT_EQ(p.cancellation_reason, "guest left");
  EXPECT_FALSE(p.IsFullyPaid());

  // The first cancellation ended the issued state, so a second is refused on status.
  auto twice = p.Cancel(now, "e1", "x");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().Text(), "domain invariant violation: only issued precheck can be cancelled");

  Precheck paid = Issued(1000);
  // A payment of 1 out of 1000 is enough to block cancellation. The precheck stays issued and can
  // still take the rest.
  ASSERT_TRUE(paid.ApplyCapturedPayment(1, now).has_value());
  auto refused = paid.Cancel(now, "e1", "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(ErrInvariantViolation));
  EXPECT_EQ(refused.error().Text(), "domain invariant violation: cannot cancel paid precheck");
  EXPECT_EQ(paid.status, kPrecheckStatusIssued);

  // Paid in full, 5 of 5, so it is both closed and paid; the message shows that the status check
  // answers first.
  Precheck closed = Issued(5);
  ASSERT_TRUE(closed.ApplyCapturedPayment(5, now).has_value());
  auto not_issued = closed.Cancel(now, "e1", "x");
  ASSERT_FALSE(not_issued.has_value());
  EXPECT_EQ(not_issued.error().Text(), "domain invariant violation: only issued precheck can be cancelled");
}

// Spaces and an empty string both become absent, so neither cancellation key appears.
TEST(PrecheckJSONTest, BlankCancellationDetailsAreLeftOut) {
  Precheck p = Issued(1000);
  ASSERT_TRUE(p.Cancel(At("2025-03-01T10:30:00Z"), " ", "").has_value());
  // Comparing the whole text also fixes the key order and shows the snapshot as a nested object
  // rather than a quoted string.
  EXPECT_EQ(wire::Marshal(p.ToJSON()),
            R"({"id":"p1","order_id":"o1","status":"cancelled","version":1,"currency_code":"RUB","subtotal":1000,)"
            R"("discount_total":0,"surcharge_total":0,"tax_total":0,"total":1000,"paid_total":0,)"
            R"("remaining_total":1000,"snapshot":{},"created_at":"2025-03-01T10:00:00Z",)"
            R"("issued_at":"2025-03-01T10:00:00Z","closed_at":"2025-03-01T10:30:00Z"})");
}

TEST(PrecheckJSONTest, RoundTripsAndDecodesStrictly) {
  Precheck p = Issued(1000);
  p.supersedes_precheck_id = "p0";
  // Replaces the "{}" set at issue, so that the round trip carries a snapshot with content.
  p.snapshot = wire::RawJSON{R"({"lines":[1,2],"copy":false})"};
  ASSERT_TRUE(p.Cancel(At("2025-03-01T10:30:00Z"), "e1", "wrong table").has_value());
  auto back = Precheck::FromJSON(p.ToJSON());
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(wire::Marshal(back->ToJSON()), wire::Marshal(p.ToJSON()));
  // Compares the snapshot itself as well, apart from the encoded text of the whole record.
  EXPECT_EQ(back->snapshot, p.snapshot);

  // A default precheck has no snapshot text and so no key; NewIssuedVersion is what sets "{}".
  Precheck empty;
  EXPECT_FALSE(empty.ToJSON().contains("snapshot"));

  // The record has a paid_total but no "paid", and such a key must be refused instead of silently
  // ignored.
  auto unknown = wire::Unmarshal<Precheck>(R"({"id":"p1","paid":5})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().Is(ErrInvalidOperation));
}

}  // namespace
}  // namespace tarvos::pos::domain::precheck
