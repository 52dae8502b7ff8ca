/*
 * Converts catalog folders and their parameters to and from JSON, with the same keys in both
 * directions. Each FromJSON fills a local value through a strict reader and hands it out only if
 * Finish reports no error.
 */
#include "tarvos/internal/pos/domain/catalog/folder.h"

namespace tarvos::pos::domain::catalog {

wire::Json CatalogFolder::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  // A top folder has no parent, so the key is left out and not written as null or an empty string.
  wire::PutOptional(j, "parent_id", parent_id);
  wire::Put(j, "name", name);
  wire::Put(j, "sort_order", sort_order);
  wire::Put(j, "active", active);
  return j;
}

::platform::Result<CatalogFolder> CatalogFolder::FromJSON(const wire::Json& json) {
  CatalogFolder v;
  wire::Reader r(json, "CatalogFolder");
  r.Field("id", v.id)
      .Field("parent_id", v.parent_id)
      .Field("name", v.name)
      .Field("sort_order", v.sort_order)
      .Field("active", v.active);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json FolderParameter::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "folder_id", folder_id);
  wire::Put(j, "parameter_key", parameter_key);
  wire::Put(j, "value_type", value_type);
  // Written as a JSON string: {"rate":20} goes out with its quotes escaped, not as a nested
  // object, and reading it back returns the same text.
  wire::Put(j, "value_json", value_json);
  return j;
}

::platform::Result<FolderParameter> FolderParameter::FromJSON(const wire::Json& json) {
  FolderParameter v;
  wire::Reader r(json, "FolderParameter");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("folder_id", v.folder_id)
      .Field("parameter_key", v.parameter_key)
      .Field("value_type", v.value_type)
      .Field("value_json", v.value_json);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::catalog
