// The two pure steps of issuing a ticket: the validity date its catalog item
// gives it, and the immutable snapshot it is printed and reprinted from.
// Zones come from the system zoneinfo; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/catalog/catalog_item.h"
#include "tarvos/internal/pos/domain/ticket/ticket_unit.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::ticket {

// "" for "cash_session", the sale date for "business_date", and for
// "absolute_date" the item's expiry as a "YYYY-MM-DD" date in the zone named
// by timezone (trimmed; a name the zoneinfo lacks means UTC). The mode is
// trimmed; any other mode is ErrInvariantViolation.
::platform::Result<std::string> ResolveValidityDate(const ::tarvos::pos::domain::catalog::CatalogItem& item,
                                                    std::string_view sale_date_local, std::string_view timezone);

// The ticket's printable document: "document_type" "ticket" and the ticket's
// own values, "issued_at" its creation time.
::tarvos::pos::domain::wire::Json BuildTicketSnapshot(const ::tarvos::pos::domain::ticket::TicketUnit& unit);

}  // namespace tarvos::pos::app::ticket
