/*
 * Converts catalog items to and from their JSON form and checks item types. ToJSON and FromJSON
 * use the same keys, so a new field has to be added to both: the reader refuses a key it was not
 * told about.
 */
#include "tarvos/internal/pos/domain/catalog/catalog_item.h"

namespace tarvos::pos::domain::catalog {

bool IsValidCatalogItemType(std::string_view type) {
  return type == kCatalogItemTypeDish || type == kCatalogItemTypeGood || type == kCatalogItemTypeService ||
         type == kCatalogItemTypeSemiFinished;
}

// The keys come out in the order of these calls, and the catalog tests compare the exact text.
wire::Json CatalogItem::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "type", type);
  // An absent folder leaves the key out, while plain Put writes its key even for false.
  wire::PutOptional(j, "folder_id", folder_id);
  wire::Put(j, "name", name);
  wire::Put(j, "sku", sku);
  wire::Put(j, "base_unit", base_unit);
  wire::PutOmitEmpty(j, "accounting_category", accounting_category);
  wire::Put(j, "qr_confirmation_enabled", qr_confirmation_enabled);
  wire::Put(j, "single_unit_per_line", single_unit_per_line);
  wire::PutOmitEmpty(j, "validity_mode", validity_mode);
  wire::PutOptional(j, "validity_expires_at", validity_expires_at);
  wire::Put(j, "active", active);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<CatalogItem> CatalogItem::FromJSON(const wire::Json& json) {
  CatalogItem v;
  wire::Reader r(json, "CatalogItem");
  r.Field("id", v.id)
      .Field("type", v.type)
      .Field("folder_id", v.folder_id)
      .Field("name", v.name)
      .Field("sku", v.sku)
      .Field("base_unit", v.base_unit)
      .Field("accounting_category", v.accounting_category)
      .Field("qr_confirmation_enabled", v.qr_confirmation_enabled)
      .Field("single_unit_per_line", v.single_unit_per_line)
      .Field("validity_mode", v.validity_mode)
      .Field("validity_expires_at", v.validity_expires_at)
      .Field("active", v.active)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at);
  // Field calls return the reader for chaining, so a decoding error surfaces only here; v must not
  // be returned before this check.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::catalog
