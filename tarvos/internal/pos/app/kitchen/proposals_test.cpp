// Catalog and recipe proposals through the real store: the validation rules
// as tables, the prep-time limit at its edge, the resolved recipe version and
// owner, the replay with the current status and the list filters.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tarvos/internal/pos/app/kitchen/testing/service_fixture.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::kitchen {
namespace {

namespace domain = ::tarvos::pos::domain;
using testing::Json;
using domain::kitchen::Proposal;

// Starts each test with a small menu that covers the owner rules: dishes with and without a
// recipe, a semi-finished item, a good and an inactive dish. Its helpers build commands that pass
// as they stand, so a test changes only what it is about.
class KitchenProposalTest : public testing::KitchenFixture {
 protected:
  void SetUp() override {
    KitchenFixture::SetUp();
    // A fatal assertion in the base SetUp leaves only that function. Without this check the
    // seeding would go on with a half-prepared fixture.
    if (HasFatalFailure()) return;
    AddItem("pizza", "dish");
    // Soup is active but gets no recipe, which makes it the owner whose active version cannot be
    // found.
    AddItem("soup", "dish");
    AddItem("dough", "semi_finished");
    AddItem("flour", "good");
    // The inactive dish: refused as the owner of a new recipe, yet accepted as the item of a
    // catalog update.
    AddItem("old-dish", "dish", false);
    AddRecipe("rv-pizza", "pizza");
    AddRecipe("rv-dough", "dough");
    AddWarehouse("wh-main", "R1", true);
  }

  // A valid create command. The name is padded with blanks, which validation accepts.
  static CreateCatalogSuggestionCommand Catalog(std::string command_id) {
    CreateCatalogSuggestionCommand c;
    c.meta = Meta("kai", std::move(command_id));
    c.action = "create";
    c.kind = "dish";
    c.name = " Pumpkin pie ";
    c.base_unit = "pcs";
    c.reason = "autumn menu";
    return c;
  }
  // A valid command that names only the version, so the owner has to be resolved from it. Tests
  // that want another route must blank recipe_version_id first.
  static CreateRecipeSuggestionCommand Recipe(std::string command_id, std::string action = "add_ingredient") {
    CreateRecipeSuggestionCommand c;
    c.meta = Meta("kai", std::move(command_id));
    c.action = std::move(action);
    c.recipe_version_id = "rv-pizza";
    // Positional, in field order: line, action, from item, to item, quantity, unit, loss percent.
    // The blanks around three of the texts are there to be trimmed in the payload.
    c.changes = {{" l-1 ", "add_ingredient", "", " flour ", " 0.2 ", "kg", ""}};
    c.reason = "thicker crust";
    return c;
  }
  // The cloud's review of a proposal, as master data stores it.
  ::platform::Status Review(std::string_view kind, std::string_view id, std::string_view status, int64_t version,
                            std::string_view cloud_at, std::string_view now) {
    auto& master = static_cast<::tarvos::pos::ports::MasterDataRepository&>(*repo_);
    return master.ApplyKitchenProposalFeedback(ctx_, kind, id, status, version, cloud_at, now);
  }
  // Folds success and failure into one text, so that a table can compare both with EXPECT_EQ and a
  // mismatch prints the actual error.
  static std::string Text(const ::platform::Result<Proposal>& r) { return r ? "ok" : r.error().Text(); }
  // A proposal stored as another screen or restaurant left it.
  void Store(const std::string& id, const std::string& restaurant, const std::string& owner,
             const std::string& version, std::string command_id = "") {
    // Writes the row straight to the store, past the service's checks and without an outbox event.
    // That allows rows the service would not make for this operator, such as another restaurant's.
    Proposal p;
    p.id = id;
    p.restaurant_id = restaurant;
    p.proposal_group_id = id;
    p.kind = std::string(domain::kitchen::kProposalKindRecipe);
    p.status = "pending_sync";
    p.action = "add_ingredient";
    p.owner_catalog_item_id = owner;
    p.recipe_version_id = version;
    p.payload.text = "{}";
    // By default each row gets a command id of its own, derived from its id. A test passes one
    // explicitly when the clash of command ids is the point.
    p.outbox_command_id = command_id.empty() ? "cmd-" + id : std::move(command_id);
    p.outbox_event_type = std::string(domain::kitchen::kEventRecipeChangeSuggested);
    p.created_by_employee_id = "someone";
    p.created_at = p.updated_at = clock_.Now();
    auto stored = repo_->CreateKitchenProposal(ctx_, p);
    ASSERT_TRUE(stored) << stored.error().Text();
  }
  Json PayloadOf(const Proposal& p) { return Json::parse(p.payload.text); }
};

// Each case spoils a valid command and expects the message of the first rule it breaks; the second
// half follows a padded update through to the row and the event.
TEST_F(KitchenProposalTest, CatalogProposalsAreValidatedInOrder) {
  using Edit = std::function<void(CreateCatalogSuggestionCommand&)>;
  struct Case {
    const char* name;
    Edit edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"unknown action", [](auto& c) { c.action = "rename"; },
       "invalid domain operation: unsupported catalog suggestion action"},
      {"action in capitals", [](auto& c) { c.action = "Create"; },
       "invalid domain operation: unsupported catalog suggestion action"},
      {"kind with a blank", [](auto& c) { c.kind = " dish"; },
       "invalid domain operation: unsupported catalog suggestion kind"},
      {"no kind on archive",
       [](auto& c) {
         // This command also lacks the item id that archive needs. Getting the kind's message
         // proves that the kind is checked first, and that archive is not exempt from it.
         c.action = "archive";
         c.kind = "";
       },
       "invalid domain operation: unsupported catalog suggestion kind"},
      {"create without base unit", [](auto& c) { c.base_unit = " "; },
       "invalid domain operation: catalog suggestion name and base_unit are required"},
      {"update without item", [](auto& c) { c.action = "update"; },
       "invalid domain operation: catalog_item_id is required for catalog suggestion update/archive"},
      {"blank reason", [](auto& c) { c.reason = "  "; },
       "invalid domain operation: catalog suggestion reason is required"},
      {"item that names nothing", [](auto& c) { c.catalog_item_id = "ghost"; }, "not found"},
      {"no command id", [](auto& c) { c.meta.command_id = " "; },
       "invalid domain operation: command_id is required"},
  };
  // Every case uses the command id cat-1. That works only because a refused command leaves nothing
  // behind that a later one could be taken to repeat.
  for (const auto& c : cases) {
    auto command = Catalog("cat-1");
    c.edit(command);
    EXPECT_EQ(Text(service_->CreateCatalogSuggestion(ctx_, command)), c.want) << c.name;
  }
  // Refusals come from inside the transaction as well as before it; neither may leave a row or an
  // event.
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM kitchen_proposals"), 0);

  auto update = Catalog("cat-2");
  update.action = " update ";
  update.catalog_item_id = " old-dish ";
  // A blank name is refused for create but allowed here, because the action is update.
  update.name = "";
  update.suggestion_id = " sug-1 ";
  auto created = service_->CreateCatalogSuggestion(ctx_, update);
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->id, "sug-1");
  EXPECT_EQ(created->action, "update");
  EXPECT_EQ(created->kind, "catalog");
  EXPECT_EQ(created->status, "pending_sync");
  EXPECT_EQ(created->owner_catalog_item_id, "old-dish") << "an inactive item may be named";
  EXPECT_EQ(created->outbox_event_type, "CatalogItemChangeSuggested");
  const Json payload = PayloadOf(*created);
  // Compares the row's stored text, parsed again, with the data of the event, so a field added to
  // only one of them would fail.
  EXPECT_EQ(payload, EventData("CatalogItemChangeSuggested").at(0)) << "the row keeps the event's data";
  EXPECT_EQ(payload["action"], "update");
  EXPECT_EQ(payload["name"], "") << "blank texts are sent empty";
  EXPECT_EQ(payload["sku"], "");
  EXPECT_EQ(payload["suggested_by_employee_id"], "kai");
  EXPECT_EQ(payload["suggested_at"], "2026-12-15T10:00:00Z");
}

// Runs six deltas through two actions, one of which is not about prep time at all, to show that
// the limit belongs to the field and not to the action.
TEST_F(KitchenProposalTest, ThePrepTimeLimitHoldsForEveryAction) {
  struct Case {
    int64_t delta;
    bool passes;
  };
  int n = 0;
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
  // The last two values are the ends of the integer range. The smallest has no positive
  // counterpart, so a check built on the absolute value would overflow on it.
  for (const Case& c : std::vector<Case>{
           {120, true}, {-120, true}, {121, false}, {-121, false}, {kMost, false}, {kLeast, false}}) {
    for (const char* action : {"add_ingredient", "change_prep_time"}) {
      // The counter gives each command its own id. With a shared id, the second accepted command
      // would be answered as a repeat and its delta never checked.
      auto command = Recipe("rcp-" + std::to_string(++n), action);
      command.prep_time_delta_minutes = c.delta;
      auto r = service_->CreateRecipeSuggestion(ctx_, command);
      EXPECT_EQ(r.has_value(), c.passes) << action << " " << c.delta << ": " << Text(r);
      if (!c.passes) {
        EXPECT_EQ(Text(r), "invalid domain operation: kitchen recipe suggestion limit exceeded");
      }
    }
  }
  // Two accepted deltas, 120 and -120, times two actions make four rows.
  EXPECT_EQ(Count("SELECT count(*) FROM kitchen_proposals"), 4);
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), 4) << "nothing beyond the limit goes to the cloud";

  // A configured limit takes the default's place.
  Service narrow(KitchenPorts{*repo_, *repo_, *repo_, *repo_, *repo_, *repo_}, *tx_, ids_, clock_, Options{30});
  auto at_limit = Recipe("narrow-1");
  at_limit.prep_time_delta_minutes = -30;
  EXPECT_EQ(Text(narrow.CreateRecipeSuggestion(ctx_, at_limit)), "ok");
  auto over = Recipe("narrow-2");
  // 31 lies well within the default of 120, so this refusal can only come from the configured 30,
  // while -30 above sits exactly on the edge and passes.
  over.prep_time_delta_minutes = 31;
  EXPECT_EQ(Text(narrow.CreateRecipeSuggestion(ctx_, over)),
            "invalid domain operation: kitchen recipe suggestion limit exceeded");
}

// First the refusals, then the three ways a proposal gets its ids: owner from version, version
// from owner, and neither when the owner is still a suggestion.
TEST_F(KitchenProposalTest, RecipeProposalsAreValidatedAndResolved) {
  using Edit = std::function<void(CreateRecipeSuggestionCommand&)>;
  struct Case {
    const char* name;
    Edit edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"unknown action", [](auto& c) { c.action = "delete_recipe"; },
       "invalid domain operation: unsupported recipe suggestion action"},
      {"create without an owner",
       [](auto& c) {
         c.action = "create_recipe";
         c.recipe_version_id = "";
       },
       "invalid domain operation: owner_catalog_item_id or owner_catalog_suggestion_id is required"},
      {"create for a good",
       [](auto& c) {
         // The command still names rv-pizza, whose owner is not flour. The type message shows that
         // the owner is checked before version and owner are compared.
         c.action = "create_recipe";
         c.owner_catalog_item_id = "flour";
       },
       "invalid domain operation: recipe owner must be active dish or semi_finished item"},
      {"create for an inactive dish",
       [](auto& c) {
         c.action = "create_recipe";
         c.owner_catalog_item_id = "old-dish";
       },
       "invalid domain operation: recipe owner must be active dish or semi_finished item"},
      {"neither version nor owner", [](auto& c) { c.recipe_version_id = " "; },
       "invalid domain operation: recipe_version_id or owner_catalog_item_id is required"},
      {"unknown version", [](auto& c) { c.recipe_version_id = "rv-ghost"; },
       "not found: kitchen recipe not found"},
      {"version of another dish", [](auto& c) { c.owner_catalog_item_id = "dough"; },
       "invalid domain operation: recipe_version_id does not match owner_catalog_item_id"},
      {"owner without an active recipe",
       [](auto& c) {
         // Soup passes as an item, so the refusal comes from the lookup of its active version. It
         // carries the recipe message, not the bare "not found" of a missing catalog item.
         c.action = "update_recipe";
         c.recipe_version_id = "";
         c.owner_catalog_item_id = "soup";
       },
       "not found: kitchen recipe not found"},
      {"no changes", [](auto& c) { c.changes.clear(); },
       "invalid domain operation: recipe suggestion changes are required"},
      {"a change that deletes", [](auto& c) { c.changes[0].action = "delete"; },
       "invalid domain operation: unsupported recipe suggestion change action"},
      {"blank reason", [](auto& c) { c.reason = ""; },
       "invalid domain operation: recipe suggestion reason is required"},
  };
  for (const auto& c : cases) {
    // The base command names version rv-pizza and no owner, so a case about a missing version has
    // to clear it, and a case about a mismatch only has to add an owner.
    auto command = Recipe("rcp-bad");
    c.edit(command);
    EXPECT_EQ(Text(service_->CreateRecipeSuggestion(ctx_, command)), c.want) << c.name;
  }
  EXPECT_EQ(Writes(), 0);

  // The version gives the owner, and the owner its active version.
  auto by_version = service_->CreateRecipeSuggestion(ctx_, Recipe("rcp-1"));
  ASSERT_TRUE(by_version) << by_version.error().Text();
  EXPECT_EQ(by_version->owner_catalog_item_id, "pizza");
  const Json payload = PayloadOf(*by_version);
  EXPECT_EQ(payload["owner_catalog_item_id"], "pizza");
  // A zero delta is sent in the payload, although the command's own JSON passes it through
  // PutOmitEmpty.
  EXPECT_EQ(payload["prep_time_delta_minutes"], 0);
  // The padded texts of the helper come back trimmed and the unused ones as empty strings, with
  // the keys in sorted order.
  EXPECT_EQ(payload["changes"], Json::parse(R"([{"action":"add_ingredient","from_catalog_item_id":"","line_id":"l-1",)"
                                            R"("loss_percent":"","quantity":"0.2","to_catalog_item_id":"flour",)"
                                            R"("unit_code":"kg"}])"));
  // The padded action must be trimmed before it is compared, or this command would need changes
  // and be refused.
  auto by_owner = Recipe("rcp-2", " change_prep_time ");
  by_owner.recipe_version_id = "";
  by_owner.owner_catalog_item_id = "dough";
  by_owner.changes.clear();
  by_owner.prep_time_delta_minutes = -15;
  auto resolved = service_->CreateRecipeSuggestion(ctx_, by_owner);
  ASSERT_TRUE(resolved) << resolved.error().Text();
  EXPECT_EQ(resolved->recipe_version_id, "rv-dough");
  EXPECT_EQ(resolved->action, "change_prep_time");
  // No changes become an empty array in the payload, not a missing key.
  EXPECT_EQ(PayloadOf(*resolved)["changes"], Json::array());
  EXPECT_EQ(PayloadOf(*resolved)["prep_time_delta_minutes"], -15);

  // A recipe for an item that is itself still a proposal.
  auto for_proposal = Recipe("rcp-3", "create_recipe");
  // Left in place, rv-pizza would be resolved and its dish would become the owner, hiding the case
  // this part is about.
  for_proposal.recipe_version_id = "";
  for_proposal.owner_catalog_suggestion_id = " sug-pie ";
  auto pending = service_->CreateRecipeSuggestion(ctx_, for_proposal);
  ASSERT_TRUE(pending) << pending.error().Text();
  // Nothing is looked up for a suggested owner, so both ids stay empty and the trimmed suggestion
  // id is the only link to the item.
  EXPECT_EQ(pending->recipe_version_id, "");
  EXPECT_EQ(pending->owner_catalog_item_id, "");
  EXPECT_EQ(pending->owner_catalog_suggestion_id, "sug-pie");
}

// Goes through the ways a command id can be met again: the same kind of proposal, the other kind,
// a different command, and another restaurant's proposal. Only the first is answered with the
// stored proposal.
TEST_F(KitchenProposalTest, ARepeatShowsTheCurrentStatusAndOtherReusesAreDuplicates) {
  auto first = service_->CreateCatalogSuggestion(ctx_, Catalog("cat-1"));
  ASSERT_TRUE(first) << first.error().Text();
  // Moves the status on between the two sends. If the repeat returned the answer first given, it
  // would still say pending_sync.
  ASSERT_TRUE(Review("catalog", first->id, "approved", 4, "2026-12-15T11:00:00Z",
                                                  "2026-12-15T11:00:01Z"));
  auto changed = Catalog(" cat-1 ");
  // This action would be refused on a first send. That it succeeds shows that the lookup by
  // command id comes before validation and does not compare content.
  changed.action = "nonsense";
  auto again = service_->CreateCatalogSuggestion(ctx_, changed);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->status, "approved");
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(again->ToJSON()["replayed"], true);
  // The key is present only on a repeat; a first answer leaves it out instead of writing false.
  EXPECT_FALSE(first->ToJSON().contains("replayed"));

  // The id matches a stored proposal but the event type differs, so it is refused as a duplicate
  // and not answered with a catalog proposal.
  auto as_recipe = service_->CreateRecipeSuggestion(ctx_, Recipe("cat-1"));
  ASSERT_FALSE(as_recipe);
  EXPECT_TRUE(as_recipe.error().Is(domain::ErrDuplicateCommand)) << as_recipe.error().Text();

  // Uses up an id with a command that stores no proposal. The next send can therefore be caught
  // only by looking beyond the proposal table.
  UpdateStopListCommand stop;
  stop.meta = Meta("kai", "stop-1");
  stop.catalog_item_id = "pizza";
  stop.active = true;
  ASSERT_TRUE(service_->UpdateStopList(ctx_, stop));
  auto after_stop = service_->CreateCatalogSuggestion(ctx_, Catalog("stop-1"));
  ASSERT_FALSE(after_stop);
  EXPECT_TRUE(after_stop.error().Is(domain::ErrDuplicateCommand)) << after_stop.error().Text();
  EXPECT_EQ(Count("SELECT count(*) FROM kitchen_proposals"), 1);

  // Another restaurant's command id is no repeat of ours, even for the same
  // kind of proposal.
  Store("theirs", "R2", "pizza", "rv-pizza", "cmd-r2");
  // Command id and event type both match the stored row, so the restaurant is the only thing that
  // keeps it from being a repeat. Answering it would show one restaurant's proposal to another.
  auto reuse = service_->CreateRecipeSuggestion(ctx_, Recipe(" cmd-r2 "));
  ASSERT_FALSE(reuse) << "answered " << reuse->id;
  EXPECT_TRUE(reuse.error().Is(domain::ErrDuplicateCommand)) << reuse.error().Text();
  EXPECT_EQ(Count("SELECT count(*) FROM kitchen_proposals WHERE restaurant_id = 'R1'"), 1);
}

// Surrounds three matching proposals with four that each differ in one respect, and expects the
// recipe view to return exactly the three.
TEST_F(KitchenProposalTest, TheRecipeShowsItsOwnRestaurantsProposalsForItsVersion) {
  const auto suggest = [&](const std::string& id, const std::string& version) {
    // Gives each proposal its own creation time. Without the step they would share one, and the
    // newest-first order could not be checked.
    clock_.Advance(std::chrono::seconds(1));
    auto c = Recipe("cmd-" + id);
    c.suggestion_id = id;
    c.recipe_version_id = version;
    auto made = service_->CreateRecipeSuggestion(ctx_, c);
    ASSERT_TRUE(made) << made.error().Text();
  };
  suggest("open", "rv-pizza");
  suggest("approved", "rv-pizza");
  ASSERT_TRUE(Review("recipe", "approved", "approved", 3, "2026-12-15T11:00:00Z", "2026-12-15T11:00:01Z"));
  suggest("rejected", "rv-pizza");
  ASSERT_TRUE(Review("recipe", "rejected", "rejected", 3, "2026-12-15T11:00:00Z", "2026-12-15T11:00:01Z"));
  suggest("of-the-dough", "rv-dough");
  clock_.Advance(std::chrono::seconds(1));
  // These two go in through Store because the service would refuse or alter them: it files under
  // the operator's restaurant, and no recipe version rv-pizza-0 was seeded.
  Store("other-restaurant", "R2", "pizza", "rv-pizza");
  Store("older-version", "R1", "pizza", "rv-pizza-0");
  auto about_pizza = Catalog("cat-pizza");
  // A catalog proposal for pizza has pizza in the same owner field as the recipe proposals, so
  // only its kind can keep it out of the view.
  about_pizza.action = "update";
  about_pizza.catalog_item_id = "pizza";
  ASSERT_TRUE(service_->CreateCatalogSuggestion(ctx_, about_pizza));

  auto view = service_->GetRecipe(ctx_, {Meta("kai"), "pizza"});
  ASSERT_TRUE(view) << view.error().Text();
  std::vector<std::string> ids;
  // Id and status are joined so that one comparison covers the selection, the order and the
  // reviewed status.
  for (const auto& p : view->proposals) ids.push_back(p.id + "/" + p.status);
  EXPECT_EQ(ids, (std::vector<std::string>{"rejected/rejected", "approved/approved", "open/pending_sync"}))
      << "terminal ones too, newest first; not another restaurant's, version, dish or kind";
}

// Five proposals a second apart, p-0 to p-3 and then the recipe. Three are reviewed; p-3 and the
// recipe stay pending.
TEST_F(KitchenProposalTest, TheListFiltersByKindAndStatus) {
  for (int i = 0; i < 4; ++i) {
    clock_.Advance(std::chrono::seconds(1));
    auto c = Catalog("cat-" + std::to_string(i));
    c.suggestion_id = "p-" + std::to_string(i);
    ASSERT_TRUE(service_->CreateCatalogSuggestion(ctx_, c));
  }
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(service_->CreateRecipeSuggestion(ctx_, Recipe("rcp-1")));
  ASSERT_TRUE(Review("catalog", "p-0", "approved", 2, "x", "y"));
  ASSERT_TRUE(Review("catalog", "p-1", "rejected", 2, "x", "y"));
  // Unlike approved and rejected, changes_requested does not end a proposal, so p-2 stays in the
  // unfiltered list.
  ASSERT_TRUE(Review("catalog", "p-2", "changes_requested", 2, "x", "y"));

  // Returns the ids in list order, or the error text as a single entry, so refusals fit the same
  // comparison. The recipe's id is generated and not known beforehand, so its kind is printed in
  // its place.
  auto ids = [&](std::string kind, std::string status, int64_t limit = 0, int64_t offset = 0) {
    // Reads as vera what kai proposed: the list is not narrowed to the operator's own proposals.
    auto list = service_->ListProposals(ctx_, {Meta("vera"), std::move(kind), std::move(status), limit, offset});
    std::vector<std::string> out;
    if (!list) return std::vector<std::string>{list.error().Text()};
    for (const auto& p : *list) out.push_back(p.kind == "recipe" ? "recipe" : p.id);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids("", ""), (V{"recipe", "p-3", "p-2"})) << "approved and rejected drop out";
  EXPECT_EQ(ids("catalog", ""), (V{"p-3", "p-2"}));
  EXPECT_EQ(ids("", "approved"), (V{"p-0"}));
  EXPECT_EQ(ids("catalog", "rejected"), (V{"p-1"}));
  // Of recipe, p-3, p-2, an offset of 1 skips the first and a limit of 1 keeps the next.
  EXPECT_EQ(ids("", "", 1, 1), (V{"p-3"}));
  // A limit of 101 is outside 1..100 and falls back to 50, and a negative offset reads from the
  // start, so all three appear without an error.
  EXPECT_EQ(ids("", "", 101, -5), (V{"recipe", "p-3", "p-2"}));
  // Filters are matched with regard to case, and an unknown value is refused instead of giving an
  // empty list.
  EXPECT_EQ(ids("Catalog", ""), (V{"invalid domain operation: unsupported kitchen proposal kind"}));
  EXPECT_EQ(ids("", "done"), (V{"invalid domain operation: unsupported kitchen proposal status"}));
}

}  // namespace
}  // namespace tarvos::pos::app::kitchen
