// Stock documents, their replay and the recipe view through the real store:
// the refusals as tables of inputs, the replay rules, the events written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tarvos/internal/pos/app/kitchen/testing/service_fixture.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::kitchen {
namespace {

namespace domain = ::tarvos::pos::domain;
using testing::kT;
namespace clock = ::platform::clock;

// Gives each test a store with one example of every kind of item and warehouse the tests below
// rely on, and builders for documents that are valid until a test changes them.
class KitchenStockTest : public testing::KitchenFixture {
 protected:
  void SetUp() override {
    KitchenFixture::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the rows below would be added to a half-built store.
    if (HasFatalFailure()) return;
    // The rows come in contrasting sets. "dough" and "sauce" are both semi-finished, but just
    // "dough" gets a recipe; "old-dish" is inactive; "tasting" is a service and holds no stock.
    // "wh-main" is the default of R1, "wh-closed" is inactive, and "wh-r2" belongs to another
    // restaurant.
    AddItem("flour", "good");
    AddItem("dough", "semi_finished");
    AddItem("sauce", "semi_finished");
    AddItem("pizza", "dish");
    AddItem("old-dish", "dish", false);
    AddItem("tasting", "service");
    AddRecipe("rv-dough", "dough");
    AddWarehouse("wh-main", "R1", true);
    AddWarehouse("wh-cellar", "R1", false);
    AddWarehouse("wh-closed", "R1", false, false);
    AddWarehouse("wh-r2", "R2", true);
  }

  // A receipt the service accepts as it stands. The receipt id and the warehouse stay blank, so
  // the service has to supply both.
  static CaptureStockReceiptCommand Receipt(std::string command_id) {
    CaptureStockReceiptCommand c;
    c.meta = Meta("kai", std::move(command_id));
    c.supplier_counterparty_id = "sup-1";
    c.document_date = "2026-12-14";
    c.business_date_local = "2026-12-15";
    c.received_at.at = *clock::ParseRFC3339("2026-12-15T07:00:00Z");
    c.currency = "EUR";
    // The values follow the order of the struct's members, so a member inserted in
    // StockReceiptLineCommand shifts them. Line id, suggestion and currency are blank, and 25 kg
    // at 80 minor units make the total of 2000.
    c.items = {{"", "flour", "", "Flour", "25", "kg", 80, 2000, ""}};
    return c;
  }
  static CompleteProductionCommand Production(std::string command_id, std::string item) {
    CompleteProductionCommand c;
    c.meta = Meta("kai", std::move(command_id));
    c.semi_finished_catalog_item_id = std::move(item);
    // The blanks and the trailing zero are deliberate: the event test expects "4.50", trimmed but
    // not reduced to "4.5".
    c.quantity = " 4.50 ";
    c.unit_code = "kg";
    c.completed_at.at = *clock::ParseRFC3339("2026-12-15T08:00:00Z");
    c.business_date_local = "2026-12-15";
    return c;
  }
  // Folds success and refusal into one text, so a table compares both with a single EXPECT_EQ and
  // an unexpected success shows up as "ok:" with its id.
  static std::string Text(const ::platform::Result<StockCommandResult>& r) {
    return r ? "ok:" + r->id : r.error().Text();
  }
};

TEST_F(KitchenStockTest, ARepeatIsAnsweredBeforeItsBodyIsRead) {
  auto first = service_->CaptureStockReceipt(ctx_, Receipt("rc-1"));
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->warehouse_id, "wh-main");
  EXPECT_FALSE(first->replayed);

  // The blanks around the id show that it is trimmed before the lookup. The emptied items would be
  // refused if the body were checked, so a successful answer proves that the replay comes first.
  auto changed = Receipt(" rc-1 ");
  changed.items.clear();
  changed.warehouse_id = "wh-cellar";
  auto again = service_->CaptureStockReceipt(ctx_, changed);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->id, first->id);
  // The answer carries the warehouse of the stored document, not the "wh-cellar" of the repeated
  // request.
  EXPECT_EQ(again->warehouse_id, "wh-main");
  EXPECT_EQ(again->event_type, "StockReceiptCaptured");
  EXPECT_TRUE(again->replayed);
  // The repeat has added no second event.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), 1);

  // Another restaurant's document is never answered, whatever its type.
  Exec("INSERT INTO pos_sync_outbox (id, command_id, sequence_no, origin, restaurant_id, device_id, node_device_id, "
       "aggregate_type, aggregate_id, command_type, sync_direction, payload_json, created_at, updated_at) VALUES "
       "('ob-r2', 'rc-r2', 1000, 'edge_device', 'R2', 'N2', 'N2', 'KitchenStockReceipt', 'receipt-r2', "
       "'StockReceiptCaptured', 'edge_to_cloud', '{\"payload\":{\"data\":{\"warehouse_id\":\"wh-r2\"}}}', " +
       std::string(kT) + ", " + kT + ")");
  // An id already in use is answered just for the same type of document in the same restaurant.
  // Otherwise it is refused as a duplicate, with no hint of the document behind it.
  const struct {
    const char* what;
    std::function<::platform::Result<StockCommandResult>()> run;
    std::string want;
  } refused[] = {
      {"the same id for a write-off",
       [&] {
         // The write-off holds nothing but its metadata, so the duplicate has to be noticed before
         // the missing time, reason and items are.
         CaptureStockWriteOffCommand c;
         c.meta = Meta("kai", "rc-1");
         return service_->CaptureStockWriteOff(ctx_, c);
       },
       "duplicate command: rc-1"},
      {"another restaurant's receipt", [&] { return service_->CaptureStockReceipt(ctx_, Receipt("rc-r2")); },
       "duplicate command: rc-r2"},
      {"no command id", [&] { return service_->CaptureStockReceipt(ctx_, Receipt("  ")); },
       "invalid domain operation: command_id is required"},
  };
  for (const auto& c : refused) EXPECT_EQ(Text(c.run()), c.want) << c.what;
  // The two rows are the first receipt and the one inserted by hand for R2; the refused commands
  // left none.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), 2);
}

TEST_F(KitchenStockTest, DocumentRefusals) {
  using Mutate = std::function<void(CaptureStockReceiptCommand&)>;
  // Each row spoils one thing in a valid receipt, so the expected refusal can come from that
  // change alone. Several inputs share a message: a missing time and a malformed date read the
  // same.
  const struct {
    const char* what;
    Mutate mutate;
    std::string want;
  } receipts[] = {
      {"no supplier", [](auto& c) { c.supplier_counterparty_id = " "; }, "receipt supplier is required"},
      {"no received time", [](auto& c) { c.received_at = {}; },
       "receipt document_date, business_date_local and received_at are required"},
      {"a one-digit month", [](auto& c) { c.business_date_local = "2026-1-15"; },
       "receipt document_date, business_date_local and received_at are required"},
      {"no currency", [](auto& c) { c.currency = ""; }, "receipt currency is required"},
      {"no lines", [](auto& c) { c.items.clear(); }, "receipt items are required"},
      {"a suggestion instead of an item", [](auto& c) { c.items[0] = {"", "", "sugg-1", "", "1", "kg", 1, 1, ""}; },
       "kitchen receipt line item required"},
      {"an inactive item", [](auto& c) { c.items[0].catalog_item_id = "old-dish"; },
       "stock event catalog item must be active stock-capable item"},
      {"a negative unit cost", [](auto& c) { c.items[0].unit_cost_minor = -1; }, "kitchen receipt line total required"},
      {"no unit", [](auto& c) { c.items[0].unit_code = " "; }, "receipt line quantity and unit_code are required"},
      {"another restaurant's warehouse", [](auto& c) { c.warehouse_id = "wh-r2"; }, "kitchen warehouse required"},
      {"a closed warehouse", [](auto& c) { c.warehouse_id = "wh-closed"; }, "kitchen warehouse required"},
  };
  int n = 0;
  for (const auto& c : receipts) {
    // A fresh command id for each row keeps a row from being taken for a repeat of an earlier one.
    auto command = Receipt("rc-" + std::to_string(++n));
    c.mutate(command);
    EXPECT_EQ(Text(service_->CaptureStockReceipt(ctx_, command)), "invalid domain operation: " + c.want) << c.what;
  }
  // An unknown item is the lookup's own "not found" without the "invalid domain operation" prefix,
  // which is why it stands outside the table.
  EXPECT_EQ(Text(service_->CaptureStockReceipt(ctx_, [] {
              auto c = Receipt("rc-unknown");
              c.items[0].catalog_item_id = "nothing";
              return c;
            }())),
            "not found");

  CaptureInventoryCountCommand count;
  count.meta = Meta("kai", "cnt-1");
  count.counted_at.at = *clock::ParseRFC3339("2026-12-15T07:00:00Z");
  count.business_date_local = "2026-12-15";
  EXPECT_EQ(Text(service_->CaptureInventoryCount(ctx_, count)), "invalid domain operation: kitchen inventory count empty");
  // The command goes out again under the same id. That works because a refusal stores no event, so
  // there is nothing to replay. "0.0" is a well-formed decimal but zero, and is refused like a
  // missing quantity.
  count.items = {{"", "flour", "0.0", "kg"}};
  EXPECT_EQ(Text(service_->CaptureInventoryCount(ctx_, count)),
            "invalid domain operation: inventory count line catalog_item_id, counted_quantity and unit_code are "
            "required");

  CaptureStockWriteOffCommand write_off;
  write_off.meta = Meta("kai", "wo-1");
  write_off.written_off_at.at = *clock::ParseRFC3339("2026-12-15T07:00:00Z");
  write_off.business_date_local = "2026-12-15";
  // Two things are wrong here, the missing reason and an item that holds no stock. The reason is
  // reported first, which fixes the order of the checks.
  write_off.items = {{"", "tasting", "1", "pcs"}};
  EXPECT_EQ(Text(service_->CaptureStockWriteOff(ctx_, write_off)),
            "invalid domain operation: kitchen write-off reason required");
  // The free text is enough to pass the reason check while reason_code stays blank, so the item is
  // now what stops the command.
  write_off.reason = "dropped";
  EXPECT_EQ(Text(service_->CaptureStockWriteOff(ctx_, write_off)),
            "invalid domain operation: stock event catalog item must be active stock-capable item");

  // "flour" and "pizza" are of the wrong type; "sauce" has the right type and fails later, for
  // want of a recipe.
  const struct {
    const char* item;
    std::string want;
  } productions[] = {
      {"flour", "production item must be active semi_finished catalog item"},
      {"pizza", "production item must be active semi_finished catalog item"},
      {"sauce", "kitchen production recipe required"},
  };
  for (const auto& c : productions) {
    EXPECT_EQ(Text(service_->CompleteProduction(ctx_, Production(std::string("pr-") + c.item, c.item))),
              "invalid domain operation: " + c.want)
        << c.item;
  }
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), 0) << "a refusal writes nothing";
}

TEST_F(KitchenStockTest, DocumentsBecomeOneEventEach) {
  auto production = service_->CompleteProduction(ctx_, Production("pr-1", "dough"));
  ASSERT_TRUE(production) << production.error().Text();
  EXPECT_EQ(production->event_type, "ProductionCompleted");
  auto data = EventData("ProductionCompleted");
  ASSERT_EQ(data.size(), 1u);
  // Comparing the dumped text fixes the key order as well as the values. The production id is
  // spliced in because the service generates it, and the blank warehouse has become "wh-main".
  EXPECT_EQ(data[0].dump(),
            R"({"business_date_local":"2026-12-15","completed_at":"2026-12-15T08:00:00Z","production_id":")" +
                production->id +
                R"(","quantity":"4.50","restaurant_id":"R1","semi_finished_catalog_item_id":"dough",)"
                R"("unit_code":"kg","warehouse_id":"wh-main"})");

  CaptureInventoryCountCommand count;
  count.meta = Meta("kai", "cnt-1");
  // A given id is kept after trimming, in contrast to the production above, where a blank one was
  // replaced by a new id.
  count.count_id = " count-7 ";
  count.warehouse_id = "wh-cellar";
  count.counted_at.at = *clock::ParseRFC3339("2026-12-15T07:00:00Z");
  count.business_date_local = "2026-12-15";
  // Both lines count flour and differ in their line id: the first keeps "line-1", the second is
  // blank and must receive one.
  count.items = {{"line-1", "flour", "0.001", "kg"}, {"", "flour", "2", "kg"}};
  auto counted = service_->CaptureInventoryCount(ctx_, count);
  ASSERT_TRUE(counted) << counted.error().Text();
  EXPECT_EQ(counted->id, "count-7");
  EXPECT_EQ(counted->warehouse_id, "wh-cellar");
  data = EventData("InventoryCountCaptured");
  ASSERT_EQ(data.size(), 1u);
  // The size is asserted before the lines are indexed.
  ASSERT_EQ(data[0]["items"].size(), 2u) << "two lines of one item are both carried";
  EXPECT_EQ(data[0]["items"][0]["line_id"], "line-1");
  EXPECT_FALSE(data[0]["items"][1]["line_id"].get<std::string>().empty());
  // The event is filed under the document's own id, with the aggregate type and the operator's
  // restaurant beside it.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE aggregate_id = 'count-7' AND aggregate_type = "
                  "'KitchenInventoryCount' AND restaurant_id = 'R1'"),
            1);
}

TEST_F(KitchenStockTest, RecipeOfASemiFinishedItem) {
  // The quantity and the loss are inserted as numbers, while the view below returns them as the
  // texts "250" and "5".
  Exec("INSERT INTO recipe_lines (id, recipe_version_id, catalog_item_id, quantity, unit, loss_percent, created_at, "
       "updated_at, cloud_version) VALUES ('rl-1', 'rv-dough', 'flour', 250, 'g', 5, " + std::string(kT) + ", " + kT +
       ", 0)");
  // The command is filled by position, metadata then item id; the padded id shows that it is
  // trimmed before the lookup.
  auto view = service_->GetRecipe(ctx_, {Meta(), " dough "});
  ASSERT_TRUE(view) << view.error().Text();
  EXPECT_EQ(view->recipe_version.id, "rv-dough");
  ASSERT_EQ(view->ingredients.size(), 1u);
  // Here the keys follow the order in which the view writes them, not the alphabet as in the event
  // above.
  EXPECT_EQ(view->ingredients[0].ToJSON().dump(),
            R"({"line_id":"rl-1","catalog_item_id":"flour","catalog_item_name":"Item flour","quantity":"250",)"
            R"("unit_code":"g","loss_percent":"5"})");

  // An item of the wrong type, an inactive one and one without a recipe get the same answer; an id
  // the catalog does not know gets the shorter "not found".
  const struct {
    const char* item;
    std::string want;
  } refused[] = {
      {"", "invalid domain operation: catalog_item_id is required"},
      {"flour", "not found: kitchen recipe not found"},
      {"old-dish", "not found: kitchen recipe not found"},
      {"sauce", "not found: kitchen recipe not found"},
      {"nothing", "not found"},
  };
  for (const auto& c : refused) {
    auto got = service_->GetRecipe(ctx_, {Meta(), c.item});
    // The result must be a refusal before error() may be read.
    ASSERT_FALSE(got) << c.item;
    EXPECT_EQ(got.error().Text(), c.want) << c.item;
  }
}

}  // namespace
}  // namespace tarvos::pos::app::kitchen
