/*
 * Converts a precheck to and from its JSON object. ToJSON puts the keys in a fixed order, and
 * FromJSON reads the same key names into a default precheck, so a field added to one must be added
 * to the other or the round trip breaks.
 */
#include "tarvos/internal/pos/domain/precheck/precheck.h"

namespace tarvos::pos::domain::precheck {

wire::Json Precheck::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "status", status);
  wire::Put(j, "version", version);
  // Optional fields get no key at all when absent; the plain ones above and below are written even
  // when zero.
  wire::PutOptional(j, "supersedes_precheck_id", supersedes_precheck_id);
  wire::Put(j, "currency_code", currency_code);
  wire::Put(j, "subtotal", subtotal);
  wire::Put(j, "discount_total", discount_total);
  wire::Put(j, "surcharge_total", surcharge_total);
  wire::Put(j, "tax_total", tax_total);
  wire::Put(j, "total", total);
  wire::Put(j, "paid_total", paid_total);
  wire::Put(j, "remaining_total", remaining_total);
  // An unset snapshot has no key, while the "{}" of a newly issued precheck is written as an empty
  // object.
  wire::PutOmitEmpty(j, "snapshot", snapshot);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "issued_at", issued_at);
  wire::PutOptional(j, "closed_at", closed_at);
  wire::PutOptional(j, "cancelled_by_employee_id", cancelled_by_employee_id);
  wire::PutOptional(j, "cancellation_reason", cancellation_reason);
  return j;
}

::platform::Result<Precheck> Precheck::FromJSON(const wire::Json& json) {
  Precheck v;
  wire::Reader r(json, "Precheck");
  r.Field("id", v.id)
      .Field("order_id", v.order_id)
      .Field("status", v.status)
      .Field("version", v.version)
      .Field("supersedes_precheck_id", v.supersedes_precheck_id)
      .Field("currency_code", v.currency_code)
      .Field("subtotal", v.subtotal)
      .Field("discount_total", v.discount_total)
      .Field("surcharge_total", v.surcharge_total)
      .Field("tax_total", v.tax_total)
      .Field("total", v.total)
      .Field("paid_total", v.paid_total)
      .Field("remaining_total", v.remaining_total)
      .Field("snapshot", v.snapshot)
      .Field("created_at", v.created_at)
      .Field("issued_at", v.issued_at)
      .Field("closed_at", v.closed_at)
      .Field("cancelled_by_employee_id", v.cancelled_by_employee_id)
      .Field("cancellation_reason", v.cancellation_reason);
  // The reader's verdict on the whole chain is taken here, unknown keys included, so v must not be
  // returned before this check.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::precheck
