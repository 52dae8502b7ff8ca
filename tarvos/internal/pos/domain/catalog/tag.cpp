/*
 * Converts catalog tags and item-to-tag links to JSON objects and back. Each ToJSON and its
 * FromJSON name the same keys by hand, so a field added to one side has to be added to the other
 * or the round trip breaks.
 */
#include "tarvos/internal/pos/domain/catalog/tag.h"

namespace tarvos::pos::domain::catalog {

wire::Json CatalogTag::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "name", name);
  wire::Put(j, "code", code);
  wire::Put(j, "active", active);
  return j;
}

::platform::Result<CatalogTag> CatalogTag::FromJSON(const wire::Json& json) {
  CatalogTag v;
  wire::Reader r(json, "CatalogTag");
  r.Field("id", v.id).Field("name", v.name).Field("code", v.code).Field("active", v.active);
  // The chained Field calls return no status; a failed decode surfaces here, and the partly filled
  // value is dropped for the error.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json CatalogItemTag::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "catalog_item_id", catalog_item_id);
  wire::Put(j, "tag_id", tag_id);
  return j;
}

::platform::Result<CatalogItemTag> CatalogItemTag::FromJSON(const wire::Json& json) {
  CatalogItemTag v;
  wire::Reader r(json, "CatalogItemTag");
  r.Field("catalog_item_id", v.catalog_item_id).Field("tag_id", v.tag_id);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::catalog
