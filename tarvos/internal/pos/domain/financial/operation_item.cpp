/*
 * Checks one item of a financial operation against its owner and maps it to and from JSON.
 * Validate takes the owner's id and currency, since an item can't be judged alone, and stops at
 * the first failure; the owner itself should have passed Operation::Validate before. ToJSON and
 * AppendJSON list the same members in the same order and have to be changed together.
 */
#include "tarvos/internal/pos/domain/financial/operation_item.h"

#include "tarvos/internal/pos/domain/wire/object_text.h"

#include <algorithm>

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::financial {

namespace {

using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;

// Currency codes are ASCII letters, so an ASCII fold is the whole comparison.
std::string CurrencyKey(std::string_view code) {
  // The key is for comparison only: " usd" and "USD" both give "USD", while the stored currency
  // keeps its spelling.
  std::string key(TrimSpace(code));
  // For example, 'e' is 101, and 101 - 97 + 65 gives 69, which is 'E'; bytes outside a to z stay
  // as they are.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return key;
}

}  // namespace

bool ValidOperationItemScope(std::string_view scope) {
  return scope == kItemScopeWholeCheck || scope == kItemScopeOrderLine || scope == kItemScopeModifierLine ||
         scope == kItemScopePayment || scope == kItemScopeTip || scope == kItemScopeServiceCharge;
}

::platform::Status OperationItem::Validate(std::string_view owner_operation_id, std::string_view owner_currency) const {
  // Ids are compared trimmed, so "op-1 " belongs to "op-1". A blank owner id can't match, because
  // operation_id has already been found non-blank.
  if (IsBlank(id) || IsBlank(operation_id) || TrimSpace(operation_id) != TrimSpace(owner_operation_id)) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "operation item identity is required"));
  }
  if (!ValidOperationItemScope(scope)) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "unsupported operation item scope"));
  }
  // Two blank currencies would compare equal here; the owner's own Validate refuses a blank one,
  // so it has to run first.
  if (amount <= 0 || CurrencyKey(currency) != CurrencyKey(owner_currency)) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "operation item amount/currency is invalid"));
  }
  if (tax_amount < 0) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "operation item tax_amount must be non-negative"));
  }
  // The id is tied to the scope: a missing or blank one is refused here, while other scopes may
  // leave it out.
  if (scope == kItemScopeOrderLine && (!order_line_id || IsBlank(*order_line_id))) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "order_line item requires order_line_id"));
  }
  if (scope == kItemScopePayment && (!payment_id || IsBlank(*payment_id))) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "payment item requires payment_id"));
  }
  // Quantity is optional: absent passes, but 0 is refused when given.
  if (quantity && *quantity <= 0) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "operation item quantity must be positive"));
  }
  return {};
}

wire::Json OperationItem::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "operation_id", operation_id);
  wire::Put(j, "scope", scope);
  wire::PutOptional(j, "order_line_id", order_line_id);
  wire::PutOptional(j, "payment_id", payment_id);
  wire::PutOptional(j, "quantity", quantity);
  wire::Put(j, "amount", amount);
  wire::Put(j, "currency", currency);
  wire::Put(j, "tax_amount", tax_amount);
  wire::PutOmitEmpty(j, "snapshot", snapshot);
  wire::Put(j, "created_at", created_at);
  return j;
}

void OperationItem::AppendJSON(std::string& out) const {
  wire::ObjectText o(out);
  o.Put("id", id)
      .Put("operation_id", operation_id)
      .Put("scope", scope)
      .PutOptional("order_line_id", order_line_id)
      .PutOptional("payment_id", payment_id)
      .PutOptional("quantity", quantity)
      .Put("amount", amount)
      .Put("currency", currency)
      .Put("tax_amount", tax_amount)
      .PutOmitEmpty("snapshot", snapshot)
      .Put("created_at", created_at)
      .Close();
}

::platform::Result<OperationItem> OperationItem::FromJSON(const wire::Json& j) {
  OperationItem item;
  wire::Reader r(j, "OperationItem");
  r.Field("id", item.id)
      .Field("operation_id", item.operation_id)
      .Field("scope", item.scope)
      .Field("order_line_id", item.order_line_id)
      .Field("payment_id", item.payment_id)
      .Field("quantity", item.quantity)
      .Field("amount", item.amount)
      .Field("currency", item.currency)
      .Field("tax_amount", item.tax_amount)
      .Field("snapshot", item.snapshot)
      .Field("created_at", item.created_at);
  // A bad key or type ends here; business rules wait for Validate.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return item;
}

}  // namespace tarvos::pos::domain::financial
