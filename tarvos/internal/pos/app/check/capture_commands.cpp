// The capture command's JSON, the check snapshot and the closed-check event.
#include "tarvos/internal/pos/app/check/capture_commands.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/text/text.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::check {

namespace {

namespace domain = ::tarvos::pos::domain;
using ::platform::text::TrimSpace;
using wire::Json;

// The result owns its characters, so it may be assigned back to the string it was trimmed from.
std::string Trimmed(std::string_view text) { return std::string(TrimSpace(text)); }

// Whole pieces as the inventory expects them: 3 becomes "3.000".
std::string InventoryQuantity(int64_t quantity) { return std::to_string(quantity) + ".000"; }

// The snapshot readers are lenient about keys they do not use and strict
// about the kind of those they do: absent and null read as empty.
bool ReadText(const Json& object, const char* key, std::string& out) {
  // An absent or null key leaves out as the caller set it, so the caller's initial value is the
  // default: a missing "quantity" stays 0.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool ReadInteger(const Json& object, const char* key, int64_t& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // A number with a fraction is refused here, since get<int64_t> alone would cut 1.5 to 1.
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

// An absent or null list reads as empty; anything else must be a list of objects.
const Json* ReadObjects(const Json& object, const char* key, bool& ok) {
  // ok is written only when a value is present, so the caller starts it at true and tests it
  // before the pointer. Null with ok true means there is nothing to read, null with ok false means
  // a malformed list. An empty array gives a valid pointer to an empty list. The pointer refers
  // into the given object and must not outlive it.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  ok = it->is_array() && std::all_of(it->begin(), it->end(), [](const Json& item) { return item.is_object(); });
  return ok ? &*it : nullptr;
}

::platform::Error Incomplete(std::string_view detail) {
  // The refusals share one sentinel and differ in their detail text alone, so a caller testing
  // with Is cannot tell them apart.
  return domain::Errorf(domain::ErrInvariantViolation, detail);
}

::platform::Result<std::vector<CheckClosedInventoryItem>> ItemsFromPrecheckSnapshot(const Json& precheck) {
  // The first malformed line or modifier refuses the whole snapshot, so no partial item list gets
  // out. Keys that are not read here, such as a modifier's unit_price_minor, are ignored.
  const auto invalid = [] { return std::unexpected(Incomplete("precheck snapshot is invalid")); };
  if (!precheck.is_object()) return invalid();
  bool ok = true;
  const Json* lines = ReadObjects(precheck, "lines", ok);
  if (!ok) return invalid();
  std::vector<CheckClosedInventoryItem> items;
  if (lines == nullptr) return items;
  for (const Json& line : *lines) {
    CheckClosedInventoryItem item;
    // Declared inside the loop, so a line without a quantity becomes "0.000" and does not take
    // over the quantity of the line before it.
    int64_t quantity = 0;
    if (!ReadText(line, "order_line_id", item.order_line_id) ||
        !ReadText(line, "catalog_item_id", item.catalog_item_id) || !ReadInteger(line, "quantity", quantity)) {
      return invalid();
    }
    item.order_line_id = Trimmed(item.order_line_id);
    item.catalog_item_id = Trimmed(item.catalog_item_id);
    item.quantity = InventoryQuantity(quantity);
    item.unit_code = std::string(kInventoryUnitPiece);
    const Json* modifiers = ReadObjects(line, "modifiers", ok);
    // ok is still true from the earlier calls, because a false value returns at once. One variable
    // can therefore serve the line list and the modifier list of each line.
    if (!ok) return invalid();
    if (modifiers != nullptr) {
      for (const Json& m : *modifiers) {
        CheckClosedInventoryModifier modifier;
        int64_t modifier_quantity = 0;
        if (!ReadText(m, "modifier_group_id", modifier.modifier_group_id) ||
            !ReadText(m, "modifier_option_id", modifier.modifier_option_id) || !ReadText(m, "name", modifier.name) ||
            !ReadInteger(m, "quantity", modifier_quantity)) {
          return invalid();
        }
        modifier.modifier_group_id = Trimmed(modifier.modifier_group_id);
        modifier.modifier_option_id = Trimmed(modifier.modifier_option_id);
        modifier.name = Trimmed(modifier.name);
        modifier.quantity = InventoryQuantity(modifier_quantity);
        modifier.unit_code = std::string(kInventoryUnitPiece);
        item.modifiers.push_back(std::move(modifier));
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

// The metadata goes into the same object as the payment fields, so the two must not use the same
// key. The keys match those of FromJSON. The four processor fields disappear when empty, while the
// others are written even then.
wire::Json CapturePaymentCommand::ToJSON() const {
  Json j = Json::object();
  meta.PutFields(j);
  wire::Put(j, "precheck_id", precheck_id);
  wire::Put(j, "method", method);
  wire::Put(j, "amount", amount);
  wire::Put(j, "currency", currency);
  wire::PutOmitEmpty(j, "provider_name", provider_name);
  wire::PutOmitEmpty(j, "provider_transaction_id", provider_transaction_id);
  wire::PutOmitEmpty(j, "provider_reference", provider_reference);
  wire::PutOmitEmpty(j, "fingerprint_hash", fingerprint_hash);
  return j;
}

::platform::Result<CapturePaymentCommand> CapturePaymentCommand::FromJSON(const wire::Json& j) {
  CapturePaymentCommand command;
  wire::Reader reader(j, "CapturePaymentCommand");
  command.meta.ReadFields(reader);
  reader.Field("precheck_id", command.precheck_id)
      .Field("method", command.method)
      .Field("amount", command.amount)
      .Field("currency", command.currency)
      .Field("provider_name", command.provider_name)
      .Field("provider_transaction_id", command.provider_transaction_id)
      .Field("provider_reference", command.provider_reference)
      .Field("fingerprint_hash", command.fingerprint_hash);
  // Field errors are not looked at one by one: the reader is asked once, after the last field, and
  // until then command may be half filled.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

wire::Json CheckClosedInventoryModifier::ToJSON() const {
  Json j = Json::object();
  wire::Put(j, "modifier_group_id", modifier_group_id);
  wire::Put(j, "modifier_option_id", modifier_option_id);
  wire::PutOmitEmpty(j, "name", name);
  wire::Put(j, "quantity", quantity);
  wire::Put(j, "unit_code", unit_code);
  return j;
}

wire::Json CheckClosedInventoryItem::ToJSON() const {
  Json j = Json::object();
  wire::Put(j, "order_line_id", order_line_id);
  wire::Put(j, "catalog_item_id", catalog_item_id);
  wire::Put(j, "quantity", quantity);
  wire::Put(j, "unit_code", unit_code);
  wire::Put(j, "required_for_inventory", required_for_inventory);
  wire::PutOmitEmpty(j, "modifiers", modifiers);
  return j;
}

// items is written even when empty, unlike an item's modifiers. Events from
// BuildCheckClosedEventFromSnapshot have at least one item.
wire::Json CheckClosedEvent::ToJSON() const {
  Json j = Json::object();
  wire::Put(j, "check_id", check_id);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "precheck_id", precheck_id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "business_date_local", business_date_local);
  wire::Put(j, "closed_at", closed_at);
  wire::Put(j, "items", items);
  return j;
}

// BuildCheckClosedEventFromSnapshot reads this document back by key: the ids, business_date_local,
// closed_at and precheck_snapshot. Renaming one of them here without changing the reader makes
// that reader refuse the snapshot. Amounts come from the check, restaurant and table from the
// order.
std::string BuildCheckSnapshot(const domain::order::Order& order, const domain::precheck::Precheck& precheck,
                               const std::vector<domain::check::Payment>& payments,
                               const domain::check::Check& check, wire::TimePoint closed_at) {
  using ::platform::clock::FormatRFC3339;
  Json j = Json::object();
  wire::Put(j, "document_type", "check");
  wire::Put(j, "check_id", check.id);
  wire::Put(j, "order_id", order.id);
  wire::Put(j, "precheck_id", precheck.id);
  wire::Put(j, "restaurant_id", order.restaurant_id);
  wire::Put(j, "table_id", order.table_id);
  wire::Put(j, "table_name", order.table_name);
  wire::Put(j, "subtotal", check.subtotal);
  wire::Put(j, "discount_total", check.discount_total);
  wire::Put(j, "surcharge_total", check.surcharge_total);
  wire::Put(j, "tax_total", check.tax_total);
  wire::Put(j, "total", check.total);
  wire::Put(j, "paid_total", check.paid_total);
  wire::Put(j, "remaining_total", check.remaining_total);
  wire::Put(j, "currency_code", check.currency_code);
  wire::Put(j, "business_date_local", check.business_date_local);
  wire::Put(j, "closed_at", FormatRFC3339(closed_at));
  Json listed = Json::array();
  for (const auto& payment : payments) {
    Json p = Json::object();
    wire::Put(p, "id", payment.id);
    wire::Put(p, "method", payment.method);
    wire::Put(p, "amount", payment.amount);
    wire::Put(p, "currency", payment.currency);
    wire::Put(p, "business_date_local", payment.business_date_local);
    // The payment's creation time serves as its capture time, which is why a split check can show
    // captured_at earlier than closed_at.
    wire::Put(p, "captured_at", FormatRFC3339(payment.created_at));
    listed.push_back(std::move(p));
  }
  // Starting from an explicit array keeps "payments" a list even if there are none.
  j["payments"] = std::move(listed);
  // Embedded as a JSON value and not as quoted text, because the event builder steps straight into
  // its "lines".
  j["precheck_snapshot"] = wire::RawToJSON(precheck.snapshot);
  return wire::Marshal(j);
}

::platform::Result<CheckClosedEvent> BuildCheckClosedEventFromSnapshot(std::string_view snapshot) {
  std::optional<Json> parsed;
  // Blank text and text that does not parse both leave parsed empty and end as "not available",
  // just like a literal null. Well-formed JSON of another kind, such as [1], is "invalid" instead.
  if (!TrimSpace(snapshot).empty()) {
    if (auto p = wire::Parse(snapshot)) parsed = std::move(*p);
  }
  if (!parsed || parsed->is_null()) return std::unexpected(Incomplete("check snapshot is not available"));
  if (!parsed->is_object()) return std::unexpected(Incomplete("check snapshot is invalid"));

  CheckClosedEvent event;
  std::string closed_at;
  const Json& doc = *parsed;
  // This catches wrong kinds only: {"check_id":7} is refused here, whereas a missing check_id
  // reads as empty and is refused further down as incomplete.
  if (!ReadText(doc, "check_id", event.check_id) || !ReadText(doc, "order_id", event.order_id) ||
      !ReadText(doc, "precheck_id", event.precheck_id) || !ReadText(doc, "restaurant_id", event.restaurant_id) ||
      !ReadText(doc, "business_date_local", event.business_date_local) || !ReadText(doc, "closed_at", closed_at)) {
    return std::unexpected(Incomplete("check snapshot is invalid"));
  }
  // A missing closed_at arrives as empty text and fails to parse, so it needs no place in the
  // emptiness check below.
  auto closed = ::platform::clock::ParseRFC3339(TrimSpace(closed_at));
  if (!closed) return std::unexpected(Incomplete("check snapshot closed_at is invalid"));
  event.closed_at = *closed;

  auto precheck = doc.find("precheck_snapshot");
  if (precheck == doc.end() || precheck->is_null()) {
    return std::unexpected(Incomplete("precheck snapshot is not available"));
  }
  auto items = ItemsFromPrecheckSnapshot(*precheck);
  if (!items) return std::unexpected(items.error());
  event.items = std::move(*items);

  // Trimming has to come before the emptiness check, so that an id of blanks counts as missing.
  event.check_id = Trimmed(event.check_id);
  event.order_id = Trimmed(event.order_id);
  event.precheck_id = Trimmed(event.precheck_id);
  event.restaurant_id = Trimmed(event.restaurant_id);
  event.business_date_local = Trimmed(event.business_date_local);
  for (const std::string* field : {&event.check_id, &event.order_id, &event.precheck_id, &event.restaurant_id,
                                   &event.business_date_local}) {
    if (field->empty()) return std::unexpected(Incomplete("check snapshot is incomplete"));
  }
  // Absent, null and empty "lines" all end up here as an empty list, because the item reader
  // accepts each of them.
  if (event.items.empty()) return std::unexpected(Incomplete("check snapshot is incomplete"));
  return event;
}

}  // namespace tarvos::pos::app::check
