// Decoding of the master-data package, the result's wire form and the rules
// by which a package selects streams and counts its rows.
#include "tarvos/internal/pos/app/mastersync/package.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::mastersync {
namespace {

namespace domain = ::tarvos::pos::domain;

// A failed decode is recorded without stopping the test, and the caller gets a default command.
// Its later expectations then fail on empty fields rather than on a missing value. The error text
// is read only when there is no decoded value.
ApplyMasterDataCommand Decode(std::string_view text) {
  auto decoded = wire::Unmarshal<ApplyMasterDataCommand>(text);
  EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().Text());
  return decoded ? *decoded : ApplyMasterDataCommand{};
}

// The header keys lie flat beside the arrays in the JSON, yet the decoder puts the command id,
// device id and origin into c.meta. The body also covers the three ways an array can arrive: with
// rows, as null (tables) and left out (currencies). The last two both give an empty list.
TEST(ApplyMasterDataCommandTest, DecodesHeaderMetadataAndSeveralArrays) {
  ApplyMasterDataCommand c = Decode(R"({
    "command_id": "cmd-1", "node_device_id": " node-1 ", "origin": "cloud_sync",
    "restaurant_id": "r-1", "sync_mode": "full_snapshot", "full_snapshot_reason": "node_role_changed",
    "checkpoint_token": "cp-9", "cloud_version": 42, "cloud_updated_at": "2025-03-01T10:00:00Z",
    "halls": [{"id": "h-1", "restaurant_id": "r-1", "name": "Main"}],
    "tables": null,
    "employees": [{"id": "e-1", "restaurant_id": "r-1", "pin_hash": "hash-1", "active": true}],
    "menu_item_modifier_groups": [{"menu_item_id": "m-1", "modifier_group_id": "g-1", "sort_order": 2},
                                  {"menu_item_id": "m-1", "modifier_group_id": "g-2", "sort_order": 3}],
    "recipe_suggestions": [{"suggestion_id": "s-1", "status": " approved ", "review_comment": "ok",
                            "reviewed_by_employee_id": "e-9"}]
  })");

  EXPECT_EQ(c.meta.command_id, "cmd-1");
  EXPECT_EQ(c.meta.node_device_id, " node-1 ");  // normalising is the apply's job
  EXPECT_EQ(c.meta.origin, "cloud_sync");
  EXPECT_EQ(c.restaurant_id, "r-1");
  EXPECT_TRUE(c.stream.empty());
  EXPECT_EQ(c.sync_mode, "full_snapshot");
  EXPECT_EQ(c.full_snapshot_reason, "node_role_changed");
  EXPECT_EQ(c.checkpoint_token, "cp-9");
  EXPECT_EQ(c.cloud_version, 42);
  EXPECT_EQ(c.cloud_updated_at, "2025-03-01T10:00:00Z");

  // The size checks before an index use ASSERT, which ends the test. With EXPECT the run would go
  // on and index past the end of a short vector.
  ASSERT_EQ(c.halls.size(), 1u);
  EXPECT_EQ(c.halls[0].name, "Main");
  EXPECT_TRUE(c.tables.empty());
  ASSERT_EQ(c.employees.size(), 1u);
  EXPECT_EQ(c.employees[0].pin_hash, "hash-1");
  ASSERT_EQ(c.menu_item_modifier_groups.size(), 2u);
  EXPECT_EQ(c.menu_item_modifier_groups[1].modifier_group_id, "g-2");
  EXPECT_EQ(c.menu_item_modifier_groups[1].sort_order, 3);
  ASSERT_EQ(c.recipe_suggestions.size(), 1u);
  EXPECT_EQ(c.recipe_suggestions[0].suggestion_id, "s-1");
  EXPECT_EQ(c.recipe_suggestions[0].status, " approved ");  // trimmed only when mapped
  EXPECT_EQ(c.recipe_suggestions[0].reviewed_by_employee_id, "e-9");
  EXPECT_TRUE(c.catalog_suggestions.empty());
  EXPECT_TRUE(c.currencies.empty());
}

TEST(ApplyMasterDataCommandTest, RefusesUnknownKeysAndWrongKinds) {
  struct Case {
    const char* name;
    const char* body;
  };
  // Each body breaks one rule, so a failure points at a single cause. Between them they show that
  // strictness reaches down into the records inside the arrays, and that the command id is not
  // accepted under a "meta" object.
  const Case cases[] = {
      {"unknown top-level key", R"({"restaurant_id": "r-1", "streams": "menu"})"},
      {"metadata in a nested object", R"({"meta": {"command_id": "c-1"}})"},
      {"unknown key in a feedback entry", R"({"catalog_suggestions": [{"id": "p-1", "status": "approved", "x": 1}]})"},
      {"unknown key in a domain record", R"({"halls": [{"id": "h-1", "colour": "red"}]})"},
      {"array given as an object", R"({"halls": {"id": "h-1"}})"},
      {"cloud version as text", R"({"cloud_version": "7"})"},
  };
  for (const Case& c : cases) {
    auto decoded = wire::Unmarshal<ApplyMasterDataCommand>(c.body);
    // Must stop the test here: the next line reads decoded.error(), which is undefined when a
    // value is present.
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_TRUE(decoded.error().Is(domain::ErrInvalidOperation)) << c.name << ": " << decoded.error().Text();
  }
}

TEST(ProposalFeedbackTest, WritesStatusAlwaysAndLeavesEmptyFieldsOut) {
  EXPECT_EQ(wire::Marshal(ProposalFeedback{}.ToJSON()), R"({"status":""})");
  ProposalFeedback full{"p-1", "s-1", "rejected", "too salty", "e-2"};
  EXPECT_EQ(wire::Marshal(full.ToJSON()),
            R"({"id":"p-1","suggestion_id":"s-1","status":"rejected","review_comment":"too salty",)"
            R"("reviewed_by_employee_id":"e-2"})");
  // Reads back the object that was just written, so the key names used by ToJSON and FromJSON have
  // to agree.
  auto back = ProposalFeedback::FromJSON(full.ToJSON());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->review_comment, "too salty");
}

TEST(ApplyMasterDataResultTest, WritesEveryKeyEvenWhenEmpty) {
  EXPECT_EQ(wire::Marshal(ApplyMasterDataResult{}.ToJSON()),
            R"({"node_device_id":"","applied_at":"","applied_streams":[],"counts":{},"sync_states":[]})");

  ApplyMasterDataResult r;
  r.node_device_id = "node-1";
  r.applied_at = "2025-03-01T10:00:00Z";
  r.applied_streams = {"staff", "catalog"};
  // The zero for catalog is deliberate: a stream that was applied with no rows has to stay in
  // counts as 0 instead of being dropped.
  r.counts = {{"staff", 3}, {"catalog", 0}};
  sync::MasterDataSyncState state;
  state.stream_name = "staff";
  r.sync_states.push_back(state);
  wire::Json j = r.ToJSON();
  EXPECT_EQ(j["counts"], wire::Json::parse(R"({"catalog":0,"staff":3})"));
  // The stream list is compared as an array, so it must keep the order it was given, staff before
  // catalog.
  EXPECT_EQ(j["applied_streams"], wire::Json::parse(R"(["staff","catalog"])"));
  ASSERT_EQ(j["sync_states"].size(), 1u);
  EXPECT_EQ(j["sync_states"][0]["stream_name"], "staff");
}

// One package per case, built from its JSON so the arrays go through the decoder.
struct StreamCase {
  const char* name;
  std::string body;
  std::vector<std::string> by_content;  // in apply order
  std::string_view groups_stream;       // who writes menu_item_modifier_groups
  int64_t package_rows;                 // summed over the streams by content
};

// One link row. The cases below use it twice in one array, and both copies count, so the groups
// alone make 2 rows.
constexpr const char* kGroup = R"({"menu_item_id": "m-1", "modifier_group_id": "g-1"})";

// Joins two fragments of an object's members. The comma is written only when both are present,
// since JSON refuses a stray one: two empty fragments give "{}", and a lone array fragment is
// simply put in braces.
std::string With(std::string_view head, std::string_view arrays) {
  std::string body = "{";
  body += head;
  if (!head.empty() && !arrays.empty()) body += ",";
  body += arrays;
  return body + "}";
}

// Two separate rules are checked side by side. Selection by content ignores a named stream: with
// "floor" named, the groups still select catalog. The writer of the groups does depend on the
// name: catalog or menu if that one is named, no stream if another is, and with no name menu when
// there are menu items, otherwise catalog.
TEST(StreamSelectionTest, ChoosesStreamsByContent) {
  const std::string groups = std::string(R"("menu_item_modifier_groups": [)") + kGroup + "," + kGroup + "]";
  const std::string items = R"("menu_items": [{"id": "m-1"}])";
  const StreamCase cases[] = {
      {"all arrays empty", With("", ""), {}, sync::kStreamCatalog, 0},
      {"groups alone go with catalog", With("", groups), {"catalog"}, sync::kStreamCatalog, 2},
      {"items and groups select catalog and menu; menu writes the groups", With("", items + "," + groups),
       {"catalog", "menu"}, sync::kStreamMenu, 3},
      {"apply order, not the exchange's order",
       With("", R"("currencies": [{"currency_code": 643}], "restaurants": [{"id": "r-1"}])"),
       {"restaurants", "currencies"}, sync::kStreamCatalog, 2},
      {"any array of a stream selects it",
       With("", R"("employees": [{"id": "e-1"}], "stop_lists": [{"id": "s-1"}], "recipe_suggestions": [{}])"),
       {"staff", "inventory_reference", "proposal_feedback"}, sync::kStreamCatalog, 3},
      {"named menu takes the groups", With(R"("stream": "menu")", groups), {"catalog"}, sync::kStreamMenu, 2},
      {"named catalog takes the groups despite items", With(R"("stream": "catalog")", items + "," + groups),
       {"catalog", "menu"}, sync::kStreamCatalog, 3},
      {"another named stream writes none", With(R"("stream": "floor")", groups), {"catalog"}, "", 2},
  };
  for (const StreamCase& want : cases) {
    SCOPED_TRACE(want.name);
    ApplyMasterDataCommand package = Decode(want.body);
    EXPECT_EQ(StreamsByContent(package), want.by_content);
    EXPECT_EQ(MenuItemModifierGroupsStream(package), want.groups_stream);
    // Adding up the streams shows that the groups are counted once even when two streams are
    // selected. One item and two groups give catalog 2 and menu 1, so 3 and not 5.
    int64_t rows = 0;
    for (const std::string& stream : want.by_content) {
      EXPECT_TRUE(SelectedByContent(package, stream));
      rows += StreamRowCount(package, stream);
    }
    EXPECT_EQ(rows, want.package_rows);
  }
}

// Fills the arrays with default records by resizing them. Counting looks at how many rows there
// are, not at what they hold, so no valid ids are needed.
TEST(StreamSelectionTest, CountsRowsPerStream) {
  ApplyMasterDataCommand p;
  p.menu_item_modifier_groups.resize(2);
  p.stream = std::string(sync::kStreamMenu);
  // The groups never count for "menu", even when it writes them.
  EXPECT_EQ(StreamRowCount(p, sync::kStreamMenu), 0);
  EXPECT_EQ(StreamRowCount(p, sync::kStreamCatalog), 2);

  // A stream's count is the sum over its arrays: 2 roles and 3 employees make 5 for staff, 1 tax
  // rule and 4 policies make 5 for pricing, 1 catalog and 2 recipe suggestions make 3 for
  // feedback.
  p.menu_items.resize(1);
  p.roles.resize(2);
  p.employees.resize(3);
  p.tax_rules.resize(1);
  p.pricing_policies.resize(4);
  p.catalog_suggestions.resize(1);
  p.recipe_suggestions.resize(2);
  EXPECT_EQ(StreamRowCount(p, sync::kStreamMenu), 1);
  EXPECT_EQ(StreamRowCount(p, sync::kStreamStaff), 5);
  EXPECT_EQ(StreamRowCount(p, sync::kStreamPricingPolicy), 5);
  EXPECT_EQ(StreamRowCount(p, sync::kStreamProposalFeedback), 3);
  // Stream names match exactly. Another case or a trailing space is not an error here, it just
  // gives 0 rows or "not selected".
  EXPECT_EQ(StreamRowCount(p, "Staff"), 0);
  EXPECT_FALSE(SelectedByContent(p, "staff "));
}

// The apply looks up a named stream in kApplyOrder, so a stream left out of that list would be
// refused as unsupported.
TEST(StreamSelectionTest, ApplyOrderHoldsEachStreamOnce) {
  for (std::string_view stream : sync::kMasterDataStreams) {
    EXPECT_EQ(std::count(kApplyOrder.begin(), kApplyOrder.end(), stream), 1) << stream;
  }
}

}  // namespace
}  // namespace tarvos::pos::app::mastersync
