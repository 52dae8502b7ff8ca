/*
 * Checks a financial operation and turns it into JSON along two paths that must give the same
 * text. Validate runs its checks from identity through state, money and context to the payment
 * split, and returns at the first failure. ToJSON builds a value, while AppendJSON writes straight
 * into a string; a key added, moved or made optional in one has to change in the other too.
 * FromJSON only reads keys and types, so a decoded operation still needs Validate, and its items
 * their own check.
 */
#include "tarvos/internal/pos/domain/financial/operation.h"

#include "tarvos/internal/pos/domain/wire/object_text.h"

#include <initializer_list>

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::financial {

namespace {

using ::platform::text::IsBlank;

// The views are only used during the call, so passing members in a braced list copies no text;
// whitespace alone counts as blank.
bool AnyBlank(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (IsBlank(t)) return true;
  }
  return false;
}

// Gives every refusal the same kind, so a caller sees text such as "invalid domain operation:
// unsupported inventory disposition" and can test for ErrInvalidOperation.
std::unexpected<::platform::Error> Invalid(std::string_view detail) {
  return ::platform::Fail(Errorf(ErrInvalidOperation, detail));
}

}  // namespace

// Matches exactly, without trimming or folding case: "refund" passes, "Refund" and an empty string
// do not.
bool ValidOperationType(std::string_view type) {
  return type == kOperationTypeCancellation || type == kOperationTypeRefund;
}

bool ValidOperationKind(std::string_view kind) { return kind == kOperationKindFull || kind == kOperationKindPartial; }

bool ValidInventoryDisposition(std::string_view d) {
  return d == kDispositionManualReview || d == kDispositionNoStockEffect || d == kDispositionReturnToStock ||
         d == kDispositionWriteOffWaste;
}

::platform::Status Operation::Validate() const {
  // reopened_order_id and approved_by_employee_id are not demanded here, since an operation may
  // have neither.
  if (AnyBlank({id, edge_operation_id, restaurant_id, device_id, cash_session_id, shift_id, original_shift_id,
                check_id, precheck_id})) {
    return Invalid("financial operation identity is required");
  }
  // Status has a single accepted value, so it is compared directly.
  if (!ValidOperationType(operation_type) || !ValidOperationKind(operation_kind) ||
      status != kOperationStatusRecorded) {
    return Invalid("unsupported financial operation state");
  }
  // Money given back is recorded as a positive amount, so zero and negative values are refused;
  // the totals below may be zero.
  if (amount <= 0 || IsBlank(currency)) return Invalid("positive amount and currency are required");
  if (discount_total < 0 || surcharge_total < 0 || tax_total < 0) {
    return Invalid("financial operation totals must be non-negative");
  }
  if (!ValidInventoryDisposition(inventory_disposition)) return Invalid("unsupported inventory disposition");
  // created_at counts as missing while it still holds kZeroTime, the default of a record whose
  // time was never set.
  if (AnyBlank({business_date_local, reason, created_by_employee_id}) || created_at == kZeroTime) {
    return Invalid("business date, reason, actor and created_at are required");
  }
  if (items.empty()) return Invalid("financial operation requires at least one item");
  // Adds up the split for comparison with the amount: 1000 and 500 match an amount of 1500. An
  // empty split leaves 0, which can't equal a positive amount, so at least one entry is needed.
  int64_t sum = 0;
  // Stays set once an addition overflows, and the short circuit then stops further adding. Without
  // it a wrapped sum would be compared: INT64_MAX plus 1 becomes INT64_MIN. Later entries still
  // get their method and amount checked.
  bool overflow = false;
  for (const auto& entry : payment_breakdown) {
    if (IsBlank(entry.method) || entry.amount <= 0) return Invalid("payment breakdown entry is invalid");
    // Positive entries that overflow cannot add up to any amount.
    overflow = overflow || __builtin_add_overflow(sum, entry.amount, &sum);
  }
  if (overflow || sum != amount) return Invalid("payment breakdown must equal operation amount");
  return {};
}

wire::Json PaymentBreakdownEntry::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "method", method);
  wire::Put(j, "amount", amount);
  return j;
}

void PaymentBreakdownEntry::AppendJSON(std::string& out) const {
  // Keys go in the same order as in ToJSON, because the two texts are meant to be identical.
  wire::ObjectText(out).Put("method", method).Put("amount", amount).Close();
}

::platform::Result<PaymentBreakdownEntry> PaymentBreakdownEntry::FromJSON(const wire::Json& j) {
  PaymentBreakdownEntry e;
  wire::Reader r(j, "PaymentBreakdownEntry");
  r.Field("method", e.method).Field("amount", e.amount);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return e;
}

wire::Json Operation::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "edge_operation_id", edge_operation_id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "device_id", device_id);
  wire::Put(j, "cash_session_id", cash_session_id);
  wire::Put(j, "shift_id", shift_id);
  wire::Put(j, "original_shift_id", original_shift_id);
  wire::Put(j, "check_id", check_id);
  wire::Put(j, "precheck_id", precheck_id);
  wire::PutOmitEmpty(j, "reopened_order_id", reopened_order_id);
  wire::Put(j, "operation_type", operation_type);
  wire::Put(j, "operation_kind", operation_kind);
  wire::Put(j, "status", status);
  wire::Put(j, "amount", amount);
  wire::Put(j, "discount_total", discount_total);
  wire::Put(j, "surcharge_total", surcharge_total);
  wire::Put(j, "tax_total", tax_total);
  wire::Put(j, "currency", currency);
  wire::Put(j, "business_date_local", business_date_local);
  wire::Put(j, "inventory_disposition", inventory_disposition);
  wire::Put(j, "reason", reason);
  wire::Put(j, "created_by_employee_id", created_by_employee_id);
  wire::PutOptional(j, "approved_by_employee_id", approved_by_employee_id);
  wire::PutOmitEmpty(j, "snapshot", snapshot);
  wire::PutOmitEmpty(j, "items", items);
  // Always present; an operation without a split shows null, not [].
  if (payment_breakdown.empty()) {
    j["payment_breakdown"] = nullptr;
  } else {
    wire::Put(j, "payment_breakdown", payment_breakdown);
  }
  wire::Put(j, "created_at", created_at);
  return j;
}

void Operation::AppendJSON(std::string& out) const {
  wire::ObjectText o(out);
  o.Put("id", id)
      .Put("edge_operation_id", edge_operation_id)
      .Put("restaurant_id", restaurant_id)
      .Put("device_id", device_id)
      .Put("cash_session_id", cash_session_id)
      .Put("shift_id", shift_id)
      .Put("original_shift_id", original_shift_id)
      .Put("check_id", check_id)
      .Put("precheck_id", precheck_id)
      .PutOmitEmpty("reopened_order_id", reopened_order_id)
      .Put("operation_type", operation_type)
      .Put("operation_kind", operation_kind)
      .Put("status", status)
      .Put("amount", amount)
      .Put("discount_total", discount_total)
      .Put("surcharge_total", surcharge_total)
      .Put("tax_total", tax_total)
      .Put("currency", currency)
      .Put("business_date_local", business_date_local)
      .Put("inventory_disposition", inventory_disposition)
      .Put("reason", reason)
      .Put("created_by_employee_id", created_by_employee_id)
      .PutOptional("approved_by_employee_id", approved_by_employee_id)
      .PutOmitEmpty("snapshot", snapshot);
  // Member writes the key and gives back the output string, so the array is appended in place. The
  // emptiness test does the work of PutOmitEmpty in ToJSON and must stay to match it.
  if (!items.empty()) wire::AppendArray(o.Member("items"), items);
  // Always present; an operation without a split shows null, not [].
  if (payment_breakdown.empty()) {
    o.Member("payment_breakdown") += "null";
  } else {
    wire::AppendArray(o.Member("payment_breakdown"), payment_breakdown);
  }
  // Close ends the object, so it has to come after the last member.
  o.Put("created_at", created_at).Close();
}

::platform::Result<Operation> Operation::FromJSON(const wire::Json& j) {
  Operation op;
  wire::Reader r(j, "Operation");
  r.Field("id", op.id)
      .Field("edge_operation_id", op.edge_operation_id)
      .Field("restaurant_id", op.restaurant_id)
      .Field("device_id", op.device_id)
      .Field("cash_session_id", op.cash_session_id)
      .Field("shift_id", op.shift_id)
      .Field("original_shift_id", op.original_shift_id)
      .Field("check_id", op.check_id)
      .Field("precheck_id", op.precheck_id)
      .Field("reopened_order_id", op.reopened_order_id)
      .Field("operation_type", op.operation_type)
      .Field("operation_kind", op.operation_kind)
      .Field("status", op.status)
      .Field("amount", op.amount)
      .Field("discount_total", op.discount_total)
      .Field("surcharge_total", op.surcharge_total)
      .Field("tax_total", op.tax_total)
      .Field("currency", op.currency)
      .Field("business_date_local", op.business_date_local)
      .Field("inventory_disposition", op.inventory_disposition)
      .Field("reason", op.reason)
      .Field("created_by_employee_id", op.created_by_employee_id)
      .Field("approved_by_employee_id", op.approved_by_employee_id)
      .Field("snapshot", op.snapshot)
      .Field("items", op.items)
      .Field("payment_breakdown", op.payment_breakdown)
      .Field("created_at", op.created_at);
  // Errors from the whole chain surface here, before the record is handed out.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return op;
}

}  // namespace tarvos::pos::domain::financial
