// The filter of the financial-operation list read. Empty texts mean no filter;
// the business dates are inclusive "YYYY-MM-DD" bounds. Never serialised.
#pragma once

#include <string>

namespace tarvos::pos::domain::financial {

struct OperationListQuery {
  std::string restaurant_id;
  std::string check_id;
  std::string business_date_from;
  std::string business_date_to;
  std::string operation_type;
  std::string shift_id;
  std::string original_shift_id;
  int limit = 0;
  int offset = 0;
};

}  // namespace tarvos::pos::domain::financial
