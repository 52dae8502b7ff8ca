/*
 * Runs fixed SQL against the order discount, order surcharge, pricing policy, tax profile and tax
 * rule tables, and turns the rows into domain structs. A read picks its handle with queryer(ctx),
 * and a Scan helper then fills one struct per row; lists go through ReadAll, and the two tax
 * lookups gather their structs into maps. An insert picks its handle with execer(ctx), binds the
 * struct's fields and maps a failure with NormalizeErr. The context decides where a statement
 * runs, so calls made with a transaction's context take part in it. Columns, bound values and Scan
 * arguments are matched by position alone.
 */
#include "tarvos/internal/pos/infra/sqlite/pricing_tables_store.h"

#include <optional>
#include <string>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::sqlite::Rows;
namespace pricing = ::tarvos::pos::domain::pricing;

// One list feeds both the INSERT and the SELECT through literal concatenation, so the two cannot
// drift apart. A new column also needs a placeholder, a bound value in CreateOrderDiscount and an
// argument in ScanDiscount, each at the same position; there are eleven of each now.
#define DISCOUNT_COLUMNS                                                                                    \
  "id, order_id, order_line_id, pricing_policy_id, scope, application_index, amount_kind, amount_minor, " \
  "value_basis_points, reason, created_at"
// Ten columns: unlike discounts there is no order line, and kind stands after the policy id where
// discounts have scope.
#define SURCHARGE_COLUMNS                                                                                   \
  "id, order_id, pricing_policy_id, kind, application_index, amount_kind, amount_minor, value_basis_points, " \
  "reason, created_at"
// Read only here, so no placeholders depend on it. application_index comes after the amounts, not
// before them as in the two lists above; ScanPolicy follows this order.
#define POLICY_COLUMNS                                                                                        \
  "id, restaurant_id, kind, name, scope, amount_kind, amount_minor, value_basis_points, application_index, " \
  "requires_permission, manual, active, created_at, updated_at"

constexpr std::string_view kTableInsertDiscount =
    "INSERT INTO order_line_discounts (" DISCOUNT_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kListDiscounts =
    "SELECT " DISCOUNT_COLUMNS " FROM order_line_discounts WHERE order_id = ? ORDER BY application_index, id";
constexpr std::string_view kTableInsertSurcharge =
    "INSERT INTO order_surcharges (" SURCHARGE_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kListSurcharges =
    "SELECT " SURCHARGE_COLUMNS " FROM order_surcharges WHERE order_id = ? ORDER BY application_index, id";
// The test is for exactly 1, so a row storing active as 2 is left out just like one storing 0.
constexpr std::string_view kListActivePolicies =
    "SELECT " POLICY_COLUMNS
    " FROM pricing_policies WHERE restaurant_id = ? AND active = 1 ORDER BY application_index, id";
constexpr std::string_view kGetPolicy = "SELECT " POLICY_COLUMNS " FROM pricing_policies WHERE id = ?";
// The sync columns are neither read nor tested: a row the cloud marked
// deleted reads like any other.
constexpr std::string_view kGetTaxProfile =
    "SELECT id, name, tax_exempt, active, created_at, updated_at FROM tax_profiles WHERE id = ?";
// Inactive rules are selected too, with their flag, so a caller has to look at active itself.
constexpr std::string_view kListTaxRules =
    "SELECT id, tax_profile_id, name, kind, mode, rate_basis_points, amount_minor, compound, calculation_moment, "
    "priority, active, created_at, updated_at FROM tax_rules WHERE tax_profile_id = ? ORDER BY priority, id";
#undef DISCOUNT_COLUMNS
#undef SURCHARGE_COLUMNS
#undef POLICY_COLUMNS

// Source is a template parameter so that a helper can read from a row cursor or from the single
// row QueryRow gives; all it needs is a matching Scan.
template <class Source>
Status ScanDiscount(const Source& src, pricing::OrderDiscount& out) {
  // Times are stored as text, so they land in a local string first and are parsed once the scan
  // has succeeded.
  std::string created_at;
  auto scanned = src.Scan(out.id, out.order_id, out.order_line_id, out.pricing_policy_id, out.scope,
                          out.application_index, out.amount_kind, out.amount_minor, out.value_basis_points,
                          out.reason, created_at);
  if (!scanned) return scanned;
  // Text that does not parse becomes the zero time and does not fail the read.
  out.created_at = ParseDBTime(created_at);
  return {};
}

template <class Source>
Status ScanSurcharge(const Source& src, pricing::OrderSurcharge& out) {
  std::string created_at;
  auto scanned = src.Scan(out.id, out.order_id, out.pricing_policy_id, out.kind, out.application_index,
                          out.amount_kind, out.amount_minor, out.value_basis_points, out.reason, created_at);
  if (!scanned) return scanned;
  out.created_at = ParseDBTime(created_at);
  return {};
}

// Used with both sources: Rows for the active list and the QueryRow result for a lookup by id.
template <class Source>
Status ScanPolicy(const Source& src, pricing::PricingPolicy& out) {
  std::string created_at;
  std::string updated_at;
  auto scanned = src.Scan(out.id, out.restaurant_id, out.kind, out.name, out.scope, out.amount_kind,
                          out.amount_minor, out.value_basis_points, out.application_index, out.requires_permission,
                          out.manual, out.active, created_at, updated_at);
  if (!scanned) return scanned;
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

template <class Source>
Status ScanTaxProfile(const Source& src, pricing::TaxProfile& out) {
  std::string created_at;
  std::string updated_at;
  auto scanned = src.Scan(out.id, out.name, out.tax_exempt, out.active, created_at, updated_at);
  if (!scanned) return scanned;
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

template <class Source>
Status ScanTaxRule(const Source& src, pricing::TaxRule& out) {
  std::string created_at;
  std::string updated_at;
  auto scanned = src.Scan(out.id, out.tax_profile_id, out.name, out.kind, out.mode, out.rate_basis_points,
                          out.amount_minor, out.compound, out.calculation_moment, out.priority, out.active,
                          created_at, updated_at);
  if (!scanned) return scanned;
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

}  // namespace

// The order's rules on application indexes are enforced by the database, not checked beforehand.
// NormalizeErr turns a taken or zero index into ErrInvalidOperation and a repeated id into
// ErrDuplicateResource.
Status PricingTablesStore::CreateOrderDiscount(const Context& ctx, const pricing::OrderDiscount& d) {
  auto done = execer(ctx).Exec(ctx, kTableInsertDiscount,
                               {d.id, d.order_id, d.order_line_id, d.pricing_policy_id, d.scope, d.application_index,
                                d.amount_kind, d.amount_minor, d.value_basis_points, d.reason,
                                DBTime(d.created_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Result<std::vector<pricing::OrderDiscount>> PricingTablesStore::ListOrderDiscounts(const Context& ctx,
                                                                                  std::string_view order_id) {
  // The query result is not checked here; it is handed to ReadAll as it is, error or cursor.
  auto rows = queryer(ctx).Query(ctx, kListDiscounts, {order_id});
  return ReadAll<pricing::OrderDiscount>(std::move(rows), ScanDiscount<Rows>);
}

Status PricingTablesStore::CreateOrderSurcharge(const Context& ctx, const pricing::OrderSurcharge& s) {
  auto done = execer(ctx).Exec(ctx, kTableInsertSurcharge,
                               {s.id, s.order_id, s.pricing_policy_id, s.kind, s.application_index, s.amount_kind,
                                s.amount_minor, s.value_basis_points, s.reason, DBTime(s.created_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Result<std::vector<pricing::OrderSurcharge>> PricingTablesStore::ListOrderSurcharges(const Context& ctx,
                                                                                    std::string_view order_id) {
  auto rows = queryer(ctx).Query(ctx, kListSurcharges, {order_id});
  return ReadAll<pricing::OrderSurcharge>(std::move(rows), ScanSurcharge<Rows>);
}

Result<std::vector<pricing::PricingPolicy>> PricingTablesStore::ListActivePricingPolicies(
    const Context& ctx, std::string_view restaurant_id) {
  auto rows = queryer(ctx).Query(ctx, kListActivePolicies, {restaurant_id});
  return ReadAll<pricing::PricingPolicy>(std::move(rows), ScanPolicy<Rows>);
}

Result<pricing::PricingPolicy> PricingTablesStore::GetPricingPolicy(const Context& ctx, std::string_view id) {
  auto row = queryer(ctx).QueryRow(ctx, kGetPolicy, {id});
  pricing::PricingPolicy out;
  // A missing row shows up as a scan error, which NormalizeErr turns into the "not found" error.
  if (auto scanned = ScanPolicy(row, out); !scanned) return Fail(NormalizeErr(scanned.error()));
  return out;
}

// Runs one query per id. The map is ordered by profile id, not by the order of the request, and an
// id given twice just overwrites its own entry.
Result<std::map<std::string, pricing::TaxProfile>> PricingTablesStore::ListTaxProfilesByIDs(
    const Context& ctx, const std::vector<std::string>& ids) {
  std::map<std::string, pricing::TaxProfile> out;
  for (const auto& id : ids) {
    auto row = queryer(ctx).QueryRow(ctx, kGetTaxProfile, {id});
    pricing::TaxProfile profile;
    if (auto scanned = ScanTaxProfile(row, profile); !scanned) {
      // A line may name a profile master data has not delivered: skip it.
      if (scanned.error().Is(::platform::sqlite::kNoRows)) continue;
      // Any other error ends the whole call, and the profiles gathered so far are dropped.
      return Fail(NormalizeErr(scanned.error()));
    }
    // std::move is only a cast, so profile.id is still intact when it is used as the key; the
    // contents move in the assignment that follows.
    out[profile.id] = std::move(profile);
  }
  return out;
}

Result<std::map<std::string, std::vector<pricing::TaxRule>>> PricingTablesStore::ListTaxRulesByProfileIDs(
    const Context& ctx, const std::vector<std::string>& profile_ids) {
  std::map<std::string, std::vector<pricing::TaxRule>> out;
  for (const auto& id : profile_ids) {
    // One cursor at a time: each closes before the next query needs the
    // connection.
    auto rows = queryer(ctx).Query(ctx, kListTaxRules, {id});
    auto rules = ReadAll<pricing::TaxRule>(std::move(rows), ScanTaxRule<Rows>);
    // One failing profile fails the whole call, with no partial map.
    if (!rules) return Fail(rules.error());
    for (auto& rule : *rules) {
      // The key is copied out before the rule is moved into the vector.
      std::string key = rule.tax_profile_id;
      // The entry is created by its first rule, which is why a profile without rules has none.
      // Appending keeps the query's order, and asking for {"tp-1", "tp-1"} with one stored rule
      // gives a vector of two.
      out[key].push_back(std::move(rule));
    }
  }
  return out;
}

}  // namespace tarvos::pos::infra::sqlite
