/*
 * Tests the JSON form of checks, payments, attempts and print confirmations, and the in-flight
 * test on print targets. The round trips encode a value, decode the text and encode it again;
 * equal texts show that decoding lost nothing that encoding wrote. The sample payment and the
 * fixed times are shared, so results do not depend on the clock.
 */
#include "tarvos/internal/pos/domain/check/check.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tarvos::pos::domain::check {
namespace {

// A fixed day, 20000 days after the clock's epoch, plus the hour: At(12) is 480012 hours after it.
// Being non-zero, it can't be confused with an unset time.
TimePoint At(int hour) { return TimePoint{} + std::chrono::hours(24 * 20000 + hour); }

// A captured payment with its optional texts and confirmation unset, which the absent-key test
// relies on.
Payment CashPayment() {
  Payment p;
  p.id = "pay-1";
  p.precheck_id = "pc-1";
  p.method = "cash";
  p.amount = 1500;
  p.currency = "RUB";
  p.status = std::string(kPaymentStatusCaptured);
  p.created_at = p.updated_at = At(12);
  return p;
}

// Keys that may be absent are checked against one that may not: a remaining total of 0 is still
// written.
TEST(CheckTest, CheckWithoutPaymentsSnapshotOrConfirmationLeavesThoseKeysOut) {
  Check c;
  c.id = "chk-1";
  c.status = std::string(kCheckStatusPaid);
  wire::Json j = c.ToJSON();
  EXPECT_FALSE(j.contains("payments"));
  EXPECT_FALSE(j.contains("print_confirmed_at"));
  EXPECT_FALSE(j.contains("snapshot"));
  EXPECT_EQ(j["remaining_total"], 0);
}

TEST(CheckTest, RoundTripKeepsSnapshotTextAndPayments) {
  Check c;
  c.id = "chk-1";
  c.status = std::string(kCheckStatusPaid);
  c.total = c.paid_total = 1500;
  c.closed_at = At(12);
  c.print_confirmed_at = At(13);
  c.cash_shift_sequence = 7;
  // Nested objects, an array and angle brackets make the snapshot sensitive to any rewriting or
  // differing escapes of its raw text.
  c.snapshot.text = R"({"precheck_id":"pc-1","lines":[{"name":"Tea <hot>"}]})";
  c.payments = {CashPayment()};

  std::string text = wire::Marshal(c.ToJSON());
  auto back = wire::Unmarshal<Check>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  // Comparing texts covers the written fields at once, snapshot included; the checks below name
  // the ones worth a clear failure message.
  EXPECT_EQ(wire::Marshal(back->ToJSON()), text);
  // Stops the test before payments[0] is read if the list came back empty.
  ASSERT_EQ(back->payments.size(), 1u);
  EXPECT_EQ(back->payments[0].amount, 1500);
  EXPECT_EQ(back->print_confirmed_at, At(13));
}

TEST(PaymentTest, AbsentProviderTextsAndConfirmationAreLeftOut) {
  Payment p = CashPayment();
  wire::Json j = p.ToJSON();
  for (const char* key :
       {"provider_name", "provider_transaction_id", "provider_reference", "fingerprint_hash", "print_confirmation"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }

  PrintConfirmation pc;
  pc.check_id = "chk-1";
  PrintConfirmationTarget t;
  t.id = "t-1";
  t.status = "failed";
  t.max_attempts = 3;
  pc.targets = {t};
  p.print_confirmation = pc;
  p.provider_name = "bank";
  j = p.ToJSON();
  // False is written as a value, while the unset confirmed_at next to it drops its key.
  EXPECT_EQ(j["print_confirmation"]["confirmed"], false);
  EXPECT_FALSE(j["print_confirmation"].contains("confirmed_at"));
  EXPECT_FALSE(j["print_confirmation"]["targets"][0].contains("scope_id"));
  EXPECT_FALSE(j["print_confirmation"]["targets"][0].contains("printed_at"));

  auto back = wire::Unmarshal<Payment>(wire::Marshal(j));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  ASSERT_TRUE(back->print_confirmation.has_value());
  EXPECT_EQ(back->print_confirmation->targets[0].max_attempts, 3);
  EXPECT_EQ(back->provider_name, "bank");
}

// No targets means nothing in flight, finished states do not count, and one unfinished target is
// enough. "Pending" with a capital is not matched, as statuses are compared exactly.
TEST(PrintConfirmationTest, TargetsInFlightWhileAnyIsPendingOrProcessing) {
  struct Case {
    std::vector<std::string> statuses;
    bool in_flight;
  };
  for (const Case& c : std::initializer_list<Case>{{{}, false},
                                                   {{"succeeded", "failed"}, false},
                                                   {{"succeeded", "pending"}, true},
                                                   {{"processing"}, true},
                                                   {{"Pending"}, false}}) {
    PrintConfirmation pc;
    for (const auto& s : c.statuses) {
      PrintConfirmationTarget t;
      t.status = s;
      pc.targets.push_back(t);
    }
    EXPECT_EQ(pc.TargetsInFlight(), c.in_flight) << ::testing::PrintToString(c.statuses);
  }
}

TEST(PaymentAttemptTest, RoundTrips) {
  PaymentAttempt a;
  a.id = "att-1";
  a.payment_id = "pay-1";
  a.attempt_no = 1;
  a.status = std::string(kPaymentStatusCaptured);
  a.fingerprint_hash = "fp";
  a.attempted_at = a.created_at = At(12);
  std::string text = wire::Marshal(a.ToJSON());
  // With no provider set the key is absent from the text, and the second encoding below shows that
  // decoding did not bring it in as an empty string.
  EXPECT_EQ(text.find("provider_name"), std::string::npos);
  auto back = wire::Unmarshal<PaymentAttempt>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(wire::Marshal(back->ToJSON()), text);
}

}  // namespace
}  // namespace tarvos::pos::domain::check
