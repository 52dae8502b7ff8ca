// Profile: the synced currency profile of a restaurant, as master data
// delivers it and the currencies table keeps it. Validated on arrival.
// Plain value.
#pragma once

#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::currency {

struct Profile {
  int currency_code = 0;  // ISO 4217 numeric code
  std::string currency_alpha_code;
  int minor_unit = 0;
  std::string currency_iso_name;  // display name
  std::string currency_symbol;
  std::string curr_basic_name;  // left out of JSON when empty
  std::string curr_add_name;    // left out of JSON when empty
  bool show_add = false;        // left out of JSON when false
  bool show_currency_basic_name = false;  // left out of JSON when false
  std::string locale;           // left out of JSON when empty

  // First failure wins, each an ErrInvalidOperation: the alpha code (trimmed)
  // not three bytes, the numeric code not positive, the minor unit outside
  // 0 to 4, a blank display name or symbol.
  ::platform::Status Validate() const;

  wire::Json ToJSON() const;
  static ::platform::Result<Profile> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::currency
