/*
 * Checks three pure helpers of the print processing against fixed inputs: the choice of a default
 * template, the conversion of a stored printer into the config used for delivery, and the wait
 * before the next attempt. A small factory builds the templates, so a table row states just the
 * fields that its rule depends on. No store, sender or clock is needed.
 */
#include "tarvos/internal/pos/app/print/processing.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/print_failure.h"

namespace tarvos::pos::app::print {
namespace {

namespace receipt = ::tarvos::pos::domain::receipt;
using namespace std::chrono_literals;

receipt::Template Tmpl(std::string id, std::string restaurant, std::string type = "check_nonfiscal",
                       bool is_default = true) {
  receipt::Template t;
  t.id = std::move(id);
  t.restaurant_id = std::move(restaurant);
  t.document_type = std::move(type);
  t.is_default = is_default;
  return t;
}

TEST(LookupTemplateTest, OwnRestaurantThenSharedThenAnyDefault) {
  struct Case {
    std::string name;
    std::vector<receipt::Template> templates;
    std::string want;  // empty: none
  };
  // Order within a row matters. In the first, "c" beats "d" although both belong to R1, and "b",
  // whose restaurant is a single space, counts as shared and so loses to R1's own. In the second,
  // "a" comes first but belongs to R2, so the shared "b" is taken.
  const Case cases[] = {
      {"own wins", {Tmpl("a", "R2"), Tmpl("b", " "), Tmpl("c", "R1"), Tmpl("d", "R1")}, "c"},
      {"shared over another's", {Tmpl("a", "R2"), Tmpl("b", ""), Tmpl("c", "")}, "b"},
      {"another's as the last resort", {Tmpl("a", "R2"), Tmpl("b", "R3")}, "a"},
      {"only defaults count", {Tmpl("a", "R1", "check_nonfiscal", false), Tmpl("b", "R2")}, "b"},
      {"only its document type", {Tmpl("a", "R1", "precheck")}, ""},
      {"none", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto chosen = LookupTemplate(c.templates, "R1", "check_nonfiscal");
    if (c.want.empty()) {
      ASSERT_FALSE(chosen);
      EXPECT_TRUE(chosen.error().Is(::tarvos::pos::domain::ErrInvariantViolation));
      EXPECT_EQ(chosen.error().Text(),
                "domain invariant violation: default receipt template is not available for check_nonfiscal");
    } else {
      ASSERT_TRUE(chosen);
      EXPECT_EQ(chosen->id, c.want);
    }
  }
}

TEST(PrinterConfigTest, TheStoredPrinterTrimmedAndLowerCased) {
  receipt::Printer p;
  // The padding and mixed case in the id, type, address, codepage and cut type are deliberate: the
  // expectations below hold only if the conversion normalizes these fields.
  p.id = " prn-1 ";
  p.restaurant_id = "R1";
  p.name = "Counter";
  p.type = "TCP ";
  p.address = " 127.0.0.1 ";
  p.port = 9101;
  p.codepage = " CP866";
  p.paper_cut_type = "Full";
  p.cpl = 42;
  receipt::Template t = Tmpl("t", "R1");
  // Differs from the printer's 42 so that the result shows which width was used. The blank class
  // below must come out as "generic".
  t.cpl = 58;
  t.printer_class = "  ";
  auto config = PrinterConfigFor(p, t);
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(config->printer_id, "prn-1");
  EXPECT_EQ(config->type, "tcp");
  EXPECT_EQ(config->address, "127.0.0.1");
  EXPECT_EQ(config->port, 9101);
  EXPECT_EQ(config->cpl, 42) << "the printer's width, not the template's";
  EXPECT_EQ(config->printer_class, "generic");
  EXPECT_EQ(config->codepage, "cp866");
  EXPECT_EQ(config->paper_cut_type, "full");
  EXPECT_FALSE(config->raster_only);
  EXPECT_EQ(config->connect_timeout_ms, 0);
  EXPECT_EQ(config->write_timeout_ms, 0);

  // The same printer passed with 42, so the width alone causes this failure.
  p.cpl = 33;  // no such paper
  auto invalid = PrinterConfigFor(p, t);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Text(), "PRINT_ROUTING_INVALID");
  EXPECT_EQ(invalid.error().As<receipt::PrintFailure>()->reason, "PRINTER_NOT_FOUND");
}

TEST(RetryDelayTest, TwoFiveThenFifteenSeconds) {
  EXPECT_EQ(RetryDelay(0), 2s);
  EXPECT_EQ(RetryDelay(1), 5s);
  EXPECT_EQ(RetryDelay(2), 15s);
  // Far past the last step of the table, to show that the wait stays at 15 s.
  EXPECT_EQ(RetryDelay(7), 15s);
}

}  // namespace
}  // namespace tarvos::pos::app::print
