// The operator's check-read requests: the two list commands as the routes
// fill them from the query string, the reprint command as its route decodes
// it, and the rules that turn a list command into a bounded store query.
// Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/financial/operation_list_query.h"
#include "tarvos/internal/pos/domain/order/order.h"

namespace tarvos::pos::app::check {

namespace wire = ::tarvos::pos::domain::wire;

inline constexpr int kFinancialOperationDefaultLimit = 50;
inline constexpr int kFinancialOperationMaxLimit = 200;
inline constexpr int64_t kClosedOrderDefaultLimit = 50;
inline constexpr int64_t kClosedOrderMaxLimit = 100;

// Texts as the query sent them; blank means no filter.
struct ListFinancialOperationsCommand {
  shared::CommandMeta meta;
  std::string check_id;
  std::string business_date_from;  // "YYYY-MM-DD", inclusive
  std::string business_date_to;    // "YYYY-MM-DD", inclusive
  std::string operation_type;      // "cancellation", "refund" or empty
  std::string shift_id;
  std::string original_shift_id;
  int limit = 0;  // below 1: the default
  int offset = 0;
};

// Texts as the query sent them; blank means no filter. A single business
// date excludes the range.
struct ListClosedOrdersCommand {
  shared::CommandMeta meta;
  std::string business_date_local;
  std::string from_business_date_local;
  std::string to_business_date_local;
  std::string shift_id;
  std::string device_id;
  std::string check_id;
  int64_t limit = 0;  // below 1: the default
  int64_t offset = 0;
};

struct ReprintCheckCommand {
  shared::CommandMeta meta;
  std::string check_id;  // the route puts its path id here

  wire::Json ToJSON() const;
  static ::platform::Result<ReprintCheckCommand> FromJSON(const wire::Json& j);
};

// ErrInvalidOperation unless text is an existing calendar day written
// "YYYY-MM-DD" with all digits.
::platform::Status ValidateBusinessDateFilter(std::string_view text);

// Trims every filter but the operation type (an untrimmed type is refused, not
// repaired) and bounds the limit. Refuses, in this order: a negative offset,
// a bad date, a range whose start is after its end, an unknown type.
::platform::Result<::tarvos::pos::domain::financial::OperationListQuery> NormalizeFinancialOperationListQuery(
    std::string_view restaurant_id, const ListFinancialOperationsCommand& command);

// Trims every filter and bounds the limit. Refuses, in this order: a negative
// offset, a single date combined with a range bound, a bad date, a range whose
// start is after its end.
::platform::Result<::tarvos::pos::domain::order::ClosedOrderListQuery> NormalizeClosedOrderListQuery(
    std::string_view restaurant_id, const ListClosedOrdersCommand& command);

}  // namespace tarvos::pos::app::check
