// Catalog folders and their typed parameters (master data, read only on the
// node). Plain values.
#pragma once

#include <optional>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::catalog {

struct CatalogFolder {
  std::string id;
  // The parent folder; absent at the top.
  std::optional<std::string> parent_id;
  std::string name;
  int sort_order = 0;
  bool active = false;

  wire::Json ToJSON() const;
  static ::platform::Result<CatalogFolder> FromJSON(const wire::Json& json);
};

// A typed parameter of a folder.
struct FolderParameter {
  std::string id;
  std::string restaurant_id;
  std::string folder_id;
  std::string parameter_key;
  std::string value_type;
  // A JSON value kept as text; master data checks it parses.
  std::string value_json;

  wire::Json ToJSON() const;
  static ::platform::Result<FolderParameter> FromJSON(const wire::Json& json);
};

}  // namespace tarvos::pos::domain::catalog
