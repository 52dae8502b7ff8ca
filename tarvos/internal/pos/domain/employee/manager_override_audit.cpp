/*
 * Maps an override audit row to JSON and back, field by field. ToJSON writes required fields even
 * when they are empty and leaves out absent optionals; FromJSON collects the fields through one
 * reader and hands back the record only if that reader finishes without error. Neither direction
 * checks the content, so a blank reason or an unknown action passes through.
 */
#include "tarvos/internal/pos/domain/employee/manager_override_audit.h"

namespace tarvos::pos::domain::employee {

wire::Json ManagerOverrideAudit::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "command_id", command_id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "device_id", device_id);
  wire::Put(j, "node_device_id", node_device_id);
  // An absent optional writes no key at all, neither null nor an empty string, which lets a reader
  // tell an absent value from a blank one.
  wire::PutOptional(j, "client_device_id", client_device_id);
  wire::Put(j, "shift_id", shift_id);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "precheck_id", precheck_id);
  wire::Put(j, "manager_employee_id", manager_employee_id);
  wire::PutOptional(j, "actor_employee_id", actor_employee_id);
  wire::PutOptional(j, "session_id", session_id);
  wire::Put(j, "action", action);
  wire::Put(j, "reason", reason);
  wire::Put(j, "occurred_at", occurred_at);
  wire::Put(j, "created_at", created_at);
  return j;
}

::platform::Result<ManagerOverrideAudit> ManagerOverrideAudit::FromJSON(const wire::Json& j) {
  ManagerOverrideAudit a;
  wire::Reader r(j, "ManagerOverrideAudit");
  r.Field("id", a.id)
      .Field("command_id", a.command_id)
      .Field("restaurant_id", a.restaurant_id)
      .Field("device_id", a.device_id)
      .Field("node_device_id", a.node_device_id)
      .Field("client_device_id", a.client_device_id)
      .Field("shift_id", a.shift_id)
      .Field("order_id", a.order_id)
      .Field("precheck_id", a.precheck_id)
      .Field("manager_employee_id", a.manager_employee_id)
      .Field("actor_employee_id", a.actor_employee_id)
      .Field("session_id", a.session_id)
      .Field("action", a.action)
      .Field("reason", a.reason)
      .Field("occurred_at", a.occurred_at)
      .Field("created_at", a.created_at);
  // Errors met in the chain surface here, so a partly filled record is never returned.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return a;
}

}  // namespace tarvos::pos::domain::employee
