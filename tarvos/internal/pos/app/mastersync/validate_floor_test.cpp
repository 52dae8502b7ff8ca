// Halls, tables, sales points and restaurant sections: messages per rule.
#include <gtest/gtest.h>

#include <functional>

#include "tarvos/internal/pos/app/mastersync/validate.h"
#include "tarvos/internal/pos/app/mastersync/validate_test_support.h"

namespace tarvos::pos::app::mastersync {
namespace {

using testing::ErrorText;
using testing::Invalid;
using testing::kAppliedAt;

// Runs floor records through Normalize and then Validate and compares the resulting text, where an
// empty string means the record was accepted. Most checks are table driven: a valid record is
// built, one case alters it, and the exact message is expected. Changes are made before
// normalizing, so blank values reach the validator already trimmed.
TEST(HallAndTableTest, Messages) {
  domain::floor::Hall hall;
  hall.id = " h1 ";
  hall.restaurant_id = "r1";
  // U+3000 is the ideographic space, so this pins trimming beyond ASCII blanks.
  hall.name = "\u3000Main\u3000";
  NormalizeHall(hall, kAppliedAt);
  EXPECT_EQ(hall.name, "Main");
  EXPECT_EQ(ErrorText(ValidateHall(hall)), "");
  // The hall was valid a moment ago, so the blank restaurant alone causes the failure. It must be
  // normalized again for the blank to become empty.
  hall.restaurant_id = " ";
  NormalizeHall(hall, kAppliedAt);
  EXPECT_EQ(ErrorText(ValidateHall(hall)), Invalid("hall id, restaurant_id and name are required"));

  const std::string table_message =
      Invalid("table id, restaurant_id, section_id, name and non-negative seats are required");
  // change receives a table that is already valid, so each case names only its own deviation; the
  // first case changes nothing and proves the base record passes.
  struct Case {
    const char* name;
    std::function<void(domain::floor::Table&)> change;
    std::string error;
  } cases[] = {
      {"no hall, no seats", [](auto&) {}, ""},
      {"negative seats", [](auto& t) { t.seats = -1; }, table_message},
      {"blank section", [](auto& t) { t.section_id = " "; }, table_message},
      {"blank name", [](auto& t) { t.name = ""; }, table_message},
  };
  for (const auto& c : cases) {
    // A fresh table for each case keeps one change from leaking into the next. hall_id and seats
    // stay at their defaults, which the first case shows to be acceptable.
    domain::floor::Table t;
    t.id = "t1";
    t.restaurant_id = "r1";
    t.section_id = "s1";
    t.name = "T1";
    c.change(t);
    NormalizeTable(t, kAppliedAt);
    EXPECT_EQ(ErrorText(ValidateTable(t)), c.error) << c.name;
  }
}

// edge_node_device_id is never set here, so the first empty error proves that it is optional.
TEST(SalesPointTest, EdgeNodeMayBeEmptyTheRestIsRequired) {
  const std::string message =
      Invalid("sales point id, restaurant_id, name, analytics_tag and default_table_id are required");
  domain::floor::SalesPoint s;
  s.id = "sp1";
  s.restaurant_id = "r1";
  s.name = "Bar";
  s.analytics_tag = "BAR";
  s.default_table_id = " t1 ";
  NormalizeSalesPoint(s, kAppliedAt);
  EXPECT_EQ(s.default_table_id, "t1");
  EXPECT_EQ(ErrorText(ValidateSalesPoint(s)), "");
  s.analytics_tag = "  ";
  NormalizeSalesPoint(s, kAppliedAt);
  EXPECT_EQ(ErrorText(ValidateSalesPoint(s)), message);
}

// Covers the references each mode allows and forbids, and that modes match exactly, case and
// blanks included.
TEST(RestaurantSectionTest, ModeRules) {
  struct Case {
    std::string mode, hall_id, warehouse_id, access_tag_id;
    std::string error;
  } cases[] = {
      {"hall_section", "h1", "w1", "", ""},
      {"hall_section", "h1", "", "tag-1", Invalid("hall section cannot have access_tag_id")},
      {"hall_section", "h1", "", "  ", ""},  // blank after trimming
      {"kitchen_workshop", "", "w1", "tag-1", ""},
      {"kitchen_workshop", "h1", "", "tag-1", Invalid("kitchen workshop cannot have hall_id")},
      {"entrance", "", "", "tag-1", ""},
      {"entrance", "h1", "", "", Invalid("entrance section cannot have hall_id or warehouse_id")},
      {"entrance", "", "w1", "", Invalid("entrance section cannot have hall_id or warehouse_id")},
      {"", "", "", "", Invalid("unsupported restaurant section mode")},
      {" entrance", "", "", "", Invalid("unsupported restaurant section mode")},  // mode is not trimmed
      {"Entrance", "", "", "", Invalid("unsupported restaurant section mode")},
  };
  for (const auto& c : cases) {
    domain::floor::RestaurantSection s;
    s.id = "s1";
    s.restaurant_id = "r1";
    s.name = "Section";
    s.mode = c.mode;
    s.hall_id = c.hall_id;
    s.warehouse_id = c.warehouse_id;
    s.access_tag_id = c.access_tag_id;
    NormalizeRestaurantSection(s, kAppliedAt);
    // The mode is quoted in the failure output so that an empty mode or a leading blank can be
    // seen.
    EXPECT_EQ(ErrorText(ValidateRestaurantSection(s)), c.error) << "mode '" << c.mode << "'";
  }
  // The mode is valid here, so the missing name is the only thing left to reject. The record is
  // validated without normalizing, which is fine because none of its values needs trimming.
  domain::floor::RestaurantSection unnamed;
  unnamed.id = "s1";
  unnamed.restaurant_id = "r1";
  unnamed.mode = "entrance";
  EXPECT_EQ(ErrorText(ValidateRestaurantSection(unnamed)),
            Invalid("restaurant section id, restaurant_id and name are required"));
}

}  // namespace
}  // namespace tarvos::pos::app::mastersync
