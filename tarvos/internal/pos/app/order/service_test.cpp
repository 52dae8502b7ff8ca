// Order service against a migrated database: opening under the open-order
// policy, hydrated reads, closing, and the restaurant scope of the reads.
#include "tarvos/internal/pos/app/order/service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::order {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using domain::order::Order;

// Holds an SQL literal with its single quotes included, so it can be spliced straight into VALUES.
// Times passed as arguments to InsertOrder and InsertLine come without quotes, which those helpers
// add.
const std::string kT = "'2026-01-01T00:00:00Z'";

// Runs the real service over the fixture's repository and transaction runner, with only the clock
// faked. Rows are seeded through raw SQL, which bypasses the service, so the outbox and the event
// log hold nothing until a test calls a write command. That is what lets the tests below compare
// their counts with exact numbers.
class OrderServiceTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  // The base SetUp must come first, because it provides the repository and transaction objects
  // dereferenced below. A fatal failure there only returns from the base method, so it has to be
  // checked here before going on.
  void SetUp() override {
    RepositoryFixture::SetUp();
    if (HasFatalFailure()) return;
    // Noon on 2026-12-15 is far from the 2026-01-01 of the seeded rows, so a time the service
    // wrote cannot be mistaken for one that came from the seed.
    clock_.Set(*clock::ParseRFC3339("2026-12-15T12:00:00Z"));
    auto& r = *repo_;
    // The one repository fills every port, so what one port writes the others read back from the
    // same database.
    service_ = std::make_unique<Service>(OrderPorts{r, r, r, r, r, r, r, r, r, r, r, r, r, r}, *tx_, ids_, clock_);
    const std::string& t = kT;
    // Parents are seeded before the rows that name them: restaurants and roles before employees,
    // halls before tables, and tables before the sales point.
    Exec("INSERT INTO restaurants (id, name, timezone, currency, active, created_at, updated_at) VALUES "
         "('R1', 'One', 'UTC', 'EUR', 1, " + t + ", " + t + "), ('R2', 'Two', 'UTC', 'EUR', 1, " + t + ", " + t + ")");
    // The viewer role differs from the waiter role by lacking create and close, which makes vera
    // the case for a missing permission.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('waiter', 'Waiter', '{\"pos.order.create\":true,\"pos.order.view\":true,\"pos.order.close\":true}', 1, " +
         t + ", " + t + "), ('viewer', 'Viewer', '{\"pos.order.view\":true}', 1, " + t + ", " + t + ")");
    // zoe has the same waiter role as the R1 staff but belongs to R2, so when she is refused an
    // order the cause is the restaurant and not her permissions.
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
         "('anna', 'R1', 'waiter', 'Anna', '', 1, " + t + ", " + t + "), "
         "('boris', 'R1', 'waiter', 'Boris', '', 1, " + t + ", " + t + "), "
         "('carl', 'R1', 'waiter', 'Carl', '', 1, " + t + ", " + t + "), "
         "('vera', 'R1', 'viewer', 'Vera', '', 1, " + t + ", " + t + "), "
         "('zoe', 'R2', 'waiter', 'Zoe', '', 1, " + t + ", " + t + ")");
    // Everyone gets an active session, carl and vera included, so a refusal in a test does not
    // come from a missing session. The id is "s-" plus the name, for example "s-anna", and Meta()
    // builds the same string; the two must change together.
    for (const char* who : {"anna", "boris", "carl", "vera", "zoe"}) {
      const std::string w = who;
      Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
           "status, started_at, last_seen_at, created_at, updated_at) VALUES ('s-" + w + "', '" +
           (w == "zoe" ? "R2" : "R1") + "', 'N1', 'N1', 'pos-1', '" + w + "', 'active', " + t + ", " + t + ", " + t +
           ", " + t + ")");
    }
    // carl has no shift; boris's shift is open, zoe's is in R2, and anna also
    // has an old closed one.
    Exec("INSERT INTO shifts (id, restaurant_id, device_id, opened_by_employee_id, status, business_date_local, "
         "opened_at, created_at, updated_at) VALUES "
         "('sh-anna', 'R1', 'N1', 'anna', 'open', '2026-12-15', " + t + ", " + t + ", " + t + "), "
         "('sh-anna-old', 'R1', 'N1', 'anna', 'closed', '2026-12-14', " + t + ", " + t + ", " + t + "), "
         "('sh-boris', 'R1', 'N1', 'boris', 'open', '2026-12-15', " + t + ", " + t + ", " + t + "), "
         "('sh-zoe', 'R2', 'N1', 'zoe', 'open', '2026-12-15', " + t + ", " + t + ", " + t + ")");
    // Two halls in one restaurant let the hall list be tested for leaving out the neighbouring
    // hall's orders.
    Exec("INSERT INTO halls (id, restaurant_id, name, created_at, updated_at) VALUES "
         "('H1', 'R1', 'Main', " + t + ", " + t + "), ('H2', 'R1', 'Terrace', " + t + ", " + t + ")");
    Exec("INSERT INTO tables (id, restaurant_id, hall_id, section_id, name, is_default, active, created_at, "
         "updated_at) VALUES "
         "('T1', 'R1', 'H1', 'sec-1', 'Table 1', 0, 1, " + t + ", " + t + "), "
         "('T2', 'R1', 'H1', 'sec-1', 'Table 2', 0, 1, " + t + ", " + t + "), "
         "('T3', 'R1', 'H2', 'sec-1', 'Table 3', 0, 1, " + t + ", " + t + "), "
         "('T-nosec', 'R1', 'H1', '  ', 'No section', 0, 1, " + t + ", " + t + "), "
         "('T-off', 'R1', 'H1', 'sec-1', 'Retired', 0, 0, " + t + ", " + t + "), "
         "('T-R2', 'R2', NULL, 'sec-2', 'Their table', 0, 1, " + t + ", " + t + "), "
         "('T-bar', 'R1', NULL, 'sec-1', 'Bar counter', 1, 1, " + t + ", " + t + ")");
    // A direct sale names no table and takes this default one, so T-bar has to be an active table
    // with a section, like a table the waiter picks.
    Exec("INSERT INTO sales_points (id, restaurant_id, name, default_table_id, created_at, updated_at) VALUES "
         "('SP1', 'R1', 'Bar', 'T-bar', " + t + ", " + t + ")");
  }

  // Builds metadata that matches the seeded session of the employee. The node id is padded with
  // spaces on purpose: the create test expects the stored device to be "N1", so trimming is
  // covered by each command built here. Commands with an empty command id do not count as
  // duplicates of each other, as the policy cases rely on by creating several orders without one.
  static shared::CommandMeta Meta(const std::string& employee, std::string command_id = "") {
    shared::CommandMeta meta;
    meta.command_id = std::move(command_id);
    meta.node_device_id = " N1 ";
    meta.client_device_id = "pos-1";
    meta.actor_employee_id = employee;
    meta.session_id = "s-" + employee;
    meta.origin = std::string(shared::kOriginEdgeDevice);
    return meta;
  }
  // Leaves shift_id and restaurant_id empty, so the service has to find the operator's open shift
  // and take the restaurant from it. Tests that need a particular shift or restaurant set the
  // field on the returned command.
  static CreateOrderCommand CreateCmd(const std::string& actor, std::string table_id, int64_t guests = 2) {
    CreateOrderCommand command;
    command.meta = Meta(actor);
    command.table_id = std::move(table_id);
    command.guest_count = guests;
    return command;
  }

  // Uses EXPECT because ASSERT returns without a value and so does not compile in a function that
  // returns an Order. On failure the caller gets an empty Order and the test goes on, already
  // marked as failed. The error text is only evaluated when the expectation fails.
  Order MustCreate(CreateOrderCommand command) {
    auto created = service_->CreateOrder(ctx_, std::move(command));
    EXPECT_TRUE(created) << created.error().Text();
    return created ? *created : Order{};
  }
  // Writes the row directly, past the open-order policy and without an outbox event, so a test can
  // set up states such as two open orders on one table. The order is tied to sh-anna and device
  // N1, and opened_at is fixed to kT; a test that sorts by opening time has to update it
  // afterwards.
  void InsertOrder(const std::string& id, const std::string& table, const std::string& status,
                   const std::string& restaurant = "R1", const std::string& updated = "2026-01-01T00:00:00Z") {
    Exec("INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, table_id, table_name, "
         "opened_at, created_at, updated_at) VALUES ('" + id + "', 'e-" + id + "', '" + restaurant +
         "', 'N1', 'sh-anna', '" + status + "', '" + table + "', 'x', " + kT + ", " + kT + ", '" + updated + "')");
  }
  // The quantity is fixed at 1, so one amount serves as both unit price and line total. The given
  // time fills created_at and updated_at alike.
  void InsertLine(const std::string& id, const std::string& order_id, int64_t total, const std::string& status,
                  const std::string& created) {
    Exec("INSERT INTO order_lines (id, order_id, menu_item_id, catalog_item_id, name, quantity, unit_price, "
         "total_price, currency_code, status, created_at, updated_at) VALUES ('" + id + "', '" + order_id +
         "', 'mi', 'ci', 'Soup', 1, " + std::to_string(total) + ", " + std::to_string(total) + ", 'EUR', '" + status +
         "', '" + created + "', '" + created + "')");
  }
  // The id is derived from the order id, so this helper is meant for one check per order. Passing
  // a paid amount below the total gives a partly paid check.
  void InsertCheck(const std::string& order_id, int64_t total, int64_t paid) {
    Exec("INSERT INTO checks (id, order_id, total, paid_total, business_date_local, closed_at, created_at, "
         "updated_at) VALUES ('c-" + order_id + "', '" + order_id + "', " + std::to_string(total) + ", " +
         std::to_string(paid) + ", '2026-12-15', " + kT + ", " + kT + ", " + kT + ")");
  }
  // Opens the session on device N1 at SP1. It is left out of SetUp because some tests need the
  // state without a session, where a direct sale is refused and the sales point list is empty.
  void OpenCashSession() {
    Exec("INSERT INTO cash_sessions (id, edge_cash_session_id, restaurant_id, device_id, sales_point_id, shift_id, "
         "opened_by_employee_id, status, business_date_local, opened_at, created_at, updated_at) VALUES "
         "('cs-1', 'e-cs-1', 'R1', 'N1', 'SP1', 'sh-anna', 'anna', 'open', '2026-12-15', " + kT + ", " + kT + ", " +
         kT + ")");
  }
  // Starts at -1, a value count(*) cannot return, so a failed query does not pass for an expected
  // count of 0.
  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }
  // Counts outbox rows of one command type over the whole table, so it also sees events written
  // earlier in the same test.
  int64_t Events(const std::string& type) {
    return Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = '" + type + "'");
  }

  // The service is declared after the clock and the id generator and is therefore destroyed before
  // them. It follows later changes of this clock, as the close test shows by advancing it after
  // construction.
  clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  std::unique_ptr<Service> service_;
};

// Follows one create from the returned order to the stored row, the outbox envelope and the event
// log, then repeats the command id to show that the second attempt leaves no trace.
TEST_F(OrderServiceTest, CreateStoresTheOpenOrderAndWritesOrderCreatedInTheSameTransaction) {
  // Zero guests is the lowest accepted count; -1 is refused in the test of refusals below.
  auto command = CreateCmd("anna", "T1", 0);
  command.meta.command_id = "cmd-create";
  // The typed name must lose to the stored one: the order is expected to carry "Table 1".
  command.table_name = "Typed by the waiter";
  // The padded id has to be trimmed before it is compared with the restaurant of the shift,
  // otherwise this create would be refused as a mismatch.
  command.restaurant_id = " R1 ";
  Order o = MustCreate(command);
  EXPECT_FALSE(o.id.empty());
  EXPECT_FALSE(o.edge_order_id.empty());
  EXPECT_NE(o.id, o.edge_order_id);
  EXPECT_EQ(o.restaurant_id, "R1");
  EXPECT_EQ(o.device_id, "N1");
  EXPECT_EQ(o.shift_id, "sh-anna");  // the operator's open shift, not the closed one
  EXPECT_EQ(o.status, "open");
  EXPECT_EQ(o.table_id, "T1");
  EXPECT_EQ(o.table_name, "Table 1");
  EXPECT_EQ(o.guest_count, 0);
  // Exact equality works because the fake clock stands still until a test moves it.
  EXPECT_EQ(o.opened_at, clock_.Now());
  EXPECT_EQ(o.updated_at, clock_.Now());
  EXPECT_FALSE(o.closed_at);

  // Reads through the repository and not the returned object, so a value that was set in memory
  // but not stored would show up here.
  auto stored = repo_->GetOrder(ctx_, o.id);
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->edge_order_id, o.edge_order_id);
  EXPECT_EQ(stored->table_name, "Table 1");

  // The limit of 10 is above the one expected row, so an extra event would be seen and not cut
  // off.
  auto outbox = repo_->ListOutbox(ctx_, 10);
  ASSERT_TRUE(outbox);
  ASSERT_EQ(outbox->size(), 1u);
  const auto& row = (*outbox)[0];
  EXPECT_EQ(row.command_id, "cmd-create");
  EXPECT_EQ(row.command_type, "OrderCreated");
  EXPECT_EQ(row.aggregate_type, "Order");
  EXPECT_EQ(row.aggregate_id, o.id);
  EXPECT_EQ(row.restaurant_id, "R1");
  auto envelope = domain::wire::Json::parse(row.payload_json);
  EXPECT_EQ(envelope.value("shift_id", ""), "sh-anna");
  const auto& data = envelope["payload"]["data"];
  // The order's JSON is dumped and parsed again so that both sides have gone through text before
  // they are compared, number types included.
  EXPECT_EQ(data, domain::wire::Json::parse(o.ToJSON().dump()));
  EXPECT_FALSE(data.contains("lines"));
  EXPECT_EQ(Count("SELECT count(*) FROM local_event_log"), 1);

  // The same command id again is refused and changes nothing.
  auto again = service_->CreateOrder(ctx_, [&] {
    // Aims at the free table T2, because on T1 the order created above would already break the
    // open-order policy and hide whether the command id was the cause.
    auto c = CreateCmd("anna", "T2");
    c.meta.command_id = "cmd-create";
    return c;
  }());
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(domain::ErrDuplicateCommand)) << again.error().Text();
  EXPECT_EQ(Count("SELECT count(*) FROM orders"), 1);
  EXPECT_EQ(Events("OrderCreated"), 1);
}

// Runs each case as anna creating on T1 and varies only the stored settings and the orders already
// present. With "2, 1" one open order leaves room for a second, 1 being below 2, while an open and
// a locked one make 2 and reach the limit. Without a settings row, one active order is enough to
// refuse the next.
TEST_F(OrderServiceTest, OpenOrderPolicyCountsActiveOrdersOfOneTable) {
  struct Case {
    const char* name;
    // Spliced into VALUES as the limit followed by the multiple-orders flag, so "5, 0" is a limit
    // of 5 with multiple orders switched off.
    const char* settings;  // values of restaurant_pos_behavior for R1; null: no row
    std::vector<std::pair<std::string, std::string>> existing;  // table, status
    // Points at a domain sentinel, which is compared through Is(); the exact message is checked
    // separately against want.
    const ::platform::Sentinel* kind;                            // null: accepted
    std::string want;
  } cases[] = {
      {"defaults, empty table", nullptr, {}, nullptr, ""},
      {"defaults, locked order counts", nullptr, {{"T1", "locked"}}, &domain::ErrInvariantViolation,
       "domain invariant violation: open order already exists for table"},
      {"defaults, finished orders do not count", nullptr, {{"T1", "closed"}, {"T1", "cancelled"}}, nullptr, ""},
      {"defaults, other table is busy", nullptr, {{"T2", "open"}}, nullptr, ""},
      {"multiple allowed under the limit", "2, 1", {{"T1", "open"}}, nullptr, ""},
      {"multiple allowed at the limit", "2, 1", {{"T1", "open"}, {"T1", "locked"}}, &domain::ErrInvariantViolation,
       "domain invariant violation: max_open_orders reached"},
      {"limit is per table", "2, 1", {{"T2", "open"}, {"T2", "open"}}, nullptr, ""},
      {"single order per table wins over a higher limit", "5, 0", {{"T1", "open"}}, &domain::ErrInvariantViolation,
       "domain invariant violation: open order already exists for table"},
      {"stored limit 0", "0, 1", {}, &domain::ErrInvalidOperation,
       "invalid domain operation: max_open_orders must be between 1 and 5"},
      {"stored limit 6", "6, 1", {}, &domain::ErrInvalidOperation,
       "invalid domain operation: max_open_orders must be between 1 and 5"},
      {"stored limit 1 with multiple allowed", "1, 1", {{"T1", "open"}}, &domain::ErrInvariantViolation,
       "domain invariant violation: max_open_orders reached"},
  };
  for (const auto& c : cases) {
    // The cases share one database, so orders and settings are cleared before each. The outbox is
    // not cleared, which is why it is compared with a count taken per case.
    Exec("DELETE FROM orders");
    Exec("DELETE FROM restaurant_pos_behavior");
    if (c.settings) {
      Exec(std::string("INSERT INTO restaurant_pos_behavior (restaurant_id, max_open_orders, "
                       "allow_multiple_orders_per_table) VALUES ('R1', ") + c.settings + ")");
    }
    int n = 0;
    // Numbers the ids pre-0, pre-1 and so on, because a case may put several orders on the same
    // table.
    for (const auto& [table, status] : c.existing) InsertOrder("pre-" + std::to_string(n++), table, status);
    const int64_t before = Count("SELECT count(*) FROM pos_sync_outbox");

    auto got = service_->CreateOrder(ctx_, CreateCmd("anna", "T1"));
    // An accepted case must add exactly one outbox row. It then skips the checks below, which read
    // the error of a refused create.
    if (c.kind == nullptr) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), before + 1) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(*c.kind)) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
    // Only the rows the case inserted itself may remain, so a refused create must not leave an
    // order behind.
    EXPECT_EQ(Count("SELECT count(*) FROM orders"), static_cast<int64_t>(c.existing.size())) << c.name;
    EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), before) << c.name;
  }

  // The behaviour read hands back a stored value the policy refuses.
  Exec("DELETE FROM restaurant_pos_behavior");
  Exec("INSERT INTO restaurant_pos_behavior (restaurant_id, max_open_orders, allow_multiple_orders_per_table) "
       "VALUES ('R1', 6, 1)");
  auto settings = service_->GetPOSBehaviorSettingsAsOperator(ctx_, Meta("anna"));
  ASSERT_TRUE(settings) << settings.error().Text();
  EXPECT_EQ(settings->restaurant_id, "R1");
  // The read returns 6 unchanged although a create under the same setting is refused: the range of
  // 1 to 5 is enforced when an order is opened and not when the settings are read.
  EXPECT_EQ(settings->max_open_orders, 6);
  EXPECT_TRUE(settings->allow_multiple_orders_per_table);
}

// Changes one thing at a time in a command that would otherwise succeed, and checks which rule
// answers. The messages tell two shift failures apart: no open shift was found, or the named shift
// is not an open one of this employee.
TEST_F(OrderServiceTest, CreateRefusesWithoutTheOperatorsOpenShiftOrAUsableTable) {
  // Takes the command by value and returns the edited copy, so a changed command can be written
  // inline in the table of cases.
  auto with = [](CreateOrderCommand c, auto edit) {
    edit(c);
    return c;
  };
  struct Case {
    const char* name;
    CreateOrderCommand command;
    const ::platform::Sentinel* kind;
    // Left empty where only the kind of error matters; the loop then skips the comparison of the
    // text.
    std::string want;
  } cases[] = {
      {"negative guests", CreateCmd("anna", "T1", -1), &domain::ErrInvalidOperation,
       "invalid domain operation: guest_count must be non-negative"},
      {"no open shift", CreateCmd("carl", "T1"), &domain::ErrInvariantViolation,
       "domain invariant violation: open employee shift is required to create order"},
      {"unknown shift id", with(CreateCmd("anna", "T1"), [](auto& c) { c.shift_id = "sh-none"; }),
       &domain::ErrInvariantViolation, "domain invariant violation: open employee shift is required to create order"},
      {"another employee's open shift", with(CreateCmd("anna", "T1"), [](auto& c) { c.shift_id = "sh-boris"; }),
       &domain::ErrInvariantViolation,
       "domain invariant violation: open employee shift is required for current employee to create order"},
      {"own closed shift", with(CreateCmd("anna", "T1"), [](auto& c) { c.shift_id = "sh-anna-old"; }),
       &domain::ErrInvariantViolation,
       "domain invariant violation: open employee shift is required for current employee to create order"},
      {"restaurant differs from the shift", with(CreateCmd("anna", "T1"), [](auto& c) { c.restaurant_id = "R2"; }),
       &domain::ErrInvariantViolation, "domain invariant violation: restaurant_id не совпадает с личной сменой"},
      {"table without section", CreateCmd("anna", "T-nosec"), &domain::ErrInvariantViolation,
       "domain invariant violation: стол не активен для ресторана личной смены или не привязан к секции"},
      {"inactive table", CreateCmd("anna", "T-off"), &domain::ErrInvariantViolation,
       "domain invariant violation: стол не активен для ресторана личной смены или не привязан к секции"},
      {"table of another restaurant", CreateCmd("anna", "T-R2"), &domain::ErrInvariantViolation,
       "domain invariant violation: стол не активен для ресторана личной смены или не привязан к секции"},
      {"unknown table", CreateCmd("anna", "T-none"), &domain::ErrNotFound, ""},
      {"direct sale without a cash session", CreateCmd("anna", " "), &domain::ErrInvariantViolation,
       "domain invariant violation: open cash session is required to create direct sale order"},
      {"no permission", CreateCmd("vera", "T1"), &domain::ErrForbidden, ""},
      {"origin without an operator",
       with(CreateCmd("anna", "T1"), [](auto& c) { c.meta.origin = std::string(shared::kOriginCloudSync); }),
       &domain::ErrForbidden, ""},
  };
  for (const auto& c : cases) {
    auto got = service_->CreateOrder(ctx_, c.command);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(*c.kind)) << c.name << ": " << got.error().Text();
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().Text(), c.want) << c.name;
    }
  }
  // Checked once after the loop, since no case is expected to write anything; a single leftover
  // order or event would fail here.
  EXPECT_EQ(Count("SELECT count(*) FROM orders"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), 0);

  // The guest count is checked before the transaction: not even the
  // idempotency check runs.
  MustCreate([&] {
    auto c = CreateCmd("anna", "T1");
    c.meta.command_id = "cmd-taken";
    return c;
  }());
  // Combines two faults, a used command id and a count of -1. An answer of ErrDuplicateCommand
  // would mean the idempotency check ran first; the expected ErrInvalidOperation shows that the
  // guest count did.
  auto negative = CreateCmd("anna", "T2", -1);
  negative.meta.command_id = "cmd-taken";
  auto got = service_->CreateOrder(ctx_, negative);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(domain::ErrInvalidOperation)) << got.error().Text();
}

// A command with a blank table id is a direct sale. It needs an open cash session, whose sales
// point supplies the table, and from there the usual open-order policy applies to that table.
TEST_F(OrderServiceTest, DirectSaleOpensOnTheSalesPointsDefaultTable) {
  OpenCashSession();
  Order o = MustCreate(CreateCmd("anna", ""));
  EXPECT_EQ(o.table_id, "T-bar");
  EXPECT_EQ(o.table_name, "Bar counter");

  // With the defaults a sales point runs one direct sale at a time.
  auto second = service_->CreateOrder(ctx_, CreateCmd("boris", "  "));
  // boris has an open shift of his own and is still refused, because the policy counts the orders
  // of the table and not those of the employee. His blanks also show that spaces count as no
  // table.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "domain invariant violation: open order already exists for table");

  // The list goes by the sales point, so boris sees the order that anna opened.
  auto listed = service_->ListActiveOrdersForCurrentSalesPointAsOperator(ctx_, Meta("boris"));
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, o.id);
}

// Reads one order at three stages, with lines, with a check and through its table, to show what a
// read adds to the stored row.
TEST_F(OrderServiceTest, ReadsHydrateLinesTotalsAndCheck) {
  Order o = MustCreate(CreateCmd("anna", "T1"));
  InsertLine("l-1", o.id, 500, "active", "2026-12-15T12:01:00Z");
  // A voided line is still listed but adds nothing to the sum: the totals stay at 500 and do not
  // become 800.
  InsertLine("l-2", o.id, 300, "voided", "2026-12-15T12:02:00Z");

  auto read = service_->GetOrderAsOperator(ctx_, o.id, Meta("anna"));
  ASSERT_TRUE(read) << read.error().Text();
  ASSERT_EQ(read->lines.size(), 2u);
  EXPECT_EQ(read->lines[0].id, "l-1");
  EXPECT_EQ(read->lines[1].id, "l-2");
  EXPECT_EQ(read->subtotal, 500);
  EXPECT_EQ(read->total, 500);
  EXPECT_FALSE(read->check);
  EXPECT_FALSE(read->ToJSON().contains("check"));

  // Paid 200 of 500, so the test can tell the paid amount from the total. The check appears in the
  // read as soon as its row exists, whether it is paid in full or not.
  InsertCheck(o.id, 500, 200);
  auto with_check = service_->GetOrderAsOperator(ctx_, o.id, Meta("anna"));
  ASSERT_TRUE(with_check) << with_check.error().Text();
  ASSERT_TRUE(with_check->check);
  EXPECT_EQ(with_check->check->paid_total, 200);
  EXPECT_TRUE(with_check->ToJSON().contains("check"));

  // The table read finds the device's order; the ungated read agrees.
  auto by_table = service_->GetCurrentOrderByTableAsOperator(ctx_, " T1 ", Meta("boris"));
  ASSERT_TRUE(by_table) << by_table.error().Text();
  EXPECT_EQ(by_table->id, o.id);
  EXPECT_EQ(by_table->subtotal, 500);
  auto plain = service_->GetCurrentOrderByTable(ctx_, "N1", "T1");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->lines.size(), 2u);
  // The same table read from device N2 finds nothing, since this read looks for the device
  // together with the table.
  auto other_device = service_->GetCurrentOrderByTable(ctx_, "N2", "T1");
  ASSERT_FALSE(other_device);
  EXPECT_TRUE(other_device.error().Is(domain::ErrNotFound));
}

TEST_F(OrderServiceTest, ActiveListsKeepTheirOrderAndScope) {
  // Inserted before the earlier order, so a list that merely kept insertion order would fail the
  // check below.
  InsertOrder("h-late", "T2", "open");
  // InsertOrder gives each row the same opened_at, so the times that decide the hall list's order
  // are set here.
  Exec("UPDATE orders SET opened_at = '2026-12-15T11:00:00Z' WHERE id = 'h-late'");
  InsertOrder("h-early", "T1", "locked");
  Exec("UPDATE orders SET opened_at = '2026-12-15T10:00:00Z' WHERE id = 'h-early'");
  InsertOrder("h-done", "T1", "closed");
  InsertOrder("h2", "T3", "open");  // the other hall

  auto hall = service_->ListActiveOrdersByHallAsOperator(ctx_, "H1", Meta("anna"));
  ASSERT_TRUE(hall) << hall.error().Text();
  ASSERT_EQ(hall->size(), 2u);
  EXPECT_EQ((*hall)[0].id, "h-early");
  EXPECT_EQ((*hall)[1].id, "h-late");

  // No open cash session: an empty list, not an error.
  auto none = service_->ListActiveOrdersForCurrentSalesPointAsOperator(ctx_, Meta("anna"));
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());

  OpenCashSession();
  // Both bar orders share one opened_at and differ in updated_at, and the older one is inserted
  // first. The expected result is therefore the reverse of insertion order.
  InsertOrder("bar-old", "T-bar", "open", "R1", "2026-12-15T09:00:00Z");
  InsertOrder("bar-new", "T-bar", "locked", "R1", "2026-12-15T11:30:00Z");
  auto bar = service_->ListActiveOrdersForCurrentSalesPointAsOperator(ctx_, Meta("anna"));
  ASSERT_TRUE(bar) << bar.error().Text();
  ASSERT_EQ(bar->size(), 2u);
  EXPECT_EQ((*bar)[0].id, "bar-new");  // most recently updated first
  EXPECT_EQ((*bar)[1].id, "bar-old");

  // A blank id is an error here, unlike a missing cash session, which gives an empty list.
  auto blank_hall = service_->ListActiveOrdersByHallAsOperator(ctx_, "  ", Meta("anna"));
  ASSERT_FALSE(blank_hall);
  EXPECT_EQ(blank_hall.error().Text(), "invalid domain operation: hall_id is required");
  auto blank_table = service_->GetCurrentOrderByTable(ctx_, "N1", " ");
  ASSERT_FALSE(blank_table);
  EXPECT_EQ(blank_table.error().Text(), "invalid domain operation: device_id and table_id are required");
}

// zoe uses the same node N1 as anna, so the device does not hide the order from her. Reads of a
// single order answer with ErrForbidden, while lists just leave out the rows of the other
// restaurant.
TEST_F(OrderServiceTest, ReadsRefuseOrdersOfAnotherRestaurant) {
  Order o = MustCreate(CreateCmd("anna", "T1"));

  auto by_id = service_->GetOrderAsOperator(ctx_, o.id, Meta("zoe"));
  ASSERT_FALSE(by_id);
  EXPECT_TRUE(by_id.error().Is(domain::ErrForbidden)) << by_id.error().Text();
  auto by_table = service_->GetCurrentOrderByTableAsOperator(ctx_, "T1", Meta("zoe"));
  ASSERT_FALSE(by_table);
  EXPECT_TRUE(by_table.error().Is(domain::ErrForbidden)) << by_table.error().Text();

  // The lists are scoped to the operator's restaurant: nothing of R1 shows.
  auto hall = service_->ListActiveOrdersByHallAsOperator(ctx_, "H1", Meta("zoe"));
  ASSERT_TRUE(hall) << hall.error().Text();
  EXPECT_TRUE(hall->empty());
  // Gives R1 a cash session and an active bar order, so the empty list below comes from the
  // restaurant scope and not from a lack of data.
  OpenCashSession();
  InsertOrder("bar-1", "T-bar", "open");
  auto bar = service_->ListActiveOrdersForCurrentSalesPointAsOperator(ctx_, Meta("zoe"));
  ASSERT_TRUE(bar) << bar.error().Text();
  EXPECT_TRUE(bar->empty());

  // The operator of the order's own restaurant still reads it, and a read
  // without an operator is refused.
  EXPECT_TRUE(service_->GetOrderAsOperator(ctx_, o.id, Meta("boris")));
  // Keeps anna's employee and session ids and changes only the origin, so the refusal can only
  // come from the origin.
  auto seed = Meta("anna");
  seed.origin = std::string(shared::kOriginSystemSeed);
  auto no_operator = service_->GetOrderAsOperator(ctx_, o.id, seed);
  ASSERT_FALSE(no_operator);
  EXPECT_TRUE(no_operator.error().Is(domain::ErrForbidden));
}

// Each prepared order fails exactly one condition, so the message shows which rule refused it. The
// second half closes a valid order and repeats the command.
TEST_F(OrderServiceTest, CloseNeedsAnOpenOrderWithAFullyPaidCheck) {
  InsertOrder("o-locked", "T1", "locked");
  // Paid in full, so the locked status is the only thing that can stop this close.
  InsertCheck("o-locked", 500, 500);
  InsertOrder("o-nocheck", "T2", "open");
  InsertOrder("o-unpaid", "T3", "open");
  // Short by the smallest unit, 499 of 500, which pins the rule to the full amount.
  InsertCheck("o-unpaid", 500, 499);
  struct Case {
    const char* name;
    std::string order_id;
    const ::platform::Sentinel* kind;
    std::string want;
  } cases[] = {
      {"blank id", "  ", &domain::ErrInvalidOperation, "invalid domain operation: order_id is required"},
      {"unknown order", "o-none", &domain::ErrNotFound, ""},
      {"locked order", "o-locked", &domain::ErrInvariantViolation, "domain invariant violation: order is not open"},
      {"no check", "o-nocheck", &domain::ErrInvariantViolation,
       "domain invariant violation: cannot close order without check"},
      {"partly paid", "o-unpaid", &domain::ErrInvariantViolation,
       "domain invariant violation: cannot close order without full payment"},
  };
  for (const auto& c : cases) {
    auto got = service_->CloseOrder(ctx_, CloseOrderCommand{Meta("anna"), c.order_id});
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(*c.kind)) << c.name << ": " << got.error().Text();
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().Text(), c.want) << c.name;
    }
  }
  EXPECT_EQ(Count("SELECT count(*) FROM orders WHERE status = 'closed'"), 0);
  // The orders and checks above were inserted by SQL and wrote no events, so a refused close must
  // leave this at 0.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), 0);

  // T1 still holds the locked order. The direct insert is not subject to the open-order policy,
  // and closing looks only at the order it is given.
  InsertOrder("o-paid", "T1", "open");
  InsertCheck("o-paid", 500, 500);
  // Moves the time after the service was built, so the close time below proves that the service
  // reads the clock at the moment of the call.
  clock_.Advance(std::chrono::minutes(5));
  auto closed = service_->CloseOrder(ctx_, CloseOrderCommand{Meta("anna", "cmd-close"), "o-paid"});
  ASSERT_TRUE(closed) << closed.error().Text();
  EXPECT_EQ(closed->status, "closed");
  ASSERT_TRUE(closed->closed_at);
  EXPECT_EQ(*closed->closed_at, clock_.Now());
  EXPECT_EQ(closed->updated_at, clock_.Now());
  auto stored = repo_->GetOrder(ctx_, "o-paid");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, "closed");
  EXPECT_EQ(stored->closed_at, closed->closed_at);

  auto outbox = repo_->ListOutbox(ctx_, 10);
  ASSERT_TRUE(outbox);
  ASSERT_EQ(outbox->size(), 1u);
  EXPECT_EQ((*outbox)[0].command_type, "OrderClosed");
  EXPECT_EQ((*outbox)[0].aggregate_id, "o-paid");
  auto payload = domain::wire::Json::parse((*outbox)[0].payload_json)["payload"]["data"];
  EXPECT_EQ(payload.value("status", ""), "closed");
  // The event carries the bare order although a check row exists, so a consumer of the outbox
  // cannot expect the check in it.
  EXPECT_FALSE(payload.contains("check"));

  // The order is closed by now, and a status check would answer that it is not open. Getting
  // ErrDuplicateCommand shows that the command id is looked at first.
  auto again = service_->CloseOrder(ctx_, CloseOrderCommand{Meta("anna", "cmd-close"), "o-paid"});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(domain::ErrDuplicateCommand)) << again.error().Text();
  EXPECT_EQ(Events("OrderClosed"), 1);
}

}  // namespace
}  // namespace tarvos::pos::app::order
