/*
 * Turns a final check into JSON by two routes and reads it back. ToJSON builds a Json value, while
 * AppendJSON writes the same text straight onto the end of a string; FromJSON decodes through a
 * Reader and yields either a whole check or an error. The three key lists are kept by hand and
 * have to change together, including the order of the keys and which of them may be left out.
 */
#include "tarvos/internal/pos/domain/check/check.h"

#include "tarvos/internal/pos/domain/wire/object_text.h"

namespace tarvos::pos::domain::check {

wire::Json Check::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "status", status);
  wire::Put(j, "currency_code", currency_code);
  wire::Put(j, "subtotal", subtotal);
  wire::Put(j, "discount_total", discount_total);
  wire::Put(j, "surcharge_total", surcharge_total);
  wire::Put(j, "tax_total", tax_total);
  wire::Put(j, "total", total);
  wire::Put(j, "paid_total", paid_total);
  wire::Put(j, "remaining_total", remaining_total);
  wire::Put(j, "business_date_local", business_date_local);
  wire::Put(j, "closed_at", closed_at);
  // Left out while the check is unconfirmed, so a missing key means "not confirmed yet".
  wire::PutOptional(j, "print_confirmed_at", print_confirmed_at);
  wire::Put(j, "cash_session_id", cash_session_id);
  wire::Put(j, "cash_shift_sequence", cash_shift_sequence);
  // An empty snapshot or payment list leaves its key out, which FromJSON takes as the empty
  // default.
  wire::PutOmitEmpty(j, "snapshot", snapshot);
  wire::PutOmitEmpty(j, "payments", payments);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

void Check::AppendJSON(std::string& out) const {
  wire::ObjectText o(out);
  o.Put("id", id)
      .Put("order_id", order_id)
      .Put("status", status)
      .Put("currency_code", currency_code)
      .Put("subtotal", subtotal)
      .Put("discount_total", discount_total)
      .Put("surcharge_total", surcharge_total)
      .Put("tax_total", tax_total)
      .Put("total", total)
      .Put("paid_total", paid_total)
      .Put("remaining_total", remaining_total)
      .Put("business_date_local", business_date_local)
      .Put("closed_at", closed_at)
      .PutOptional("print_confirmed_at", print_confirmed_at)
      .Put("cash_session_id", cash_session_id)
      .Put("cash_shift_sequence", cash_shift_sequence)
      .PutOmitEmpty("snapshot", snapshot);
  // Member is called only when there are payments, to match PutOmitEmpty in ToJSON. Without the
  // test an empty list would still reach the text and the two routes would differ.
  if (!payments.empty()) wire::AppendArray(o.Member("payments"), payments);
  // The timestamps come after the payments as in ToJSON, and Close ends the object, so nothing can
  // be added through this writer afterwards.
  o.Put("created_at", created_at).Put("updated_at", updated_at).Close();
}

::platform::Result<Check> Check::FromJSON(const wire::Json& j) {
  Check c;
  wire::Reader r(j, "Check");
  r.Field("id", c.id)
      .Field("order_id", c.order_id)
      .Field("status", c.status)
      .Field("currency_code", c.currency_code)
      .Field("subtotal", c.subtotal)
      .Field("discount_total", c.discount_total)
      .Field("surcharge_total", c.surcharge_total)
      .Field("tax_total", c.tax_total)
      .Field("total", c.total)
      .Field("paid_total", c.paid_total)
      .Field("remaining_total", c.remaining_total)
      .Field("business_date_local", c.business_date_local)
      .Field("closed_at", c.closed_at)
      .Field("print_confirmed_at", c.print_confirmed_at)
      .Field("cash_session_id", c.cash_session_id)
      .Field("cash_shift_sequence", c.cash_shift_sequence)
      .Field("snapshot", c.snapshot)
      .Field("payments", c.payments)
      .Field("created_at", c.created_at)
      .Field("updated_at", c.updated_at);
  // Field problems are collected by the reader and read once here, so a check with some fields
  // decoded never reaches the caller.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return c;
}

}  // namespace tarvos::pos::domain::check
