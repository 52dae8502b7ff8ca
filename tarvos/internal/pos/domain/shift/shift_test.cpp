/*
 * Pins the JSON form of a shift, above all that the cash amounts stay out of it both ways: they
 * are not written, are lost in a round trip, and are refused on input. OpenShift supplies the
 * shift that the encoding tests start from.
 */
#include "tarvos/internal/pos/domain/shift/shift.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::shift {
namespace {

using std::chrono::hours;

// Day 20000 after the Unix epoch is 2024-10-04, so At(8) is 2024-10-04T08:00:00Z. TimePoint{} is
// that epoch, unlike kZeroTime, which is year 1.
TimePoint At(int hour) { return TimePoint{} + hours(24 * 20000 + hour); }

Shift OpenShift() {
  Shift s;
  s.id = "sh-1";
  s.restaurant_id = "r-1";
  s.device_id = "d-1";
  s.opened_by_employee_id = "e-1";
  s.status = std::string(kShiftStatusOpen);
  s.business_date_local = "2024-10-04";
  s.opened_at = s.created_at = s.updated_at = At(8);
  s.opening_cash_amount = 5000;
  return s;
}

TEST(ShiftTest, JSONNeverShowsCashAmounts) {
  Shift s = OpenShift();
  // Both amounts are now non-zero, so their absence cannot come from leaving out empty values.
  s.closing_cash_amount = 7000;
  wire::Json j = s.ToJSON();
  EXPECT_FALSE(j.contains("opening_cash_amount"));
  EXPECT_FALSE(j.contains("closing_cash_amount"));
}

TEST(ShiftTest, OpenShiftLeavesCloseFieldsOutAndRoundTrips) {
  Shift s = OpenShift();
  std::string text = wire::Marshal(s.ToJSON());
  EXPECT_EQ(text,
            R"({"id":"sh-1","restaurant_id":"r-1","device_id":"d-1","opened_by_employee_id":"e-1","status":"open",)"
            R"("business_date_local":"2024-10-04","opened_at":"2024-10-04T08:00:00Z",)"
            R"("created_at":"2024-10-04T08:00:00Z","updated_at":"2024-10-04T08:00:00Z"})");

  // The same shift is now closed, so the round trip covers the two optional close fields too.
  s.status = std::string(kShiftStatusClosed);
  s.closed_by_employee_id = "e-2";
  s.closed_at = At(20);
  auto back = wire::Unmarshal<Shift>(wire::Marshal(s.ToJSON()));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->closed_by_employee_id, "e-2");
  EXPECT_EQ(back->closed_at, At(20));
  EXPECT_EQ(back->opened_at, At(8));
  // The amounts travel only through the store, never through JSON.
  EXPECT_EQ(back->opening_cash_amount, 0);
}

TEST(ShiftTest, DecodingRefusesUndeclaredKeysIncludingTheCashAmounts) {
  // The first text names a real member of Shift and is refused just like the invented "colour".
  for (const char* text : {R"({"id":"sh-1","opening_cash_amount":100})", R"({"id":"sh-1","colour":"red"})"}) {
    auto got = wire::Unmarshal<Shift>(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_TRUE(got.error().Is(ErrInvalidOperation)) << text;
  }
}

}  // namespace
}  // namespace tarvos::pos::domain::shift
