/*
 * Turns an employee into JSON and back, with reading more forgiving than writing. UnmarshalJSON
 * parses the text and reaches FromJSON, which copies the declared keys into a filtered object for
 * the strict reader to check. ToJSON leaves out the PIN hash, so its output can't restore a full
 * record.
 */
#include "tarvos/internal/pos/domain/employee/employee.h"

#include <algorithm>
#include <array>

namespace tarvos::pos::domain::employee {

namespace {

// Must match the Field calls in FromJSON: a key missing here is dropped before the reader sees it,
// and its field silently keeps its default.
constexpr std::array<std::string_view, 8> kEmployeeKeys = {
    "id", "restaurant_id", "role_id", "name", "pin_hash", "active", "created_at", "updated_at"};

}  // namespace

wire::Json Employee::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "role_id", role_id);
  wire::Put(j, "name", name);
  wire::Put(j, "active", active);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<Employee> Employee::FromJSON(const wire::Json& j) {
  // Keep only the declared keys so the strict reader checks the types of
  // those and never refuses the rest.
  wire::Json known = j;
  // A non-object such as [1,2] is passed on unfiltered, so the reader refuses it instead of seeing
  // an empty object.
  if (j.is_object()) {
    known = wire::Json::object();
    for (const auto& [key, value] : j.items()) {
      if (std::find(kEmployeeKeys.begin(), kEmployeeKeys.end(), key) != kEmployeeKeys.end()) known[key] = value;
    }
  }
  Employee e;
  wire::Reader r(known, "Employee");
  r.Field("id", e.id)
      .Field("restaurant_id", e.restaurant_id)
      .Field("role_id", e.role_id)
      .Field("name", e.name)
      .Field("pin_hash", e.pin_hash)
      .Field("active", e.active)
      .Field("created_at", e.created_at)
      .Field("updated_at", e.updated_at);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return e;
}

::platform::Status Employee::UnmarshalJSON(std::string_view text) {
  auto decoded = wire::Unmarshal<Employee>(text);
  if (!decoded) return std::unexpected(decoded.error());
  *this = std::move(*decoded);
  return {};
}

}  // namespace tarvos::pos::domain::employee
