// Financial operations: the append-only record of money given back on a
// closed check (a refund or a cancellation, full or partial), its items, the
// split of its amount over payment methods and an immutable snapshot. Sales
// validates an operation and then each item before anything is written.
// Pure values and functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/financial/operation_item.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::financial {

// OperationType.
inline constexpr std::string_view kOperationTypeRefund = "refund";
inline constexpr std::string_view kOperationTypeCancellation = "cancellation";
// OperationKind.
inline constexpr std::string_view kOperationKindFull = "full";
inline constexpr std::string_view kOperationKindPartial = "partial";
// OperationStatus: the only one; an operation is final when written.
inline constexpr std::string_view kOperationStatusRecorded = "recorded";
// InventoryDisposition: what should happen to the stock of the goods.
inline constexpr std::string_view kDispositionManualReview = "manual_review";
inline constexpr std::string_view kDispositionNoStockEffect = "no_stock_effect";
inline constexpr std::string_view kDispositionReturnToStock = "return_to_stock";
inline constexpr std::string_view kDispositionWriteOffWaste = "write_off_waste";

bool ValidOperationType(std::string_view type);
bool ValidOperationKind(std::string_view kind);
bool ValidInventoryDisposition(std::string_view disposition);

// One payment method's share of the operation; each method appears once.
struct PaymentBreakdownEntry {
  std::string method;
  int64_t amount = 0;

  wire::Json ToJSON() const;
  // Appends the text Marshal writes for ToJSON(), building no value.
  void AppendJSON(std::string& out) const;
  static ::platform::Result<PaymentBreakdownEntry> FromJSON(const wire::Json& j);
};

struct Operation {
  std::string id;
  std::string edge_operation_id;  // names the operation towards the cloud
  std::string restaurant_id;
  std::string device_id;          // of the order the check closed
  std::string cash_session_id;    // open session in which money is given back
  std::string shift_id;           // that cash session's shift
  std::string original_shift_id;  // shift in which the order was sold
  std::string check_id;
  std::string precheck_id;
  std::string reopened_order_id;  // empty when no order was reopened
  std::string operation_type;
  std::string operation_kind;
  std::string status;
  int64_t amount = 0;  // sum of the items' amounts
  // The check's totals at the time; they travel with the record and its
  // snapshot but have no stored column and read back as 0.
  int64_t discount_total = 0;
  int64_t surcharge_total = 0;
  int64_t tax_total = 0;
  std::string currency;
  std::string business_date_local;  // "YYYY-MM-DD"
  std::string inventory_disposition;
  std::string reason;  // trimmed
  std::string created_by_employee_id;
  std::optional<std::string> approved_by_employee_id;
  wire::RawJSON snapshot;
  std::vector<OperationItem> items;
  std::vector<PaymentBreakdownEntry> payment_breakdown;  // written as null when empty
  TimePoint created_at = kZeroTime;

  // The operation's own rules, in order, first failure wins; the items are
  // checked separately with OperationItem::Validate.
  ::platform::Status Validate() const;

  wire::Json ToJSON() const;
  // Appends the text Marshal writes for ToJSON(), building no value.
  void AppendJSON(std::string& out) const;
  static ::platform::Result<Operation> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::financial
