// Staff store: roles and employees (written by the master-data apply, read
// here), the operator sessions PIN login opens, and the append-only audit of
// manager-approved actions. Stateless beyond the handle; thread-safe.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::infra::sqlite {

class StaffStore : public ports::StaffRepository, protected StoreBase {
 public:
  explicit StaffStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  ::platform::Result<domain::employee::Employee> GetEmployee(const Context& ctx, std::string_view id) override;
  // Every employee of the restaurant, inactive ones too, oldest first.
  ::platform::Result<std::vector<domain::employee::Employee>> ListEmployeesByRestaurant(
      const Context& ctx, std::string_view restaurant_id) override;
  ::platform::Result<domain::employee::Role> GetRole(const Context& ctx, std::string_view id) override;
  ::platform::Status CreateAuthSession(const Context& ctx, const domain::employee::AuthSession& session) override;
  ::platform::Result<domain::employee::AuthSession> GetAuthSession(const Context& ctx, std::string_view id) override;
  ::platform::Result<ports::SessionOperator> GetSessionOperator(const Context& ctx,
                                                                std::string_view session_id) override;
  // now is stored text; ErrNotFound when no session has the id.
  ::platform::Status UpdateAuthSessionSeen(const Context& ctx, std::string_view id, std::string_view now) override;
  // Revokes whatever the current status; ErrNotFound when no session has the id.
  ::platform::Status RevokeAuthSession(const Context& ctx, std::string_view id, std::string_view now) override;
  ::platform::Status CreateManagerOverrideAudit(const Context& ctx,
                                                const domain::employee::ManagerOverrideAudit& audit) override;

 private:
  // Runs an employee query and decodes every row; database errors come back
  // unmapped and no partial list is returned.
  ::platform::Result<std::vector<domain::employee::Employee>> ListEmployees(
      const Context& ctx, std::string_view sql, std::span<const ::platform::sqlite::Arg> args);
};

}  // namespace tarvos::pos::infra::sqlite
