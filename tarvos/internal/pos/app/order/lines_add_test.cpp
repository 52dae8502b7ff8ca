// AddOrderLine against a migrated database: pricing with modifiers, the
// modifier group rules, the stop list on the item and its recipe, the order
// and item checks, money overflow, and the kitchen ticket with its station.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/app/order/service.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::order {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using domain::order::OrderLine;

// Holds its own SQL quotes, so it can be joined straight into the VALUES lists.
const std::string kAddStamp = "'2026-01-01T00:00:00Z'";
// Half of int64's range, rounded up: doubling it overflows.
constexpr int64_t kHalfRange = int64_t{1} << 62;

// Builds the expected message the same way as the domain does, so the tests can compare whole
// texts and not just the kind of error.
std::string Text(const ::platform::Sentinel& kind, std::string_view detail) {
  return domain::Errorf(kind, detail).Text();
}

// Sets up one restaurant with a waiter, a session, orders, a menu, modifiers, recipes and
// workshops, and a Service on top of the real repository. The tests tell their cases apart by
// these rows, so changing one can change what another test proves.
class AddOrderLineTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    RepositoryFixture::SetUp();
    // A fatal failure in the base SetUp returns from that function alone. Without this check the
    // code below would go on with a fixture that is not ready.
    if (HasFatalFailure()) return;
    // A fixed time lets a test compare created_at with the clock exactly.
    clock_.Set(*clock::ParseRFC3339("2026-12-15T12:00:00Z"));
    // One repository object stands in for every port of the service, so what the service writes
    // can be read back through repo_.
    auto& r = *repo_;
    service_ = std::make_unique<Service>(OrderPorts{r, r, r, r, r, r, r, r, r, r, r, r, r, r}, *tx_, ids_, clock_);
    const std::string& t = kAddStamp;
    Exec("INSERT INTO restaurants (id, name, timezone, currency, active, created_at, updated_at) VALUES "
         "('R1', 'One', 'UTC', 'EUR', 1, " + t + ", " + t + ")");
    // The waiter's role grants adding lines and nothing else, which is the permission this command
    // asks for.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('waiter', 'Waiter', '{\"pos.order.add_line\":true}', 1, " + t + ", " + t + ")");
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
         "('anna', 'R1', 'waiter', 'Anna', '', 1, " + t + ", " + t + ")");
    // The session, employee and device ids are the ones Cmd puts into the command's meta; they
    // must change together.
    Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
         "status, started_at, last_seen_at, created_at, updated_at) VALUES ('s-anna', 'R1', 'N1', 'N1', 'pos-1', "
         "'anna', 'active', " + t + ", " + t + ", " + t + ", " + t + ")");
    // O-other was opened on another terminal: adding to it is still allowed.
    Exec("INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, table_id, table_name, "
         "opened_at, created_at, updated_at) VALUES "
         "('O1', 'e-O1', 'R1', 'N1', 'sh-1', 'open', 'T1', 'Table 1', " + t + ", " + t + ", " + t + "), "
         "('O-other', 'e-O2', 'R1', 'N9', 'sh-1', 'open', 'T2', 'Table 2', " + t + ", " + t + ", " + t + "), "
         "('O-locked', 'e-O3', 'R1', 'N1', 'sh-1', 'locked', 'T3', 'Table 3', " + t + ", " + t + ", " + t + "), "
         "('O-billed', 'e-O4', 'R1', 'N1', 'sh-1', 'open', 'T4', 'Table 4', " + t + ", " + t + ", " + t + ")");
    // The cancelled precheck on O1 shows that an old one does not block an order, since the other
    // tests add to O1 freely. The issued one on O-billed does.
    Exec("INSERT INTO prechecks (id, order_id, status, version, created_at, issued_at) VALUES "
         "('p-old', 'O1', 'cancelled', 1, " + t + ", " + t + "), ('p-1', 'O-billed', 'issued', 1, " + t + ", " + t +
         ")");
    // Each row has its use: a service that skips the kitchen, an empty type that does not, an item
    // limited to one unit per line, and a salad whose recipe uses other items from the list.
    Exec("INSERT INTO catalog_items (id, type, name, base_unit, single_unit_per_line, created_at, updated_at) "
         "VALUES ('ci-soup', 'dish', 'Soup', 'portion', 0, " + t + ", " + t + "), "
         "('ci-delivery', 'service', 'Delivery', 'pcs', 0, " + t + ", " + t + "), "
         "('ci-plain', '', 'Untyped', 'pcs', 0, " + t + ", " + t + "), "
         "('ci-pass', 'good', 'Pass', 'pcs', 1, " + t + ", " + t + "), "
         "('ci-salad', 'dish', 'Salad', 'portion', 0, " + t + ", " + t + "), "
         "('ci-tomato', 'good', 'Tomato', 'kg', 0, " + t + ", " + t + "), "
         "('ci-dressing', 'semi_finished', 'Dressing', 'l', 0, " + t + ", " + t + "), "
         "('ci-oil', 'good', 'Oil', 'l', 0, " + t + ", " + t + ")");
    // Pizza, Wrap, Gold and Untyped share one catalog item without tags or recipe, so they differ
    // just in price and modifier groups. Old soup is inactive, for the archived case. Gold costs
    // half of the int64 range, so two of them overflow.
    Exec("INSERT INTO menu_items (id, catalog_item_id, category_id, tag_id, name, price, currency, tax_profile_id, "
         "active, created_at, updated_at) VALUES "
         "('mi-soup', 'ci-soup', 'cat-1', 'tag-menu', 'Soup', 250, 'EUR', 'tp-1', 1, " + t + ", " + t + "), "
         "('mi-delivery', 'ci-delivery', NULL, NULL, 'Delivery', 100, 'EUR', NULL, 1, " + t + ", " + t + "), "
         "('mi-plain', 'ci-plain', NULL, NULL, 'Untyped', 10, 'EUR', NULL, 1, " + t + ", " + t + "), "
         "('mi-pass', 'ci-pass', NULL, NULL, 'Pass', 500, 'EUR', NULL, 1, " + t + ", " + t + "), "
         "('mi-salad', 'ci-salad', NULL, NULL, 'Salad', 300, 'EUR', NULL, 1, " + t + ", " + t + "), "
         "('mi-old', 'ci-soup', NULL, NULL, 'Old soup', 250, 'EUR', NULL, 0, " + t + ", " + t + "), "
         "('mi-pizza', 'ci-plain', NULL, NULL, 'Pizza', 700, 'EUR', NULL, 1, " + t + ", " + t + "), "
         "('mi-wrap', 'ci-plain', NULL, NULL, 'Wrap', 400, 'EUR', NULL, 1, " + t + ", " + t + "), "
         "('mi-gold', 'ci-plain', NULL, NULL, 'Gold', " + std::to_string(kHalfRange) + ", 'EUR', NULL, 1, " + t +
         ", " + t + ")");
    // Soup: one optional group. Pizza: a required base of at least two units
    // and extras of at most one. Wrap: an optional group that still needs one.
    Exec("INSERT INTO modifier_groups (id, restaurant_id, name, required, min_count, max_count, active) VALUES "
         "('g-topping', 'R1', 'Topping', 0, 0, 0, 1), ('g-base', 'R1', 'Base', 1, 2, 0, 1), "
         "('g-extra', 'R1', 'Extra', 0, 0, 1, 1), ('g-side', 'R1', 'Side', 0, 1, 0, 1), "
         "('g-sauce', 'R1', 'Sauce', 0, 0, 0, 1), ('g-retired', 'R1', 'Retired', 1, 1, 0, 0)");
    // The sauce group is linked to no item. The retired group is linked to the pizza and marked
    // required but is inactive: if it were counted, no pizza could be sold without it.
    Exec("INSERT INTO menu_item_modifier_groups (menu_item_id, modifier_group_id, sort_order) VALUES "
         "('mi-soup', 'g-topping', 1), ('mi-pizza', 'g-base', 1), ('mi-pizza', 'g-extra', 2), "
         "('mi-pizza', 'g-retired', 3), ('mi-wrap', 'g-side', 1), ('mi-gold', 'g-topping', 1)");
    // Besides plain options there is one inactive, one with a negative price and one priced at
    // half the int64 range, each for a refusal of its own.
    Exec("INSERT INTO modifier_options (id, restaurant_id, modifier_group_id, name, price_minor, active) VALUES "
         "('o-cream', 'R1', 'g-topping', 'Cream', 40, 1), ('o-huge', 'R1', 'g-topping', 'Huge', " +
         std::to_string(kHalfRange) + ", 1), ('o-thin', 'R1', 'g-base', 'Thin', 0, 1), "
         "('o-thick', 'R1', 'g-base', 'Thick', 50, 1), ('o-cheese', 'R1', 'g-extra', 'Cheese', 30, 1), "
         "('o-ham', 'R1', 'g-extra', 'Ham', 45, 1), ('o-gone', 'R1', 'g-extra', 'Gone', 10, 0), "
         "('o-bad', 'R1', 'g-extra', 'Bad', -5, 1), ('o-fries', 'R1', 'g-side', 'Fries', 90, 1), "
         "('o-bbq', 'R1', 'g-sauce', 'BBQ', 20, 1), ('o-old', 'R1', 'g-retired', 'Old', 5, 1)");
    // The salad's active recipe holds tomato and dressing; dressing has its
    // own recipe with oil, which the sale check does not follow.
    Exec("INSERT INTO recipe_versions (id, dish_catalog_item_id, version, name, status, yield_unit, active, "
         "created_at, updated_at) VALUES "
         "('rv-salad-1', 'ci-salad', 1, 'Salad v1', 'active', 'portion', 1, " + t + ", " + t + "), "
         "('rv-salad-2', 'ci-salad', 2, 'Salad v2', 'active', 'portion', 1, " + t + ", " + t + "), "
         "('rv-dressing', 'ci-dressing', 1, 'Dressing', 'active', 'l', 1, " + t + ", " + t + ")");
    // Both salad versions are marked active, and the soup is in version 1 only. A stop on soup
    // therefore shows which version the check reads.
    Exec("INSERT INTO recipe_lines (id, recipe_version_id, catalog_item_id, quantity, unit, created_at, "
         "updated_at) VALUES "
         "('rl-old', 'rv-salad-1', 'ci-soup', 1, 'portion', " + t + ", " + t + "), "
         "('rl-tomato', 'rv-salad-2', 'ci-tomato', 1, 'kg', " + t + ", " + t + "), "
         "('rl-dressing', 'rv-salad-2', 'ci-dressing', 1, 'l', " + t + ", " + t + "), "
         "('rl-oil', 'rv-dressing', 'ci-oil', 1, 'l', " + t + ", " + t + ")");
    // The soup carries the tags of two workshops, so the choice between them is up to the section
    // order. The salad's tag belongs to no workshop.
    Exec("INSERT INTO catalog_item_tags (catalog_item_id, tag_id) VALUES ('ci-soup', 'tag-hot'), "
         "('ci-soup', 'tag-soup'), ('ci-salad', 'tag-cold')");
    // Only active kitchen workshops route, the first one in mode, name, id
    // order: the hall section, the inactive workshop and the one without tag
    // come earlier but do not count; "Grill" beats "Hot".
    Exec("INSERT INTO restaurant_sections (id, restaurant_id, name, mode, access_tag_id, is_active) VALUES "
         "('s-hall', 'R1', 'Aaa hall', 'hall_section', 'tag-hot', 1), "
         "('s-off', 'R1', 'Aaa off', 'kitchen_workshop', 'tag-hot', 0), "
         "('s-none', 'R1', 'Aab none', 'kitchen_workshop', '  ', 1), "
         "('s-hot', 'R1', 'Hot', 'kitchen_workshop', 'tag-soup', 1), "
         "('s-grill', 'R1', 'Grill', 'kitchen_workshop', ' tag-hot ', 1)");
  }

  // Builds a command that passes every check but the ones a test aims at. The spaces around the
  // node id show that it is accepted untrimmed. command_id stays unset, so repeated calls in one
  // test are not taken for the same command.
  static AddOrderLineCommand Cmd(std::string menu_item, int64_t quantity,
                                 std::vector<SelectedModifierCommand> selection = {}, std::string order = "O1") {
    AddOrderLineCommand command;
    command.meta.node_device_id = " N1 ";
    command.meta.client_device_id = "pos-1";
    command.meta.actor_employee_id = "anna";
    command.meta.session_id = "s-anna";
    command.meta.origin = std::string(shared::kOriginEdgeDevice);
    command.order_id = std::move(order);
    command.menu_item_id = std::move(menu_item);
    command.quantity = quantity;
    command.selected_modifiers = std::move(selection);
    return command;
  }
  // Starts at -1, so a failed query cannot pass for a count of 0. EXPECT is used because ASSERT
  // needs a function that returns void.
  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }
  // Lines, modifiers, tickets and events together: a refusal leaves none.
  int64_t Written() {
    // Tests take this sum before and after a refused call; a row left behind in one of the four
    // tables changes it.
    return Count("SELECT (SELECT count(*) FROM order_lines) + (SELECT count(*) FROM order_line_modifiers) + "
                 "(SELECT count(*) FROM kitchen_tickets) + (SELECT count(*) FROM pos_sync_outbox)");
  }
  // Falls back to an empty list when the read fails, so the caller's size check fails instead of
  // the dereference.
  std::vector<domain::kitchen::Ticket> Tickets() {
    domain::kitchen::TicketListQuery query;
    query.restaurant_id = "R1";
    auto tickets = repo_->ListKitchenTickets(ctx_, query);
    EXPECT_TRUE(tickets) << tickets.error().Text();
    return tickets ? *tickets : std::vector<domain::kitchen::Ticket>{};
  }

  // The clock and the id generator are declared before the service, so they are destroyed after
  // it.
  clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  std::unique_ptr<Service> service_;
};

// Follows one successful add through everything it leaves behind: the returned line, the stored
// row, the kitchen ticket and the outbox event, and then sends the same command once more.
TEST_F(AddOrderLineTest, PricesTheLineStoresItWithModifiersTicketAndEvent) {
  // The spaces around the group and option ids must be gone in the stored modifier, which the
  // checks below compare with the bare ids.
  auto command = Cmd("mi-soup", 2, {{" g-topping ", " o-cream ", 3}});
  // A fixed command id, needed for the repeated call at the end.
  command.meta.command_id = "cmd-add";
  auto added = service_->AddOrderLine(ctx_, command);
  ASSERT_TRUE(added) << added.error().Text();
  const OrderLine& line = *added;
  EXPECT_EQ(line.order_id, "O1");
  EXPECT_EQ(line.catalog_item_id, "ci-soup");
  EXPECT_EQ(line.category_id, "cat-1");
  EXPECT_EQ(line.tag_id, "tag-menu");
  EXPECT_EQ(line.name, "Soup");
  EXPECT_EQ(line.quantity, 2);
  EXPECT_EQ(line.unit_price, 250);
  // 250 × 2 + 40 × 3: the modifier does not grow with the line's quantity.
  EXPECT_EQ(line.total_price, 620);
  EXPECT_EQ(line.currency_code, "EUR");
  EXPECT_EQ(line.tax_profile_id, "tp-1");
  // The add command has no course or comment, so both stay unset rather than becoming empty
  // strings.
  EXPECT_FALSE(line.course);
  EXPECT_FALSE(line.comment);
  EXPECT_EQ(line.status, "active");
  EXPECT_EQ(line.created_at, clock_.Now());
  ASSERT_EQ(line.modifiers.size(), 1u);
  const auto& m = line.modifiers[0];
  EXPECT_FALSE(m.id.empty());
  // The modifier is tied to the line by the id handed out in the same call.
  EXPECT_EQ(m.order_line_id, line.id);
  EXPECT_EQ(m.modifier_group_id, "g-topping");
  EXPECT_EQ(m.modifier_option_id, "o-cream");
  EXPECT_EQ(m.name, "Cream");
  EXPECT_EQ(m.quantity, 3);
  EXPECT_EQ(m.unit_price, 40);
  EXPECT_EQ(m.total_price, 120);

  // Comparing the JSON of the stored and the returned line covers every field in the wire form at
  // once, modifiers included.
  auto stored = repo_->GetOrderLine(ctx_, line.id);
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->ToJSON(), line.ToJSON());

  auto tickets = Tickets();
  ASSERT_EQ(tickets.size(), 1u);
  const auto& ticket = tickets[0];
  EXPECT_EQ(ticket.order_id, "O1");
  EXPECT_EQ(ticket.order_line_id, line.id);
  // Device, shift and table name are not in the command: the ticket takes them from the order.
  EXPECT_EQ(ticket.device_id, "N1");
  EXPECT_EQ(ticket.shift_id, "sh-1");
  EXPECT_EQ(ticket.table_name, "Table 1");
  EXPECT_EQ(ticket.menu_item_id, "mi-soup");
  EXPECT_EQ(ticket.name, "Soup");
  EXPECT_EQ(ticket.quantity, 2);
  EXPECT_EQ(ticket.unit_code, "portion");
  EXPECT_EQ(ticket.status, "new");
  // The soup matches both Grill, through a tag stored with spaces, and Hot. Grill comes first in
  // the section order.
  EXPECT_EQ(ticket.station_routing_key, "Grill");
  EXPECT_EQ(ticket.restaurant_section_id, "s-grill");
  // Creating a ticket through this command writes no row to the ticket event table.
  EXPECT_EQ(Count("SELECT count(*) FROM kitchen_ticket_events"), 0);

  auto outbox = repo_->ListOutbox(ctx_, 10);
  ASSERT_TRUE(outbox);
  ASSERT_EQ(outbox->size(), 1u);
  // The command id ends up on the outbox row, and the aggregate is the order although the event is
  // about a line.
  const auto& row = (*outbox)[0];
  EXPECT_EQ(row.command_id, "cmd-add");
  EXPECT_EQ(row.command_type, "OrderLineAdded");
  EXPECT_EQ(row.aggregate_type, "Order");
  EXPECT_EQ(row.aggregate_id, "O1");
  EXPECT_EQ(row.restaurant_id, "R1");
  auto envelope = domain::wire::Json::parse(row.payload_json);
  EXPECT_EQ(envelope.value("shift_id", ""), "sh-1");
  // The line's JSON also goes through text and back, so both sides of the comparison have been
  // parsed the same way.
  EXPECT_EQ(envelope["payload"]["data"], domain::wire::Json::parse(line.ToJSON().dump()));

  // The same command id again adds nothing.
  auto again = service_->AddOrderLine(ctx_, command);
  // The command is a copy made before the call, so the second attempt carries the same id. It is
  // refused as a duplicate and the line count stays at 1.
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(domain::ErrDuplicateCommand)) << again.error().Text();
  EXPECT_EQ(Count("SELECT count(*) FROM order_lines"), 1);
}

// Shows the two decisions about a ticket: whether there is one, by the item's type, and whether it
// has a station, by the item's tags.
TEST_F(AddOrderLineTest, KitchenTicketUnlessTheItemIsAService) {
  struct Case {
    const char* menu_item;
    bool ticket;
    const char* station;  // routing key; the section id is null without one
  } cases[] = {
      {"mi-delivery", false, ""},
      {"mi-plain", true, ""},  // an empty type is cooked; no tags, no station
      {"mi-salad", true, ""},  // tags that no workshop takes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.menu_item);
    // Removes the ticket of the previous case, so the count below belongs to this one.
    Exec("DELETE FROM kitchen_tickets");
    auto added = service_->AddOrderLine(ctx_, Cmd(c.menu_item, 3));
    ASSERT_TRUE(added) << added.error().Text();
    auto tickets = Tickets();
    ASSERT_EQ(tickets.size(), c.ticket ? 1u : 0u);
    if (!c.ticket) continue;
    // One ticket carries the quantity 3; it is not split into three tickets.
    EXPECT_EQ(tickets[0].quantity, 3);
    EXPECT_EQ(tickets[0].station_routing_key, c.station);
    // Without a station the section id must be stored as NULL and not as an empty string.
    EXPECT_EQ(Count("SELECT count(*) FROM kitchen_tickets WHERE restaurant_section_id IS NULL"), 1);
  }
}

// Sells the same salad under different stop-list rows. A missing, zero or negative quantity
// blocks, 3 or 0.5 left does not, and neither does a row that is inactive, deleted by the cloud or
// of another restaurant.
TEST_F(AddOrderLineTest, StopListBlocksTheItemOrADirectRecipeComponent) {
  // The two texts differ, which lets a case tell whether the dish itself or one of its components
  // was the cause.
  const std::string item_blocked = Text(domain::ErrSaleUnavailable, "catalog item is in active stop-list");
  const std::string component_blocked = Text(domain::ErrSaleUnavailable, "recipe component is in active stop-list");
  struct Case {
    const char* name;
    const char* entries;  // values for (id, catalog_item_id, available_quantity, source, active, cloud_deleted_at)
    std::string want;     // empty: sold
  } cases[] = {
      {"item without quantity", "('e', 'ci-salad', NULL, 'cloud', 1, NULL)", item_blocked},
      {"item with none left", "('e', 'ci-salad', 0, 'cloud', 1, NULL)", item_blocked},
      {"local overlay", "('e', 'ci-salad', -1, 'edge_overlay_requires_manager_review', 1, NULL)", item_blocked},
      {"item with some left", "('e', 'ci-salad', 3, 'cloud', 1, NULL)", ""},
      {"inactive entry", "('e', 'ci-salad', NULL, 'cloud', 0, NULL)", ""},
      {"deleted by the cloud", "('e', 'ci-salad', NULL, 'cloud', 1, '2026-01-02T00:00:00Z')", ""},
      {"component of the latest version", "('e', 'ci-dressing', 0, 'cloud', 1, NULL)", component_blocked},
      {"item checked before components",
       "('e1', 'ci-tomato', NULL, 'cloud', 1, NULL), ('e2', 'ci-salad', NULL, 'cloud', 1, NULL)", item_blocked},
      {"component with some left", "('e', 'ci-tomato', 0.5, 'cloud', 1, NULL)", ""},
      {"component of an older version", "('e', 'ci-soup', NULL, 'cloud', 1, NULL)", ""},
      {"component of a component", "('e', 'ci-oil', NULL, 'cloud', 1, NULL)", ""},
      {"other restaurant", "('e', 'ci-salad', NULL, 'cloud', 1, NULL)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the entry id 'e', so the rows of the previous case have to go first.
    Exec("DELETE FROM stop_lists");
    Exec("DELETE FROM order_lines");
    // SQLite names the columns of a VALUES list column1, column2 and so on. Selecting from it adds
    // the restaurant and the timestamp to each row, whether a case has one entry or two. The case
    // named "other restaurant" is the one stored under R2.
    Exec(std::string("INSERT INTO stop_lists (id, catalog_item_id, available_quantity, source, active, "
                     "cloud_deleted_at, restaurant_id, updated_at) SELECT column1, column2, column3, column4, "
                     "column5, column6, '") +
         (std::string(c.name) == "other restaurant" ? "R2" : "R1") + "', " + kAddStamp + " FROM (VALUES " + c.entries +
         ")");
    // Taken after the setup, because tickets and events of earlier sold cases may still be
    // counted.
    const int64_t before = Written();
    auto added = service_->AddOrderLine(ctx_, Cmd("mi-salad", 1));
    if (c.want.empty()) {
      EXPECT_TRUE(added) << added.error().Text();
      continue;
    }
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().Is(domain::ErrSaleUnavailable));
    EXPECT_EQ(added.error().Text(), c.want);
    // The stop list is checked before the first write, so a blocked sale leaves no line, ticket or
    // event.
    EXPECT_EQ(Written(), before);
  }
  // A dish without an active recipe is checked for itself only.
  Exec("UPDATE recipe_versions SET active = 0 WHERE dish_catalog_item_id = 'ci-salad'");
  // Starts clean, so the single entry inserted next is the sole possible reason for a refusal.
  Exec("DELETE FROM stop_lists");
  // The same component stop that blocked the salad in the table above. With its recipe versions
  // switched off, the salad is sold.
  Exec("INSERT INTO stop_lists (id, restaurant_id, catalog_item_id, source, active, updated_at) VALUES "
       "('e', 'R1', 'ci-dressing', 'cloud', 1, " + kAddStamp + ")");
  auto sold = service_->AddOrderLine(ctx_, Cmd("mi-salad", 1));
  EXPECT_TRUE(sold) << sold.error().Text();
}

// Runs selections through pricing and the group rules. Accepted cases give the expected line total
// for one unit, refused ones the exact message, which also shows which check came first.
TEST_F(AddOrderLineTest, ModifierSelectionMeetsTheGroupsOfTheItem) {
  auto err = [](std::string_view detail) { return Text(domain::ErrInvalidOperation, detail); };
  struct Case {
    const char* name;
    const char* menu_item;
    std::vector<SelectedModifierCommand> selection;
    std::string want;  // empty: accepted
    int64_t total = 0;
  } cases[] = {
      {"required base of two units from one option", "mi-pizza", {{"g-base", "o-thick", 2}}, "", 800},
      {"required base from two options, extra within max", "mi-pizza",
       {{"g-base", "o-thin", 1}, {"g-base", "o-thick", 1}, {"g-extra", "o-cheese", 1}}, "", 780},
      {"same option twice is two modifiers", "mi-pizza", {{"g-base", "o-thick", 1}, {"g-base", "o-thick", 1}}, "",
       800},
      {"required base missing", "mi-pizza", {{"g-extra", "o-cheese", 1}}, err("required modifier group is missing")},
      {"required base below min", "mi-pizza", {{"g-base", "o-thick", 1}},
       err("modifier group min_count is not satisfied")},
      {"max counts units, not options", "mi-pizza",
       {{"g-base", "o-thin", 2}, {"g-extra", "o-cheese", 1}, {"g-extra", "o-ham", 1}},
       err("modifier group max_count exceeded")},
      {"max exceeded by one option's quantity", "mi-pizza", {{"g-base", "o-thin", 2}, {"g-extra", "o-ham", 2}},
       err("modifier group max_count exceeded")},
      {"optional group with a minimum left empty", "mi-wrap", {}, err("modifier group min_count is not satisfied")},
      {"optional group with its minimum", "mi-wrap", {{"g-side", "o-fries", 1}}, "", 490},
      {"no groups, no modifiers", "mi-plain", {}, "", 10},
      {"modifiers for an item without groups", "mi-plain", {{"g-topping", "o-cream", 1}},
       err("menu item has no modifiers")},
      {"group not linked to the item", "mi-pizza", {{"g-base", "o-thin", 2}, {"g-sauce", "o-bbq", 1}},
       err("selected modifier group is not active for menu item")},
      {"inactive group linked to the item", "mi-pizza", {{"g-base", "o-thin", 2}, {"g-retired", "o-old", 1}},
       err("selected modifier group is not active for menu item")},
      {"option of another group", "mi-pizza", {{"g-base", "o-cheese", 2}},
       err("selected modifier option is not active in group")},
      {"inactive option", "mi-pizza", {{"g-base", "o-thin", 2}, {"g-extra", "o-gone", 1}},
       err("selected modifier option is not active in group")},
      {"negative price", "mi-pizza", {{"g-base", "o-thin", 2}, {"g-extra", "o-bad", 1}},
       err("selected modifier price must be non-negative")},
      {"blank group", "mi-pizza", {{"g-base", "o-thin", 2}, {" ", "o-cheese", 1}},
       err("selected modifier group, option and positive quantity are required")},
      {"blank option", "mi-pizza", {{"g-base", "", 2}},
       err("selected modifier group, option and positive quantity are required")},
      // The shape of every entry is checked before any option is looked up.
      {"zero quantity after an unknown option", "mi-pizza", {{"g-base", "o-nope", 2}, {"g-extra", "o-ham", 0}},
       err("selected modifier group, option and positive quantity are required")},
  };
  // The pizza costs 700: with two thick bases at 50 the total is 800, and with thin at 0, thick at
  // 50 and cheese at 30 it is 780. The wrap at 400 with fries at 90 gives 490.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = Written();
    auto added = service_->AddOrderLine(ctx_, Cmd(c.menu_item, 1, c.selection));
    if (c.want.empty()) {
      ASSERT_TRUE(added) << added.error().Text();
      EXPECT_EQ(added->total_price, c.total);
      // Compared with the number of entries in the selection, so an option chosen twice must stay
      // two modifiers.
      EXPECT_EQ(added->modifiers.size(), c.selection.size());
      // Counts the stored rows as well, since the returned line alone would not show that they
      // were written.
      EXPECT_EQ(Count("SELECT count(*) FROM order_line_modifiers WHERE order_line_id = '" + added->id + "'"),
                static_cast<int64_t>(c.selection.size()));
      continue;
    }
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().Text(), c.want);
    // The group rules are applied after pricing but before the line is stored, so these refusals
    // too leave nothing behind.
    EXPECT_EQ(Written(), before);
  }
}

// Covers the checks on the input, the order and the item. The bad-input cases with the order
// "nope" prove the order of the checks: had the order been read first, they would end in not
// found.
TEST_F(AddOrderLineTest, RefusesWhatCannotBeAddedInCheckOrder) {
  auto invalid = [](std::string_view d) { return Text(domain::ErrInvalidOperation, d); };
  auto invariant = [](std::string_view d) { return Text(domain::ErrInvariantViolation, d); };
  // Four cases share this text, as one condition tests both ids and the quantity.
  const std::string input = invalid("order_id, menu_item_id and positive quantity are required");
  struct Case {
    const char* name;
    AddOrderLineCommand command;
    std::string want;  // empty: accepted
  } cases[] = {
      // Input is checked before the order is read: "nope" would be not found.
      {"zero quantity", Cmd("mi-soup", 0, {}, "nope"), input},
      {"negative quantity", Cmd("mi-soup", -1), input},
      {"blank menu item", Cmd("  ", 1, {}, "nope"), input},
      {"blank order", Cmd("mi-soup", 1, {}, " "), input},
      {"locked order", Cmd("mi-soup", 1, {}, "O-locked"), invariant("cannot add line to non-open order")},
      {"issued precheck", Cmd("mi-soup", 1, {}, "O-billed"), invariant("cannot change order with active precheck")},
      {"archived item", Cmd("mi-old", 1), invariant("menu item is archived")},
      {"single unit per line", Cmd("mi-pass", 2), invalid("quantity cannot exceed 1 for single-unit-per-line item")},
      {"single unit once", Cmd("mi-pass", 1), ""},
      {"order of another terminal", Cmd("mi-soup", 1, {}, "O-other"), ""},
      {"unknown order", Cmd("mi-soup", 1, {}, "nope"), "not found"},
      {"unknown menu item", Cmd("mi-nope", 1), "not found"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Accepted cases in between add rows, so each case compares with its own starting count.
    const int64_t before = Written();
    auto added = service_->AddOrderLine(ctx_, c.command);
    if (c.want.empty()) {
      EXPECT_TRUE(added) << added.error().Text();
      continue;
    }
    ASSERT_FALSE(added);
    // For unknown ids only the kind of error is compared. The "not found" in the table serves to
    // mark the case as refused and is not matched against the message.
    if (std::string_view(c.name).starts_with("unknown")) {
      EXPECT_TRUE(added.error().Is(domain::ErrNotFound)) << added.error().Text();
    } else {
      EXPECT_EQ(added.error().Text(), c.want);
    }
    EXPECT_EQ(Written(), before);
  }
}

// Reaches the range limit at each of the four steps of pricing: unit price times quantity,
// modifier price times quantity, the running sum of modifiers, and the line plus its modifiers.
// Each one comes to 2 × 2^62 = 2^63, one above the largest int64.
TEST_F(AddOrderLineTest, RefusesAmountsBeyondTheSupportedRange) {
  const std::string range = Text(domain::ErrInvalidOperation, "amount exceeds supported range");
  struct Case {
    const char* name;
    AddOrderLineCommand command;
  } cases[] = {
      {"price times quantity", Cmd("mi-gold", 2)},
      {"modifier price times quantity", Cmd("mi-soup", 1, {{"g-topping", "o-huge", 2}})},
      {"sum of modifiers", Cmd("mi-soup", 1, {{"g-topping", "o-huge", 1}, {"g-topping", "o-huge", 1}})},
      {"line plus modifiers", Cmd("mi-gold", 1, {{"g-topping", "o-huge", 1}})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto added = service_->AddOrderLine(ctx_, c.command);
    ASSERT_FALSE(added);
    // The text is the same whichever step overflows, so the caller cannot tell them apart by it.
    EXPECT_EQ(added.error().Text(), range);
  }
  // No case above is accepted, so the tables must still be empty.
  EXPECT_EQ(Written(), 0);
  // Just inside the range the line is priced as usual.
  auto added = service_->AddOrderLine(ctx_, Cmd("mi-gold", 1, {{"g-topping", "o-cream", 1}}));
  // The total is 2^62 + 40: a large price alone is no reason to refuse. The topping is allowed
  // because its group is linked to this item.
  ASSERT_TRUE(added) << added.error().Text();
  EXPECT_EQ(added->total_price, kHalfRange + 40);
}

// Needs no database, so it is a plain test without the fixture. It covers the wire form alone.
TEST(AddOrderLineCommandTest, BodyIsStrictAndOmitsAnEmptySelection) {
  using wire::Json;
  // One body holds meta keys, line keys and a nested selection, to show that the three are read
  // together. The meta keys it leaves out do not make it fail.
  auto command = AddOrderLineCommand::FromJSON(Json::parse(
      R"({"command_id":"c1","node_device_id":"N1","order_id":"O1","menu_item_id":"mi","quantity":2,)"
      R"("selected_modifiers":[{"modifier_group_id":"g","modifier_option_id":"o","quantity":3}]})"));
  ASSERT_TRUE(command) << command.error().Text();
  EXPECT_EQ(command->meta.command_id, "c1");
  EXPECT_EQ(command->order_id, "O1");
  EXPECT_EQ(command->menu_item_id, "mi");
  EXPECT_EQ(command->quantity, 2);
  ASSERT_EQ(command->selected_modifiers.size(), 1u);
  EXPECT_EQ(command->selected_modifiers[0].modifier_group_id, "g");
  EXPECT_EQ(command->selected_modifiers[0].modifier_option_id, "o");
  EXPECT_EQ(command->selected_modifiers[0].quantity, 3);
  // Writing, reading and writing again must give the same JSON, which fails if a key is spelled
  // differently in the two directions.
  EXPECT_EQ(AddOrderLineCommand::FromJSON(command->ToJSON())->ToJSON(), command->ToJSON());

  // An unknown key, a quantity sent as text, an unknown key inside a modifier entry, and a single
  // object where the array belongs. A price sent by the terminal is thus refused and not ignored.
  for (const char* bad : {R"({"menu_item_id":"mi","qty":1})", R"({"quantity":"2"})",
                          R"({"selected_modifiers":[{"modifier_group_id":"g","price":5}]})",
                          R"({"selected_modifiers":{"modifier_group_id":"g"}})"}) {
    auto refused = AddOrderLineCommand::FromJSON(Json::parse(bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().Is(domain::ErrInvalidOperation)) << bad;
  }
  // With no selection set the key itself must be absent, not present with an empty array.
  AddOrderLineCommand bare;
  bare.menu_item_id = "mi";
  EXPECT_FALSE(bare.ToJSON().contains("selected_modifiers"));
}

}  // namespace
}  // namespace tarvos::pos::app::order
