/*
 * Turns the kitchen's stock documents into JSON objects and back. Each command decodes by starting
 * from a default-constructed value, passing its members to one wire::Reader by key, and asking
 * that reader for its verdict at the end through Finished, so the chained Field calls carry no
 * checks of their own. The keys are spelled out once in ToJSON and again in FromJSON, and the two
 * spellings must stay equal for a document to survive the round trip. DocumentTime does without a
 * reader because it is a bare text, not an object. Business rules such as positive quantities are
 * not applied here.
 */
#include "tarvos/internal/pos/app/kitchen/stock_commands.h"

#include <string_view>

#include <fmt/format.h>

#include "platform/errors/quote.h"
#include "platform/clock/rfc3339.h"

namespace tarvos::pos::app::kitchen {

namespace clock = ::platform::clock;

namespace {

// Closes a decode: the value is handed out only when the reader reports success, so a caller gets
// a complete command or an error, not a half-filled one. The value is taken by value, which lets
// callers move their local command in.
template <class T>
::platform::Result<T> Finished(wire::Reader& reader, T value) {
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return value;
}

// The offset of an RFC 3339 text that parsed: "Z" or "±hh:mm" at its end.
std::chrono::seconds OffsetOf(std::string_view text) {
  // The length test has to come first: it keeps back() off an empty text and stops size() - 6
  // below from wrapping round to a huge position.
  if (text.size() < 6 || text.back() == 'Z' || text.back() == 'z') return std::chrono::seconds(0);
  // Counting from the end makes the length of the fraction irrelevant:
  // "2026-12-15T09:30:00.500+01:00" and the same text without ".500" both give "+01:00".
  std::string_view tail = text.substr(text.size() - 6);
  if ((tail[0] != '+' && tail[0] != '-') || tail[3] != ':') return std::chrono::seconds(0);
  // The digits are not checked again, so the text must have been parsed before. "-03:30" gives 3
  // and 30, hence 12600 seconds, and the sign turns that into -12600.
  const int hours = (tail[1] - '0') * 10 + (tail[2] - '0');
  const int minutes = (tail[4] - '0') * 10 + (tail[5] - '0');
  const std::chrono::seconds offset(hours * 3600 + minutes * 60);
  return tail[0] == '-' ? -offset : offset;
}

}  // namespace

// Shifts the instant by the offset, formats the sum as if it were UTC, then replaces the final "Z"
// with the offset. An instant of 08:30:00Z with an offset of 3600 seconds becomes 09:30:00 and is
// written with "+01:00", which names the same instant again.
wire::Json DocumentTime::ToJSON() const {
  // The zero time is written unshifted, so it still reads back as absent. A request's "+00:00"
  // also ends here and comes out as "Z".
  if (!Present() || utc_offset == std::chrono::seconds(0)) return clock::FormatRFC3339(at);
  std::string local = clock::FormatRFC3339(at + utc_offset);
  local.pop_back();  // the "Z"
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(utc_offset).count();
  // The sign is printed separately, so the division and the remainder must work on the magnitude:
  // -210 minutes gives '-', 3 and 30, where a remainder of the negative number would be -30.
  const auto magnitude = minutes < 0 ? -minutes : minutes;
  return fmt::format("{}{}{:02}:{:02}", local, minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

::platform::Result<DocumentTime> DocumentTime::FromJSON(const wire::Json& j) {
  // Numbers, null and objects are refused here, so the get below meets nothing but a string.
  if (!j.is_string()) return std::unexpected(::platform::Error("a document time must be an RFC 3339 text"));
  const std::string text = j.get<std::string>();
  auto parsed = clock::ParseRFC3339(text);
  if (!parsed) {
    // The parser's own error is dropped; the message quotes the text the request sent instead.
    return std::unexpected(::platform::Error(fmt::format("parsing time {} as RFC 3339", ::platform::Quote(text))));
  }
  DocumentTime t;
  t.at = *parsed;
  // A zero instant keeps offset 0 even if it was written with another one, so it equals a
  // default-constructed DocumentTime.
  if (t.Present()) t.utc_offset = OffsetOf(text);
  return t;
}

// A line can name a catalog item or a suggestion, so these two ids are the ones left out when
// empty. The other keys are written even when blank, including currency, where a blank has a
// meaning of its own.
wire::Json StockReceiptLineCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "line_id", line_id);
  wire::PutOmitEmpty(j, "catalog_item_id", catalog_item_id);
  wire::PutOmitEmpty(j, "catalog_suggestion_id", catalog_suggestion_id);
  wire::Put(j, "name_snapshot", name_snapshot);
  wire::Put(j, "quantity", quantity);
  wire::Put(j, "unit_code", unit_code);
  wire::Put(j, "unit_cost_minor", unit_cost_minor);
  wire::Put(j, "line_total_minor", line_total_minor);
  wire::Put(j, "currency", currency);
  return j;
}

::platform::Result<StockReceiptLineCommand> StockReceiptLineCommand::FromJSON(const wire::Json& j) {
  StockReceiptLineCommand c;
  wire::Reader r(j, "StockReceiptLineCommand");
  r.Field("line_id", c.line_id)
      .Field("catalog_item_id", c.catalog_item_id)
      .Field("catalog_suggestion_id", c.catalog_suggestion_id)
      .Field("name_snapshot", c.name_snapshot)
      .Field("quantity", c.quantity)
      .Field("unit_code", c.unit_code)
      .Field("unit_cost_minor", c.unit_cost_minor)
      .Field("line_total_minor", c.line_total_minor)
      .Field("currency", c.currency);
  // The move spares a copy of the line's texts; c is not used afterwards.
  return Finished(r, std::move(c));
}

wire::Json CaptureStockReceiptCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  // The metadata goes into the same object as the document's members, so no key of a document may
  // have the name of a metadata key.
  meta.PutFields(j);
  wire::Put(j, "receipt_id", receipt_id);
  wire::PutOmitEmpty(j, "warehouse_id", warehouse_id);
  wire::Put(j, "supplier_counterparty_id", supplier_counterparty_id);
  wire::Put(j, "supplier_name_snapshot", supplier_name_snapshot);
  wire::Put(j, "document_number", document_number);
  wire::Put(j, "document_date", document_date);
  wire::Put(j, "received_at", received_at);
  wire::Put(j, "business_date_local", business_date_local);
  wire::Put(j, "currency", currency);
  wire::Put(j, "items", items);
  return j;
}

::platform::Result<CaptureStockReceiptCommand> CaptureStockReceiptCommand::FromJSON(const wire::Json& j) {
  CaptureStockReceiptCommand c;
  wire::Reader r(j, "CaptureStockReceiptCommand");
  // The metadata is read through the same reader as the document's fields, so the single Finish
  // below judges both. A second reader would need its own check.
  c.meta.ReadFields(r);
  r.Field("receipt_id", c.receipt_id)
      .Field("warehouse_id", c.warehouse_id)
      .Field("supplier_counterparty_id", c.supplier_counterparty_id)
      .Field("supplier_name_snapshot", c.supplier_name_snapshot)
      .Field("document_number", c.document_number)
      .Field("document_date", c.document_date)
      .Field("received_at", c.received_at)
      .Field("business_date_local", c.business_date_local)
      .Field("currency", c.currency)
      .Field("items", c.items);
  return Finished(r, std::move(c));
}

// Unlike a receipt line, a count line has no suggestion to fall back on, so catalog_item_id is
// written even when blank.
wire::Json InventoryCountLineCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "line_id", line_id);
  wire::Put(j, "catalog_item_id", catalog_item_id);
  wire::Put(j, "counted_quantity", counted_quantity);
  wire::Put(j, "unit_code", unit_code);
  return j;
}

::platform::Result<InventoryCountLineCommand> InventoryCountLineCommand::FromJSON(const wire::Json& j) {
  InventoryCountLineCommand c;
  wire::Reader r(j, "InventoryCountLineCommand");
  r.Field("line_id", c.line_id)
      .Field("catalog_item_id", c.catalog_item_id)
      .Field("counted_quantity", c.counted_quantity)
      .Field("unit_code", c.unit_code);
  return Finished(r, std::move(c));
}

wire::Json CaptureInventoryCountCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "count_id", count_id);
  wire::PutOmitEmpty(j, "warehouse_id", warehouse_id);
  wire::Put(j, "counted_at", counted_at);
  // The business date travels as a text next to the instant and is not derived from it: the two
  // may fall on different calendar days.
  wire::Put(j, "business_date_local", business_date_local);
  wire::Put(j, "items", items);
  return j;
}

::platform::Result<CaptureInventoryCountCommand> CaptureInventoryCountCommand::FromJSON(const wire::Json& j) {
  CaptureInventoryCountCommand c;
  wire::Reader r(j, "CaptureInventoryCountCommand");
  c.meta.ReadFields(r);
  r.Field("count_id", c.count_id)
      .Field("warehouse_id", c.warehouse_id)
      .Field("counted_at", c.counted_at)
      .Field("business_date_local", c.business_date_local)
      .Field("items", c.items);
  return Finished(r, std::move(c));
}

// The keys match those of a count line except for "quantity", which is "counted_quantity" there;
// the two line types cannot read each other's JSON in full.
wire::Json StockWriteOffLineCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "line_id", line_id);
  wire::Put(j, "catalog_item_id", catalog_item_id);
  wire::Put(j, "quantity", quantity);
  wire::Put(j, "unit_code", unit_code);
  return j;
}

::platform::Result<StockWriteOffLineCommand> StockWriteOffLineCommand::FromJSON(const wire::Json& j) {
  StockWriteOffLineCommand c;
  wire::Reader r(j, "StockWriteOffLineCommand");
  r.Field("line_id", c.line_id)
      .Field("catalog_item_id", c.catalog_item_id)
      .Field("quantity", c.quantity)
      .Field("unit_code", c.unit_code);
  return Finished(r, std::move(c));
}

wire::Json CaptureStockWriteOffCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "write_off_id", write_off_id);
  wire::PutOmitEmpty(j, "warehouse_id", warehouse_id);
  wire::Put(j, "written_off_at", written_off_at);
  wire::Put(j, "business_date_local", business_date_local);
  // The code and the free text are two separate members, and both are written even when blank.
  // Decoding does not demand either of them.
  wire::Put(j, "reason_code", reason_code);
  wire::Put(j, "reason", reason);
  wire::Put(j, "items", items);
  return j;
}

::platform::Result<CaptureStockWriteOffCommand> CaptureStockWriteOffCommand::FromJSON(const wire::Json& j) {
  CaptureStockWriteOffCommand c;
  wire::Reader r(j, "CaptureStockWriteOffCommand");
  c.meta.ReadFields(r);
  r.Field("write_off_id", c.write_off_id)
      .Field("warehouse_id", c.warehouse_id)
      .Field("written_off_at", c.written_off_at)
      .Field("business_date_local", c.business_date_local)
      .Field("reason_code", c.reason_code)
      .Field("reason", c.reason)
      .Field("items", c.items);
  return Finished(r, std::move(c));
}

// A production has no items: the one product, its quantity and its unit sit directly in the
// command, and the ingredients are not part of it.
wire::Json CompleteProductionCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "production_id", production_id);
  wire::PutOmitEmpty(j, "warehouse_id", warehouse_id);
  wire::Put(j, "semi_finished_catalog_item_id", semi_finished_catalog_item_id);
  wire::Put(j, "quantity", quantity);
  wire::Put(j, "unit_code", unit_code);
  wire::Put(j, "completed_at", completed_at);
  wire::Put(j, "business_date_local", business_date_local);
  return j;
}

::platform::Result<CompleteProductionCommand> CompleteProductionCommand::FromJSON(const wire::Json& j) {
  CompleteProductionCommand c;
  wire::Reader r(j, "CompleteProductionCommand");
  c.meta.ReadFields(r);
  r.Field("production_id", c.production_id)
      .Field("warehouse_id", c.warehouse_id)
      .Field("semi_finished_catalog_item_id", c.semi_finished_catalog_item_id)
      .Field("quantity", c.quantity)
      .Field("unit_code", c.unit_code)
      .Field("completed_at", c.completed_at)
      .Field("business_date_local", c.business_date_local);
  return Finished(r, std::move(c));
}

}  // namespace tarvos::pos::app::kitchen
