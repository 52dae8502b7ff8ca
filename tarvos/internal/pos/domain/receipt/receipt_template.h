// Receipt templates: the sources printing renders per document type (master
// data, replaced as a whole). Plain values.
#pragma once

#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::receipt {

// A receipt template.
struct Template {
  std::string id;
  // Empty for a template shared by all restaurants.
  std::string restaurant_id;
  // A template DocumentType.
  std::string document_type;
  std::string name;
  // The template source that printing renders.
  std::string content;
  // 1 or 2.
  int level = 0;
  // Characters per line: 32, 40, 48 or 58.
  int cpl = 0;
  std::string printer_class;
  bool is_default = false;
  int version = 0;

  wire::Json ToJSON() const;
  static ::platform::Result<Template> FromJSON(const wire::Json& json);

  // The checks of master data; the record is left as it is.
  ::platform::Status Validate() const;
};

}  // namespace tarvos::pos::domain::receipt
