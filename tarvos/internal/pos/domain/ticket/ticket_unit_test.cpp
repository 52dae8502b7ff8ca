/*
 * Pins what callers of the ticket unit rely on: how a scanned code becomes a ticket number, which
 * validity mode spellings pass, and the JSON text of a ticket in both directions. The JSON tests
 * start from Issued(), which builds a fresh cash-session ticket on each call, so one test may
 * change its copy without touching another. One test compares the full text, so the order of the
 * keys counts as well as their values.
 */
#include "tarvos/internal/pos/domain/ticket/ticket_unit.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::ticket {
namespace {

TEST(ParseTicketNumberTest, Cases) {
  struct Case {
    const char* name;
    std::string scanned;
    std::string want;
  };
  // White space is trimmed before the prefix is looked for, and not again after it is cut: "
  // ZRT1:\n" gives "", while "ZRT1: abc" keeps its blank and gives " abc". The prefix match is
  // case-sensitive, and a text without it comes back trimmed.
  const Case cases[] = {
      {"payload", "ZRT1:0190a1b2-c3d4", "0190a1b2-c3d4"},
      {"trailing line break", "ZRT1:0190a1b2-c3d4\r\n", "0190a1b2-c3d4"},
      {"blanks around", " \tZRT1:abc  ", "abc"},
      {"prefix alone", "ZRT1:", ""},
      {"prefix alone with blanks", "  ZRT1:\n", ""},
      {"bare number", "0190a1b2-c3d4", "0190a1b2-c3d4"},
      {"bare number trimmed", "  42\n", "42"},
      {"lower-case prefix kept", "zrt1:abc", "zrt1:abc"},
      {"mixed-case prefix kept", "Zrt1:abc", "Zrt1:abc"},
      {"shorter than the prefix", "ZRT1", "ZRT1"},
      {"prefix not at the start", "xZRT1:abc", "xZRT1:abc"},
      {"only one prefix stripped", "ZRT1:ZRT1:abc", "ZRT1:abc"},
      {"blank after prefix kept", "ZRT1: abc", " abc"},
      {"empty", "", ""},
      {"only blanks", " \t\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTicketNumber(c.scanned), c.want) << c.name;
}

TEST(ParseTicketNumberTest, ReadsBackTheIssuedPayload) {
  // The payload is built from kQRPayloadPrefix, not from a literal, so a change of the constant
  // that the parser does not follow fails here.
  std::string number = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  EXPECT_EQ(ParseTicketNumber(std::string(kQRPayloadPrefix) + number), number);
}

TEST(ValidityModeTest, IsValidIsExact) {
  EXPECT_TRUE(IsValidValidityMode("cash_session"));
  EXPECT_TRUE(IsValidValidityMode("absolute_date"));
  EXPECT_TRUE(IsValidValidityMode("business_date"));
  // Near misses: another case, a blank at either end, a part of a name. Neither trimming nor case
  // folding is done for the caller.
  for (const char* bad : {"", "Cash_Session", "BUSINESS_DATE", " cash_session", "absolute_date ", "date"}) {
    EXPECT_FALSE(IsValidValidityMode(bad)) << bad;
  }
}

TicketUnit Issued() {
  TicketUnit t;
  t.id = t.ticket_number = "tk1";
  t.restaurant_id = "r1";
  t.device_id = "d1";
  t.cash_session_id = "cs1";
  t.shift_id = "s1";
  t.check_id = "c1";
  t.order_id = "o1";
  t.order_line_id = "l1";
  t.catalog_item_id = "ci1";
  t.menu_item_id = "m1";
  t.name = "Entrance";
  t.sale_date_local = "2025-03-01";
  t.timezone = "Europe/Moscow";
  // The fields validity_date_local and snapshot stay unset here; the next test expects no member
  // for either in the text, neither "" nor null.
  t.validity_mode = std::string(kValidityCashSession);
  t.cash_shift_sequence = 3;
  t.qr_payload = "ZRT1:tk1";
  t.print_status = std::string(kTicketPrintStatusPending);
  t.status = std::string(kTicketStatusActive);
  t.created_at = t.updated_at = *::platform::clock::ParseRFC3339("2025-03-01T10:00:00Z");
  return t;
}

TEST(TicketUnitJSONTest, CashSessionTicketHasNoValidityDate) {
  EXPECT_EQ(wire::Marshal(Issued().ToJSON()),
            R"({"id":"tk1","ticket_number":"tk1","restaurant_id":"r1","device_id":"d1","cash_session_id":"cs1",)"
            R"("shift_id":"s1","check_id":"c1","order_id":"o1","order_line_id":"l1","catalog_item_id":"ci1",)"
            R"("menu_item_id":"m1","name":"Entrance","sale_date_local":"2025-03-01","timezone":"Europe/Moscow",)"
            R"("validity_mode":"cash_session","cash_shift_sequence":3,"qr_payload":"ZRT1:tk1",)"
            R"("print_status":"pending","status":"active","created_at":"2025-03-01T10:00:00Z",)"
            R"("updated_at":"2025-03-01T10:00:00Z"})");
}

TEST(TicketUnitJSONTest, RoundTripsAndDecodesStrictly) {
  TicketUnit t = Issued();
  t.validity_mode = std::string(kValidityBusinessDate);
  t.validity_date_local = "2025-03-01";
  t.snapshot = wire::RawJSON{R"({"document_type":"ticket","ticket_id":"tk1"})"};
  auto back = TicketUnit::FromJSON(t.ToJSON());
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->validity_date_local, "2025-03-01");
  EXPECT_EQ(back->snapshot, t.snapshot);
  // Comparing the two texts covers each member ToJSON writes, beyond the two fields checked by
  // name above.
  EXPECT_EQ(wire::Marshal(back->ToJSON()), wire::Marshal(t.ToJSON()));

  // A key the record does not declare fails the whole decode; it is not dropped in silence.
  auto unknown = wire::Unmarshal<TicketUnit>(R"({"id":"tk1","used_at":"2025-03-01T10:00:00Z"})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().Is(ErrInvalidOperation));
}

}  // namespace
}  // namespace tarvos::pos::domain::ticket
