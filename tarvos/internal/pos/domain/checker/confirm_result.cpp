/*
 * Converts a ConfirmResult to JSON and back under the same four keys, so renaming a key means
 * changing both directions.
 */
#include "tarvos/internal/pos/domain/checker/confirm_result.h"

namespace tarvos::pos::domain::checker {

wire::Json ConfirmResult::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "allowed", allowed);
  wire::PutOmitEmpty(j, "ticket_id", ticket_id);
  wire::Put(j, "section_id", section_id);
  wire::PutOmitEmpty(j, "denied_reason", denied_reason);
  return j;
}

::platform::Result<ConfirmResult> ConfirmResult::FromJSON(const wire::Json& j) {
  ConfirmResult c;
  wire::Reader r(j, "ConfirmResult");
  r.Field("allowed", c.allowed)
      .Field("ticket_id", c.ticket_id)
      .Field("section_id", c.section_id)
      .Field("denied_reason", c.denied_reason);
  // The chained Field calls are not checked one by one; a reading error comes out here, so c is
  // returned only after Finish succeeds.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return c;
}

}  // namespace tarvos::pos::domain::checker
