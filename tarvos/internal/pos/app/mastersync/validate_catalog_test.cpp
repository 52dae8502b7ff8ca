// Catalog records and menu items: messages per rule and the stored forms.
#include <gtest/gtest.h>

#include <functional>

#include "tarvos/internal/pos/app/mastersync/validate.h"
#include "tarvos/internal/pos/app/mastersync/validate_test_support.h"

namespace tarvos::pos::app::mastersync {
namespace {

using testing::ErrorText;
using testing::Invalid;
using testing::kAppliedAt;

// Runs one folder through normalising twice: first with a blank parent, then with a padded parent
// and a blank name.
TEST(CatalogFolderTest, BlankParentBecomesAbsent) {
  domain::catalog::CatalogFolder f;
  f.id = "f1";
  f.name = "Drinks";
  f.parent_id = "  ";
  NormalizeCatalogFolder(f);
  EXPECT_FALSE(f.parent_id.has_value());
  EXPECT_EQ(ErrorText(ValidateCatalogFolder(f)), "");
  f.parent_id = " root ";
  f.name = " ";
  NormalizeCatalogFolder(f);
  // Comparing the optional with a text also fails when it holds no value, so this covers presence
  // as well.
  EXPECT_EQ(f.parent_id, "root");
  EXPECT_EQ(ErrorText(ValidateCatalogFolder(f)), Invalid("catalog folder id and name are required"));
}

// The bad values cover empty text, blanks, a cut-off array, two values in a row and a cut-off
// literal. Scalars are as welcome as arrays and objects.
TEST(FolderParameterTest, ValueMustBeOneJSONText) {
  const std::string message = Invalid("folder parameter identity and valid value_json are required");
  struct Case {
    std::string value_json;
    std::string error;
  } cases[] = {
      {" null ", ""}, {"42", ""}, {"\"text\"", ""}, {"[1, {\"a\": false}]", ""},
      {"", message},  {"  ", message}, {"[1,", message}, {"1 2", message}, {"nul", message},
  };
  for (const auto& c : cases) {
    domain::catalog::FolderParameter p;
    p.id = "p1";
    p.restaurant_id = "r1";
    p.folder_id = "f1";
    p.parameter_key = "k";
    // An arbitrary type name, used with a number, a string and an array, shows that the type is
    // not matched against the value.
    p.value_type = "anything";
    p.value_json = c.value_json;
    NormalizeFolderParameter(p);
    // The quotes make blank and empty values visible in a failure message.
    EXPECT_EQ(ErrorText(ValidateFolderParameter(p)), c.error) << "value '" << c.value_json << "'";
  }
}

// Holds just the required fields. QR confirmation, validity, folder and times are left at their
// defaults, so a case sets whatever it needs.
domain::catalog::CatalogItem ValidItem() {
  domain::catalog::CatalogItem i;
  i.id = "ci1";
  i.type = "dish";
  i.name = "Soup";
  i.sku = "SKU-1";
  i.base_unit = "pcs";
  return i;
}

// Each change is normalised before it is validated. That is why the padded validity mode passes
// and the padded type does not: normalising trims the first and leaves the second alone.
TEST(CatalogItemTest, Messages) {
  struct Case {
    const char* name;
    std::function<void(domain::catalog::CatalogItem&)> change;
    std::string error;
  } cases[] = {
      {"valid", [](auto&) {}, ""},
      {"blank sku", [](auto& i) { i.sku = " "; }, Invalid("catalog item id, name, sku and base_unit are required")},
      {"type with a blank", [](auto& i) { i.type = " dish"; }, Invalid("unsupported catalog item type")},
      {"semi-finished", [](auto& i) { i.type = "semi_finished"; }, ""},
      {"no QR, no validity", [](auto& i) { i.validity_mode = "whenever"; }, ""},
      {"QR business date",
       [](auto& i) {
         i.qr_confirmation_enabled = true;
         // Padded to show that the mode is trimmed before it is compared with the allowed list.
         i.validity_mode = " business_date ";
       },
       ""},
      {"QR without mode", [](auto& i) { i.qr_confirmation_enabled = true; },
       Invalid("validity_mode is required when qr_confirmation_enabled is true")},
      {"QR absolute without expiry",
       [](auto& i) {
         i.qr_confirmation_enabled = true;
         // The expiry is left unset, which is accepted for business_date above but not for this
         // mode.
         i.validity_mode = "absolute_date";
       },
       Invalid("validity_expires_at is required for absolute_date validity_mode")},
      {"QR absolute with expiry",
       [](auto& i) {
         i.qr_confirmation_enabled = true;
         i.validity_mode = "absolute_date";
         // Equal to the apply time, and still accepted: the rule asks for a value and does not
         // compare it with any clock.
         i.validity_expires_at = kAppliedAt;
       },
       ""},
  };
  for (const auto& c : cases) {
    // Starts from a new valid item, so a QR flag set by one case does not leak into the next.
    auto i = ValidItem();
    c.change(i);
    NormalizeCatalogItem(i, kAppliedAt);
    EXPECT_EQ(ErrorText(ValidateCatalogItem(i)), c.error) << c.name;
  }
}

TEST(CatalogItemTest, QRConfirmationForcesSingleUnitLines) {
  auto i = ValidItem();
  // A tab counts as blank, so the folder id ends up absent.
  i.folder_id = "\t";
  i.qr_confirmation_enabled = true;
  NormalizeCatalogItem(i, kAppliedAt);
  // ValidItem() never sets this flag; normalising derives it from the QR setting.
  EXPECT_TRUE(i.single_unit_per_line);
  EXPECT_FALSE(i.folder_id.has_value());
  // No creation time was given, so the apply time fills it.
  EXPECT_EQ(i.created_at, kAppliedAt);
}

TEST(CatalogTagsTest, Messages) {
  domain::catalog::CatalogTag tag;
  tag.id = "t1";
  tag.name = "Hot";
  // Validated without normalising, which is enough here because the missing code is an empty
  // string and not blanks.
  EXPECT_EQ(ErrorText(ValidateCatalogTag(tag)), Invalid("catalog tag id, name and code are required"));
  domain::catalog::CatalogItemTag link;
  link.catalog_item_id = " ci1 ";
  link.tag_id = " ";
  // Blanks need the normalising step below before they count as missing.
  NormalizeCatalogItemTag(link);
  EXPECT_EQ(ErrorText(ValidateCatalogItemTag(link)), Invalid("catalog item tag ids are required"));
  domain::catalog::MenuItemModifierGroup menu_link;
  menu_link.menu_item_id = "m1";
  EXPECT_EQ(ErrorText(ValidateMenuItemModifierGroup(menu_link)), Invalid("menu item modifier group ids are required"));
}

// The pairs are min and max. 2 and 2 is the smallest bounded range for a minimum of 2, 2 and 1 is
// reversed, and a negative on either side is refused even when the other is 0.
TEST(ModifierTest, GroupCounts) {
  const std::string message = Invalid("modifier group identity and counts are required");
  struct Case {
    int min_count, max_count;
    std::string error;
  } cases[] = {
      {2, 0, ""},  // 0: no upper limit
      {2, 2, ""},        {2, 1, message}, {-1, 0, message},
      {0, -1, message},
  };
  for (const auto& c : cases) {
    domain::catalog::ModifierGroup g;
    g.id = "g1";
    g.restaurant_id = "r1";
    g.name = "Sauce";
    g.min_count = c.min_count;
    g.max_count = c.max_count;
    NormalizeModifierGroup(g);
    EXPECT_EQ(ErrorText(ValidateModifierGroup(g)), c.error) << c.min_count << ".." << c.max_count;
  }
}

TEST(ModifierTest, OptionsAndBindings) {
  domain::catalog::ModifierOption o;
  o.id = "o1";
  o.restaurant_id = "r1";
  o.modifier_group_id = "g1";
  o.name = "Ketchup";
  // No linked_catalog_item_id was set, so an option without a linked item is valid.
  EXPECT_EQ(ErrorText(ValidateModifierOption(o)), "");
  // The first value below the allowed range; nothing else about the option changes.
  o.price_minor = -1;
  EXPECT_EQ(ErrorText(ValidateModifierOption(o)), Invalid("modifier option identity and non-negative price are required"));

  // The "tag" case has a good type and a blank target, the last two a good target and a bad type,
  // so each message is reached by a single fault.
  struct Case {
    std::string target_type, target_id;
    std::string error;
  } cases[] = {
      {"catalog_item", "x", ""},
      {" folder ", "x", ""},  // trimmed before the comparison
      {"tag", " ", Invalid("modifier binding identity is required")},
      {"Menu_item", "x", Invalid("unsupported modifier binding target_type")},
      {"", "x", Invalid("unsupported modifier binding target_type")},
  };
  for (const auto& c : cases) {
    domain::catalog::ModifierGroupBinding b;
    b.id = "b1";
    b.restaurant_id = "r1";
    b.modifier_group_id = "g1";
    b.target_type = c.target_type;
    b.target_id = c.target_id;
    NormalizeModifierGroupBinding(b);
    EXPECT_EQ(ErrorText(ValidateModifierGroupBinding(b)), c.error) << "type '" << c.target_type << "'";
  }
}

// The first table checks which status ends up stored, the second which rule refuses the item.
TEST(MenuItemTest, RuntimeStatusAndCurrency) {
  struct Case {
    // stored is the text expected after normalising. The padded " unavailable " keeps its blanks,
    // while unknown, empty and wrongly cased values all turn into "available".
    std::string runtime_status, stored;
  } statuses[] = {
      {"hidden", "hidden"}, {" unavailable ", " unavailable "}, {"", "available"}, {"paused", "available"},
      {"Hidden", "available"},
  };
  for (const auto& c : statuses) {
    domain::menu::MenuItem m;
    m.id = "m1";
    m.catalog_item_id = "ci1";
    m.name = "Soup";
    // The same padded lower-case code in each case, so trimming and upper-casing are checked next
    // to the status.
    m.currency = " rub ";
    m.runtime_status = c.runtime_status;
    NormalizeMenuItem(m, kAppliedAt);
    EXPECT_EQ(m.runtime_status, c.stored) << "sent '" << c.runtime_status << "'";
    EXPECT_EQ(m.currency, "RUB");
    EXPECT_EQ(ErrorText(ValidateMenuItem(m)), "");
  }

  const std::string required =
      Invalid("menu item id, catalog_item_id, name, currency and non-negative price are required");
  // Blank currency reports the missing field and "abc" the unknown code, which shows that presence
  // is checked first. The message has "ABC" because normalising ran before.
  struct Failing {
    std::string currency;
    int64_t price;
    std::string error;
  } failing[] = {
      {"RUB", -1, required},
      {"  ", 0, required},
      {"abc", 0, Invalid("unsupported currency code \"ABC\"")},
  };
  for (const auto& c : failing) {
    domain::menu::MenuItem m;
    m.id = "m1";
    m.catalog_item_id = "ci1";
    m.name = "Soup";
    m.currency = c.currency;
    m.price = c.price;
    NormalizeMenuItem(m, kAppliedAt);
    // Labels a failure with the currency as sent, before normalising.
    EXPECT_EQ(ErrorText(ValidateMenuItem(m)), c.error) << c.currency;
  }
}

}  // namespace
}  // namespace tarvos::pos::app::mastersync
