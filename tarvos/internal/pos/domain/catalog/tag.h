// Catalog tags and the links of catalog items to them (master data). Plain
// values.
#pragma once

#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::catalog {

struct CatalogTag {
  std::string id;
  std::string name;
  std::string code;
  bool active = false;

  wire::Json ToJSON() const;
  static ::platform::Result<CatalogTag> FromJSON(const wire::Json& json);
};

// The link of a catalog item to a tag.
struct CatalogItemTag {
  std::string catalog_item_id;
  std::string tag_id;

  wire::Json ToJSON() const;
  static ::platform::Result<CatalogItemTag> FromJSON(const wire::Json& json);
};

}  // namespace tarvos::pos::domain::catalog
