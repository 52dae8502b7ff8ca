/*
 * Turns the operator's list requests into store queries with trimmed filters and a capped limit,
 * checks business dates, and carries the reprint command to and from JSON. Both normalizers first
 * copy the request into the query and then validate that copy, so the values checked are the very
 * ones the store receives. The restaurant id is a separate argument, not a field of the request,
 * which leaves its source to the caller. The first broken rule ends the work with an
 * invalid-operation error.
 */
#include "tarvos/internal/pos/app/check/read_commands.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::check {

namespace domain = ::tarvos::pos::domain;
using ::platform::text::TrimSpace;

namespace {

::platform::Error Invalid(std::string_view detail) { return domain::Errorf(domain::ErrInvalidOperation, detail); }

// Expects digits only and does not check for them; ValidateBusinessDateFilter tests each character
// before calling it. "2026" builds up as 2, 20, 202, 2026, and with at most four digits the int
// cannot overflow.
int Digits(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// Each non-blank bound must be a date; both given, the start must not be after
// the end. The dates have one fixed width, so text order is date order.
::platform::Status ValidateRange(std::string_view from, std::string_view to, std::string_view order_detail) {
  for (std::string_view date : {from, to}) {
    // A blank bound leaves that side of the range open.
    if (date.empty()) continue;
    if (auto valid = ValidateBusinessDateFilter(date); !valid) return valid;
  }
  // Equal bounds pass and select a single day. The comparison comes after the loop because text
  // order matches date order only once both texts have the checked form.
  if (!from.empty() && !to.empty() && from > to) return std::unexpected(Invalid(order_detail));
  return {};
}

}  // namespace

wire::Json ReprintCheckCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "check_id", check_id);
  return j;
}

::platform::Result<ReprintCheckCommand> ReprintCheckCommand::FromJSON(const wire::Json& j) {
  ReprintCheckCommand command;
  wire::Reader reader(j, "ReprintCheckCommand");
  command.meta.ReadFields(reader);
  reader.Field("check_id", command.check_id);
  // The reads above report nothing by themselves; Finish is the one place where a bad field
  // surfaces, so the command must not be used before it.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

::platform::Status ValidateBusinessDateFilter(std::string_view text) {
  const auto bad = [] { return std::unexpected(Invalid("business date filters must use YYYY-MM-DD")); };
  // The length is tested first, which keeps every index used below inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return bad();
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    // The cast matters because isdigit is undefined for a negative char, which a non-ASCII byte
    // can be.
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return bad();
  }
  const std::chrono::year_month_day day{std::chrono::year{Digits(text.substr(0, 4))},
                                        std::chrono::month{static_cast<unsigned>(Digits(text.substr(5, 2)))},
                                        std::chrono::day{static_cast<unsigned>(Digits(text.substr(8, 2)))}};
  // Catches dates with the right form that do not exist: "2026-02-30" passes the digit test and
  // fails here, while "2028-02-29" is accepted as a leap day.
  if (!day.ok()) return bad();
  return {};
}

::platform::Result<domain::financial::OperationListQuery> NormalizeFinancialOperationListQuery(
    std::string_view restaurant_id, const ListFinancialOperationsCommand& command) {
  domain::financial::OperationListQuery query;
  query.restaurant_id = std::string(TrimSpace(restaurant_id));
  query.check_id = std::string(TrimSpace(command.check_id));
  query.business_date_from = std::string(TrimSpace(command.business_date_from));
  query.business_date_to = std::string(TrimSpace(command.business_date_to));
  query.operation_type = command.operation_type;
  query.shift_id = std::string(TrimSpace(command.shift_id));
  query.original_shift_id = std::string(TrimSpace(command.original_shift_id));
  // A limit of 0 or -5 becomes 50, 120 stays 120, and 500 is cut to 200. An out-of-range limit is
  // never an error, unlike a negative offset, which is refused below.
  query.limit = command.limit < 1 ? kFinancialOperationDefaultLimit
                                  : std::min(command.limit, kFinancialOperationMaxLimit);
  query.offset = command.offset;

  if (query.offset < 0) return std::unexpected(Invalid("financial operations offset must be non-negative"));
  if (auto range = ValidateRange(query.business_date_from, query.business_date_to,
                                 "business_date_from must be before business_date_to");
      !range) {
    return std::unexpected(range.error());
  }
  // An empty type passes and means both kinds.
  if (!query.operation_type.empty() && query.operation_type != "cancellation" && query.operation_type != "refund") {
    return std::unexpected(Invalid("operation_type must be cancellation or refund"));
  }
  return query;
}

::platform::Result<domain::order::ClosedOrderListQuery> NormalizeClosedOrderListQuery(
    std::string_view restaurant_id, const ListClosedOrdersCommand& command) {
  domain::order::ClosedOrderListQuery query;
  query.restaurant_id = std::string(TrimSpace(restaurant_id));
  query.business_date_local = std::string(TrimSpace(command.business_date_local));
  query.from_business_date_local = std::string(TrimSpace(command.from_business_date_local));
  query.to_business_date_local = std::string(TrimSpace(command.to_business_date_local));
  query.shift_id = std::string(TrimSpace(command.shift_id));
  query.device_id = std::string(TrimSpace(command.device_id));
  query.check_id = std::string(TrimSpace(command.check_id));
  // Same rule as for financial operations with a lower cap: 0 becomes 50 and 250 becomes 100.
  query.limit = command.limit < 1 ? kClosedOrderDefaultLimit : std::min(command.limit, kClosedOrderMaxLimit);
  query.offset = command.offset;

  if (query.offset < 0) return std::unexpected(Invalid("closed orders offset must be non-negative"));
  if (!query.business_date_local.empty()) {
    // One range bound is enough to conflict with the single date, even if it names the same day.
    if (!query.from_business_date_local.empty() || !query.to_business_date_local.empty()) {
      return std::unexpected(Invalid("business_date_local cannot be combined with range filters"));
    }
    if (auto valid = ValidateBusinessDateFilter(query.business_date_local); !valid) {
      return std::unexpected(valid.error());
    }
  }
  // When a single date was given, both bounds are empty by now and this check passes without
  // effect.
  if (auto range = ValidateRange(query.from_business_date_local, query.to_business_date_local,
                                 "from_business_date_local must be before to_business_date_local");
      !range) {
    return std::unexpected(range.error());
  }
  return query;
}

}  // namespace tarvos::pos::app::check
