// Recipe versions and lines, warehouses and stop-list entries from master data.
#include "tarvos/internal/pos/app/mastersync/validate.h"

#include "tarvos/internal/pos/app/mastersync/validate_text.h"

namespace tarvos::pos::app::mastersync {

using detail::AllNonEmpty;
using detail::DefaultTime;
using detail::Invalid;
using detail::OneOf;
using detail::Trim;

// Prepares recipe, warehouse and stop-list records for storage by trimming text and filling gaps
// in place, then checks them without changing them. Warehouses and stop-list entries also take the
// package's restaurant as a fallback, so their Normalize call must run before validation or a
// record that relies on it is rejected. Validators stop at the first broken rule and return its
// message.
void NormalizeRecipeVersion(domain::inventory::RecipeVersion& v, TimePoint applied_at) {
  Trim(v.id);
  Trim(v.dish_catalog_item_id);
  Trim(v.name);
  Trim(v.yield_unit);
  DefaultTime(v.created_at, applied_at);
  DefaultTime(v.updated_at, applied_at);
}

::platform::Status ValidateRecipeVersion(const domain::inventory::RecipeVersion& v) {
  // Version and yield must be strictly positive, so a record that leaves either at 0 fails with
  // the same message as a missing id.
  if (!AllNonEmpty({v.id, v.dish_catalog_item_id, v.name, v.yield_unit}) || v.version <= 0 ||
      v.yield_quantity <= 0) {
    return Invalid("recipe version identity, owner, version, yield and unit are required");
  }
  // status is not trimmed by the normalizer, so " draft" is rejected.
  if (!OneOf(v.status, {"draft", "active", "archived"})) return Invalid("unsupported recipe version status");
  return {};
}

void NormalizeRecipeLine(domain::inventory::RecipeLine& l, TimePoint applied_at) {
  Trim(l.id);
  Trim(l.recipe_version_id);
  Trim(l.catalog_item_id);
  Trim(l.unit);
  DefaultTime(l.created_at, applied_at);
  DefaultTime(l.updated_at, applied_at);
}

::platform::Status ValidateRecipeLine(const domain::inventory::RecipeLine& l) {
  // Loss is accepted from 0 to 100 with both ends included, while quantity must be above zero: a
  // line with quantity 1 and loss 100 passes, and loss 101 fails.
  if (!AllNonEmpty({l.id, l.recipe_version_id, l.catalog_item_id, l.unit}) || l.quantity <= 0 ||
      l.loss_percent < 0 || l.loss_percent > 100) {
    return Invalid("recipe line identity, component, quantity, unit and loss percent are required");
  }
  return {};
}

void NormalizeWarehouseReference(domain::inventory::WarehouseReference& w, std::string_view package_restaurant_id,
                                 TimePoint applied_at) {
  Trim(w.id);
  // The record's own restaurant wins; the package's is used only when the record's is blank after
  // trimming.
  detail::TrimOr(w.restaurant_id, package_restaurant_id);
  Trim(w.name);
  Trim(w.kind);
  DefaultTime(w.updated_at, applied_at);
}

::platform::Status ValidateWarehouseReference(const domain::inventory::WarehouseReference& w) {
  // kind only has to be present; its text is not matched against a list.
  if (!AllNonEmpty({w.id, w.restaurant_id, w.name, w.kind})) {
    return Invalid("warehouse id, restaurant_id, name and kind are required");
  }
  return {};
}

void NormalizeStopListEntry(domain::inventory::StopListEntry& e, std::string_view package_restaurant_id,
                            TimePoint applied_at) {
  Trim(e.id);
  detail::TrimOr(e.restaurant_id, package_restaurant_id);
  Trim(e.catalog_item_id);
  Trim(e.source);
  // This has to follow the trim above, so that a source made only of blanks also gets the default.
  // As a result, a normalized entry never fails validation for lack of a source.
  if (e.source.empty()) e.source = domain::inventory::kStopListSourceCloud;
  DefaultTime(e.updated_at, applied_at);
}

::platform::Status ValidateStopListEntry(const domain::inventory::StopListEntry& e) {
  if (!AllNonEmpty({e.id, e.restaurant_id, e.catalog_item_id, e.source})) {
    return Invalid("stop-list id, restaurant_id, catalog_item_id and source are required");
  }
  // An absent quantity means the item is stopped outright.
  if (e.available_quantity && *e.available_quantity < 0) {
    return Invalid("stop-list available_quantity must be non-negative");
  }
  return {};
}

}  // namespace tarvos::pos::app::mastersync
