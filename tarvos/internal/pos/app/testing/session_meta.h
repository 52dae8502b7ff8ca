// The command meta of a request from an employee's session ("s-" + employee)
// on a terminal of node "N1", as the service tests send it.
#pragma once

#include <string>

#include "tarvos/internal/pos/app/shared/command_meta.h"

namespace tarvos::pos::app::testing {

inline shared::CommandMeta SessionMeta(const std::string& employee, const std::string& terminal = "pos-1") {
  shared::CommandMeta meta;
  meta.node_device_id = "N1";
  meta.client_device_id = terminal;
  meta.actor_employee_id = employee;
  meta.session_id = "s-" + employee;
  meta.origin = std::string(shared::kOriginEdgeDevice);
  return meta;
}

}  // namespace tarvos::pos::app::testing
