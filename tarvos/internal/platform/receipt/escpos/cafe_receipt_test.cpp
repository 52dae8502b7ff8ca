// The example café's default guest bill, from its template text to the bytes
// its printers get.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "tarvos/internal/platform/receipt/escpos/hex_bytes.h"
#include "tarvos/internal/platform/receipt/engine/engine.h"
#include "tarvos/internal/platform/receipt/escpos/render.h"

namespace tarvos::platform::receipt::escpos {
namespace {

// Reads the package below POS_SOURCE_DIR, or below the working directory when that is unset, and
// returns the first precheck template marked as default. With no such template the test is marked
// as failed and gets an empty text.
std::string DefaultPrecheckTemplate() {
  const char* root = std::getenv("POS_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/testdata/master-data/example-restaurant.json");
  EXPECT_TRUE(in) << "cannot open the example package";
  const nlohmann::json package = nlohmann::json::parse(in);
  for (const auto& t : package.at("receipt_templates")) {
    if (t.at("document_type") == "precheck" && t.at("is_default") == true) return t.at("content").get<std::string>();
  }
  ADD_FAILURE() << "no default precheck template";
  return {};
}

// Amounts are in minor units and agree with each other: 860 is 2 x (380 + 50), and 860 + 320 gives
// the total of 1180.
engine::PrecheckSnapshot Bill() {
  engine::PrecheckSnapshot s;
  s.precheck_number = "P-0042";
  s.restaurant_name = "Café Ahornhof";
  s.restaurant_address = "Ahornweg 3, Berlin";
  s.cashier_name = "Anna";
  s.opened_at = "02.03.2026 12:05";
  s.currency_code = "EUR";
  s.currency_minor_unit_digits = 2;
  // The symbol wins over the code when amounts are formatted, so the blocks carry the euro sign
  // and the byte renderer has to replace it.
  s.currency_symbol = "€";
  s.lines = {{"Cappuccino", 2, 380, 860, {{"Oat milk", 50}}, false, false},
             {"Croissant", 1, 320, 320, {}, false, false}};
  s.taxes = {{"VAT 7%", 1009, 71}};
  s.subtotal_minor = s.total_minor = 1180;
  s.tax_total_minor = 71;
  return s;
}

using test_bytes::H;

// justification, emphasis, size, text, then the resets every line ends with
std::string CafeLine(std::string_view justify_bold_size, std::string_view text) {
  // The argument is three hex pairs, each followed by a blank, so the slices start at 0, 3 and 6.
  std::string_view j = justify_bold_size;
  return H("1b 61 ") + H(j.substr(0, 3)) + H("1b 45 ") + H(j.substr(3, 3)) + H("1d 21 ") + H(j.substr(6, 3)) +
         std::string(text) + H("0a 1d 21 00 1b 45 00 1b 61 00 ");
}

// Renders the template once and turns the same blocks into bytes for three cut settings, so the
// expected outputs differ in the cut command alone.
TEST(CafeReceiptTest, DefaultPrecheckAt32CharactersForEachCutType) {
  auto blocks = engine::Render(DefaultPrecheckTemplate(), engine::PrintContext{engine::ProjectPrecheck(Bill())});
  ASSERT_TRUE(blocks.has_value()) << blocks.error().Text();

  // As long as the line width of 32 passed as cpl below.
  const std::string rule(32, '-');
  // The texts include their padding. Double width leaves 16 of the 32 places: the 13 characters of
  // the name get one blank before and two after. The 18 characters of the address get seven on
  // both sides.
  const std::string body = H("1b 40 1b 74 00 ") +                   //
                           CafeLine("01 01 11 ", " Caf? Ahornhof  ") +      // double size: 16 places, no é in cp437
                           CafeLine("01 00 00 ", "       Ahornweg 3, Berlin       ") +  //
                           CafeLine("00 00 00 ", rule) +                    //
                           CafeLine("00 00 00 ", "Bill P-0042     02.03.2026 12:05") +  //
                           CafeLine("00 00 00 ", "Served by Anna                  ") +  //
                           CafeLine("00 00 00 ", rule) +                    //
                           CafeLine("00 00 00 ", "2 x Cappuccino          8,60 EUR") +  // the euro sign as EUR
                           CafeLine("00 00 00 ", "+ Oat milk                      ") +  //
                           CafeLine("00 00 00 ", "1 x Croissant           3,20 EUR") +  //
                           CafeLine("00 00 00 ", rule) +                    //
                           CafeLine("00 01 00 ", "Total                  11,80 EUR") +  //
                           CafeLine("00 00 00 ", "incl. VAT 7%            0,71 EUR") +  //
                           H("0a 0a ");
  // The printer setting "full" does not upgrade the template's partial cut, so it gives the same
  // bytes as "partial". With "none" the cut command is left out and the body stays the same.
  struct Case {
    std::string cut_type;
    std::string want;
  } cases[] = {
      {"full", body + H("1d 56 01 ")},  // the template asks for a partial cut
      {"partial", body + H("1d 56 01 ")},
      {"none", body},
  };
  for (const auto& c : cases) {
    // This Render belongs to the escpos namespace and takes finished blocks; the one that binds
    // the template is called as engine::Render above.
    auto got = Render(*blocks, {.cpl = 32, .paper_cut_type = c.cut_type});
    ASSERT_TRUE(got.has_value()) << c.cut_type << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.cut_type;
  }
}

}  // namespace
}  // namespace tarvos::platform::receipt::escpos
