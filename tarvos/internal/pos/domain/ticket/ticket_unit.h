// QR entrance tickets: one printed ticket per unit sold of a catalog item with
// QR confirmation, issued when its check closes and checked at the entrance.
// Plain values; pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::ticket {

using TimePoint = ::platform::clock::TimePoint;

// ValidityMode: how long a ticket is valid.
// "cash_session": within the cash session that sold it (no validity date);
// "absolute_date": until the catalog item's expiry, as a date in the ticket's
// time zone; "business_date": on the business date of the sale.
inline constexpr std::string_view kValidityCashSession = "cash_session";
inline constexpr std::string_view kValidityAbsoluteDate = "absolute_date";
inline constexpr std::string_view kValidityBusinessDate = "business_date";

// Exact comparison, no trimming.
bool IsValidValidityMode(std::string_view mode);

// Ticket status.
inline constexpr std::string_view kTicketStatusActive = "active";
inline constexpr std::string_view kTicketStatusUsed = "used";      // the checker accepted it
inline constexpr std::string_view kTicketStatusVoided = "voided";  // its unconfirmed order was cancelled
// Ticket print status at issue; print progress lives in the print queue.
inline constexpr std::string_view kTicketPrintStatusPending = "pending";

// What a ticket's QR code holds before the ticket number.
inline constexpr std::string_view kQRPayloadPrefix = "ZRT1:";

// The ticket number in a scanned code: the code trimmed and, when it begins
// with kQRPayloadPrefix (exact case), what follows it. Never fails; a bare
// number is taken as it is.
std::string ParseTicketNumber(std::string_view scanned);

struct TicketUnit {
  std::string id;
  // The number the QR code encodes; the id when issued.
  std::string ticket_number;
  std::string restaurant_id;
  // The selling terminal.
  std::string device_id;
  std::string cash_session_id;
  std::string shift_id;
  std::string check_id;
  std::string order_id;
  // One unit per order line.
  std::string order_line_id;
  std::string catalog_item_id;
  std::string menu_item_id;
  std::string name;
  // Business date of the sale, "YYYY-MM-DD".
  std::string sale_date_local;
  // The restaurant's time zone at sale.
  std::string timezone;
  // A ValidityMode, from the catalog item.
  std::string validity_mode;
  // "YYYY-MM-DD"; empty for "cash_session".
  std::string validity_date_local;
  // The ticket's number within its cash session, from 1.
  int64_t cash_shift_sequence = 0;
  // kQRPayloadPrefix followed by the ticket number.
  std::string qr_payload;
  std::string print_status;
  std::string status;
  // The immutable ticket document printing and reprints use.
  wire::RawJSON snapshot;
  TimePoint created_at = ::platform::clock::kZeroTime;
  TimePoint updated_at = ::platform::clock::kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<TicketUnit> FromJSON(const wire::Json& json);
};

}  // namespace tarvos::pos::domain::ticket
