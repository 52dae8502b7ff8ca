/*
 * Converts a Context to JSON and back, nesting the full entrance sections under "sections".
 */
#include "tarvos/internal/pos/domain/checker/context.h"

namespace tarvos::pos::domain::checker {

wire::Json Context::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "employee_id", employee_id);
  wire::PutOmitEmpty(j, "section_id", section_id);
  // Put instead of PutOmitEmpty keeps the key for an empty list, so a restaurant without entrances
  // yields "sections":[].
  wire::Put(j, "sections", sections);
  return j;
}

::platform::Result<Context> Context::FromJSON(const wire::Json& j) {
  Context c;
  wire::Reader r(j, "Context");
  r.Field("employee_id", c.employee_id).Field("section_id", c.section_id).Field("sections", c.sections);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return c;
}

}  // namespace tarvos::pos::domain::checker
