/*
 * Checks a currency profile and converts it to and from JSON. Validate is a chain of early
 * returns, so the caller gets one error at a time and no field is changed. ToJSON and FromJSON
 * must name the same keys, because decoding refuses a key it was not told about. FromJSON does not
 * call Validate: a decoded profile has the right shape, and its values still have to be checked.
 */
#include "tarvos/internal/pos/domain/currency/profile.h"

#include "tarvos/internal/pos/domain/currency/code_text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::currency {

::platform::Status Profile::Validate() const {
  // Only the trimmed length counts: " RUB " trims to 3 bytes and passes, "RUBL" has 4 and fails.
  // The field itself keeps its blanks.
  if (TrimSpace(currency_alpha_code).size() != 3) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "currency_alpha_code must be ISO 4217 alpha-3"));
  }
  if (currency_code <= 0) return ::platform::Fail(Errorf(ErrInvalidOperation, "currency_code must be positive"));
  if (minor_unit < 0 || minor_unit > 4) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "minor_unit must be between 0 and 4"));
  }
  if (TrimSpace(currency_iso_name).empty() || TrimSpace(currency_symbol).empty()) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "currency display name and symbol are required"));
  }
  return {};
}

wire::Json Profile::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "currency_code", currency_code);
  wire::Put(j, "currency_alpha_code", currency_alpha_code);
  wire::Put(j, "minor_unit", minor_unit);
  wire::Put(j, "currency_iso_name", currency_iso_name);
  wire::Put(j, "currency_symbol", currency_symbol);
  // From here on an empty text or a false flag writes no key at all; the five keys above are
  // written even when empty or zero.
  wire::PutOmitEmpty(j, "curr_basic_name", curr_basic_name);
  wire::PutOmitEmpty(j, "curr_add_name", curr_add_name);
  wire::PutOmitEmpty(j, "show_add", show_add);
  wire::PutOmitEmpty(j, "show_currency_basic_name", show_currency_basic_name);
  wire::PutOmitEmpty(j, "locale", locale);
  return j;
}

::platform::Result<Profile> Profile::FromJSON(const wire::Json& j) {
  Profile p;
  wire::Reader r(j, "Profile");
  r.Field("currency_code", p.currency_code)
      .Field("currency_alpha_code", p.currency_alpha_code)
      .Field("minor_unit", p.minor_unit)
      .Field("currency_iso_name", p.currency_iso_name)
      .Field("currency_symbol", p.currency_symbol)
      .Field("curr_basic_name", p.curr_basic_name)
      .Field("curr_add_name", p.curr_add_name)
      .Field("show_add", p.show_add)
      .Field("show_currency_basic_name", p.show_currency_basic_name)
      .Field("locale", p.locale);
  // Field calls return the reader, so a decoding error surfaces here; the half-filled profile is
  // then dropped and only the error is passed on.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return p;
}

}  // namespace tarvos::pos::domain::currency
