// What a checker's terminal shows: the restaurant's active entrance sections
// and the one the checker selected, if it is still among them. Pure values.
#pragma once

#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/floor/section.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::checker {

struct Context {
  std::string employee_id;
  std::string section_id;  // empty unless the saved section is listed
  std::vector<floor::RestaurantSection> sections;  // in the store's section order

  wire::Json ToJSON() const;
  static ::platform::Result<Context> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::checker
