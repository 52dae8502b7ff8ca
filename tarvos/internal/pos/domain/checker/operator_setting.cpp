/*
 * Converts an OperatorSetting to JSON and back; no member is optional, so all four keys are
 * written even when a value is empty.
 */
#include "tarvos/internal/pos/domain/checker/operator_setting.h"

namespace tarvos::pos::domain::checker {

wire::Json OperatorSetting::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "employee_id", employee_id);
  wire::Put(j, "section_id", section_id);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<OperatorSetting> OperatorSetting::FromJSON(const wire::Json& j) {
  OperatorSetting s;
  wire::Reader r(j, "OperatorSetting");
  r.Field("restaurant_id", s.restaurant_id)
      .Field("employee_id", s.employee_id)
      .Field("section_id", s.section_id)
      .Field("updated_at", s.updated_at);
  // Reading errors surface here, after the whole chain has run, and the partly filled s is then
  // discarded.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return s;
}

}  // namespace tarvos::pos::domain::checker
