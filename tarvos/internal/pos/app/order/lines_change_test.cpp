// Line changes against a migrated database: repricing, the stop list on an
// increase, modifier replacement, course and comment on the kitchen ticket,
// voids with the reopened-order write-off, and the refusals that roll back.
#include "tarvos/internal/pos/app/order/service.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"
#include "tarvos/internal/pos/app/testing/session_meta.h"

namespace tarvos::pos::app::order {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using domain::order::OrderLine;
using domain::wire::Json;

// The single quotes are part of the value, so it is spliced into SQL as it is and must not go
// through Q. It lies months before the time SetUp gives the clock, so an updated_at equal to
// clock_.Now() proves the service rewrote the row.
const std::string kStamp = "'2026-01-01T00:00:00Z'";

// Wraps the text in quotes and escapes nothing: a quote inside the text would end the SQL literal
// early, so pass only plain ids and words.
std::string Q(const std::string& text) { return "'" + text + "'"; }

// Each test gets one open order "o1" with one active line "l1" (300 × 1, no modifiers) and drives
// the real Service over the SQLite repository. The Insert helpers write rows directly, past the
// service, so a test can set up states that the service itself would refuse to change.
class LineChangeTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    RepositoryFixture::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // next lines would go on to dereference repo_ after a failed setup.
    if (HasFatalFailure()) return;
    // The clock stands on 15 December while the shift below has the business date 14 December. The
    // gap lets the write-off test tell which of the two dates was used.
    clock_.Set(*clock::ParseRFC3339("2026-12-15T12:00:00Z"));
    auto& r = *repo_;
    // One repository object fills every port, so the service reads the rows written by Exec, and
    // Stored and Outbox see what the service wrote.
    service_ = std::make_unique<Service>(OrderPorts{r, r, r, r, r, r, r, r, r, r, r, r, r, r}, *tx_, ids_, clock_);
    const std::string& t = kStamp;
    Exec("INSERT INTO restaurants (id, name, timezone, currency, active, created_at, updated_at) VALUES "
         "('R1', 'One', 'UTC', 'EUR', 1, " + t + ", " + t + ")");
    // The waiter holds both permissions and the voider only the one for voids. The permission test
    // depends on this difference.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('waiter', 'Waiter', '{\"pos.order.change_quantity\":true,\"pos.order.void_line\":true}', 1, " + t + ", " +
         t + "), ('voider', 'Voider', '{\"pos.order.void_line\":true}', 1, " + t + ", " + t + ")");
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
         "('anna', 'R1', 'waiter', 'Anna', '', 1, " + t + ", " + t + "), "
         "('vic', 'R1', 'voider', 'Vic', '', 1, " + t + ", " + t + ")");
    // Both employees get an active session on the same restaurant, node and client device, so the
    // two differ in their role and not in where they work.
    for (const char* who : {"anna", "vic"}) {
      const std::string w = who;
      Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
           "status, started_at, last_seen_at, created_at, updated_at) VALUES ('s-" + w + "', 'R1', 'N1', 'N1', "
           "'pos-1', '" + w + "', 'active', " + t + ", " + t + ", " + t + ", " + t + ")");
    }
    // Every order made by InsertOrder hangs on this shift, and its business date is the one
    // expected in the write-off message.
    Exec("INSERT INTO shifts (id, restaurant_id, device_id, opened_by_employee_id, status, business_date_local, "
         "opened_at, created_at, updated_at) VALUES "
         "('sh-anna', 'R1', 'N1', 'anna', 'open', '2026-12-14', " + t + ", " + t + ", " + t + ")");
    // Three kinds of item: soup has no limit on quantity, the pass allows a single unit per line,
    // and "ci-bare" has a base unit of two spaces, which the write-off has to refuse as blank.
    Exec("INSERT INTO catalog_items (id, type, name, base_unit, single_unit_per_line, created_at, updated_at) VALUES "
         "('ci-soup', 'dish', 'Soup', 'portion', 0, " + t + ", " + t + "), "
         "('ci-pass', 'ticket', 'Pass', 'pcs', 1, " + t + ", " + t + "), "
         "('ci-bare', 'dish', 'Bare', '  ', 0, " + t + ", " + t + ")");
    InsertOrder("o1");
    InsertLine("l1", "o1", 300, 1);
  }

  // The id, status and device are quoted here, but reversed_from and reversal_op go into the SQL
  // raw. Pass them as "'o-paid'" with the inner quotes, or leave the NULL default for an order
  // that was never reopened.
  void InsertOrder(const std::string& id, const std::string& status = "open", const std::string& device = "N1",
                   const std::string& reversed_from = "NULL", const std::string& reversal_op = "NULL") {
    Exec("INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, table_id, table_name, "
         "opened_at, reversed_from_order_id, reversal_operation_id, created_at, updated_at) VALUES (" + Q(id) + ", " +
         Q("e-" + id) + ", 'R1', " + Q(device) + ", 'sh-anna', " + Q(status) + ", 'T1', 'Table 1', " + kStamp + ", " +
         reversed_from + ", " + reversal_op + ", " + kStamp + ", " + kStamp + ")");
  }
  // The stored total is unit_price × quantity, computed here in int64_t, so huge prices need a
  // quantity of 1. The menu item and the name stay those of the soup whatever catalog item is
  // passed.
  void InsertLine(const std::string& id, const std::string& order_id, int64_t unit_price, int64_t quantity,
                  const std::string& catalog_item = "ci-soup", const std::string& status = "active") {
    Exec("INSERT INTO order_lines (id, order_id, menu_item_id, catalog_item_id, name, quantity, unit_price, "
         "total_price, currency_code, status, created_at, updated_at) VALUES (" + Q(id) + ", " + Q(order_id) +
         ", 'mi-soup', " + Q(catalog_item) + ", 'Soup', " + std::to_string(quantity) + ", " +
         std::to_string(unit_price) + ", " + std::to_string(unit_price * quantity) + ", 'EUR', " + Q(status) + ", " +
         kStamp + ", " + kStamp + ")");
  }
  // Adds one unit priced at the full total and leaves the line's own total_price alone. The line's
  // total therefore excludes the modifier until the service reprices it or the test updates it.
  void InsertModifier(const std::string& id, const std::string& line_id, int64_t total) {
    Exec("INSERT INTO order_line_modifiers (id, order_line_id, modifier_group_id, modifier_option_id, name, quantity, "
         "unit_price, total_price) VALUES (" + Q(id) + ", " + Q(line_id) + ", 'g-old', 'opt-old', 'Old', 1, " +
         std::to_string(total) + ", " + std::to_string(total) + ")");
  }
  // The row id is built from the catalog item, so the same item can't be stopped twice unless the
  // table is cleared in between.
  void StopList(const std::string& catalog_item) {
    Exec("INSERT INTO stop_lists (id, restaurant_id, catalog_item_id, source, active, updated_at) VALUES (" +
         Q("stop-" + catalog_item) + ", 'R1', " + Q(catalog_item) + ", 'cloud', 1, " + kStamp + ")");
  }
  // Here too the deletion time is raw SQL: NULL for a live warehouse, or a literal with its own
  // quotes for one deleted by the cloud.
  void Warehouse(const std::string& id, int is_default, int active, const std::string& deleted = "NULL") {
    Exec("INSERT INTO warehouse_reference (id, restaurant_id, name, kind, is_default, active, cloud_deleted_at, "
         "updated_at) VALUES (" + Q(id) + ", 'R1', 'Store', 'main', " + std::to_string(is_default) + ", " +
         std::to_string(active) + ", " + deleted + ", " + kStamp + ")");
  }
  // The precheck gets status "issued", the state in which the order's lines may no longer be
  // changed.
  void IssuePrecheck(const std::string& order_id) {
    Exec("INSERT INTO prechecks (id, order_id, status, version, created_at, issued_at) VALUES (" +
         Q("p-" + order_id) + ", " + Q(order_id) + ", 'issued', 1, " + kStamp + ", " + kStamp + ")");
  }

  static shared::CommandMeta Meta(const std::string& employee = "anna") { return ::tarvos::pos::app::testing::SessionMeta(employee); }
  // Runs as anna, who holds both permissions, so a refusal seen through this helper or Void comes
  // from the data and not from her role.
  Result<OrderLine> ChangeQuantity(const std::string& line_id, int64_t quantity, const std::string& order_id = "o1") {
    return service_->ChangeOrderLineQuantity(ctx_, {Meta(), order_id, line_id, quantity});
  }
  Result<OrderLine> Void(const std::string& line_id, const std::string& reason, const std::string& order_id = "o1") {
    return service_->VoidOrderLine(ctx_, {Meta(), order_id, line_id, reason});
  }

  // Reads the line back from the database, so a test can compare what was saved with what the
  // service returned. ASSERT can't be used in a function that returns a value, so a failed read
  // records the failure and hands back an empty line.
  OrderLine Stored(const std::string& id) {
    auto line = repo_->GetOrderLine(ctx_, id);
    EXPECT_TRUE(line) << line.error().Text();
    return line ? *line : OrderLine{};
  }
  // Callers index the rows by position, so the order of the list matters. The reopened void checks
  // it through sequence_no.
  std::vector<domain::sync::OutboxMessage> Outbox() {
    auto rows = repo_->ListOutbox(ctx_, 20);
    EXPECT_TRUE(rows) << rows.error().Text();
    return rows ? *rows : std::vector<domain::sync::OutboxMessage>{};
  }
  // The body of the event sits under payload.data inside the stored message.
  static Json Data(const domain::sync::OutboxMessage& row) { return Json::parse(row.payload_json)["payload"]["data"]; }
  // Reads a single text value. A query that may yield NULL should wrap the column in COALESCE, as
  // the kitchen ticket check does.
  std::string Text(const std::string& sql) {
    std::string out;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(out));
    return out;
  }

  // The clock and the id generator are declared before service_, so they are destroyed after it
  // and the service never outlives what it was built with.
  clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  // Held by pointer because repo_ and tx_ are ready only once the base SetUp has run, so the
  // service can't be built together with the fixture.
  std::unique_ptr<Service> service_;
};

// Modifier amounts belong to the line as a whole and do not grow with its quantity. Had they been
// multiplied as well, the total would be (300 + 70) × 4 = 1480 instead of 1270.
TEST_F(LineChangeTest, QuantityChangeKeepsModifierAmountsAndWritesTheChangedLine) {
  InsertModifier("m1", "l1", 50);
  InsertModifier("m2", "l1", 20);
  auto changed = ChangeQuantity("l1", 4);
  ASSERT_TRUE(changed) << changed.error().Text();
  EXPECT_EQ(changed->quantity, 4);
  EXPECT_EQ(changed->total_price, 1270);  // 300 × 4 + 50 + 20
  EXPECT_EQ(changed->updated_at, clock_.Now());

  OrderLine stored = Stored("l1");
  EXPECT_EQ(stored.quantity, 4);
  EXPECT_EQ(stored.total_price, 1270);
  ASSERT_EQ(stored.modifiers.size(), 2u);
  // Compares the sum, 50 + 20, so the check does not depend on the order in which the modifiers
  // are loaded.
  EXPECT_EQ(stored.modifiers[0].total_price + stored.modifiers[1].total_price, 70);

  auto rows = Outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].command_type, "OrderLineQuantityChanged");
  EXPECT_EQ(rows[0].aggregate_type, "Order");
  EXPECT_EQ(rows[0].aggregate_id, "o1");
  // The message carries the full changed line. Dumping and parsing the returned line puts both
  // sides through the same parser before they are compared.
  EXPECT_EQ(Data(rows[0]), Json::parse(changed->ToJSON().dump()));
}

// The stop list counts only when the quantity goes up: 3 to 2 and 3 to 3 pass with the soup
// stopped, while 2 to 3 is refused. The limit of one unit looks at the new quantity, so 1 to 1
// passes and 1 to 2 does not.
TEST_F(LineChangeTest, QuantityChangeRulesOfTheItem) {
  enum Stop { kNothing, kItem, kComponent };
  struct Case {
    const char* name;
    Stop stopped;
    std::string catalog_item;
    int64_t from, to;
    // The exact text is compared, so a stopped item and a stopped recipe component must keep
    // distinct messages.
    const char* error;  // null: accepted
  } cases[] = {
      {"decrease ignores the stop list", kItem, "ci-soup", 3, 2, nullptr},
      {"equal ignores the stop list", kItem, "ci-soup", 3, 3, nullptr},
      {"increase meets the stop list", kItem, "ci-soup", 2, 3, "sale unavailable: catalog item is in active stop-list"},
      {"increase meets a stopped recipe component", kComponent, "ci-soup", 1, 2,
       "sale unavailable: recipe component is in active stop-list"},
      {"increase with the component available", kNothing, "ci-soup", 1, 2, nullptr},
      {"single unit item stays at one", kNothing, "ci-pass", 1, 2,
       "invalid domain operation: quantity cannot exceed 1 for single-unit-per-line item"},
      {"single unit item may be set to one", kNothing, "ci-pass", 1, 1, nullptr},
  };
  // The recipe is there for all the cases, with beet as the soup's only component. An increase
  // with nothing stopped therefore shows that having a recipe does not block the sale by itself.
  Exec("INSERT INTO recipe_versions (id, dish_catalog_item_id, version, name, status, yield_unit, created_at, "
       "updated_at) VALUES ('rv', 'ci-soup', 1, 'Soup', 'active', 'portion', " + kStamp + ", " + kStamp + ")");
  Exec("INSERT INTO recipe_lines (id, recipe_version_id, catalog_item_id, quantity, unit, created_at, updated_at) "
       "VALUES ('rl', 'rv', 'ci-beet', 1, 'g', " + kStamp + ", " + kStamp + ")");
  int n = 0;
  for (const auto& c : cases) {
    // Lines from earlier cases stay in the order, so each case needs an id of its own.
    const std::string line_id = "case-" + std::to_string(n++);
    // Without this a stop from an earlier case would leak into the next one, and stopping the soup
    // a second time would repeat the row id.
    Exec("DELETE FROM stop_lists");
    if (c.stopped == kItem) StopList("ci-soup");
    if (c.stopped == kComponent) StopList("ci-beet");
    InsertLine(line_id, "o1", 100, c.from, c.catalog_item);
    auto changed = ChangeQuantity(line_id, c.to);
    if (c.error == nullptr) {
      ASSERT_TRUE(changed) << c.name << ": " << changed.error().Text();
      // These lines have no modifiers, so the total is just the price times the new quantity: 3 to
      // 2 leaves 200.
      EXPECT_EQ(Stored(line_id).total_price, 100 * c.to) << c.name;
    } else {
      ASSERT_FALSE(changed) << c.name;
      EXPECT_EQ(changed.error().Text(), c.error) << c.name;
      // After a refusal the stored row must still hold the old quantity.
      EXPECT_EQ(Stored(line_id).quantity, c.from) << c.name;
    }
  }
}

// The two cases overflow at different steps. With kHuge as half the maximum rounded down, 3 ×
// kHuge already leaves the range. 2 × kHuge is the maximum less one and still fits, so that case
// fails only when the modifier's kHuge is added.
TEST_F(LineChangeTest, TotalsBeyondTheInt64RangeAreRefused) {
  constexpr int64_t kHuge = std::numeric_limits<int64_t>::max() / 2;
  InsertLine("l-big", "o1", kHuge, 1);
  InsertModifier("m-big", "l-big", kHuge);
  struct Case {
    const char* name;
    int64_t quantity;
  } cases[] = {{"product overflows", 3}, {"sum with the modifiers overflows", 2}};
  for (const auto& c : cases) {
    auto changed = ChangeQuantity("l-big", c.quantity);
    ASSERT_FALSE(changed) << c.name;
    EXPECT_TRUE(changed.error().Is(domain::ErrInvalidOperation)) << c.name;
    EXPECT_EQ(changed.error().Text(), "invalid domain operation: amount exceeds supported range") << c.name;
  }
  // Both attempts ran against the same line, and neither may leave a new quantity or a message
  // behind.
  EXPECT_EQ(Stored("l-big").quantity, 1);
  EXPECT_TRUE(Outbox().empty());
}

// The four operations behind one signature, for the refusals they share.
struct LineOp {
  // More than a label for failures: the permission test compares it with "quantity" and "void" to
  // choose what to expect, so a renamed entry needs those comparisons changed too.
  const char* name;
  // Holds only the operation's own part of the message; the test puts the common "domain invariant
  // violation: " in front.
  const char* not_active;
  // The two strings are the order id and then the line id. Swapping them still compiles, so keep
  // this order in each lambda and call.
  std::function<Result<OrderLine>(Service&, const Context&, shared::CommandMeta, std::string, std::string)> run;
};
const LineOp kOps[] = {
    {"quantity", "cannot change non-active order line",
     [](Service& s, const Context& ctx, shared::CommandMeta meta, std::string order, std::string line) {
       // A quantity of 2 is valid and differs from the 1 on the test lines, so the command has
       // nothing wrong in itself.
       return s.ChangeOrderLineQuantity(ctx, {std::move(meta), std::move(order), std::move(line), 2});
     }},
    {"modifiers", "cannot update modifiers for non-active order line",
     [](Service& s, const Context& ctx, shared::CommandMeta meta, std::string order, std::string line) {
       // An empty selection needs no modifier groups, and the base fixture creates none.
       return s.UpdateOrderLineModifiers(ctx, {std::move(meta), std::move(order), std::move(line), {}});
     }},
    {"details", "cannot update non-active order line",
     [](Service& s, const Context& ctx, shared::CommandMeta meta, std::string order, std::string line) {
       return s.UpdateOrderLineDetails(ctx, {std::move(meta), std::move(order), std::move(line), "1", "hot"});
     }},
    {"void", "cannot void non-active order line",
     [](Service& s, const Context& ctx, shared::CommandMeta meta, std::string order, std::string line) {
       // The reason is filled in, so a missing reason can't be what causes the refusal.
       return s.VoidOrderLine(ctx, {std::move(meta), std::move(order), std::move(line), "spilled"});
     }},
};

// Each row of the table breaks one condition, and all four operations must refuse it with the same
// text. Only the voided line has a message that differs by operation.
TEST_F(LineChangeTest, EveryChangeRefusesALineThatCannotBeEdited) {
  InsertOrder("o-locked", "locked");
  InsertLine("l-locked", "o-locked", 100, 1);
  InsertOrder("o-other-device", "open", "N2");
  InsertLine("l-other-device", "o-other-device", 100, 1);
  // An open order on the right device, so the precheck issued below is the only thing in the way.
  InsertOrder("o-prechecked");
  InsertLine("l-prechecked", "o-prechecked", 100, 1);
  IssuePrecheck("o-prechecked");
  InsertOrder("o2");
  // This line and its order are both fit for editing. The refusal comes from naming it together
  // with "o1".
  InsertLine("l-of-o2", "o2", 100, 1);
  InsertLine("l-voided", "o1", 100, 1, "ci-soup", "voided");

  const std::string kViolation = "domain invariant violation: ";
  struct Case {
    const char* name;
    std::string order, line;
    std::string error;  // empty: the operation's own non-active message
  } cases[] = {
      {"order with an issued precheck", "o-prechecked", "l-prechecked",
       kViolation + "cannot change order with active precheck"},
      {"order of another device", "o-other-device", "l-other-device",
       kViolation + "order device does not match command device"},
      {"order not open", "o-locked", "l-locked", kViolation + "cannot change non-open order"},
      {"line of another order", "o1", "l-of-o2", kViolation + "order line does not belong to order"},
      {"voided line", "o1", "l-voided", ""},
  };
  // All combinations share the same rows, which works because a refused call must leave them as
  // they were.
  for (const auto& op : kOps) {
    for (const auto& c : cases) {
      auto got = op.run(*service_, ctx_, Meta(), c.order, c.line);
      ASSERT_FALSE(got) << op.name << " / " << c.name;
      EXPECT_EQ(got.error().Text(), c.error.empty() ? kViolation + op.not_active : c.error)
          << op.name << " / " << c.name;
    }
    // For an unknown line only the kind of error is fixed, not its wording.
    auto missing = op.run(*service_, ctx_, Meta(), "o1", "no-such-line");
    ASSERT_FALSE(missing) << op.name;
    EXPECT_TRUE(missing.error().Is(domain::ErrNotFound)) << op.name << ": " << missing.error().Text();
  }
  EXPECT_TRUE(Outbox().empty());
  // The void was among the operations tried through the wrong order, so a status still "active"
  // shows it did not reach the other order's line.
  EXPECT_EQ(Text("SELECT status FROM order_lines WHERE id = 'l-of-o2'"), "active");
}

// Ids made of spaces count as missing, and each operation asks for the permission it needs.
TEST_F(LineChangeTest, BlankIdsAndMissingPermissionAreRefused) {
  for (const auto& op : kOps) {
    // Both pairs deduce to pointers to char, so literals of different lengths can share one list.
    for (const auto& [order, line] : {std::pair{" ", "l1"}, std::pair{"o1", "  "}}) {
      auto got = op.run(*service_, ctx_, Meta(), order, line);
      ASSERT_FALSE(got) << op.name;
      EXPECT_TRUE(got.error().Is(domain::ErrInvalidOperation)) << op.name;
      // The quantity operation checks its ids and the quantity together and has one message for
      // them all, which is why its wording differs.
      const std::string want = std::string(op.name) == "quantity"
                                   ? "order_id, line_id and positive quantity are required"
                                   : "order_id and line_id are required";
      EXPECT_EQ(got.error().Text(), "invalid domain operation: " + want) << op.name;
    }
  }
  // The ids are valid here, so zero alone triggers the same combined message.
  auto zero = ChangeQuantity("l1", 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Text(), "invalid domain operation: order_id, line_id and positive quantity are required");

  // vic may void lines but not change them: the modifiers and the details
  // sit under the quantity permission.
  for (const auto& op : kOps) {
    // The void comes last in kOps, so "l1" is still active while the other three are tried, and
    // their ErrForbidden can't be put down to the line's state.
    auto got = op.run(*service_, ctx_, Meta("vic"), "o1", "l1");
    if (std::string(op.name) == "void") {
      EXPECT_TRUE(got) << got.error().Text();
    } else {
      ASSERT_FALSE(got) << op.name;
      EXPECT_TRUE(got.error().Is(domain::ErrForbidden)) << op.name << ": " << got.error().Text();
    }
  }
}

// Adds modifier groups and options for the soup, and gives "l1" an old modifier that a successful
// update must replace and a refused one must keep.
class ModifierChangeTest : public LineChangeTest {
 protected:
  void SetUp() override {
    LineChangeTest::SetUp();
    if (HasFatalFailure()) return;
    // Sauce: at most one unit; topping: optional, any number.
    Exec("INSERT INTO modifier_groups (id, restaurant_id, name, required, min_count, max_count) VALUES "
         "('g-sauce', 'R1', 'Sauce', 0, 0, 1), ('g-top', 'R1', 'Topping', 0, 0, 0)");
    Exec("INSERT INTO modifier_options (id, restaurant_id, modifier_group_id, name, price_minor) VALUES "
         "('o-garlic', 'R1', 'g-sauce', 'Garlic', 40), ('o-cheese', 'R1', 'g-top', 'Cheese', 25)");
    // The groups are tied to "mi-soup", the menu item InsertLine gives to each line.
    Exec("INSERT INTO menu_item_modifier_groups (menu_item_id, modifier_group_id, sort_order) VALUES "
         "('mi-soup', 'g-sauce', 1), ('mi-soup', 'g-top', 2)");
    // Brings the stored total in line with the modifier added next, which does not touch it: 300 ×
    // 2 + 50 = 650. The refusal test expects exactly this total to survive.
    Exec("UPDATE order_lines SET quantity = 2, total_price = 650 WHERE id = 'l1'");
    InsertModifier("m-old", "l1", 50);
  }
  Result<OrderLine> Update(std::vector<LineModifierSelection> selection) {
    return service_->UpdateOrderLineModifiers(ctx_, {Meta(), "o1", "l1", std::move(selection)});
  }
};

// A new selection replaces the whole set, not just the matching entries. Three cheese at 25 and
// one garlic at 40 give 115, so the line goes from 650 to 600 + 115 = 715. The ids in the request
// carry spaces, which must be trimmed before the lookup.
TEST_F(ModifierChangeTest, ReplacesTheModifiersAndReprices) {
  auto changed = Update({{" g-top ", "o-cheese", 3}, {"g-sauce", " o-garlic ", 1}});
  ASSERT_TRUE(changed) << changed.error().Text();
  EXPECT_EQ(changed->total_price, 300 * 2 + 75 + 40);
  ASSERT_EQ(changed->modifiers.size(), 2u);
  // The returned modifiers follow the order of the request and not the sort order of the groups,
  // which puts the sauce first.
  EXPECT_EQ(changed->modifiers[0].modifier_group_id, "g-top");
  EXPECT_EQ(changed->modifiers[0].total_price, 75);
  EXPECT_EQ(changed->modifiers[1].modifier_option_id, "o-garlic");
  EXPECT_EQ(changed->modifiers[1].name, "Garlic");
  for (const auto& m : changed->modifiers) {
    EXPECT_EQ(m.order_line_id, "l1");
    EXPECT_FALSE(m.id.empty());
  }
  EXPECT_NE(changed->modifiers[0].id, changed->modifiers[1].id);

  OrderLine stored = Stored("l1");
  EXPECT_EQ(stored.total_price, 715);
  ASSERT_EQ(stored.modifiers.size(), 2u);
  // The old row must be gone, not merely joined by the new ones.
  for (const auto& m : stored.modifiers) EXPECT_NE(m.id, "m-old");
  auto rows = Outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].command_type, "OrderLineModifiersUpdated");
  EXPECT_EQ(Data(rows[0])["modifiers"].size(), 2u);

  // Nothing chosen is allowed by these groups: every modifier goes.
  auto cleared = Update({});
  ASSERT_TRUE(cleared) << cleared.error().Text();
  EXPECT_EQ(cleared->total_price, 600);
  EXPECT_TRUE(Stored("l1").modifiers.empty());
}

// Each selection breaks a different rule, and the old modifier and total must outlast all of them.
// The limit counts units and not entries: a single garlic entry with quantity 2 exceeds the sauce
// group's maximum of 1. A maximum of 0 sets no limit, as the three cheese units in the previous
// test show.
TEST_F(ModifierChangeTest, RefusedSelectionsKeepTheOldModifiers) {
  const std::string kInvalid = "invalid domain operation: ";
  struct Case {
    const char* name;
    std::vector<LineModifierSelection> selection;
    std::string error;
  } cases[] = {
      {"blank option", {{"g-top", " ", 1}}, "selected modifier group, option and positive quantity are required"},
      {"zero quantity", {{"g-top", "o-cheese", 0}}, "selected modifier group, option and positive quantity are required"},
      {"option of another group", {{"g-top", "o-garlic", 1}}, "selected modifier option is not active in group"},
      {"max count by quantity", {{"g-sauce", "o-garlic", 2}}, "modifier group max_count exceeded"},
  };
  for (const auto& c : cases) {
    auto changed = Update(c.selection);
    ASSERT_FALSE(changed) << c.name;
    EXPECT_EQ(changed.error().Text(), kInvalid + c.error) << c.name;
  }
  OrderLine stored = Stored("l1");
  ASSERT_EQ(stored.modifiers.size(), 1u);
  EXPECT_EQ(stored.modifiers[0].id, "m-old");
  // The price is checked along with the modifier, since a refusal after repricing must not leave a
  // new total.
  EXPECT_EQ(stored.total_price, 650);
  EXPECT_TRUE(Outbox().empty());
}

// Course and comment are trimmed, and a blank value clears the field to null. The kitchen ticket
// keeps its own copy of both, which has to change together with the line.
TEST_F(LineChangeTest, DetailsAreTrimmedAndCopiedToTheKitchenTicket) {
  Exec("INSERT INTO kitchen_tickets (id, restaurant_id, device_id, shift_id, order_id, order_line_id, menu_item_id, "
       "catalog_item_id, name, quantity, course, comment, created_at, updated_at) VALUES "
       "('kt1', 'R1', 'N1', 'sh-anna', 'o1', 'l1', 'mi-soup', 'ci-soup', 'Soup', 1, 'old', 'old', " + kStamp + ", " + kStamp +
       ")");
  // Both fields start filled, so a cleared course can't be confused with one that was never set.
  Exec("UPDATE order_lines SET course = '1', comment = 'old' WHERE id = 'l1'");
  auto changed = service_->UpdateOrderLineDetails(ctx_, {Meta(), "o1", "l1", "   ", "  no onions "});
  ASSERT_TRUE(changed) << changed.error().Text();
  EXPECT_EQ(changed->course, std::nullopt);
  EXPECT_EQ(changed->comment, "no onions");

  OrderLine stored = Stored("l1");
  EXPECT_EQ(stored.course, std::nullopt);
  EXPECT_EQ(stored.comment, "no onions");
  EXPECT_EQ(stored.updated_at, clock_.Now());
  // In SQL, joining text with NULL gives NULL, so without COALESCE the cleared course would wipe
  // out the whole string. There is only one ticket, so the query needs no filter.
  EXPECT_EQ(Text("SELECT COALESCE(course, '<null>') || '|' || comment || '|' || updated_at FROM kitchen_tickets"),
            "<null>|no onions|" + clock::FormatRFC3339Fixed(clock_.Now()));
  auto rows = Outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].command_type, "OrderLineDetailsUpdated");

  // A line without a ticket (a service) changes all the same.
  InsertLine("l-service", "o1", 100, 1);
  // With no ticket to update, the missing row must not turn into an error that undoes the change
  // to the line.
  auto service_line = service_->UpdateOrderLineDetails(ctx_, {Meta(), "o1", "l-service", " 2 ", ""});
  ASSERT_TRUE(service_line) << service_line.error().Text();
  EXPECT_EQ(Stored("l-service").course, "2");
}

// "o1" has no reversal origin, so the void takes a blank reason and writes a single message with
// no write-off. The line keeps its quantity and modifiers and changes only in status.
TEST_F(LineChangeTest, VoidOfAnOrdinaryLineNeedsNoReason) {
  InsertModifier("m1", "l1", 50);
  auto voided = Void("l1", "   ");
  ASSERT_TRUE(voided) << voided.error().Text();
  EXPECT_EQ(voided->status, "voided");
  OrderLine stored = Stored("l1");
  EXPECT_EQ(stored.status, "voided");
  EXPECT_EQ(stored.quantity, 1);
  EXPECT_EQ(stored.modifiers.size(), 1u);

  auto rows = Outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].command_type, "OrderLineVoided");
  EXPECT_EQ(rows[0].aggregate_id, "o1");
  Json data = Data(rows[0]);
  // A reason of spaces is left out of the message entirely instead of being sent as an empty
  // string.
  EXPECT_FALSE(data.contains("reason"));
  // Here the line is nested under "line", whereas the quantity message has the line itself as its
  // data.
  EXPECT_EQ(data["line"]["status"], "voided");

  // Voiding is not repeatable: the second attempt finds a line that is no longer active.
  auto again = Void("l1", "");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "domain invariant violation: cannot void non-active order line");
}

// An order with a reversal origin needs a reason for the void, and the service then adds a second
// message that writes the goods off from stock.
TEST_F(LineChangeTest, VoidOnAReopenedOrderWritesTheGoodsOff) {
  InsertOrder("o-re", "open", "N1", "'o-paid'", "'op-7'");
  InsertLine("l-re", "o-re", 300, 2);
  // "wh-b" goes in first, yet "wh-a" is expected, so the choice among equal defaults does not
  // follow the order of insertion. "wh-0" would come first by id, but its deletion time rules it
  // out.
  Warehouse("wh-b", 1, 1);
  Warehouse("wh-a", 1, 1);
  Warehouse("wh-0", 1, 1, "'2026-01-02T00:00:00Z'");  // deleted by the cloud

  // The same blank reason that an ordinary line accepts is refused here, before any message is
  // written.
  auto blank = Void("l-re", "  ", "o-re");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Text(), "invalid domain operation: reason is required when voiding a reopened order line");
  EXPECT_TRUE(Outbox().empty());

  auto voided = Void("l-re", "  guest left ", "o-re");
  ASSERT_TRUE(voided) << voided.error().Text();
  auto rows = Outbox();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].command_type, "OrderLineVoided");
  EXPECT_EQ(Data(rows[0])["reason"], "guest left");
  EXPECT_EQ(rows[1].command_type, "ReopenedOrderLineWrittenOff");
  // The void must come before the write-off in the outbox.
  EXPECT_LT(rows[0].sequence_no, rows[1].sequence_no);
  EXPECT_EQ(rows[1].aggregate_type, "OrderLineWriteOff");
  // The write-off is filed under the line's id, while the void is filed under the order's.
  EXPECT_EQ(rows[1].aggregate_id, "l-re");

  Json data = Data(rows[1]);
  // The empty default turns a missing key into a failed expectation. The id is generated anew on
  // each run, so it is checked and then removed before the exact comparison below.
  EXPECT_FALSE(data.value("write_off_id", "").empty());
  data.erase("write_off_id");
  // Comparing the whole object also catches extra fields. The quantity travels as the text "2",
  // the unit matches the soup's base unit, and the business date is the shift's 14 December
  // although the clock shows the 15th.
  EXPECT_EQ(data, Json::parse(R"({"restaurant_id":"R1","warehouse_id":"wh-a","reopened_order_id":"o-re",)"
                              R"("order_line_id":"l-re","catalog_item_id":"ci-soup","quantity":"2",)"
                              R"("unit_code":"portion","reason":"guest left",)"
                              R"("reason_code":"reopened_order_line_void","business_date_local":"2026-12-14",)"
                              R"("reversal_operation_id":"op-7","reversed_from_order_id":"o-paid",)"
                              R"("written_off_at":")" + clock::FormatRFC3339(clock_.Now()) + R"("})"));
}

// The void and the write-off stand or fall together: when the write-off can't be made, the line
// stays active and not even the void's message remains. Half a reversal origin is refused too, so
// the two columns must be filled as a pair.
TEST_F(LineChangeTest, ReopenedVoidThatCannotBeWrittenOffChangesNothing) {
  const std::string kViolation = "domain invariant violation: ";
  struct Case {
    const char* name;
    std::string reversed_from, reversal_op, catalog_item;
    bool warehouse;
    std::string error;
  } cases[] = {
      {"only the source order", "'o-paid'", "NULL", "ci-soup", true, "reopened order reversal origin is required"},
      {"only the operation", "NULL", "'op-7'", "ci-soup", true, "reopened order reversal origin is required"},
      {"no default warehouse", "'o-paid'", "'op-7'", "ci-soup", false,
       "default warehouse is required for reopened order write-off"},
      {"blank base unit", "'o-paid'", "'op-7'", "ci-bare", true,
       "reopened order line inventory quantity and unit are required"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = std::to_string(n++);
    // Clears the warehouses of the previous case, whose ids are about to be used again. It also
    // keeps an earlier "wh-main" from serving the case that must have no default.
    Exec("DELETE FROM warehouse_reference");
    // A warehouse that is not the default, or not active, does not count.
    Warehouse("wh-plain", 0, 1);
    // Marked as default but inactive, the counterpart to the active warehouse above that is not a
    // default.
    Warehouse("wh-off", 1, 0);
    if (c.warehouse) Warehouse("wh-main", 1, 1);
    InsertOrder("o-" + id, "open", "N1", c.reversed_from, c.reversal_op);
    InsertLine("l-" + id, "o-" + id, 100, 1, c.catalog_item);
    // The reason is given, so each refusal comes from the write-off's own conditions.
    auto voided = Void("l-" + id, "mistake", "o-" + id);
    ASSERT_FALSE(voided) << c.name;
    EXPECT_EQ(voided.error().Text(), kViolation + c.error) << c.name;
    EXPECT_EQ(Stored("l-" + id).status, "active") << c.name;
  }
  EXPECT_TRUE(Outbox().empty());
}

// Bodies for modifiers, quantity and details reject what they don't expect, while the void is read
// leniently and drops what it can't use.
TEST(LineChangeCommandsTest, BodiesDecodeStrictlyExceptTheVoid) {
  auto modifiers = UpdateOrderLineModifiersCommand::FromJSON(Json::parse(
      R"({"command_id":"c1","line_id":"l1","selected_modifiers":[)"
      R"({"modifier_group_id":"g","modifier_option_id":"o","quantity":2}]})"));
  ASSERT_TRUE(modifiers) << modifiers.error().Text();
  EXPECT_EQ(modifiers->meta.command_id, "c1");
  ASSERT_EQ(modifiers->selected_modifiers.size(), 1u);
  EXPECT_EQ(modifiers->selected_modifiers[0].quantity, 2);

  // The first body has a number sent as text, the second a key the command does not know. Both
  // must fail as an invalid operation.
  for (const char* bad : {R"({"quantity":"2"})", R"({"line_id":"l1","qty":2})"}) {
    auto refused = ChangeOrderLineQuantityCommand::FromJSON(Json::parse(bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().Is(domain::ErrInvalidOperation)) << bad;
  }
  EXPECT_FALSE(UpdateOrderLineDetailsCommand::FromJSON(Json::parse(R"({"course":"1","extra":1})")));
  // A field that was not set is left out of the JSON instead of being written as an empty string.
  EXPECT_FALSE(UpdateOrderLineDetailsCommand{}.ToJSON().contains("course"));

  // The unknown key is ignored, and a line_id of the wrong type stays empty instead of failing the
  // decode. A void read this way can therefore lack its line id, and the service's check for blank
  // ids is what refuses it.
  auto lenient = DecodeLenient<VoidOrderLineCommand>(Json::parse(R"({"reason":"spilled","extra":true,"line_id":4})"));
  EXPECT_EQ(lenient.reason, "spilled");
  EXPECT_EQ(lenient.line_id, "");
  EXPECT_FALSE(VoidOrderLineCommand{}.ToJSON().contains("reason"));
}

}  // namespace
}  // namespace tarvos::pos::app::order
