// Stock documents and the recipe view over HTTP on the example café: inputs
// and the answers a kitchen screen gets, the replay of a repeated command.
#include <gtest/gtest.h>

#include <string>

#include "tarvos/internal/pos/api/testing/api_fixture.h"

namespace tarvos::pos::api {
namespace {

namespace http = ::tarvos::platform::http;
using Json = nlohmann::ordered_json;

// The helpers look at a stock document from three sides: Post returns the answer the screen gets,
// LastInternalError the reason that was logged, and EventData what was stored in the outbox for
// the command.
class KitchenStockRoutesTest : public testing::CafeFixture {
 protected:
  // A receipt of milk from the dairy; each key may be replaced.
  static Json Receipt(const std::string& command_id) {
    // The line adds up: 12 units at 95 make 1140, all in minor units. Quantities are sent as text
    // and amounts as integers. No warehouse is named, so the service has to choose one.
    return Json{{"command_id", command_id},
                {"supplier_name_snapshot", "Hofmolkerei"},
                {"document_number", "LS-1001"},
                {"document_date", "2026-12-14"},
                {"received_at", "2026-12-15T07:30:00+01:00"},
                {"business_date_local", "2026-12-15"},
                {"currency", "EUR"},
                {"items", Json::array({Json{{"catalog_item_id", "item-whole-milk"},
                                            {"quantity", "12"},
                                            {"unit_code", "l"},
                                            {"unit_cost_minor", 95},
                                            {"line_total_minor", 1140}}})}};
  }
  http::Recorder Post(const std::string& route, const Json& body) {
    return Call("POST", "/api/v1/kitchen/" + route, body.dump());
  }
  std::string LastInternalError() {
    auto lines = LogLines("api вернул безопасную ошибку");
    // With nothing logged this gives an empty text, so a comparison fails with a message and
    // back() is not called on an empty list.
    return lines.empty() ? "" : lines.back().value("internal_error", "");
  }
  static std::string Code(const http::Recorder& w) {
    return Json::parse(w.Body(), nullptr, false)["error"].value("code", "");
  }
  // The event data of the outbox row of a command.
  Json EventData(const std::string& command_id) {
    // The id is bound exactly as given, so the lookup needs the form that was stored, without
    // surrounding blanks.
    std::string text;
    EXPECT_TRUE(db_->QueryRow(ctx_, "SELECT payload_json FROM pos_sync_outbox WHERE command_id = ?", {command_id})
                    .Scan(text));
    return Json::parse(text, nullptr, false)["payload"]["data"];
  }
};

TEST_F(KitchenStockRoutesTest, ARepeatedReceiptIsAnsweredWithTheFirstResult) {
  auto first = Post("stock-receipts", Receipt("rcv-1"));
  ASSERT_EQ(first.Code(), 201) << first.Body();
  EXPECT_EQ(Body(first)["warehouse_id"], "wh-back-store");
  EXPECT_EQ(Body(first)["event_type"], "StockReceiptCaptured");
  EXPECT_EQ(Body(first)["replayed"], false);

  // The repeat has a padded id, no items and a warehouse that is refused when sent under a new id.
  // It is still answered with the first result, so the id is trimmed and recognised before the
  // rest of the document is judged.
  Json other = Receipt(" rcv-1 ");
  other["items"] = Json::array();
  other["warehouse_id"] = "wh-elsewhere";
  auto again = Post("stock-receipts", other);
  ASSERT_EQ(again.Code(), 201) << again.Body();
  EXPECT_EQ(Body(again)["id"], Body(first)["id"]);
  EXPECT_EQ(Body(again)["warehouse_id"], "wh-back-store");
  EXPECT_EQ(Body(again)["replayed"], true);
  // The repeat added no second row, and the row is found under the trimmed id.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_id = 'rcv-1'"), 1);

  // This write-off is valid apart from its id, which already belongs to a receipt. An id can't be
  // used again for another kind of document, so the answer is 409 and not a replay. Further down
  // the same body passes under the id wo-1.
  Json write_off{{"command_id", "rcv-1"},
                 {"written_off_at", "2026-12-15T08:00:00Z"},
                 {"business_date_local", "2026-12-15"},
                 {"reason_code", "spoiled"},
                 {"items", Json::array({Json{{"catalog_item_id", "item-whole-milk"}, {"quantity", "1"},
                                             {"unit_code", "l"}}})}};
  auto reused = Post("stock-write-offs", write_off);
  EXPECT_EQ(reused.Code(), 409) << reused.Body();
  EXPECT_EQ(Code(reused), "DUPLICATE_COMMAND");

  Json event = EventData("rcv-1");
  // The time keeps the offset it was sent with and is not converted to UTC.
  EXPECT_EQ(event["received_at"], "2026-12-15T07:30:00+01:00");
  // The receipt named no supplier id. The event still has the key, with an empty text: a missing
  // key would read as null and not equal "".
  EXPECT_EQ(event["supplier_id"], "");
  EXPECT_EQ(event["items"][0]["currency"], "EUR") << "a line without currency takes the document's";
  // ordered_json keeps the keys in the order of the stored text, so this checks how the payload
  // was written. The plain json type sorts its keys itself and would pass whatever the order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : event.items()) keys.push_back(key);
  EXPECT_TRUE(std::ranges::is_sorted(keys)) << event.dump();

  write_off["command_id"] = "wo-1";
  auto written_off = Post("stock-write-offs", write_off);
  ASSERT_EQ(written_off.Code(), 201) << written_off.Body();
  // Only reason_code was sent; the free-text reason is present but empty.
  EXPECT_EQ(EventData("wo-1")["reason"], "");
  EXPECT_EQ(Post("stock-receipts", Receipt("")).Code(), 400) << "a stock document needs its command id";
}

TEST_F(KitchenStockRoutesTest, ReceiptInputsAndTheirAnswers) {
  // The value is a Json so that one table can hold both texts and numbers. Each row changes one
  // field of an otherwise valid receipt, so the answer can be put down to that field.
  const struct {
    const char* what;
    const char* key;  // of the receipt's one line, or of the receipt when it has no dot
    Json value;
    int status;
    const char* code;  // "" for a success
  } cases[] = {
      {"zero with a fraction", "line.quantity", "0.0", 400, "VALIDATION_FAILED"},
      {"a thousandth", "line.quantity", "0.001", 201, ""},
      {"leading zeros", "line.quantity", "007", 201, ""},
      {"no integer part", "line.quantity", ".5", 201, ""},
      {"an exponent", "line.quantity", "1e3", 400, "VALIDATION_FAILED"},
      {"a decimal comma", "line.quantity", "1,5", 400, "VALIDATION_FAILED"},
      {"no leap day in 2023", "document_date", "2023-02-29", 400, "VALIDATION_FAILED"},
      {"a padded business date", "business_date_local", " 2026-12-15 ", 201, ""},
      {"a line worth nothing", "line.line_total_minor", 0, 400, "KITCHEN_RECEIPT_LINE_TOTAL_REQUIRED"},
      {"free goods still cost", "line.unit_cost_minor", 0, 201, ""},
      {"a service is no stock", "line.catalog_item_id", "item-latte-art-workshop", 400, "VALIDATION_FAILED"},
      {"no item on the line", "line.catalog_item_id", "", 400, "KITCHEN_RECEIPT_LINE_ITEM_REQUIRED"},
      {"an unknown warehouse", "warehouse_id", "wh-elsewhere", 400, "KITCHEN_WAREHOUSE_REQUIRED"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Every case gets an id of its own, counted from 1 in table order; a shared id would be
    // answered as a replay. The order matters below, where rcv-case-8 is the padded business date.
    Json body = Receipt("rcv-case-" + std::to_string(++n));
    std::string key = c.key;
    // The first five characters are the prefix: line.quantity sets quantity on the one item. A key
    // without the prefix is set on the receipt itself, which for warehouse_id adds a field that
    // Receipt leaves out.
    if (key.starts_with("line.")) {
      body["items"][0][key.substr(5)] = c.value;
    } else {
      body[key] = c.value;
    }
    auto w = Post("stock-receipts", body);
    EXPECT_EQ(w.Code(), c.status) << c.what << ": " << w.Body();
    if (*c.code) {
      EXPECT_EQ(Code(w), c.code) << c.what;
    }
  }
  // This reads the newest refusal, so it depends on the unknown warehouse being the last row of
  // the table and on nothing being posted in between.
  EXPECT_EQ(LastInternalError(), "invalid domain operation: kitchen warehouse required");
  EXPECT_EQ(EventData("rcv-case-8")["business_date_local"], "2026-12-15");

  // The table has already tried a service. It is posted again so that its refusal is the newest
  // log entry and the exact reason behind the general VALIDATION_FAILED can be read.
  Json service_line = Receipt("rcv-service");
  service_line["items"][0]["catalog_item_id"] = "item-latte-art-workshop";
  EXPECT_EQ(Post("stock-receipts", service_line).Code(), 400);
  EXPECT_EQ(LastInternalError(), "invalid domain operation: stock event catalog item must be active stock-capable item");
  // Five rows of the table succeed: the thousandth, the leading zeros, the missing integer part,
  // the padded date and the free goods. No refused receipt reached the outbox.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = 'StockReceiptCaptured'"), 5);
}

TEST_F(KitchenStockRoutesTest, TheRecipeOfADish) {
  auto w = Call("GET", "/api/v1/kitchen/catalog/items/item-cappuccino/recipe");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  Json view = Body(w);
  EXPECT_EQ(view["catalog_item"]["id"], "item-cappuccino");
  EXPECT_EQ(view["recipe_version"]["id"], "rv-cappuccino-1");
  ASSERT_EQ(view["ingredients"].size(), 2u) << view.dump();
  EXPECT_EQ(view["ingredients"][1]["catalog_item_name"], "Whole milk");
  // The recipe gives its amounts as text without padding, 150 and not 150.000, and states the loss
  // separately from the quantity.
  EXPECT_EQ(view["ingredients"][1]["quantity"], "150");
  EXPECT_EQ(view["ingredients"][1]["loss_percent"], "5");
  EXPECT_TRUE(view["proposals"].empty());

  // All four answers are 404, so only the code tells an item that has no recipe to show from an
  // item that does not exist.
  const struct {
    const char* item;
    int status;
    const char* code;
  } refused[] = {
      {"item-sparkling-water", 404, "KITCHEN_RECIPE_NOT_FOUND"},
      {"item-latte-art-workshop", 404, "KITCHEN_RECIPE_NOT_FOUND"},
      {"item-espresso", 404, "KITCHEN_RECIPE_NOT_FOUND"},
      {"item-unknown", 404, "NOT_FOUND"},
  };
  for (const auto& c : refused) {
    auto got = Call("GET", std::string("/api/v1/kitchen/catalog/items/") + c.item + "/recipe");
    EXPECT_EQ(got.Code(), c.status) << c.item << ": " << got.Body();
    EXPECT_EQ(Code(got), c.code) << c.item;
  }
}

}  // namespace
}  // namespace tarvos::pos::api
