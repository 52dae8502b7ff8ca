/*
 * Checks the close report of a cash session from its start to its JSON form. Session builds an
 * open or closed session, StartCloseSummary turns it into a report, the test fills in the figures
 * by hand, and SettleTotals derives net, expected cash and variance. The figures have to be in
 * place before SettleTotals runs, because it computes from what the report holds at that moment.
 */
#include "tarvos/internal/pos/domain/cash/close_summary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>

namespace tarvos::pos::domain::cash {
namespace {

using std::chrono::hours;

// Day 20000 counted from 1970-01-01 is 2024-10-04, the business date Session uses, so hours 8 and
// 20 fall on that day.
TimePoint AtHour(int hour) { return TimePoint{} + hours(24 * 20000 + hour); }

// Net equals captured because refunds and cancellations stay 0. The empty method_name matters to
// the round trip test, which expects its key to be left out.
CashSessionPaymentMethodSummary Method(std::string code, bool affects_drawer, int64_t captured) {
  CashSessionPaymentMethodSummary m;
  m.method = std::move(code);
  m.affects_cash_drawer = affects_drawer;
  m.captured_amount = m.net_amount = captured;
  return m;
}

CashSession Session(std::string_view status) {
  CashSession s;
  s.id = "cs-1";
  s.restaurant_id = "r-1";
  s.device_id = "d-1";
  s.sales_point_id = "sp-1";
  s.shift_id = "sh-1";
  s.status = std::string(status);
  s.business_date_local = "2024-10-04";
  s.opening_cash_amount = 1000;
  s.opened_at = AtHour(8);
  // Only a closed session gets a counted amount and a closing time, so a report on an open one has
  // no variance.
  if (status == kCashSessionStatusClosed) {
    s.closing_cash_amount = 900;
    s.closed_at = AtHour(20);
  }
  return s;
}

TEST(CloseSummaryTest, OpenSessionWithoutActivityIsAPreviewWithEmptyLists) {
  CashSessionCloseSummary s = StartCloseSummary(Session(kCashSessionStatusOpen));
  ASSERT_TRUE(s.SettleTotals());
  EXPECT_EQ(s.expected_cash_amount, 1000);

  wire::Json j = s.ToJSON();
  EXPECT_EQ(j["report_verification_state"], "preview");
  EXPECT_EQ(j["generated_report_ids"], wire::Json::array());
  EXPECT_EQ(j["freshness_marker"], "current_edge_read");
  EXPECT_EQ(j["cashier_shift_id"], "sh-1");
  EXPECT_FALSE(j.contains("variance_amount"));
  EXPECT_FALSE(j.contains("actual_closing_cash_amount"));
  EXPECT_FALSE(j.contains("closed_at"));
  for (const char* key : {"cash_drawer_breakdown", "payment_methods", "waiters"}) {
    EXPECT_EQ(j[key], wire::Json::array()) << key;
  }
}

// Expected cash is 1000 opening + 500 cash + 0 in - 700 out = 800; the 2000 by card, the 300
// refunded and the 200 cancelled do not touch it. Variance is 900 counted - 800 = 100, and net is
// 2500 - 300 - 200 = 2000.
TEST(CloseSummaryTest, ClosedSessionCountsOnlyDrawerMethodsAndDrawerMoves) {
  CashSessionCloseSummary s = StartCloseSummary(Session(kCashSessionStatusClosed));
  s.payment_methods = {Method("cash", true, 500), Method("card", false, 2000)};
  s.gross_amount = 2500;
  s.refund_amount = 300;
  s.cancellation_amount = 200;
  s.cash_drawer_in_amount = 0;
  s.cash_drawer_out_amount = 700;
  ASSERT_TRUE(s.SettleTotals());

  EXPECT_EQ(s.expected_cash_amount, 800);
  EXPECT_EQ(s.variance_amount, 100);
  EXPECT_EQ(s.net_amount, 2000);
  EXPECT_EQ(s.report_verification_state, kReportVerificationStateGenerated);
  EXPECT_EQ(s.generated_report_ids, std::vector<std::string>{"cash_session_close_summary"});
}

TEST(CloseSummaryTest, TotalsBeyondInt64AreRefusedNotWrapped) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The third row gives -2 - kMax, one below the least int64. In the fourth, expected cash is
  // -kMax and still fits, but the variance 2 - (-kMax) does not. The last row fails in net, not in
  // expected cash.
  struct Case {
    const char* name;
    int64_t opening, cash_in, cash_out, captured_cash, gross, refunds;
    std::optional<int64_t> actual;
  } cases[] = {
      {"cash in on top of the opening cash", 1000, kMax, 0, 0, 0, 0, std::nullopt},
      {"cash payments on top of the cash in", 0, kMax, 0, 1, 1, 0, std::nullopt},
      {"cash out below the minimum", -2, 0, kMax, 0, 0, 0, std::nullopt},
      {"variance of a counted drawer", 0, 0, kMax, 0, 0, 0, int64_t{2}},
      {"refunds beyond the gross", 0, 0, 0, 0, -2, kMax, std::nullopt},
  };
  for (const auto& c : cases) {
    CashSessionCloseSummary s = StartCloseSummary(Session(kCashSessionStatusOpen));
    s.opening_cash_amount = c.opening;
    s.cash_drawer_in_amount = c.cash_in;
    s.cash_drawer_out_amount = c.cash_out;
    s.payment_methods = {Method("cash", true, c.captured_cash)};
    s.gross_amount = c.gross;
    s.refund_amount = c.refunds;
    s.actual_closing_cash_amount = c.actual;
    auto settled = s.SettleTotals();
    // The test has to stop here on success, since error() may only be read from a failed status.
    ASSERT_FALSE(settled) << c.name;
    EXPECT_EQ(settled.error().Text(), "invalid domain operation: amount exceeds supported range") << c.name;
  }
  // The largest total that fits is still exact.
  CashSessionCloseSummary edge = StartCloseSummary(Session(kCashSessionStatusOpen));
  // Session opens with 1000, which on top of kMax would overflow.
  edge.opening_cash_amount = 0;
  edge.cash_drawer_in_amount = kMax;
  ASSERT_TRUE(edge.SettleTotals());
  EXPECT_EQ(edge.expected_cash_amount, kMax);
}

TEST(CloseSummaryTest, IncompleteAllocationChangesTheMarker) {
  CashSessionCloseSummary s = StartCloseSummary(Session(kCashSessionStatusOpen));
  s.MarkIncompleteMethodAllocation();
  EXPECT_TRUE(s.incomplete);
  EXPECT_EQ(s.freshness_marker, "current_edge_read_incomplete_method_allocation");
}

TEST(CloseSummaryTest, RoundTripsWithNestedEntries) {
  CashSessionCloseSummary s = StartCloseSummary(Session(kCashSessionStatusClosed));
  s.cash_drawer_breakdown = {{"cash_out", 700, 2}};
  s.payment_methods = {Method("qr", false, 40), Method("cash", true, 0)};
  s.payment_methods[0].method_name = "QR pay";
  s.waiters = {{"sh-9", "e-9", "Ana", 1, 1, 40, 0, 40}};
  ASSERT_TRUE(s.SettleTotals());
  s.generated_at = AtHour(21);

  wire::Json j = s.ToJSON();
  EXPECT_EQ(j["payment_methods"][0]["method_name"], "QR pay");
  EXPECT_FALSE(j["payment_methods"][1].contains("method_name"));

  auto back = wire::Unmarshal<CashSessionCloseSummary>(wire::Marshal(j));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  // Comparing the texts covers each key ToJSON writes, nested lists included, without naming the
  // fields one by one.
  EXPECT_EQ(wire::Marshal(back->ToJSON()), wire::Marshal(j));
}

}  // namespace
}  // namespace tarvos::pos::domain::cash
