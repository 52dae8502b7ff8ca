/*
 * Checks how the checker's value types become JSON text and come back through wire::Marshal and
 * wire::Unmarshal. Where a test compares the full text, it fixes the key names, the key order and
 * which empty fields are left out, so moving a call in ToJSON breaks it. The tests share no state
 * apart from the helper that makes fixed times.
 */
#include "tarvos/internal/pos/domain/checker/confirm_result.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tarvos/internal/pos/domain/checker/context.h"
#include "tarvos/internal/pos/domain/checker/history_item.h"
#include "tarvos/internal/pos/domain/checker/operator_setting.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::checker {
namespace {

// Day 20000 after the epoch is 2024-10-04, so At(19) is 19:00 UTC on that day, the value the
// history test expects as text.
TimePoint At(int hour) { return TimePoint{} + std::chrono::hours(24 * 20000 + hour); }

TEST(ConfirmResultTest, UnknownCodeIsDeniedWithoutATicketKey) {
  // The values are positional and three of the fields are strings, so reordering the struct's
  // members would swap them here without a compile error.
  ConfirmResult r{false, "", "sec-gate", std::string(kDeniedTicketNotFound)};
  EXPECT_EQ(wire::Marshal(r.ToJSON()),
            R"({"allowed":false,"section_id":"sec-gate","denied_reason":"ticket_not_found"})");
}

TEST(ConfirmResultTest, AllowedEntryHasNoReasonAndRoundTrips) {
  ConfirmResult r{true, "tu-1", "sec-gate", ""};
  std::string text = wire::Marshal(r.ToJSON());
  EXPECT_EQ(text, R"({"allowed":true,"ticket_id":"tu-1","section_id":"sec-gate"})");
  auto back = wire::Unmarshal<ConfirmResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_TRUE(back->allowed);
  EXPECT_EQ(back->ticket_id, "tu-1");

  // The unknown key "gate" causes the refusal. The missing "section_id" does not, since the round
  // trip above also lacks a string key, "denied_reason", and still reads back.
  auto bad = wire::Unmarshal<ConfirmResult>(R"({"allowed":true,"gate":"north"})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(ErrInvalidOperation));
}

TEST(ContextTest, NoSelectionLeavesSectionOutAndSectionsStayAList) {
  Context c;
  c.employee_id = "e-1";
  // Without a selection the "section_id" key disappears, while the empty list is still written as
  // [].
  EXPECT_EQ(wire::Marshal(c.ToJSON()), R"({"employee_id":"e-1","sections":[]})");

  floor::RestaurantSection gate;
  gate.id = "sec-gate";
  gate.restaurant_id = "r-1";
  gate.name = "North gate";
  gate.mode = std::string(floor::kSectionModeEntrance);
  gate.access_tag_id = "tag-vip";
  gate.is_active = true;
  c.sections = {gate};
  c.section_id = gate.id;
  std::string text = wire::Marshal(c.ToJSON());
  auto back = wire::Unmarshal<Context>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  ASSERT_EQ(back->sections.size(), 1u);
  EXPECT_EQ(back->sections[0].access_tag_id, "tag-vip");
  EXPECT_EQ(back->section_id, "sec-gate");
}

TEST(HistoryItemTest, DeniedCheckWithoutTicketRoundTrips) {
  HistoryItem h{"ev-1", "", "sec-gate", false, std::string(kDeniedTicketNotActive), "e-1", At(19)};
  std::string text = wire::Marshal(h.ToJSON());
  EXPECT_EQ(text,
            R"({"event_id":"ev-1","section_id":"sec-gate","allowed":false,"denied_reason":"ticket_not_active",)"
            R"("actor_employee_id":"e-1","occurred_at":"2024-10-04T19:00:00Z"})");
  auto back = wire::Unmarshal<HistoryItem>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  // Marshalling again and comparing the text covers every field at once, including the ticket id
  // that was left out and came back empty.
  EXPECT_EQ(wire::Marshal(back->ToJSON()), text);
}

TEST(OperatorSettingTest, RoundTrips) {
  OperatorSetting s{"r-1", "e-1", "sec-gate", At(7)};
  auto back = wire::Unmarshal<OperatorSetting>(wire::Marshal(s.ToJSON()));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->section_id, "sec-gate");
  EXPECT_EQ(back->updated_at, At(7));
}

}  // namespace
}  // namespace tarvos::pos::domain::checker
