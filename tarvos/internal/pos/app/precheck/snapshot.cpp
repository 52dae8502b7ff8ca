/*
 * Turns a precheck into one JSON text. Identity and totals come from the precheck, the table from
 * the order, the breakdown and lines from the pricing result. Nothing here compares the totals
 * with that result, so the caller has to pass the result the precheck was made from.
 */
#include "tarvos/internal/pos/app/precheck/snapshot.h"

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::precheck {

namespace wire = ::tarvos::pos::domain::wire;

std::string BuildPrecheckSnapshot(const ::tarvos::pos::domain::order::Order& order,
                                  const ::tarvos::pos::domain::precheck::Precheck& precheck,
                                  ::tarvos::pos::domain::precheck::TimePoint now,
                                  const ::tarvos::pos::domain::pricing::CalculationResult& result) {
  wire::Json breakdown = result.ToJSON();
  wire::Json j = wire::Json::object();
  wire::Put(j, "document_type", kSnapshotDocumentType);
  wire::Put(j, "precheck_id", precheck.id);
  wire::Put(j, "order_id", precheck.order_id);
  wire::Put(j, "table_id", order.table_id);
  wire::Put(j, "table_name", order.table_name);
  wire::Put(j, "version", precheck.version);
  wire::Put(j, "subtotal", precheck.subtotal);
  wire::Put(j, "discount_total", precheck.discount_total);
  wire::Put(j, "tax_total", precheck.tax_total);
  wire::Put(j, "total", precheck.total);
  wire::Put(j, "paid_total", precheck.paid_total);
  wire::Put(j, "remaining_total", precheck.remaining_total);
  wire::Put(j, "currency_code", precheck.currency_code);
  wire::Put(j, "surcharge_total", precheck.surcharge_total);
  // The result writes an empty line list as null; the copy keeps that.
  wire::Json lines = breakdown.contains("lines") ? breakdown["lines"] : wire::Json(nullptr);
  // Has to come after the lines were copied out, since breakdown must not be read once moved. The
  // stored breakdown keeps its own lines.
  j["breakdown"] = std::move(breakdown);
  // The time is the caller's now; this function reads no clock itself.
  wire::Put(j, "issued_at", ::platform::clock::FormatRFC3339(now));
  j["lines"] = std::move(lines);
  return wire::Marshal(j);
}

}  // namespace tarvos::pos::app::precheck
