// The answer of PIN login and of the session read: the session, who its
// operator is, and the operator's permission ids. Pure values.
#pragma once

#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/employee/auth_session.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::employee {

// Copied from the session's employee, plus the role's permission ids.
struct ActorContext {
  std::string employee_id;
  std::string restaurant_id;
  std::string role_id;
  std::string name;
  std::vector<std::string> permissions;

  wire::Json ToJSON() const;
  static ::platform::Result<ActorContext> FromJSON(const wire::Json& j);
};

struct PinLoginResult {
  AuthSession session;
  ActorContext actor;
  std::vector<std::string> permissions;  // the same ids as the actor's

  wire::Json ToJSON() const;
  static ::platform::Result<PinLoginResult> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::employee
