// Master-data upserts of tax profiles and rules, service-charge rules and
// pricing policies.
#include <string_view>

#include "tarvos/internal/pos/infra/sqlite/master_data_store.h"

namespace tarvos::pos::infra::sqlite {

using ::platform::Status;
namespace pricing = ::tarvos::pos::domain::pricing;

namespace {

// A rule that names no moment is computed after discounts and surcharges.
std::string_view StoredCalculationMoment(std::string_view moment) {
  // Emptiness is the one thing tested: a blank or unknown text is passed through as given. The
  // result is a view, either of a string literal or of the caller's string, so the rule must stay
  // alive until the write has bound its values.
  return moment.empty() ? "after_discounts_surcharges" : moment;
}

}  // namespace

// Like the other upserts here, this overwrites the row whatever version it holds. Tax rules point
// to a profile by tax_profile_id and are written separately, so this call leaves them alone.
Status MasterDataStore::UpsertMasterTaxProfile(const Context& ctx, const pricing::TaxProfile& profile,
                                               const Meta& meta) {
  // Six values plus the four from meta fill the ten placeholders. On a conflict created_at is
  // missing from the SET list on purpose of the key's history: the first creation time stays,
  // while updated_at follows the incoming record.
  return WriteWithSync(
      ctx,
      "INSERT INTO tax_profiles (id, name, tax_exempt, active, created_at, updated_at, cloud_version, "
      "cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name, tax_exempt = excluded.tax_exempt, "
      "active = excluded.active, updated_at = excluded.updated_at, cloud_version = excluded.cloud_version, "
      "cloud_updated_at = excluded.cloud_updated_at, cloud_deleted_at = excluded.cloud_deleted_at, "
      "last_synced_at = excluded.last_synced_at",
      {profile.id, profile.name, profile.tax_exempt, profile.active, DBTime(profile.created_at),
       DBTime(profile.updated_at)},
      meta);
}

// Rate and fixed amount are both stored as given, whatever mode says; this method does not check
// that they fit together. A rate is in basis points, so 2100 means 21 percent.
Status MasterDataStore::UpsertMasterTaxRule(const Context& ctx, const pricing::TaxRule& rule, const Meta& meta) {
  // Thirteen values and four from meta make seventeen. calculation_moment is the one value changed
  // on the way: an empty one is replaced before binding, so the default reaches the row on insert
  // and on update alike, and an update with an empty moment resets an earlier named one.
  return WriteWithSync(
      ctx,
      "INSERT INTO tax_rules (id, tax_profile_id, name, kind, mode, rate_basis_points, amount_minor, compound, "
      "calculation_moment, priority, active, created_at, updated_at, cloud_version, cloud_updated_at, "
      "cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET tax_profile_id = excluded.tax_profile_id, name = excluded.name, "
      "kind = excluded.kind, mode = excluded.mode, rate_basis_points = excluded.rate_basis_points, "
      "amount_minor = excluded.amount_minor, compound = excluded.compound, "
      "calculation_moment = excluded.calculation_moment, priority = excluded.priority, active = excluded.active, "
      "updated_at = excluded.updated_at, cloud_version = excluded.cloud_version, "
      "cloud_updated_at = excluded.cloud_updated_at, cloud_deleted_at = excluded.cloud_deleted_at, "
      "last_synced_at = excluded.last_synced_at",
      {rule.id, rule.tax_profile_id, rule.name, rule.kind, rule.mode, rule.rate_basis_points, rule.amount_minor,
       rule.compound, StoredCalculationMoment(rule.calculation_moment), rule.priority, rule.active,
       DBTime(rule.created_at), DBTime(rule.updated_at)},
      meta);
}

// amount_minor and value_basis_points are written side by side, with amount_kind stored next to
// them; neither is cleared to match the kind, so readers have to go by amount_kind.
Status MasterDataStore::UpsertMasterServiceChargeRule(const Context& ctx, const pricing::ServiceChargeRule& rule,
                                                      const Meta& meta) {
  // Ten values plus four from meta. Here name comes before kind, while the pricing-policy
  // statement below has kind before name, so the value lists cannot be copied from one to the
  // other.
  return WriteWithSync(
      ctx,
      "INSERT INTO service_charge_rules (id, restaurant_id, name, kind, amount_kind, amount_minor, "
      "value_basis_points, active, created_at, updated_at, cloud_version, cloud_updated_at, cloud_deleted_at, "
      "last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET restaurant_id = excluded.restaurant_id, name = excluded.name, "
      "kind = excluded.kind, amount_kind = excluded.amount_kind, amount_minor = excluded.amount_minor, "
      "value_basis_points = excluded.value_basis_points, active = excluded.active, "
      "updated_at = excluded.updated_at, cloud_version = excluded.cloud_version, "
      "cloud_updated_at = excluded.cloud_updated_at, cloud_deleted_at = excluded.cloud_deleted_at, "
      "last_synced_at = excluded.last_synced_at",
      {rule.id, rule.restaurant_id, rule.name, rule.kind, rule.amount_kind, rule.amount_minor,
       rule.value_basis_points, rule.active, DBTime(rule.created_at), DBTime(rule.updated_at)},
      meta);
}

// application_index is stored without a check for duplicates in this method. Two policies of one
// restaurant with the same index either both go in or fail on a table constraint; the conflict
// clause handles a repeated id and nothing else.
Status MasterDataStore::UpsertMasterPricingPolicy(const Context& ctx, const pricing::PricingPolicy& policy,
                                                  const Meta& meta) {
  // The longest list here: fourteen values plus four from meta for eighteen placeholders.
  // requires_permission, manual and active sit next to each other and are easy to swap unnoticed,
  // so check them against the column list when adding a flag.
  return WriteWithSync(
      ctx,
      "INSERT INTO pricing_policies (id, restaurant_id, kind, name, scope, amount_kind, amount_minor, "
      "value_basis_points, application_index, requires_permission, manual, active, created_at, updated_at, "
      "cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET restaurant_id = excluded.restaurant_id, kind = excluded.kind, "
      "name = excluded.name, scope = excluded.scope, amount_kind = excluded.amount_kind, "
      "amount_minor = excluded.amount_minor, value_basis_points = excluded.value_basis_points, "
      "application_index = excluded.application_index, requires_permission = excluded.requires_permission, "
      "manual = excluded.manual, active = excluded.active, updated_at = excluded.updated_at, "
      "cloud_version = excluded.cloud_version, cloud_updated_at = excluded.cloud_updated_at, "
      "cloud_deleted_at = excluded.cloud_deleted_at, last_synced_at = excluded.last_synced_at",
      {policy.id, policy.restaurant_id, policy.kind, policy.name, policy.scope, policy.amount_kind,
       policy.amount_minor, policy.value_basis_points, policy.application_index, policy.requires_permission,
       policy.manual, policy.active, DBTime(policy.created_at), DBTime(policy.updated_at)},
      meta);
}

}  // namespace tarvos::pos::infra::sqlite
