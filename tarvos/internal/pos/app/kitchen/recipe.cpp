// GetRecipe: a dish's or semi-finished item's current recipe with its
// ingredients and the kitchen's proposals for it. Read-only.
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/kitchen/detail.h"
#include "tarvos/internal/pos/app/kitchen/service.h"
#include "tarvos/internal/pos/domain/catalog/catalog_item.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::kitchen {

namespace domain = ::tarvos::pos::domain;
namespace catalog = ::tarvos::pos::domain::catalog;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using domain::Refuse;

namespace {

// The screens' largest page of proposals next to a recipe.
constexpr int64_t kRecipeProposalLimit = 100;

// An inactive dish counts as having no recipe, just like an item of another type.
bool HasRecipe(const catalog::CatalogItem& item) {
  return item.active &&
         (item.type == catalog::kCatalogItemTypeDish || item.type == catalog::kCatalogItemTypeSemiFinished);
}

}  // namespace

// Builds the view step by step: the operator gate, the item, its active version, that version's
// lines, then the proposals. Each later read uses ids found by an earlier one, so the order
// matters. The first failure ends the call, and a partly filled view is never answered.
Result<RecipeView> Service::GetRecipe(const Context& ctx, GetRecipeCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  auto op = detail::RequireOperator(ctx, repo_.staff, command.meta, kRecipeViewPermission);
  if (!op) return std::unexpected(op.error());
  const std::string item_id(TrimSpace(command.catalog_item_id));
  if (item_id.empty()) return Refuse(domain::ErrInvalidOperation, "catalog_item_id is required");

  RecipeView view;
  auto item = repo_.catalog.GetCatalogItem(ctx, item_id);
  if (!item) return std::unexpected(item.error());
  if (!HasRecipe(*item)) return Refuse(domain::ErrNotFound, "kitchen recipe not found");
  view.catalog_item = std::move(*item);
  auto version = repo_.inventory.GetActiveRecipeVersionByCatalogItem(ctx, item_id);
  if (!version) {
    // Only a missing version is reworded, to the same refusal an unsuitable item gets. Other
    // errors pass unchanged, so a storage failure does not look like a missing recipe.
    if (version.error().Is(domain::ErrNotFound)) return Refuse(domain::ErrNotFound, "kitchen recipe not found");
    return std::unexpected(version.error());
  }
  view.recipe_version = std::move(*version);

  auto lines = repo_.inventory.ListRecipeLines(ctx, view.recipe_version.id);
  if (!lines) return std::unexpected(lines.error());
  for (const auto& line : *lines) {
    // A line carries only the ingredient's id, so the name takes one catalog read per line. An
    // ingredient that can't be read fails the whole recipe instead of leaving a nameless row.
    auto ingredient = repo_.catalog.GetCatalogItem(ctx, line.catalog_item_id);
    if (!ingredient) return std::unexpected(ingredient.error());
    RecipeIngredientView& v = view.ingredients.emplace_back();
    v.line_id = line.id;
    v.catalog_item_id = line.catalog_item_id;
    v.catalog_item_name = ingredient->name;
    v.quantity = std::to_string(line.quantity);
    v.unit_code = line.unit;
    v.loss_percent = std::to_string(line.loss_percent);
    v.cloud_version = line.cloud_version;
    // A line without a cloud timestamp gets an empty string here.
    v.cloud_updated_at = line.cloud_updated_at.value_or("");
  }

  domain::kitchen::ProposalListQuery query;
  // The restaurant comes from the operator's employee record, not from the command, so a caller
  // can't ask for another restaurant's proposals.
  query.restaurant_id = op->employee.restaurant_id;
  query.kind = std::string(domain::kitchen::kProposalKindRecipe);
  query.owner_catalog_item_id = item_id;
  // Narrows the list to the version shown; proposals made against an earlier version of the same
  // item are not asked for.
  query.recipe_version_id = view.recipe_version.id;
  query.include_terminal = true;
  query.limit = kRecipeProposalLimit;
  auto proposals = repo_.kitchen.ListKitchenProposals(ctx, query);
  if (!proposals) return std::unexpected(proposals.error());
  view.proposals = std::move(*proposals);

  // Audited only once every read has succeeded. The proposal count below is the size of the
  // fetched page, not the number of all matches.
  shared::Audit audit = detail::KitchenAudit("kitchen_recipe.read", "recipe_version", "read", command.meta);
  audit.data_object_id = view.recipe_version.id;
  shared::AuditSuccess("kitchen recipe read completed",
                       {{"catalog_item_id", MaskID(item_id)},
                        {"ingredient_count", static_cast<int64_t>(view.ingredients.size())},
                        {"proposal_count", static_cast<int64_t>(view.proposals.size())}},
                       audit);
  return view;
}

}  // namespace tarvos::pos::app::kitchen
