// The kitchen's catalog and recipe proposals to the cloud. The kitchen service
// creates them with the outbox event that carries them; cloud feedback moves
// their status. Plain values; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::kitchen {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// ProposalKind.
inline constexpr std::string_view kProposalKindCatalog = "catalog";
inline constexpr std::string_view kProposalKindRecipe = "recipe";

// ProposalStatus. "draft" and "failed" are accepted by the list filters but
// nothing on the node writes them.
inline constexpr std::string_view kProposalStatusPendingSync = "pending_sync";
inline constexpr std::string_view kProposalStatusSynced = "synced";
inline constexpr std::string_view kProposalStatusApproved = "approved";
inline constexpr std::string_view kProposalStatusRejected = "rejected";
inline constexpr std::string_view kProposalStatusChangesRequested = "changes_requested";
inline constexpr std::string_view kProposalStatusDraft = "draft";
inline constexpr std::string_view kProposalStatusFailed = "failed";

// "approved" and "rejected": the cloud's review is final, and the lists leave
// such proposals out unless asked.
bool IsTerminalProposalStatus(std::string_view status);

// Actions of catalog proposals.
inline constexpr std::string_view kCatalogActionCreate = "create";
inline constexpr std::string_view kCatalogActionUpdate = "update";
inline constexpr std::string_view kCatalogActionArchive = "archive";

// Actions of recipe proposals (and of each change inside one).
inline constexpr std::string_view kRecipeActionCreateRecipe = "create_recipe";
inline constexpr std::string_view kRecipeActionUpdateRecipe = "update_recipe";
inline constexpr std::string_view kRecipeActionAddIngredient = "add_ingredient";
inline constexpr std::string_view kRecipeActionChangeQuantity = "change_quantity";
inline constexpr std::string_view kRecipeActionChangePrepTime = "change_prep_time";
inline constexpr std::string_view kRecipeActionRemoveIngredient = "remove_ingredient";
inline constexpr std::string_view kRecipeActionReplaceIngredient = "replace_ingredient";
inline constexpr std::string_view kRecipeActionChangeLossPercent = "change_loss_percent";

// Event types of the outbox events that carry proposals.
inline constexpr std::string_view kEventCatalogItemChangeSuggested = "CatalogItemChangeSuggested";
inline constexpr std::string_view kEventRecipeChangeSuggested = "RecipeChangeSuggested";

struct Proposal {
  std::string id;
  std::string restaurant_id;
  // Groups proposals made together.
  std::string proposal_group_id;
  std::string kind;
  std::string status;
  std::string action;
  // The catalog item concerned (the dish, for recipe proposals).
  std::string owner_catalog_item_id;
  // A catalog proposal that owns the recipe.
  std::string owner_catalog_suggestion_id;
  std::string recipe_version_id;
  // Payload of the outbox event that carried the proposal to the cloud.
  wire::RawJSON payload;
  // A repeated command finds the proposal by this id.
  std::string outbox_command_id;
  std::string outbox_event_type;
  std::string created_by_employee_id;
  TimePoint created_at = kZeroTime;
  // Creation or the last cloud feedback.
  TimePoint updated_at = kZeroTime;
  // Of the feedback that last changed it.
  std::optional<int64_t> cloud_version;
  std::optional<std::string> cloud_updated_at;
  // Only on the answer to a repeated command; never stored.
  bool replayed = false;

  wire::Json ToJSON() const;
  static ::platform::Result<Proposal> FromJSON(const wire::Json& j);
};

// Filter of the proposal list; never serialised.
struct ProposalListQuery {
  std::string restaurant_id;
  // Empty texts set no filter.
  std::string kind;
  std::string status;
  std::string owner_catalog_item_id;
  std::string recipe_version_id;
  std::string outbox_command_id;
  std::string outbox_event_type;
  // Without a status, terminal proposals are left out unless this is set.
  bool include_terminal = false;
  int64_t limit = 0;
  int64_t offset = 0;
};

}  // namespace tarvos::pos::domain::kitchen
