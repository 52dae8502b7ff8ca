/*
 * Pins the JSON form of a queued report: the exact text of a fresh row, a round trip with the
 * optional fields set, and the refusal of an undeclared key. Both tests start from the row that
 * Queued builds.
 */
#include "tarvos/internal/pos/domain/reportdelivery/report_delivery.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::reportdelivery {
namespace {

// Leaves attempts at 0 and the four optional members unset, so a test adds just what it needs.
ReportDelivery Queued() {
  ReportDelivery d;
  d.id = "rd1";
  d.restaurant_id = "r1";
  d.cash_session_id = "cs1";
  d.report_kind = std::string(kReportKindCashSessionClose);
  d.close_event_id = "cmd1";
  d.status = std::string(kDeliveryStatusPending);
  d.max_attempts = 5;
  d.created_at = d.updated_at = *::platform::clock::ParseRFC3339("2025-03-01T23:00:00Z");
  return d;
}

TEST(ReportDeliveryJSONTest, QueuedRowLeavesAbsentFieldsOut) {
  // The zero attempts is still written; only the unset optionals are missing.
  EXPECT_EQ(wire::Marshal(Queued().ToJSON()),
            R"({"id":"rd1","restaurant_id":"r1","cash_session_id":"cs1","report_kind":"cash_session_close",)"
            R"("close_event_id":"cmd1","status":"pending","attempts":0,"max_attempts":5,)"
            R"("created_at":"2025-03-01T23:00:00Z","updated_at":"2025-03-01T23:00:00Z"})");
}

TEST(ReportDeliveryJSONTest, RoundTripsAndDecodesStrictly) {
  ReportDelivery d = Queued();
  d.recipient_chat_id = "-100123";
  d.last_error = "timeout";
  d.next_attempt_at = *::platform::clock::ParseRFC3339("2025-03-01T23:01:00Z");
  // The milliseconds check that a fraction of a second survives the round trip.
  d.sent_at = *::platform::clock::ParseRFC3339("2025-03-01T23:02:00.123Z");
  auto back = ReportDelivery::FromJSON(d.ToJSON());
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->recipient_chat_id, "-100123");
  EXPECT_EQ(back->sent_at, d.sent_at);
  // Comparing the two texts also covers the members not checked one by one above.
  EXPECT_EQ(wire::Marshal(back->ToJSON()), wire::Marshal(d.ToJSON()));

  auto unknown = wire::Unmarshal<ReportDelivery>(R"({"id":"rd1","chat":"x"})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().Is(ErrInvalidOperation));
}

}  // namespace
}  // namespace tarvos::pos::domain::reportdelivery
