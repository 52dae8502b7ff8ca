/*
 * Pins the JSON form of the catalog's master data and the accepted type names. Records are built
 * in code, written with ToJSON and compared with exact text, or read back with FromJSON and
 * written again. The exact texts fix the key order as well as which keys are left out, so
 * reordering the writes in a ToJSON breaks these tests. Tests that start from text go through
 * wire::Unmarshal, which also covers parsing.
 */
#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/catalog/catalog_item.h"
#include "tarvos/internal/pos/domain/catalog/folder.h"
#include "tarvos/internal/pos/domain/catalog/modifier.h"
#include "tarvos/internal/pos/domain/catalog/tag.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::catalog {
namespace {

// The text must be valid RFC 3339, because the parse result is dereferenced without a check.
TimePoint At(const char* text) { return *::platform::clock::ParseRFC3339(text); }

// The unset folder_id, accounting_category, validity_mode and validity_expires_at have no key,
// while both false flags are still written.
TEST(CatalogItemJSONTest, LeavesAbsentAndEmptyFieldsOut) {
  CatalogItem item;
  item.id = "ci1";
  item.type = "dish";
  item.name = "Borscht";
  item.sku = "B-1";
  item.base_unit = "pcs";
  item.active = true;
  item.created_at = item.updated_at = At("2025-03-01T10:00:00Z");
  EXPECT_EQ(wire::Marshal(item.ToJSON()),
            R"({"id":"ci1","type":"dish","name":"Borscht","sku":"B-1","base_unit":"pcs",)"
            R"("qr_confirmation_enabled":false,"single_unit_per_line":false,"active":true,)"
            R"("created_at":"2025-03-01T10:00:00Z","updated_at":"2025-03-01T10:00:00Z"})");
}

// Fills the optional fields the previous test leaves out. The creation time is left unset on
// purpose, to show that the zero time survives the trip.
TEST(CatalogItemJSONTest, QRItemRoundTrips) {
  CatalogItem item;
  item.id = "ci2";
  item.type = "service";
  item.folder_id = "f1";
  item.name = "Museum entrance";
  item.sku = "TKT";
  item.base_unit = "pcs";
  item.accounting_category = "tickets";
  item.qr_confirmation_enabled = true;
  item.single_unit_per_line = true;
  item.validity_mode = "absolute_date";
  item.validity_expires_at = At("2025-12-31T20:59:59Z");
  auto back = CatalogItem::FromJSON(item.ToJSON());
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->folder_id, "f1");
  EXPECT_EQ(back->validity_expires_at, item.validity_expires_at);
  EXPECT_EQ(back->created_at, ::platform::clock::kZeroTime);
  EXPECT_EQ(wire::Marshal(back->ToJSON()), wire::Marshal(item.ToJSON()));
}

// A signed 64-bit count of nanoseconds from 1970 reaches only from 1677 to 2262, and all four
// dates lie outside that range. The last two also need their nanosecond digits kept. The input has
// few keys, so it shows too that missing ones are accepted.
TEST(CatalogItemJSONTest, TimesOfTheWholeCalendarRoundTrip) {
  for (const char* text : {"9999-12-31T00:00:00Z", "2999-12-31T00:00:00Z", "1600-01-01T00:00:00.000000001Z",
                           "0001-01-01T00:00:00.123456789Z"}) {
    const std::string json = std::string(R"({"id":"ci1","validity_expires_at":")") + text + R"(","created_at":")" +
                             text + R"("})";
    auto item = wire::Unmarshal<CatalogItem>(json);
    ASSERT_TRUE(item.has_value()) << text << ": " << item.error().Text();
    auto written = item->ToJSON();
    EXPECT_EQ(written["validity_expires_at"], text);
    EXPECT_EQ(written["created_at"], text);
  }
}

// An unknown key fails the whole decode, and the message quotes the key so the sender can find it.
TEST(CatalogItemJSONTest, StrictDecodingRefusesUnknownField) {
  auto got = wire::Unmarshal<CatalogItem>(R"({"id":"ci1","price":100})");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
  EXPECT_NE(got.error().Text().find("\"price\""), std::string::npos);
}

TEST(CatalogKindsTest, ExactValues) {
  for (const char* ok : {"dish", "good", "service", "semi_finished"}) EXPECT_TRUE(IsValidCatalogItemType(ok)) << ok;
  // The near misses differ by case, by a hyphen in place of the underscore and by a leading space;
  // nothing is trimmed or folded.
  for (const char* bad : {"", "Dish", "semi-finished", " good"}) EXPECT_FALSE(IsValidCatalogItemType(bad)) << bad;
  for (const char* ok : {"tag", "folder", "menu_item", "catalog_item"}) {
    EXPECT_TRUE(IsValidModifierTargetType(ok)) << ok;
  }
  for (const char* bad : {"", "Tag", "item"}) EXPECT_FALSE(IsValidModifierTargetType(bad)) << bad;
}

// An empty linked item id means no link and drops the key; once set to ci9 it has to come back
// unchanged.
TEST(ModifierJSONTest, OptionWithoutLinkedItemHasNoKey) {
  ModifierOption option;
  option.id = "mo1";
  option.restaurant_id = "r1";
  option.modifier_group_id = "mg1";
  option.name = "Sour cream";
  option.price_minor = 5000;
  option.active = true;
  EXPECT_EQ(wire::Marshal(option.ToJSON()),
            R"({"id":"mo1","restaurant_id":"r1","modifier_group_id":"mg1","name":"Sour cream",)"
            R"("price_minor":5000,"active":true})");
  option.linked_catalog_item_id = "ci9";
  auto back = ModifierOption::FromJSON(option.ToJSON());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->linked_catalog_item_id, "ci9");
}

TEST(ModifierJSONTest, GroupAndLinksKeepEveryField) {
  // The values follow the order of the struct's members: required true, min_count 1, max_count 0,
  // active true. The 0 means no upper limit and must still be written.
  ModifierGroup group{"mg1", "r1", "Sauces", true, 1, 0, true};
  EXPECT_EQ(wire::Marshal(group.ToJSON()),
            R"({"id":"mg1","restaurant_id":"r1","name":"Sauces","required":true,"min_count":1,"max_count":0,)"
            R"("active":true})");
  // Sort order 0 and active false equal the defaults, so the text comparison shows they are
  // written all the same.
  ModifierGroupBinding binding{"b1", "r1", "mg1", "folder", "f1", 0, false};
  auto b = ModifierGroupBinding::FromJSON(binding.ToJSON());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(wire::Marshal(b->ToJSON()), wire::Marshal(binding.ToJSON()));
  MenuItemModifierGroup link{"m1", "mg1", 0};
  EXPECT_EQ(wire::Marshal(link.ToJSON()), R"({"menu_item_id":"m1","modifier_group_id":"mg1","sort_order":0})");
}

// The parameter's value is itself JSON text, and it must come back as the same string, not as a
// parsed object.
TEST(FolderJSONTest, TopFolderHasNoParentAndParameterKeepsItsJSONText) {
  CatalogFolder folder{"f1", std::nullopt, "Drinks", 3, true};
  EXPECT_EQ(wire::Marshal(folder.ToJSON()), R"({"id":"f1","name":"Drinks","sort_order":3,"active":true})");
  FolderParameter param{"fp1", "r1", "f1", "vat", "number", "{\"rate\":20}"};
  auto back = FolderParameter::FromJSON(param.ToJSON());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->value_json, "{\"rate\":20}");
  CatalogItemTag tag_link{"ci1", "t1"};
  EXPECT_EQ(wire::Marshal(tag_link.ToJSON()), R"({"catalog_item_id":"ci1","tag_id":"t1"})");
}

}  // namespace
}  // namespace tarvos::pos::domain::catalog
