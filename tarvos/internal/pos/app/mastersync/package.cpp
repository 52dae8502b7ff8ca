/*
 * Turns the cloud's master-data package from JSON into plain lists, writes the answer of an apply
 * back as JSON, and decides which streams a package touches. Selection rests on one table,
 * StreamRowCount: a stream is selected when its lists hold at least one row, and StreamsByContent
 * asks this in apply order. Menu item modifier groups are the special case, counted under
 * "catalog" but possibly written with "menu", which MenuItemModifierGroupsStream settles. The
 * functions share no state, and decoding checks no business rule.
 */
#include "tarvos/internal/pos/app/mastersync/package.h"

namespace tarvos::pos::app::mastersync {

namespace {

// Folds the list sizes into one sum, each cast to signed 64 bits before adding: lists of 2 and 3
// rows give 2 + (3 + 0) = 5. The closing 0 also makes a call without lists valid.
template <class... Lists>
int64_t Rows(const Lists&... lists) {
  return (static_cast<int64_t>(lists.size()) + ... + 0);
}

}  // namespace

wire::Json ProposalFeedback::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::PutOmitEmpty(j, "id", id);
  wire::PutOmitEmpty(j, "suggestion_id", suggestion_id);
  // Written even when empty, unlike its neighbours, so a reader finds "status" in any feedback.
  wire::Put(j, "status", status);
  wire::PutOmitEmpty(j, "review_comment", review_comment);
  wire::PutOmitEmpty(j, "reviewed_by_employee_id", reviewed_by_employee_id);
  return j;
}

::platform::Result<ProposalFeedback> ProposalFeedback::FromJSON(const wire::Json& j) {
  ProposalFeedback f;
  wire::Reader r(j, "ProposalFeedback");
  r.Field("id", f.id)
      .Field("suggestion_id", f.suggestion_id)
      .Field("status", f.status)
      .Field("review_comment", f.review_comment)
      .Field("reviewed_by_employee_id", f.reviewed_by_employee_id);
  // The chained reads above are not checked one by one; Finish is the single place where their
  // failure surfaces, so f must not be used before it.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return f;
}

::platform::Result<ApplyMasterDataCommand> ApplyMasterDataCommand::FromJSON(const wire::Json& j) {
  ApplyMasterDataCommand c;
  wire::Reader r(j, "ApplyMasterDataCommand");
  // The metadata is read through the same reader as the lists, so the one Finish at the end
  // answers for both. A list added to the struct needs its Field in this chain and its place in
  // StreamRowCount; without the second it would never select a stream.
  c.meta.ReadFields(r);
  r.Field("restaurant_id", c.restaurant_id)
      .Field("stream", c.stream)
      .Field("sync_mode", c.sync_mode)
      .Field("full_snapshot_reason", c.full_snapshot_reason)
      .Field("checkpoint_token", c.checkpoint_token)
      .Field("cloud_version", c.cloud_version)
      .Field("cloud_updated_at", c.cloud_updated_at)
      .Field("restaurants", c.restaurants)
      .Field("devices", c.devices)
      .Field("roles", c.roles)
      .Field("employees", c.employees)
      .Field("halls", c.halls)
      .Field("tables", c.tables)
      .Field("catalog_items", c.catalog_items)
      .Field("folders", c.folders)
      .Field("folder_parameters", c.folder_parameters)
      .Field("tags", c.tags)
      .Field("item_tags", c.item_tags)
      .Field("modifier_groups", c.modifier_groups)
      .Field("modifier_options", c.modifier_options)
      .Field("modifier_bindings", c.modifier_bindings)
      .Field("menu_item_modifier_groups", c.menu_item_modifier_groups)
      .Field("menu_items", c.menu_items)
      .Field("tax_profiles", c.tax_profiles)
      .Field("tax_rules", c.tax_rules)
      .Field("service_charge_rules", c.service_charge_rules)
      .Field("pricing_policies", c.pricing_policies)
      .Field("recipe_versions", c.recipe_versions)
      .Field("recipe_lines", c.recipe_lines)
      .Field("stop_lists", c.stop_lists)
      .Field("warehouses", c.warehouses)
      .Field("catalog_suggestions", c.catalog_suggestions)
      .Field("recipe_suggestions", c.recipe_suggestions)
      .Field("receipt_templates", c.receipt_templates)
      .Field("printers", c.printers)
      .Field("sales_points", c.sales_points)
      .Field("restaurant_sections", c.restaurant_sections)
      .Field("payment_methods", c.payment_methods)
      .Field("currencies", c.currencies);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  // Values leave here as they came: an unknown stream or sync_mode is not refused at this point.
  return c;
}

wire::Json ApplyMasterDataResult::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "node_device_id", node_device_id);
  wire::Put(j, "applied_at", applied_at);
  wire::Put(j, "applied_streams", applied_streams);
  // A map would otherwise be written as a list of pairs.
  wire::Json count_object = wire::Json::object();
  // The map is walked in name order, so "catalog" comes before "restaurants" here; the apply order
  // is only in applied_streams.
  for (const auto& [stream, rows] : counts) count_object[stream] = rows;
  j["counts"] = std::move(count_object);
  wire::Put(j, "sync_states", sync_states);
  return j;
}

// A result of 0 can mean an empty stream or an unknown name, and callers can't tell which. Both
// lead to the same answer in SelectedByContent: not selected.
int64_t StreamRowCount(const ApplyMasterDataCommand& p, std::string_view stream) {
  if (stream == sync::kStreamRestaurants) return Rows(p.restaurants);
  if (stream == sync::kStreamDevices) return Rows(p.devices);
  if (stream == sync::kStreamStaff) return Rows(p.roles, p.employees);
  if (stream == sync::kStreamCatalog) {
    // The menu item modifier groups count here even when the package has menu items and they are
    // written with "menu". This number is therefore the size of the content, not a forecast of the
    // rows written.
    return Rows(p.folders, p.folder_parameters, p.tags, p.catalog_items, p.item_tags, p.modifier_groups,
                p.modifier_options, p.modifier_bindings, p.menu_item_modifier_groups);
  }
  if (stream == sync::kStreamRestaurantSections) return Rows(p.restaurant_sections);
  if (stream == sync::kStreamFloor) return Rows(p.halls, p.tables);
  // Leaving the modifier groups out keeps selection in step with MenuItemModifierGroupsStream: a
  // package with groups but no menu items selects "catalog", and "catalog" is also the stream
  // named there to write them.
  if (stream == sync::kStreamMenu) return Rows(p.menu_items);
  if (stream == sync::kStreamPricingPolicy) {
    return Rows(p.tax_profiles, p.tax_rules, p.service_charge_rules, p.pricing_policies);
  }
  if (stream == sync::kStreamRecipes) return Rows(p.recipe_versions, p.recipe_lines);
  if (stream == sync::kStreamInventoryReference) return Rows(p.warehouses, p.stop_lists);
  if (stream == sync::kStreamProposalFeedback) return Rows(p.catalog_suggestions, p.recipe_suggestions);
  if (stream == sync::kStreamReceiptTemplates) return Rows(p.receipt_templates);
  if (stream == sync::kStreamPrinters) return Rows(p.printers);
  if (stream == sync::kStreamSalesPoints) return Rows(p.sales_points);
  if (stream == sync::kStreamPaymentMethods) return Rows(p.payment_methods);
  if (stream == sync::kStreamCurrencies) return Rows(p.currencies);
  return 0;
}

// Each stream's selection test is "carries at least one of its counted rows":
// groups alone select "catalog", and "menu" needs menu items.
bool SelectedByContent(const ApplyMasterDataCommand& package, std::string_view stream) {
  return StreamRowCount(package, stream) > 0;
}

// Walking kApplyOrder gives the order and rules out duplicates. With tables and currencies filled
// the result is "floor", "currencies", whatever their order in the JSON.
std::vector<std::string> StreamsByContent(const ApplyMasterDataCommand& package) {
  std::vector<std::string> streams;
  for (std::string_view stream : kApplyOrder) {
    if (SelectedByContent(package, stream)) streams.emplace_back(stream);
  }
  return streams;
}

std::string_view MenuItemModifierGroupsStream(const ApplyMasterDataCommand& package) {
  // The constants, not the package's text: the answer may outlive the package.
  if (package.stream == sync::kStreamMenu) return sync::kStreamMenu;
  if (package.stream == sync::kStreamCatalog) return sync::kStreamCatalog;
  // Any other named stream, "floor" for instance, writes no groups, even if the package carries
  // some.
  if (!package.stream.empty()) return {};
  // With no stream named, a single menu item moves the groups from "catalog" to "menu". Both
  // answers are streams that content selection picks for such a package, so the groups are not
  // left without a writer.
  return package.menu_items.empty() ? sync::kStreamCatalog : sync::kStreamMenu;
}

}  // namespace tarvos::pos::app::mastersync
