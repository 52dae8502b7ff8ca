// The example café's default templates render to the layouts its printers get.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tarvos/internal/platform/receipt/engine/engine.h"

namespace tarvos::platform::receipt::engine {
namespace {

using ir::Alignment;
using ir::Font;

// Maps each document_type in the example package to its template text; a type listed twice keeps
// the later text. The path starts at POS_SOURCE_DIR, or at the working directory when that is
// unset. A file that cannot be opened fails the expectation but does not stop here: the parse of
// the unreadable stream then throws and ends the test.
std::map<std::string, std::string> CafeTemplates() {
  const char* root = std::getenv("POS_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/testdata/master-data/example-restaurant.json");
  EXPECT_TRUE(in) << "cannot open the example package";
  std::map<std::string, std::string> out;
  const nlohmann::json package = nlohmann::json::parse(in);
  for (const auto& t : package.at("receipt_templates")) {
    out[t.at("document_type").get<std::string>()] = t.at("content").get<std::string>();
  }
  return out;
}

// Builds the two-cell row the expectations use for an item and its amount. Blocks are compared
// whole, so the 0, the 10, both alignments and the bold flag must all match what the template
// produces.
ir::TextBlock Columns(std::string left, std::string right, bool bold = false) {
  ir::TextBlock block;
  block.lines.push_back({{{std::move(left), 0, Alignment::kLeft}, {std::move(right), 10, Alignment::kRight}}});
  block.bold = bold;
  return block;
}

// The snapshot behind the precheck and check tests. copy_marker stays unset even when is_copy is
// true, so a "COPY" in the output can only come from the projection.
PrecheckSnapshot Bill(bool is_copy) {
  PrecheckSnapshot s;
  s.precheck_number = "P-0042";
  s.restaurant_name = "Café Ahornhof";
  s.restaurant_address = "Ahornweg 3, Berlin";
  s.cashier_name = "Anna";
  s.shift_number = 7;
  s.opened_at = "02.03.2026 12:05";
  s.currency_code = "EUR";
  s.currency_minor_unit_digits = 2;
  s.currency_symbol = "€";
  // The line total includes the modifier once per unit: 2 x 380 plus 2 x 50 gives 860.
  s.lines = {{"Cappuccino", 2, 380, 860, {{"Oat milk", 50}}, false, false},
             {"Croissant", 1, 320, 320, {}, false, false}};
  s.taxes = {{"VAT 7%", 1009, 71}};
  // 860 + 320 = 1180. The tax is not added on top, since the bill prints it as included.
  s.subtotal_minor = s.total_minor = 1180;
  s.tax_total_minor = 71;
  s.is_copy = is_copy;
  return s;
}

TEST(CafeTemplates, PrecheckRendersTheGuestBill) {
  auto templates = CafeTemplates();
  // Stops here if the type is absent, because templates["precheck"] below would otherwise insert
  // an empty template and render that.
  ASSERT_TRUE(templates.contains("precheck"));
  ir::Blocks header{
      ir::Text("Café Ahornhof", Alignment::kCenter, Font::kDouble, true),
      ir::Text("Ahornweg 3, Berlin", Alignment::kCenter),
      ir::RuleBlock{},
  };
  ir::TextBlock bill_line;
  bill_line.lines.push_back({{{"Bill P-0042", 0, Alignment::kLeft}, {"02.03.2026 12:05", 0, Alignment::kLeft}}});
  ir::Blocks want = header;
  // Amounts are given in minor units and expected as text: 860 with two minor digits and the
  // symbol becomes "8,60 €". The modifier gets a row without its price, as the 860 already holds
  // it.
  want.insert(want.end(), {bill_line, ir::Text("Served by Anna"), ir::RuleBlock{},
                           Columns("2 x Cappuccino", "8,60 €"), ir::Text("+ Oat milk"),
                           Columns("1 x Croissant", "3,20 €"), ir::RuleBlock{}, Columns("Total", "11,80 €", true),
                           Columns("incl. VAT 7%", "0,71 €"), ir::SpaceBlock{2}, ir::CutBlock{true}});

  auto original = Render(templates["precheck"], PrintContext{ProjectPrecheck(Bill(false))});
  ASSERT_TRUE(original.has_value()) << original.error().Text();
  EXPECT_EQ(*original, want);

  auto copy = Render(templates["precheck"], ProjectPrecheck(Bill(true)));
  ASSERT_TRUE(copy.has_value()) << copy.error().Text();
  // Two before the end is just ahead of the closing space and cut, so the mark is expected below
  // the tax row. This changes want, so the original has to be compared before this step.
  want.insert(want.end() - 2, ir::Text("COPY", Alignment::kCenter));
  EXPECT_EQ(*copy, want);
}

// The non-fiscal check is rendered from the same precheck record as the guest bill, just with
// another template; the ticket has a record type of its own.
TEST(CafeTemplates, CheckAndTicketRender) {
  auto templates = CafeTemplates();
  auto check = Render(templates.at("check_nonfiscal"), PrintContext{ProjectPrecheck(Bill(false))});
  ASSERT_TRUE(check.has_value()) << check.error().Text();
  // Asserted rather than expected, as the indexes below would read past the end of a shorter
  // result.
  ASSERT_EQ(check->size(), 11u);
  EXPECT_EQ((*check)[3], ir::Block{Columns("2 x Cappuccino", "8,60 €")});
  EXPECT_EQ((*check)[6], ir::Block{Columns("Paid", "11,80 €", true)});
  EXPECT_EQ((*check)[7], ir::Block{Columns("incl. VAT 7%", "0,71 €")});
  EXPECT_EQ((*check)[8], ir::Block{ir::Text("Thank you and see you soon!", Alignment::kCenter)});

  TicketSnapshot ticket;
  ticket.ticket_number = "T-20260302-0001";
  ticket.ticket_display_number = "0001";
  ticket.qr_payload = "QRT1.rest-demo.0001.sig";
  ticket.service_name = "Latte art workshop";
  // Set although the expected ticket shows no price: a template that began to print one would fail
  // the comparison.
  ticket.price_minor = 2500;
  ticket.currency_code = "EUR";
  auto printed = Render(templates.at("ticket"), PrintContext{ProjectTicket(ticket)});
  ASSERT_TRUE(printed.has_value()) << printed.error().Text();
  EXPECT_EQ(*printed, (ir::Blocks{ir::Text("Latte art workshop", Alignment::kCenter, Font::kDouble, true),
                                  ir::Text("Ticket 0001", Alignment::kCenter),
                                  ir::QRBlock{"QRT1.rest-demo.0001.sig", 6, 2},
                                  ir::Text("Show this code at the bar", Alignment::kCenter), ir::SpaceBlock{2},
                                  ir::CutBlock{false}}));
}

// Uses an inline template instead of the café's, so that one render covers text, numbers, flags,
// money and both kinds of list.
TEST(CafeTemplates, CloseReportBindsEveryKind) {
  CashSessionReportPrintContext report;
  report.restaurant_name = "Café Ahornhof";
  report.session_number = 3;
  report.currency_code = "EUR";
  // Neither minor digits nor a symbol are set on this report, so the expected amounts have two
  // decimals and the currency code: -123456 becomes "-1 234,56 EUR".
  report.net_minor = -123456;
  report.has_variance = true;
  report.variance_minor = -50;
  // The last three numbers are captured, refunded and net, here 5000 - 1000 = 4000. The template
  // prints the net, hence "40,00 EUR" for cash.
  report.payment_methods = {{"cash", "Cash", true, 5000, 1000, 4000}, {"card", "Card", false, 7000, 0, 7000}};
  report.drawer_breakdown = {{"cash_in", 2000, 1, true}};
  // Mixes both spellings of a name on purpose, RestaurantName beside session_number, and
  // AmountMinor inside a list item. has_actual_cash and is_copy are left false, so their rows must
  // vanish entirely and not leave empty lines.
  constexpr std::string_view kReport =
      "{a:center}**{{.RestaurantName}}** #{{.session_number}}\n"
      "{each:payment_methods}{w:auto,12}{a:left,right}{{.method_name}}\t{{.net_minor|money}}{/each}\n"
      "{each:drawer_breakdown}{{.event_type}} x{{.event_count}}\t{{.AmountMinor|money}}{/each}\n"
      "{if:has_variance}Variance\t{{.variance_minor|money}}{/if}\n"
      "{if:has_actual_cash}Counted\t{{.actual_cash_minor|money}}{/if}\n"
      "Net\t{{.net_minor|money}}\n{if:is_copy}{{.copy_marker}}{/if}";
  auto printed = Render(kReport, PrintContext{report});
  ASSERT_TRUE(printed.has_value()) << printed.error().Text();
  std::vector<std::string> texts;
  for (const ir::Block& b : *printed) {
    std::string line;
    // Flattens a block to its first line with "|" between columns. std::get throws if a block is
    // not text, which fails the test. No bar is added while the line is still empty, so an empty
    // first column would not show.
    for (const ir::Column& c : std::get<ir::TextBlock>(b).lines[0].columns) line += (line.empty() ? "" : "|") + c.text;
    texts.push_back(line);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Café Ahornhof #3", "Cash|40,00 EUR", "Card|70,00 EUR",
                                             "cash_in x1|20,00 EUR", "Variance|-0,50 EUR", "Net|-1 234,56 EUR"}));
}

TEST(Projections, CopyEveryFieldAndMarkCopies) {
  PrecheckPrintContext c = ProjectPrecheck(Bill(true));
  EXPECT_EQ(c.copy_marker, "COPY");
  EXPECT_EQ(ProjectPrecheck(Bill(false)).copy_marker, "");
  EXPECT_EQ(c.precheck_number, "P-0042");
  EXPECT_EQ(c.shift_number, 7);
  EXPECT_EQ(c.currency_minor_unit_digits, 2);
  // Guards the lines[0] accesses that follow.
  ASSERT_EQ(c.lines.size(), 2u);
  EXPECT_EQ(c.lines[0].modifiers.at(0).name, "Oat milk");
  EXPECT_EQ(c.lines[0].modifiers.at(0).price_minor, 50);
  EXPECT_EQ(c.lines[0].quantity, 2);
  EXPECT_EQ(c.taxes.at(0).base_minor, 1009);
  EXPECT_EQ(c.total_minor, 1180);

  TicketSnapshot t;
  t.validity_date_local = "2026-03-09";
  t.is_copy = true;
  ServiceTicketPrintContext tc = ProjectTicket(t);
  EXPECT_EQ(tc.copy_marker, "COPY");
  Scope bound = Bind(tc);
  EXPECT_EQ(bound.at("validity_date_local"), Value{"2026-03-09"});
  EXPECT_EQ(bound.at("ValidityDateLocal"), Value{"2026-03-09"});
  // With no date stored the name is still bound, but to null, so at() finds it instead of
  // throwing. The same holds for the minor digits below.
  EXPECT_EQ(Bind(ProjectTicket(TicketSnapshot{})).at("validity_date_local"), Value{});
  EXPECT_EQ(Bind(PrecheckPrintContext{}).at("currency_minor_unit_digits"), Value{});
}

// Templates name a field by its key or by its field name; both must reach the
// same value, with "ID" and "QR" in capitals, and a reprint mark comes from
// is_copy only, whatever the stored record held.
TEST(PrintContextsTest, EveryKeyHasItsFieldNameAndTheMarkIsDerived) {
  CashSessionReportPrintContext report;
  report.cash_session_short_id = "A1B2";
  report.device_id = "pos-1";
  Scope bound = Bind(report);
  for (const auto& [key, field] : std::vector<std::pair<std::string, std::string>>{
           {"cash_session_short_id", "CashSessionShortID"}, {"device_id", "DeviceID"},
           {"payment_methods", "PaymentMethods"}, {"has_actual_cash", "HasActualCash"}}) {
    // Both names are asserted first, because at() throws on an absent one and would hide which
    // name it was.
    ASSERT_TRUE(bound.contains(key)) << key;
    ASSERT_TRUE(bound.contains(field)) << field;
    EXPECT_EQ(bound.at(key), bound.at(field)) << key;
  }
  TicketSnapshot ticket;
  ticket.qr_payload = "Q-7";
  EXPECT_EQ(Bind(ProjectTicket(ticket)).at("QRPayload"), Value{"Q-7"});
  // Counts the names without a capital letter, which are the template keys. If two keys produced
  // the same field name, one entry would replace the other and the scope would hold fewer than
  // twice the keys.
  size_t keys = 0;
  for (const auto& [name, value] : bound) keys += name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
  EXPECT_EQ(bound.size(), 2 * keys) << "each key has exactly one field name";

  PrecheckSnapshot stored;
  // Both directions are covered: a stored mark is wiped when is_copy is false, and replaced by
  // "COPY" when it is true.
  stored.copy_marker = "FORGED";
  EXPECT_EQ(ProjectPrecheck(stored).copy_marker, "");
  ticket.copy_marker = "FORGED";
  ticket.is_copy = true;
  EXPECT_EQ(ProjectTicket(ticket).copy_marker, "COPY");
}

}  // namespace
}  // namespace tarvos::platform::receipt::engine
