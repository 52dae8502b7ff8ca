// The answer to one scanned ticket code at an entrance: allowed (the ticket
// is then marked used) or denied with one of four reasons. Pure values.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::checker {

// The complete set of denied reasons.
// No ticket for the code, or a ticket of another restaurant.
inline constexpr std::string_view kDeniedTicketNotFound = "ticket_not_found";
// The ticket is already "used" or "voided".
inline constexpr std::string_view kDeniedTicketNotActive = "ticket_not_active";
// The section names no access tag, so it admits nothing.
inline constexpr std::string_view kDeniedSectionTagMissing = "section_tag_missing";
// The ticket's item does not carry the section's access tag.
inline constexpr std::string_view kDeniedTagMismatch = "tag_mismatch";

struct ConfirmResult {
  bool allowed = false;
  std::string ticket_id;   // empty when no ticket was found
  std::string section_id;  // the checker's selected entrance section
  std::string denied_reason;  // empty when allowed

  wire::Json ToJSON() const;
  static ::platform::Result<ConfirmResult> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::checker
