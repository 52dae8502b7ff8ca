/*
 * Tests the template checks and the JSON form of shared and restaurant templates. Each table row
 * edits a fresh valid template and gives the exact message expected, or an empty text for success.
 * The JSON test fixes the full text of a shared template, then sends a restaurant's template
 * through both conversions.
 */
#include "tarvos/internal/pos/domain/receipt/receipt_template.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::receipt {
namespace {

// restaurant_id stays empty and is_default false, so this is a valid shared template; the JSON
// test expects exactly these values.
Template ValidTemplate() {
  Template t;
  t.id = "t1";
  t.document_type = "precheck";
  t.name = "Bill";
  t.content = "{{total}}";
  t.level = 1;
  t.cpl = 48;
  t.printer_class = "generic";
  t.version = 1;
  return t;
}

TEST(TemplateValidateTest, Cases) {
  struct Case {
    const char* name;
    void (*edit)(Template&);
    const char* want;  // empty: valid
  };
  // "kitchen_service" is accepted here but refused for print jobs, and width 42 is refused here
  // but accepted for printers, so the lists must not be merged. Types are matched exactly, as
  // "PRECHECK" and " ticket" show. The row with cpl 35 and level 3 fixes the width check as the
  // earlier one.
  const Case cases[] = {
      {"valid", [](Template&) {}, ""},
      {"kitchen service is a template type", [](Template& t) { t.document_type = "kitchen_service"; }, ""},
      {"acceptance", [](Template& t) { t.document_type = "acceptance"; }, ""},
      {"cash in out", [](Template& t) { t.document_type = "cash_in_out"; }, ""},
      {"level 2 cpl 32", [](Template& t) { t.level = 2, t.cpl = 32; }, ""},
      {"cpl 40", [](Template& t) { t.cpl = 40; }, ""},
      {"cpl 58", [](Template& t) { t.cpl = 58; }, ""},
      {"blank id", [](Template& t) { t.id = " \t"; }, "receipt template id is required"},
      {"unknown type", [](Template& t) { t.document_type = "invoice"; },
       "unsupported receipt template document_type \"invoice\""},
      {"type in upper case", [](Template& t) { t.document_type = "PRECHECK"; },
       "unsupported receipt template document_type \"PRECHECK\""},
      {"type with blanks", [](Template& t) { t.document_type = " ticket"; },
       "unsupported receipt template document_type \" ticket\""},
      {"blank name", [](Template& t) { t.name = "  "; }, "receipt template name and content are required"},
      {"blank content", [](Template& t) { t.content = "\n"; }, "receipt template name and content are required"},
      {"cpl 42 is a printer width only", [](Template& t) { t.cpl = 42; },
       "receipt template cpl must be one of 32, 40, 48, 58"},
      {"cpl before level", [](Template& t) { t.cpl = 35, t.level = 3; },
       "receipt template cpl must be one of 32, 40, 48, 58"},
      {"level 0", [](Template& t) { t.level = 0; }, "receipt template level must be 1 or 2"},
      {"level 3", [](Template& t) { t.level = 3; }, "receipt template level must be 1 or 2"},
  };
  for (const auto& c : cases) {
    Template t = ValidTemplate();
    c.edit(t);
    auto got = t.Validate();
    if (std::string(c.want).empty()) {
      // The error text is read only when the check fails, because a successful result has none.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      continue;
    }
    // Stops here on an unexpected success, before error() is read.
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().Is(ErrInvalidOperation)) << c.name;
    EXPECT_EQ(got.error().Text(), std::string("invalid domain operation: ") + c.want) << c.name;
  }
}

TEST(TemplateJSONTest, SharedTemplateHasNoRestaurantKey) {
  Template t = ValidTemplate();
  EXPECT_EQ(wire::Marshal(t.ToJSON()),
            R"({"id":"t1","document_type":"precheck","name":"Bill","content":"{{total}}","level":1,"cpl":48,)"
            R"("printer_class":"generic","is_default":false,"version":1})");
  // Sets the two fields left at their defaults above, so the round trip proves that they are
  // really read back: a reader that skipped them would return an empty id and false.
  t.restaurant_id = "r1";
  t.is_default = true;
  auto back = Template::FromJSON(t.ToJSON());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->restaurant_id, "r1");
  EXPECT_TRUE(back->is_default);
}

}  // namespace
}  // namespace tarvos::pos::domain::receipt
