/*
 * Works out the date up to which a ticket is valid and lays out the document it is printed from.
 * The date is chosen by the catalog item's validity mode: none, the sale date, or the item's
 * expiry turned into a calendar day in the sale's zone. An item whose mode or expiry is not set up
 * yields an error instead of a guessed date. The snapshot is then a plain copy of a finished
 * ticket, so the ticket's fields must be filled in before it is built.
 */
#include "tarvos/internal/pos/app/ticket/ticket_document.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <chrono>
#include <exception>

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::ticket {

namespace domain = ::tarvos::pos::domain;
namespace wire = ::tarvos::pos::domain::wire;
namespace ticketdomain = ::tarvos::pos::domain::ticket;
using ::platform::text::TrimSpace;

namespace {

// A ticket must still be issued when the restaurant's zone is unknown here:
// UTC then. The library throws at its boundary.
const date::time_zone* ZoneOrUTC(std::string_view name) {
  try {
    return date::locate_zone(TrimSpace(name));
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

// Gives the calendar day of an instant as seen in the zone: 2025-06-30T21:30Z in Europe/Moscow
// (UTC+3) is 00:30 the next day, so "2025-07-01".
std::string LocalDate(ticketdomain::TimePoint t, std::string_view timezone) {
  auto instant = std::chrono::floor<std::chrono::seconds>(t);
  // The shift to local time comes before the cut to whole days; cutting first would give the UTC
  // day.
  date::local_days day = std::chrono::floor<date::days>(ZoneOrUTC(timezone)->to_local(instant));
  date::year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

}  // namespace

::platform::Result<std::string> ResolveValidityDate(const domain::catalog::CatalogItem& item,
                                                    std::string_view sale_date_local, std::string_view timezone) {
  std::string_view mode = TrimSpace(item.validity_mode);
  // An empty string is a success here and means the ticket has no date.
  if (mode == ticketdomain::kValidityCashSession) return std::string();
  if (mode == ticketdomain::kValidityBusinessDate) return std::string(sale_date_local);
  if (mode == ticketdomain::kValidityAbsoluteDate) {
    if (!item.validity_expires_at) {
      return std::unexpected(
          domain::Errorf(domain::ErrInvariantViolation, "absolute validity date is not configured"));
    }
    return LocalDate(*item.validity_expires_at, timezone);
  }
  return std::unexpected(domain::Errorf(domain::ErrInvariantViolation, "QR service validity mode is not configured"));
}

// The ticket's status and print status are not written.
wire::Json BuildTicketSnapshot(const ticketdomain::TicketUnit& unit) {
  wire::Json j = wire::Json::object();
  wire::Put(j, "document_type", std::string("ticket"));
  wire::Put(j, "ticket_id", unit.id);
  wire::Put(j, "ticket_number", unit.ticket_number);
  wire::Put(j, "restaurant_id", unit.restaurant_id);
  wire::Put(j, "device_id", unit.device_id);
  wire::Put(j, "cash_session_id", unit.cash_session_id);
  wire::Put(j, "shift_id", unit.shift_id);
  wire::Put(j, "check_id", unit.check_id);
  wire::Put(j, "order_id", unit.order_id);
  wire::Put(j, "order_line_id", unit.order_line_id);
  wire::Put(j, "catalog_item_id", unit.catalog_item_id);
  wire::Put(j, "menu_item_id", unit.menu_item_id);
  wire::Put(j, "name", unit.name);
  wire::Put(j, "sale_date_local", unit.sale_date_local);
  wire::Put(j, "timezone", unit.timezone);
  wire::Put(j, "validity_mode", unit.validity_mode);
  // A ticket without a date has no such key at all, so a reader must not count on it.
  wire::PutOmitEmpty(j, "validity_date_local", unit.validity_date_local);
  wire::Put(j, "cash_shift_sequence", unit.cash_shift_sequence);
  wire::Put(j, "qr_payload", unit.qr_payload);
  wire::Put(j, "issued_at", ::platform::clock::FormatRFC3339(unit.created_at));
  return j;
}

}  // namespace tarvos::pos::app::ticket
