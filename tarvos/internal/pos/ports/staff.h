// Ports of staff, operator sessions, manager override audit, the checker and
// currency profiles.
#pragma once

#include <optional>

#include "tarvos/internal/pos/domain/checker/operator_setting.h"
#include "tarvos/internal/pos/domain/currency/display.h"
#include "tarvos/internal/pos/domain/employee/auth_session.h"
#include "tarvos/internal/pos/domain/employee/employee.h"
#include "tarvos/internal/pos/domain/employee/manager_override_audit.h"
#include "tarvos/internal/pos/domain/employee/role.h"
#include "tarvos/internal/pos/domain/sync/local_event.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace employee = ::tarvos::pos::domain::employee;
namespace checker = ::tarvos::pos::domain::checker;

// An operator session with its employee and the employee's role, as the
// operator gate of every request reads them; either is absent when its row is.
struct SessionOperator {
  employee::AuthSession session;
  std::optional<employee::Employee> employee;
  std::optional<employee::Role> role;
};

class StaffRepository {
 public:
  virtual ~StaffRepository() = default;
  virtual Result<employee::Employee> GetEmployee(const Context& ctx, std::string_view id) = 0;
  virtual Result<std::vector<employee::Employee>> ListEmployeesByRestaurant(const Context& ctx,
                                                                            std::string_view restaurant_id) = 0;
  virtual Result<employee::Role> GetRole(const Context& ctx, std::string_view id) = 0;
  virtual Status CreateAuthSession(const Context& ctx, const employee::AuthSession& session) = 0;
  virtual Result<employee::AuthSession> GetAuthSession(const Context& ctx, std::string_view id) = 0;
  // In one read; ErrNotFound when no session has the id.
  virtual Result<SessionOperator> GetSessionOperator(const Context& ctx, std::string_view session_id) = 0;
  virtual Status UpdateAuthSessionSeen(const Context& ctx, std::string_view id, std::string_view now) = 0;
  virtual Status RevokeAuthSession(const Context& ctx, std::string_view id, std::string_view now) = 0;
  virtual Status CreateManagerOverrideAudit(const Context& ctx, const employee::ManagerOverrideAudit& audit) = 0;
};

class CheckerRepository {
 public:
  virtual ~CheckerRepository() = default;
  virtual Result<checker::OperatorSetting> GetCheckerOperatorSetting(const Context& ctx,
                                                                     std::string_view restaurant_id,
                                                                     std::string_view employee_id) = 0;
  virtual Status UpsertCheckerOperatorSetting(const Context& ctx, const checker::OperatorSetting& setting) = 0;
  // Local events of type "TicketCodeChecked" of one operator, newest first.
  virtual Result<std::vector<::tarvos::pos::domain::sync::LocalEvent>> ListCheckerHistoryEvents(
      const Context& ctx, std::string_view restaurant_id, std::string_view employee_id, int limit) = 0;
};

// The currency profile stored under a code, or nullopt (no error) when none is.
using CurrencyRepository = ::tarvos::pos::domain::currency::CurrencyProfileReader;

}  // namespace tarvos::pos::ports
