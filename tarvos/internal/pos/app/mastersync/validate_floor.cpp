// Halls, tables, sales points and restaurant sections from master data.
#include "tarvos/internal/pos/app/mastersync/validate.h"

#include "tarvos/internal/pos/app/mastersync/validate_text.h"

namespace tarvos::pos::app::mastersync {

using detail::AllNonEmpty;
using detail::DefaultTime;
using detail::Invalid;
using detail::Trim;

// Cleans and checks floor records in two passes: a Normalize function edits the record in place,
// then the matching Validate function reads it and returns an empty Status or the first rule that
// failed. Normalizing has to come first, since the validators take text as it stands: an
// access_tag_id of two blanks counts as absent only once it has been trimmed. Ids that point at
// other records are checked for presence or absence, not for whether their target exists.
void NormalizeHall(domain::floor::Hall& h, TimePoint applied_at) {
  Trim(h.id);
  Trim(h.restaurant_id);
  Trim(h.name);
  DefaultTime(h.created_at, applied_at);
  DefaultTime(h.updated_at, applied_at);
}

::platform::Status ValidateHall(const domain::floor::Hall& h) {
  if (!AllNonEmpty({h.id, h.restaurant_id, h.name})) return Invalid("hall id, restaurant_id and name are required");
  return {};
}

void NormalizeTable(domain::floor::Table& t, TimePoint applied_at) {
  Trim(t.id);
  Trim(t.restaurant_id);
  Trim(t.hall_id);
  Trim(t.section_id);
  Trim(t.name);
  DefaultTime(t.created_at, applied_at);
  DefaultTime(t.updated_at, applied_at);
}

::platform::Status ValidateTable(const domain::floor::Table& t) {
  // A table may stand in no hall; its section is what routes prechecks.
  if (!AllNonEmpty({t.id, t.restaurant_id, t.section_id, t.name}) || t.seats < 0) {
    return Invalid("table id, restaurant_id, section_id, name and non-negative seats are required");
  }
  return {};
}

void NormalizeSalesPoint(domain::floor::SalesPoint& s, TimePoint applied_at) {
  Trim(s.id);
  Trim(s.restaurant_id);
  Trim(s.name);
  Trim(s.analytics_tag);
  Trim(s.default_table_id);
  Trim(s.edge_node_device_id);
  DefaultTime(s.created_at, applied_at);
  DefaultTime(s.updated_at, applied_at);
}

::platform::Status ValidateSalesPoint(const domain::floor::SalesPoint& s) {
  // edge_node_device_id is trimmed by the normalizer but not required here, so a sales point
  // without a device is accepted.
  if (!AllNonEmpty({s.id, s.restaurant_id, s.name, s.analytics_tag, s.default_table_id})) {
    return Invalid("sales point id, restaurant_id, name, analytics_tag and default_table_id are required");
  }
  return {};
}

// mode is left untouched, so the validator compares it exactly as it was sent.
void NormalizeRestaurantSection(domain::floor::RestaurantSection& s, TimePoint applied_at) {
  Trim(s.id);
  Trim(s.restaurant_id);
  Trim(s.name);
  Trim(s.hall_id);
  Trim(s.warehouse_id);
  Trim(s.access_tag_id);
  DefaultTime(s.created_at, applied_at);
  DefaultTime(s.updated_at, applied_at);
}

::platform::Status ValidateRestaurantSection(const domain::floor::RestaurantSection& s) {
  if (!AllNonEmpty({s.id, s.restaurant_id, s.name})) {
    return Invalid("restaurant section id, restaurant_id and name are required");
  }
  // Each mode forbids the references that do not belong to it but does not demand the ones that
  // do: a hall section with an empty hall_id passes. The trailing else also catches an empty mode.
  if (s.mode == domain::floor::kSectionModeHallSection) {
    if (!s.access_tag_id.empty()) return Invalid("hall section cannot have access_tag_id");
  } else if (s.mode == domain::floor::kSectionModeKitchenWorkshop) {
    if (!s.hall_id.empty()) return Invalid("kitchen workshop cannot have hall_id");
  } else if (s.mode == domain::floor::kSectionModeEntrance) {
    if (!s.hall_id.empty() || !s.warehouse_id.empty()) {
      return Invalid("entrance section cannot have hall_id or warehouse_id");
    }
  } else {
    return Invalid("unsupported restaurant section mode");
  }
  return {};
}

}  // namespace tarvos::pos::app::mastersync
