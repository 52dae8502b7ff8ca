/*
 * Checks the validity date and the ticket snapshot as pure functions, with no database or service.
 * The dates run as a table of modes, zones and expiries, each with either a wanted date or a
 * wanted error text. The snapshot is compared as complete marshalled text, so a renamed, moved or
 * added key fails the test.
 */
#include "tarvos/internal/pos/app/ticket/ticket_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::ticket {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;

// The sale date passed in, 2025-06-15, differs from every date the expiry can give, so a result
// shows which source it came from.
TEST(ResolveValidityDateTest, FollowsTheItemsModeAndZone) {
  // Late enough in the day to tell zones apart: 00:30 on 1 July in Moscow (UTC+3), but 17:30 on 30
  // June in New York (UTC-4 in summer).
  const auto late_june = clock::ParseRFC3339("2025-06-30T21:30:00Z");
  struct Case {
    std::string name;
    std::string mode;
    std::optional<clock::TimePoint> expires;
    std::string timezone;
    std::string want;      // the date when want_error is empty
    std::string want_error;
  };
  // The cash-session case carries an expiry on purpose, to show that this mode ignores it.
  const std::vector<Case> cases = {
      {"cash session has no date", "cash_session", late_june, "Europe/Moscow", "", ""},
      {"business date is the sale date", "business_date", std::nullopt, "Europe/Moscow", "2025-06-15", ""},
      {"absolute date crosses midnight in the zone", "absolute_date", late_june, "Europe/Moscow", "2025-07-01", ""},
      {"zone and mode are trimmed", " absolute_date ", late_june, "  Europe/Moscow ", "2025-07-01", ""},
      {"a zone west of UTC stays on the day", "absolute_date", late_june, "America/New_York", "2025-06-30", ""},
      {"an unknown zone means UTC", "absolute_date", late_june, "Mars/Olympus", "2025-06-30", ""},
      {"a blank zone means UTC", "absolute_date", late_june, "", "2025-06-30", ""},
      {"absolute date needs an expiry", "absolute_date", std::nullopt, "UTC", "",
       "domain invariant violation: absolute validity date is not configured"},
      {"blank mode", "", late_june, "UTC", "", "domain invariant violation: QR service validity mode is not configured"},
      {"unknown mode", "forever", late_june, "UTC", "",
       "domain invariant violation: QR service validity mode is not configured"},
      {"modes compare in exact case", "Business_Date", std::nullopt, "UTC", "",
       "domain invariant violation: QR service validity mode is not configured"},
  };
  for (const auto& c : cases) {
    domain::catalog::CatalogItem item;
    item.validity_mode = c.mode;
    item.validity_expires_at = c.expires;
    auto got = ResolveValidityDate(item, "2025-06-15", c.timezone);
    // The error text decides which branch applies, because an empty wanted date is itself a valid
    // result for a cash session.
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().Is(domain::ErrInvariantViolation)) << c.name;
      EXPECT_EQ(got.error().Text(), c.want_error) << c.name;
    }
  }
}

TEST(BuildTicketSnapshotTest, WritesTheTicketsValuesInOrder) {
  domain::ticket::TicketUnit unit;
  unit.id = unit.ticket_number = "T1";
  unit.restaurant_id = "R1";
  unit.device_id = "N1";
  unit.cash_session_id = "CS1";
  unit.shift_id = "SH1";
  unit.check_id = "C1";
  unit.order_id = "O1";
  unit.order_line_id = "L1";
  unit.catalog_item_id = "CI1";
  unit.menu_item_id = "M1";
  unit.name = "Sauna <2h>";
  unit.sale_date_local = "2025-06-30";
  unit.timezone = "UTC";
  unit.validity_mode = "cash_session";
  unit.cash_shift_sequence = 7;
  unit.qr_payload = "ZRT1:T1";
  unit.status = "active";
  // The fraction .120 is expected as .12, without its trailing zero.
  unit.created_at = *clock::ParseRFC3339("2025-06-30T10:00:00.120Z");

  // The date is still empty, so its key must be missing between "validity_mode" and
  // "cash_shift_sequence". The status set above must not appear either.
  EXPECT_EQ(domain::wire::Marshal(BuildTicketSnapshot(unit)),
            "{\"document_type\":\"ticket\",\"ticket_id\":\"T1\",\"ticket_number\":\"T1\",\"restaurant_id\":\"R1\","
            "\"device_id\":\"N1\",\"cash_session_id\":\"CS1\",\"shift_id\":\"SH1\",\"check_id\":\"C1\","
            "\"order_id\":\"O1\",\"order_line_id\":\"L1\",\"catalog_item_id\":\"CI1\",\"menu_item_id\":\"M1\","
            "\"name\":\"Sauna \\u003c2h\\u003e\",\"sale_date_local\":\"2025-06-30\",\"timezone\":\"UTC\","
            "\"validity_mode\":\"cash_session\",\"cash_shift_sequence\":7,\"qr_payload\":\"ZRT1:T1\","
            "\"issued_at\":\"2025-06-30T10:00:00.12Z\"}");

  unit.validity_mode = "business_date";
  unit.validity_date_local = "2025-06-30";
  auto with_date = BuildTicketSnapshot(unit);
  // With a default of "", a missing key shows up as a failed comparison rather than an exception.
  EXPECT_EQ(with_date.value("validity_date_local", ""), "2025-06-30");
}

}  // namespace
}  // namespace tarvos::pos::app::ticket
