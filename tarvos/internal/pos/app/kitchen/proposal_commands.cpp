/*
 * Turns the kitchen's proposal commands into JSON objects and back. Writing goes through one
 * object that the meta, where a command has one, fills first, so meta keys and command keys share
 * one level and must not clash. Reading runs the same keys through a single Reader and looks at
 * its outcome once, at the end. The key names are repeated by hand in both directions, so a
 * renamed or added field has to change in both.
 */
#include "tarvos/internal/pos/app/kitchen/proposal_commands.h"

namespace tarvos::pos::app::kitchen {

// Put writes its key whatever the value, so a blank action, kind, name, base_unit or reason still
// appears in the object, while the optional texts go through PutOmitEmpty.
wire::Json CreateCatalogSuggestionCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::PutOmitEmpty(j, "suggestion_id", suggestion_id);
  wire::PutOmitEmpty(j, "proposal_group_id", proposal_group_id);
  wire::Put(j, "action", action);
  wire::PutOmitEmpty(j, "catalog_item_id", catalog_item_id);
  wire::Put(j, "kind", kind);
  wire::Put(j, "name", name);
  wire::PutOmitEmpty(j, "sku", sku);
  wire::Put(j, "base_unit", base_unit);
  wire::PutOmitEmpty(j, "kitchen_type", kitchen_type);
  wire::PutOmitEmpty(j, "accounting_category", accounting_category);
  wire::Put(j, "reason", reason);
  return j;
}

::platform::Result<CreateCatalogSuggestionCommand> CreateCatalogSuggestionCommand::FromJSON(const wire::Json& j) {
  CreateCatalogSuggestionCommand c;
  wire::Reader r(j, "CreateCatalogSuggestionCommand");
  c.meta.ReadFields(r);
  r.Field("suggestion_id", c.suggestion_id)
      .Field("proposal_group_id", c.proposal_group_id)
      .Field("action", c.action)
      .Field("catalog_item_id", c.catalog_item_id)
      .Field("kind", c.kind)
      .Field("name", c.name)
      .Field("sku", c.sku)
      .Field("base_unit", c.base_unit)
      .Field("kitchen_type", c.kitchen_type)
      .Field("accounting_category", c.accounting_category)
      .Field("reason", c.reason);
  // The chained Field calls are not checked one by one. Finish hands over the outcome for the meta
  // and the command's fields together, so it must come after the last Field and before c is
  // returned.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return c;
}

// A change carries no meta of its own, because it travels as an element of a recipe command's
// changes list. Only action is written unconditionally.
wire::Json RecipeSuggestionChangeCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::PutOmitEmpty(j, "line_id", line_id);
  wire::Put(j, "action", action);
  wire::PutOmitEmpty(j, "from_catalog_item_id", from_catalog_item_id);
  wire::PutOmitEmpty(j, "to_catalog_item_id", to_catalog_item_id);
  wire::PutOmitEmpty(j, "quantity", quantity);
  wire::PutOmitEmpty(j, "unit_code", unit_code);
  wire::PutOmitEmpty(j, "loss_percent", loss_percent);
  return j;
}

::platform::Result<RecipeSuggestionChangeCommand> RecipeSuggestionChangeCommand::FromJSON(const wire::Json& j) {
  RecipeSuggestionChangeCommand c;
  wire::Reader r(j, "RecipeSuggestionChangeCommand");
  r.Field("line_id", c.line_id)
      .Field("action", c.action)
      .Field("from_catalog_item_id", c.from_catalog_item_id)
      .Field("to_catalog_item_id", c.to_catalog_item_id)
      .Field("quantity", c.quantity)
      .Field("unit_code", c.unit_code)
      .Field("loss_percent", c.loss_percent);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return c;
}

wire::Json CreateRecipeSuggestionCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::PutOmitEmpty(j, "suggestion_id", suggestion_id);
  wire::PutOmitEmpty(j, "proposal_group_id", proposal_group_id);
  wire::PutOmitEmpty(j, "recipe_version_id", recipe_version_id);
  wire::PutOmitEmpty(j, "owner_catalog_item_id", owner_catalog_item_id);
  wire::PutOmitEmpty(j, "owner_catalog_suggestion_id", owner_catalog_suggestion_id);
  wire::Put(j, "action", action);
  wire::PutOmitEmpty(j, "prep_time_delta_minutes", prep_time_delta_minutes);
  // An empty list leaves the key out instead of writing an empty array. The proposal payload built
  // from this command differs here: it carries "changes" as [] in that case.
  if (!changes.empty()) wire::Put(j, "changes", changes);
  wire::Put(j, "reason", reason);
  return j;
}

::platform::Result<CreateRecipeSuggestionCommand> CreateRecipeSuggestionCommand::FromJSON(const wire::Json& j) {
  CreateRecipeSuggestionCommand c;
  wire::Reader r(j, "CreateRecipeSuggestionCommand");
  c.meta.ReadFields(r);
  // A command starts with a delta of 0 and no changes, the values it has when nothing sets those
  // fields.
  r.Field("suggestion_id", c.suggestion_id)
      .Field("proposal_group_id", c.proposal_group_id)
      .Field("recipe_version_id", c.recipe_version_id)
      .Field("owner_catalog_item_id", c.owner_catalog_item_id)
      .Field("owner_catalog_suggestion_id", c.owner_catalog_suggestion_id)
      .Field("action", c.action)
      .Field("prep_time_delta_minutes", c.prep_time_delta_minutes)
      .Field("changes", c.changes)
      .Field("reason", c.reason);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return c;
}

}  // namespace tarvos::pos::app::kitchen
