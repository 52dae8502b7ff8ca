// The commands of the kitchen's catalog and recipe proposals. Each embeds
// the operator's CommandMeta; its keys sit in the command's own JSON object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::kitchen {

namespace wire = ::tarvos::pos::domain::wire;

struct CreateCatalogSuggestionCommand {
  shared::CommandMeta meta;
  std::string suggestion_id;  // blank: a new id
  std::string proposal_group_id;
  std::string action;           // create, update or archive
  std::string catalog_item_id;  // required for update and archive
  std::string kind;             // a catalog item type, exactly
  std::string name;
  std::string sku;
  std::string base_unit;
  std::string kitchen_type;
  std::string accounting_category;
  std::string reason;

  wire::Json ToJSON() const;
  static ::platform::Result<CreateCatalogSuggestionCommand> FromJSON(const wire::Json& j);
};

struct RecipeSuggestionChangeCommand {
  std::string line_id;
  std::string action;
  std::string from_catalog_item_id;
  std::string to_catalog_item_id;
  std::string quantity;  // decimal text, as received
  std::string unit_code;
  std::string loss_percent;

  wire::Json ToJSON() const;
  static ::platform::Result<RecipeSuggestionChangeCommand> FromJSON(const wire::Json& j);
};

struct CreateRecipeSuggestionCommand {
  shared::CommandMeta meta;
  std::string suggestion_id;
  std::string proposal_group_id;
  std::string recipe_version_id;
  std::string owner_catalog_item_id;
  std::string owner_catalog_suggestion_id;
  std::string action;
  int64_t prep_time_delta_minutes = 0;  // signed
  std::vector<RecipeSuggestionChangeCommand> changes;
  std::string reason;

  wire::Json ToJSON() const;
  static ::platform::Result<CreateRecipeSuggestionCommand> FromJSON(const wire::Json& j);
};

struct ListProposalsCommand {
  shared::CommandMeta meta;
  std::string kind;    // empty: both
  std::string status;  // empty: the proposals still under way
  int64_t limit = 0;   // 1..100, else 50 (the store applies it)
  int64_t offset = 0;
};

}  // namespace tarvos::pos::app::kitchen
