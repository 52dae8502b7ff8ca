/*
 * Converts tax profiles and tax rules to and from JSON, with one writer and one reader method per
 * type. A rule refers to its profile by tax_profile_id alone, so the two are encoded separately
 * and neither contains the other. Kinds, modes and rates pass through without being validated
 * here.
 */
#include "tarvos/internal/pos/domain/pricing/tax.h"

namespace tarvos::pos::domain::pricing {

wire::Json TaxProfile::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "name", name);
  wire::Put(j, "tax_exempt", tax_exempt);
  wire::Put(j, "active", active);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<TaxProfile> TaxProfile::FromJSON(const wire::Json& json) {
  TaxProfile v;
  wire::Reader r(json, "TaxProfile");
  r.Field("id", v.id)
      .Field("name", v.name)
      .Field("tax_exempt", v.tax_exempt)
      .Field("active", v.active)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at);
  // On failure the partly filled profile is dropped and the caller receives just the error.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json TaxRule::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "tax_profile_id", tax_profile_id);
  wire::Put(j, "name", name);
  wire::Put(j, "kind", kind);
  wire::Put(j, "mode", mode);
  // A percentage rule with 2000 basis points and no fixed amount writes rate_basis_points and
  // omits amount_minor; a fixed rule does the reverse.
  wire::PutOmitEmpty(j, "rate_basis_points", rate_basis_points);
  wire::PutOmitEmpty(j, "amount_minor", amount_minor);
  wire::Put(j, "compound", compound);
  // An empty moment is omitted and not replaced by its default meaning, so the output still shows
  // that none was set.
  wire::PutOmitEmpty(j, "calculation_moment", calculation_moment);
  wire::Put(j, "priority", priority);
  wire::Put(j, "active", active);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<TaxRule> TaxRule::FromJSON(const wire::Json& json) {
  // Starts from the member defaults, so an amount that is not assigned from the JSON stays zero.
  TaxRule v;
  wire::Reader r(json, "TaxRule");
  r.Field("id", v.id)
      .Field("tax_profile_id", v.tax_profile_id)
      .Field("name", v.name)
      .Field("kind", v.kind)
      .Field("mode", v.mode)
      .Field("rate_basis_points", v.rate_basis_points)
      .Field("amount_minor", v.amount_minor)
      .Field("compound", v.compound)
      .Field("calculation_moment", v.calculation_moment)
      .Field("priority", v.priority)
      .Field("active", v.active)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::pricing
