/*
 * Checks validity modes, extracts a ticket number from a scanned code, and converts ticket units
 * to and from JSON. The three parts do not call one another: FromJSON accepts whatever string it
 * finds in validity_mode, so a caller that relies on the mode must check it with
 * IsValidValidityMode.
 */
#include "tarvos/internal/pos/domain/ticket/ticket_unit.h"

#include "platform/text/text.h"

namespace tarvos::pos::domain::ticket {

using ::platform::text::TrimSpace;

bool IsValidValidityMode(std::string_view mode) {
  // A mode added to the header must be added here too; an empty string or different case gives
  // false.
  return mode == kValidityCashSession || mode == kValidityAbsoluteDate || mode == kValidityBusinessDate;
}

std::string ParseTicketNumber(std::string_view scanned) {
  // Trimming comes first because the prefix is only looked for at the very start: " ZRT1:42 "
  // becomes "ZRT1:42" and then "42".
  std::string_view code = TrimSpace(scanned);
  // Removes one prefix and does not trim again. "zrt1:42" stays whole, and a bare "ZRT1:" gives an
  // empty string, which callers must be ready for.
  if (code.starts_with(kQRPayloadPrefix)) code.remove_prefix(kQRPayloadPrefix.size());
  // Copies out of the view, so the result does not depend on the caller's buffer.
  return std::string(code);
}

wire::Json TicketUnit::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "ticket_number", ticket_number);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "device_id", device_id);
  wire::Put(j, "cash_session_id", cash_session_id);
  wire::Put(j, "shift_id", shift_id);
  wire::Put(j, "check_id", check_id);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "order_line_id", order_line_id);
  wire::Put(j, "catalog_item_id", catalog_item_id);
  wire::Put(j, "menu_item_id", menu_item_id);
  wire::Put(j, "name", name);
  wire::Put(j, "sale_date_local", sale_date_local);
  wire::Put(j, "timezone", timezone);
  wire::Put(j, "validity_mode", validity_mode);
  // A "cash_session" ticket has no date, so its key is missing rather than "".
  wire::PutOmitEmpty(j, "validity_date_local", validity_date_local);
  wire::Put(j, "cash_shift_sequence", cash_shift_sequence);
  wire::Put(j, "qr_payload", qr_payload);
  wire::Put(j, "print_status", print_status);
  wire::Put(j, "status", status);
  // Nested JSON when present; an empty snapshot has no text to embed, so the key is left out.
  wire::PutOmitEmpty(j, "snapshot", snapshot);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<TicketUnit> TicketUnit::FromJSON(const wire::Json& json) {
  TicketUnit v;
  wire::Reader r(json, "TicketUnit");
  r.Field("id", v.id)
      .Field("ticket_number", v.ticket_number)
      .Field("restaurant_id", v.restaurant_id)
      .Field("device_id", v.device_id)
      .Field("cash_session_id", v.cash_session_id)
      .Field("shift_id", v.shift_id)
      .Field("check_id", v.check_id)
      .Field("order_id", v.order_id)
      .Field("order_line_id", v.order_line_id)
      .Field("catalog_item_id", v.catalog_item_id)
      .Field("menu_item_id", v.menu_item_id)
      .Field("name", v.name)
      .Field("sale_date_local", v.sale_date_local)
      .Field("timezone", v.timezone)
      .Field("validity_mode", v.validity_mode)
      .Field("validity_date_local", v.validity_date_local)
      .Field("cash_shift_sequence", v.cash_shift_sequence)
      .Field("qr_payload", v.qr_payload)
      .Field("print_status", v.print_status)
      .Field("status", v.status)
      .Field("snapshot", v.snapshot)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at);
  // Reports any failure from the chain above, so a partly read ticket is not returned.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::ticket
