// The data each printed document binds its template to, built from what a
// sale on the example café stored.
#include "tarvos/internal/pos/app/print/print_context.h"

#include <gtest/gtest.h>

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/api/testing/print_fixture.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/kinds.h"

namespace tarvos::pos::api {
namespace {

namespace engine = ::tarvos::platform::receipt::engine;
namespace receipt = ::tarvos::pos::domain::receipt;
namespace print = ::tarvos::pos::app::print;
using ::platform::clock::ParseRFC3339;
using Json = nlohmann::ordered_json;

// Build hands a stored job to the print code with the fixture's ports, and Find picks the job by
// its source kind. Tests sell first, then read the jobs, then build, so whatever they change in
// the database or on the clock in between shows up in the result.
class PrintContextTest : public testing::PrintFixture {
 protected:
  ::platform::Result<engine::PrintContext> Build(const receipt::PrintJob& job) {
    // The clock is read at each call, so printed_at follows the last clock_.Set.
    return print::BuildPrintContext(ctx_, ContextPorts(), job, clock_.Now());
  }
  // Returns the first match as a pointer into the caller's vector, which must stay alive and
  // unchanged while the pointer is used.
  const receipt::PrintJob* Find(const std::vector<receipt::PrintJob>& jobs, std::string_view source_kind) {
    for (const auto& j : jobs) {
      if (j.source_kind == source_kind) return &j;
    }
    ADD_FAILURE() << "no job of " << source_kind;
    return nullptr;
  }
};

// Follows one sale into its three kinds of document. Times of the sale must stay at 11:00:00
// Berlin time while the print time moves on, and the bill and the check must agree on total and
// lines.
TEST_F(PrintContextTest, ASaleBindsItsBillCheckAndTicketsToWhatWasStored) {
  testing::CafeSale sale = Sell(2);
  // Berlin is one hour ahead of UTC in December, so 10:30:05Z prints as 11:30:05.
  clock_.Set(*ParseRFC3339("2026-12-15T10:30:05Z"));  // printed half an hour later
  auto jobs = Jobs();
  ASSERT_EQ(jobs.size(), 4u);  // the bill, the check, two tickets

  auto bill = Build(*Find(jobs, receipt::kSourcePrecheck));
  ASSERT_TRUE(bill) << bill.error().Text();
  // The bill and the check share this context type. std::get throws if the builder chose another
  // alternative, so the line also checks the type.
  const auto& p = std::get<engine::PrecheckPrintContext>(*bill);
  EXPECT_EQ(p.restaurant_name, "Café Ahornhof");
  EXPECT_EQ(p.restaurant_address, "");
  EXPECT_EQ(p.cashier_name, "Mira Hollmann");
  EXPECT_EQ(p.shift_number, 1);  // the cash session open on the till
  EXPECT_EQ(p.business_date, "2026-12-15");
  EXPECT_EQ(p.opened_at, "15.12.2026 11:00:00");  // Berlin time
  EXPECT_EQ(p.printed_at, "15.12.2026 11:30:05");
  // A bill is numbered by the first eight characters of its precheck id, whereas the check below
  // uses its running number in the cash session.
  EXPECT_EQ(p.precheck_number, sale.precheck_id.substr(0, 8));
  EXPECT_EQ(p.total_minor, sale.total);
  EXPECT_EQ(p.currency_code, "EUR");
  EXPECT_EQ(p.currency_minor_unit_digits, 2);
  EXPECT_EQ(p.currency_symbol, "€");
  EXPECT_FALSE(p.is_copy);
  EXPECT_EQ(p.copy_marker, "");
  ASSERT_EQ(p.lines.size(), 4u);
  EXPECT_EQ(p.lines[0].name, "Espresso");
  EXPECT_EQ(p.lines[0].quantity, 2);
  // The amount is for the whole line, both cups together, not for one.
  EXPECT_EQ(p.lines[0].total_minor, 500);
  EXPECT_EQ(p.lines[1].name, "Cappuccino");
  ASSERT_EQ(p.lines[1].modifiers.size(), 1u);
  EXPECT_GT(p.lines[1].modifiers[0].price_minor, 0);
  EXPECT_EQ(p.lines[2].name, "Latte art workshop");
  EXPECT_EQ(p.lines[2].total_minor, 3500);

  auto check = Build(*Find(jobs, receipt::kSourceCheck));
  ASSERT_TRUE(check) << check.error().Text();
  const auto& c = std::get<engine::PrecheckPrintContext>(*check);
  EXPECT_EQ(c.precheck_number, "1");  // the check's number in its cash session
  EXPECT_EQ(c.shift_number, 1);
  EXPECT_EQ(c.total_minor, sale.total);
  EXPECT_EQ(c.lines.size(), p.lines.size());
  EXPECT_EQ(c.lines[1].modifiers[0].name, p.lines[1].modifiers[0].name);

  std::vector<std::string> numbers;
  for (const auto& job : jobs) {
    // Find would return only the first ticket, so the loop walks all jobs and skips the other
    // kinds.
    if (job.source_kind != receipt::kSourceTicket) continue;
    auto ticket = Build(job);
    ASSERT_TRUE(ticket) << ticket.error().Text();
    const auto& t = std::get<engine::ServiceTicketPrintContext>(*ticket);
    // A ticket job's source_id names the stored ticket unit, which serves as the reference for the
    // QR payload and the ticket number.
    auto unit = repo_->GetTicketUnit(ctx_, job.source_id);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->check_id, sale.check_id);
    EXPECT_EQ(t.qr_payload, unit->qr_payload);
    EXPECT_EQ(t.ticket_number, unit->ticket_number);
    EXPECT_EQ(t.service_name, "Latte art workshop");
    EXPECT_EQ(t.price_minor, 3500);
    EXPECT_EQ(t.currency_symbol, "€");
    // This is the time of the sale, not the 11:30:05 at which the context was built.
    EXPECT_EQ(t.sale_time_local, "11:00:00");
    EXPECT_EQ(t.timezone, "Europe/Berlin");
    EXPECT_EQ(t.validity_mode, "business_date");
    EXPECT_EQ(t.validity_date_local, std::optional<std::string>("2026-12-15"));
    EXPECT_EQ(t.cashier_name, "Mira Hollmann");
    EXPECT_EQ(t.shift_number, 1);
    numbers.push_back(t.ticket_display_number);
  }
  // Sorting keeps the check independent of the order in which the ticket jobs are listed.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2"}));
}

// A reprint has a job and a source kind of its own, but its content comes from the same check.
// Only the copy mark sets it apart from the first print.
TEST_F(PrintContextTest, AReprintIsACopyWithTheSameLinesAndTheTimeOfTheReprint) {
  testing::CafeSale sale = Sell(0);
  Created("/api/v1/checks/" + sale.check_id + "/reprint", R"({"reason":"guest asked"})");
  // The clock moves after the reprint was requested, so the expected 13:00:00 (12:00Z plus one
  // hour) is the moment the context is built and not that of the request.
  clock_.Set(*ParseRFC3339("2026-12-15T12:00:00Z"));
  auto jobs = Jobs();
  auto first = Build(*Find(jobs, receipt::kSourceCheck));
  auto copy = Build(*Find(jobs, receipt::kSourceCheckReprint));
  ASSERT_TRUE(first && copy) << (first ? copy.error().Text() : first.error().Text());
  const auto& a = std::get<engine::PrecheckPrintContext>(*first);
  const auto& b = std::get<engine::PrecheckPrintContext>(*copy);
  EXPECT_TRUE(b.is_copy);
  EXPECT_EQ(b.copy_marker, "COPY");
  EXPECT_EQ(b.printed_at, "15.12.2026 13:00:00");
  EXPECT_EQ(b.precheck_number, a.precheck_number);
  EXPECT_EQ(b.total_minor, a.total_minor);
  // Sizes are compared fatally first, since the loop indexes both vectors by the length of the
  // first.
  ASSERT_EQ(b.lines.size(), a.lines.size());
  for (size_t i = 0; i < a.lines.size(); i++) EXPECT_EQ(b.lines[i].name, a.lines[i].name);
}

// Closing the cash session leaves a job whose context is the report. Its figures are checked
// against a single sale, so the gross amount and the first payment method's captured amount both
// equal that sale's total.
TEST_F(PrintContextTest, AReportBindsTheCloseSummary) {
  Created("/api/v1/print-routing/routes", R"({"scope_type":"restaurant","printer_id":"prn-counter"})");
  testing::CafeSale sale = Sell(0);
  auto closed = Call("POST", "/api/v1/cash-shifts/" + cash_session_id_ + "/close",
                     R"({"closed_by_employee_id":"emp-mira","closing_cash_amount":5000,"cashier_confirmed":true})");
  ASSERT_EQ(closed.Code(), 200) << closed.Body();
  auto jobs = Jobs();
  auto report = Build(*Find(jobs, receipt::kSourceCashSession));
  ASSERT_TRUE(report) << report.error().Text();
  const auto& r = std::get<engine::CashSessionReportPrintContext>(*report);
  EXPECT_EQ(r.restaurant_name, "Café Ahornhof");
  EXPECT_EQ(r.sales_point_name, "Counter till");
  EXPECT_EQ(r.cashier_name, "Mira Hollmann");
  EXPECT_EQ(r.cash_session_id, cash_session_id_);
  EXPECT_EQ(r.cash_session_short_id, cash_session_id_.substr(0, 8));
  EXPECT_EQ(r.session_number, 1);
  EXPECT_EQ(r.status, "closed");
  EXPECT_TRUE(r.cashier_confirmed);
  EXPECT_EQ(r.closed_at, "15.12.2026 11:00:00");
  EXPECT_EQ(r.opening_cash_minor, 5000);
  EXPECT_TRUE(r.has_actual_cash);
  // This is the closing_cash_amount sent in the close request, with no sales added to it.
  EXPECT_EQ(r.actual_cash_minor, 5000);
  EXPECT_EQ(r.gross_minor, sale.total);
  EXPECT_EQ(r.check_count, 1);
  EXPECT_EQ(r.currency_symbol, "€");
  ASSERT_FALSE(r.payment_methods.empty());
  EXPECT_EQ(r.payment_methods[0].captured_minor, sale.total);
}

// Each case takes a valid check job and swaps its type, kind and source id, so nothing else can
// cause the failure. The second half keeps the jobs and damages the stored rows instead.
TEST_F(PrintContextTest, DocumentsThatCannotBeBoundFailTheWholeContext) {
  testing::CafeSale sale = Sell(0);
  auto jobs = Jobs();
  receipt::PrintJob check = *Find(jobs, receipt::kSourceCheck);
  struct Case {
    std::string name;
    std::string document_type, source_kind, source_id;
    std::string text;
  };
  // A reprint's source_id joins the document id and the command id with a bar, and neither part
  // may be blank. An empty text means that the case expects ErrNotFound and does not compare the
  // wording.
  const Case cases[] = {
      {"reprint without a bar", "check_nonfiscal", "check_reprint", sale.check_id,
       "domain invariant violation: reprint job source is invalid"},
      {"reprint with a blank command", "check_nonfiscal", "check_reprint", sale.check_id + "| ",
       "domain invariant violation: reprint job source is invalid"},
      {"reprint with a blank document", "precheck", "precheck_reprint", " |cmd-1",
       "domain invariant violation: reprint job source is invalid"},
      {"another document type", "kitchen_service", "order", sale.order_id,
       "invalid domain operation: unsupported print job document type kitchen_service"},
      {"a check that is gone", "check_nonfiscal", "check", "no-such-check", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    receipt::PrintJob job = check;
    job.document_type = c.document_type;
    job.source_kind = c.source_kind;
    job.source_id = c.source_id;
    auto built = Build(job);
    // Fatal, because calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(built);
    if (c.text.empty()) {
      EXPECT_TRUE(built.error().Is(::tarvos::pos::domain::ErrNotFound)) << built.error().Text();
    } else {
      EXPECT_EQ(built.error().Text(), c.text);
    }
  }

  // A snapshot that lost its precheck, and a currency that was never synced.
  Exec("UPDATE checks SET snapshot = '{\"check_id\":\"x\"}' WHERE id = '" + sale.check_id + "'");
  // The job read before the update can be reused, because it only points at the check and Build
  // loads the snapshot anew.
  auto no_snapshot = Build(check);
  ASSERT_FALSE(no_snapshot);
  EXPECT_EQ(no_snapshot.error().Text(), "domain invariant violation: precheck snapshot is not available");
  // The nested snapshot is there this time, but its total is a string where a number is needed, so
  // the error changes from "not available" to "invalid".
  Exec("UPDATE checks SET snapshot = '{\"precheck_snapshot\":{\"total\":\"12\"}}' WHERE id = '" + sale.check_id + "'");
  auto bad_snapshot = Build(check);
  ASSERT_FALSE(bad_snapshot);
  EXPECT_EQ(bad_snapshot.error().Text(), "domain invariant violation: precheck snapshot is invalid");
  Exec("DELETE FROM currencies");
  // The check's snapshot is broken by now, so the bill is used. Its own snapshot is intact and the
  // missing currency is what stops it.
  auto unsynced = Build(*Find(jobs, receipt::kSourcePrecheck));
  ASSERT_FALSE(unsynced);
  EXPECT_TRUE(unsynced.error().Is(::tarvos::pos::domain::ErrInvariantViolation));
  // Only part of the text is compared, as the kind of the error has been checked above.
  EXPECT_NE(unsynced.error().Text().find("currency profile is not synced for currency \"EUR\""), std::string::npos)
      << unsynced.error().Text();
}

TEST_F(PrintContextTest, ABillWithoutAnOpenCashSessionDiscountsAndModifiersAtZero) {
  // The bill's snapshot as the sale stores it, with the edge cases the
  // snapshot may hold: a discount without a reason, a modifier that adds
  // nothing, no currency of its own.
  testing::CafeSale sale = Sell(0);
  // The text is spliced into an SQL literal below, so it must not contain a single quote. The
  // "unknown" key checks that extra fields do not make the snapshot unreadable.
  const std::string snapshot =
      R"({"precheck_id":"x","total":900,"breakdown":{"lines":[{"name":"Tea","quantity":1,"unit_price_minor":300,)"
      R"("total_minor":300,"modifiers":[{"name":"Lemon","unit_price_minor":40,"total_minor":0},)"
      R"({"name":"Honey","unit_price_minor":50,"total_minor":100}]}],"discounts":[{"amount_minor":30},)"
      R"({"amount_minor":10,"reason":" Birthday "}],"taxes":[{"name":"VAT 7%","taxable_base_minor":280,)"
      R"("tax_amount_minor":20}]},"unknown":{"kept":"out"}})";
  Exec("UPDATE prechecks SET snapshot = '" + snapshot + "' WHERE id = '" + sale.precheck_id + "'");
  // The session is closed before the bill is built, which is why shift_number is 0 below and not 1
  // as for a bill printed while the till is open.
  ASSERT_EQ(Call("POST", "/api/v1/cash-shifts/" + cash_session_id_ + "/close",
                 R"({"closed_by_employee_id":"emp-mira","closing_cash_amount":5000})")
                .Code(),
            200);
  auto jobs = Jobs();
  auto bill = Build(*Find(jobs, receipt::kSourcePrecheck));
  ASSERT_TRUE(bill) << bill.error().Text();
  const auto& p = std::get<engine::PrecheckPrintContext>(*bill);
  EXPECT_EQ(p.shift_number, 0);
  EXPECT_EQ(p.currency_code, "EUR");  // the restaurant's
  // The total is taken from the snapshot as stored. It is not recomputed, as the lines, discounts
  // and taxes here do not add up to 900.
  EXPECT_EQ(p.total_minor, 900);
  ASSERT_EQ(p.lines.size(), 1u);
  ASSERT_EQ(p.lines[0].modifiers.size(), 2u);
  // A modifier's price is its total_minor unless that is zero, in which case the unit price is
  // used. Lemon has a total of 0 and shows 40, while Honey has a total of 100 and shows that
  // instead of its unit price of 50.
  EXPECT_EQ(p.lines[0].modifiers[0].price_minor, 40);
  EXPECT_EQ(p.lines[0].modifiers[1].price_minor, 100);
  ASSERT_EQ(p.discounts.size(), 2u);
  // A discount without a reason gets this default name, and a given reason is trimmed, so "
  // Birthday " becomes "Birthday".
  EXPECT_EQ(p.discounts[0].name, "Скидка");
  EXPECT_EQ(p.discounts[1].name, "Birthday");
  ASSERT_EQ(p.taxes.size(), 1u);
  EXPECT_EQ(p.taxes[0].base_minor, 280);
  EXPECT_EQ(p.taxes[0].amount_minor, 20);
}

// The zone name is trimmed before lookup, and an unknown or empty one falls back to UTC. Fractions
// of a second are cut off, not rounded: 13:07:09.9Z gives 14:07:09 in Berlin, one hour ahead in
// early March.
TEST(PrintTimestampTest, TheRestaurantsZoneOrUTC) {
  const auto t = *ParseRFC3339("2025-03-05T13:07:09.9Z");
  EXPECT_EQ(print::FormatPrintTimestamp(t, " Europe/Berlin "), "05.03.2025 14:07:09");
  EXPECT_EQ(print::FormatPrintTimestamp(t, "Mars/Olympus"), "05.03.2025 13:07:09");
  EXPECT_EQ(print::FormatPrintTimestamp(t, ""), "05.03.2025 13:07:09");
  // The zero time means that there is no time to print, so the field stays empty even with a valid
  // zone.
  EXPECT_EQ(print::FormatPrintTimestamp(::platform::clock::kZeroTime, "UTC"), "");
}

}  // namespace
}  // namespace tarvos::pos::api
