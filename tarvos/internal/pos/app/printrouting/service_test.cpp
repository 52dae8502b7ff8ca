/*
 * Drives the print routing service against the SQLite repository fixture and checks what it
 * returns, the exact error texts and the rows it leaves behind. SetUp seeds rows for restaurants
 * R1 and R2 plus four R1 employees with a session each, and the tests call the service with the
 * meta of one of those employees. Raw SQL puts states in place behind the service's back, such as
 * a route of R2 or a printer switched off later. Tests of writes read the audit table back, so a
 * route and its audit trail are checked together. Time moves only when a test advances the fake
 * clock.
 */
#include "tarvos/internal/pos/app/printrouting/service.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"
#include "tarvos/internal/pos/app/testing/session_meta.h"

namespace tarvos::pos::app::printrouting {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace receipt = ::tarvos::pos::domain::receipt;
namespace clock = ::platform::clock;
using namespace std::chrono_literals;

// The optionals mirror columns that may be NULL: before is empty for a create, after for a delete,
// and scope_id for a route of the whole restaurant.
struct AuditRow {
  std::optional<std::string> actor;
  std::string action, route_id, scope_type;
  std::optional<std::string> scope_id, before, after;
  std::string occurred_at;
};

using shared::ErrorOf;

// Keeps the order of the records, so comparing the result checks the sort order of a list as well
// as its members.
template <class T>
std::vector<std::string> Ids(const std::vector<T>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

// The seed pairs usable rows with ones the service must refuse: for printers, sales points and
// sections there is an inactive row of R1 and an active row of R2, so a refusal can be traced to
// one cause.
class PrintRoutingServiceTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    // Has to come first: the lines below already use repo_ and Exec.
    RepositoryFixture::SetUp();
    // A fatal assertion in the base only leaves the base's own function, so without this check the
    // setup would go on and dereference repo_.
    if (HasFatalFailure()) return;
    clock_.Set(*clock::ParseRFC3339("2026-12-15T10:00:00Z"));
    // One repository object fills all four ports, so whatever the service writes through one port
    // is seen through the others and by the tests' own queries.
    service_ = std::make_unique<Service>(PrintRoutingPorts{*repo_, *repo_, *repo_, *repo_}, ids_, clock_);
    const std::string t = "'2026-01-01T00:00:00Z'";
    // The manager may view and manage and the viewer may only view. The cashier and the waiter
    // have neither right, but the cashier's cash session right is enough to list sales points,
    // which ListPermissions relies on.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('manager', 'Manager', '{\"pos.print_routing.view\":true,\"pos.print_routing.manage\":true}', 1, " + t +
         ", " + t + "), "
         "('viewer', 'Viewer', '{\"pos.print_routing.view\":true}', 1, " + t + ", " + t + "), "
         "('cashier', 'Cashier', '{\"pos.cash_session.open\":true}', 1, " + t + ", " + t + "), "
         "('waiter', 'Waiter', '{\"pos.order.create\":true}', 1, " + t + ", " + t + ")");
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
         "('mia', 'R1', 'manager', 'Mia', '', 1, " + t + ", " + t + "), "
         "('vic', 'R1', 'viewer', 'Vic', '', 1, " + t + ", " + t + "), "
         "('cas', 'R1', 'cashier', 'Cas', '', 1, " + t + ", " + t + "), "
         "('wes', 'R1', 'waiter', 'Wes', '', 1, " + t + ", " + t + ")");
    // Each session id is "s-" followed by the employee id, so an employee id is enough to pick a
    // session.
    for (const char* who : {"mia", "vic", "cas", "wes"}) {
      Exec(std::string("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, "
                       "employee_id, status, started_at, last_seen_at, created_at, updated_at) VALUES ('s-") +
           who + "', 'R1', 'N1', 'N1', 'pos-1', '" + who + "', 'active', " + t + ", " + t + ", " + t + ", " + t + ")");
    }
    // p-bar and p-usb are the usable ones. p-off fails for being inactive and p-far for belonging
    // to R2. The USB printer has neither address nor port.
    Exec("INSERT INTO receipt_printers (id, restaurant_id, name, type, address, port, cpl, is_active) VALUES "
         "('p-bar', 'R1', 'Bar', 'tcp', '10.0.0.5', 9100, 48, 1), "
         "('p-usb', 'R1', 'Desk', 'usb', NULL, NULL, 42, 1), "
         "('p-off', 'R1', 'Attic', 'tcp', '10.0.0.6', 9100, 48, 0), "
         "('p-far', 'R2', 'Far', 'tcp', '10.0.0.7', 9100, 48, 1)");
    // Name order and id order differ on purpose of the list test: Kiosk sorts before Main, while
    // sp-main sorts before sp-old.
    Exec("INSERT INTO sales_points (id, restaurant_id, name, is_active, created_at, updated_at) VALUES "
         "('sp-main', 'R1', 'Main', 1, " + t + ", " + t + "), "
         "('sp-old', 'R1', 'Kiosk', 0, " + t + ", " + t + "), "
         "('sp-far', 'R2', 'Far', 1, " + t + ", " + t + ")");
    // One active section per mode, since an entrance must be refused as a route target while the
    // other two modes are accepted. The inactive Annex is a hall_section, which puts two rows in
    // one mode for the list order.
    Exec("INSERT INTO restaurant_sections (id, restaurant_id, name, mode, is_active, created_at, updated_at) VALUES "
         "('sec-hall', 'R1', 'Hall', 'hall_section', 1, " + t + ", " + t + "), "
         "('sec-hot', 'R1', 'Hot', 'kitchen_workshop', 1, " + t + ", " + t + "), "
         "('sec-door', 'R1', 'Door', 'entrance', 1, " + t + ", " + t + "), "
         "('sec-old', 'R1', 'Annex', 'hall_section', 0, " + t + ", " + t + "), "
         "('sec-far', 'R2', 'Far', 'hall_section', 1, " + t + ", " + t + ")");
  }

  static shared::CommandMeta Meta(const std::string& who = "mia") { return ::tarvos::pos::app::testing::SessionMeta(who); }
  // The defaults describe a request by the manager for an active printer, so a test names only
  // what it varies. is_required and sort_order are not touched, which leaves the service to fill
  // in its defaults.
  static PrintRouteCommand Create(std::string scope_type, std::optional<std::string> scope_id,
                                  std::string printer = "p-bar", const std::string& who = "mia") {
    PrintRouteCommand command;
    command.meta = Meta(who);
    command.scope_type = std::move(scope_type);
    command.scope_id = std::move(scope_id);
    command.printer_id = std::move(printer);
    return command;
  }
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. After
  // a failure the test goes on with an empty route, so later failures may only be echoes of this
  // one.
  receipt::PrintRoute MustCreate(PrintRouteCommand command) {
    auto route = service_->CreatePrintRouteAsOperator(ctx_, std::move(command));
    EXPECT_TRUE(route) << route.error().Text();
    return route ? *route : receipt::PrintRoute{};
  }
  // Rows come oldest first, so index 0 is the create. Writes made without moving the clock share
  // occurred_at, and rowid then keeps them in insertion order.
  std::vector<AuditRow> Audits(const std::string& route_id) {
    std::vector<AuditRow> rows;
    auto cursor = db_->Query(ctx_,
                             "SELECT actor_employee_id, action, route_id, scope_type, scope_id, before_json, "
                             "after_json, occurred_at FROM printer_route_override_audit WHERE route_id = ? "
                             "ORDER BY occurred_at, rowid",
                             {route_id});
    EXPECT_TRUE(cursor) << cursor.error().Text();
    if (!cursor) return rows;
    while (cursor->Next()) {
      AuditRow a;
      // The targets must stay in the column order of the SELECT above.
      EXPECT_TRUE(cursor->Scan(a.actor, a.action, a.route_id, a.scope_type, a.scope_id, a.before, a.after,
                               a.occurred_at));
      rows.push_back(std::move(a));
    }
    return rows;
  }
  int64_t Count(const std::string& table) {
    // Starts at -1 so that a failed query cannot pass for an empty table in the tests that expect
    // 0.
    int64_t n = -1;
    // The table name is joined into the text because SQL parameters can stand for values only, not
    // for identifiers.
    EXPECT_TRUE(db_->QueryRow(ctx_, "SELECT COUNT(*) FROM " + table, {}).Scan(n));
    return n;
  }
  // Decodes a before or after snapshot. A missing snapshot is reported and then read as an empty
  // object, so the helper never dereferences an empty optional.
  static receipt::PrintRoute Parsed(const std::optional<std::string>& text) {
    EXPECT_TRUE(text.has_value());
    auto route = domain::wire::Unmarshal<receipt::PrintRoute>(text.value_or("{}"));
    EXPECT_TRUE(route) << route.error().Text();
    return route ? *route : receipt::PrintRoute{};
  }

  // The clock and the id generator are declared before service_, so they are destroyed after it.
  // The service must see later changes of clock_: tests advance it and expect the new time in
  // updated_at.
  clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  std::unique_ptr<Service> service_;
};

// The padded arguments check that scope type, scope id and printer id are trimmed before they are
// matched and stored. Flags the command leaves out come back as required, with sort order 0.
TEST_F(PrintRoutingServiceTest, CreateStoresSalesPointRouteWithDefaultsAndCreateAuditRow) {
  auto route = MustCreate(Create(" sales_point ", "  sp-main ", " p-bar "));
  EXPECT_EQ(route.restaurant_id, "R1");
  EXPECT_EQ(route.scope_type, "sales_point");
  EXPECT_EQ(route.scope_id, std::optional<std::string>("sp-main"));
  EXPECT_EQ(route.printer_id, "p-bar");
  EXPECT_TRUE(route.is_required);
  EXPECT_EQ(route.sort_order, 0);
  EXPECT_EQ(route.origin, "edge_override");
  EXPECT_TRUE(route.is_active);
  EXPECT_EQ(route.created_at, clock_.Now());

  auto audits = Audits(route.id);
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0].action, "create");
  EXPECT_EQ(audits[0].actor, std::optional<std::string>("mia"));
  EXPECT_EQ(audits[0].scope_type, "sales_point");
  EXPECT_EQ(audits[0].scope_id, std::optional<std::string>("sp-main"));
  EXPECT_FALSE(audits[0].before);
  EXPECT_EQ(Parsed(audits[0].after).id, route.id);
  // Nine fraction digits are written even for a whole second. With that fixed width, sorting the
  // column as text also sorts it by time.
  EXPECT_EQ(audits[0].occurred_at, "2026-12-15T10:00:00.000000000Z");
}

// The routes pile up in one database, so the cases use different scopes and cannot trip the
// duplicate check. The restaurant case sends a scope id and expects it to be gone from both the
// route and the audit row.
TEST_F(PrintRoutingServiceTest, CreateKeepsGivenFlagsAndDropsScopeIdOfRestaurantScope) {
  struct Case {
    const char* name;
    PrintRouteCommand command;
    std::optional<std::string> want_scope_id;
    bool want_required;
    int want_sort;
  };
  // Takes the command by value and returns the changed copy, which lets a case be written as one
  // expression.
  auto with = [](PrintRouteCommand c, std::optional<bool> required, std::optional<int> sort) {
    c.is_required = required;
    c.sort_order = sort;
    return c;
  };
  std::vector<Case> cases = {
      {"restaurant with scope id", Create("restaurant", "sp-main"), std::nullopt, true, 0},
      {"not required, sorted", with(Create("sales_point", "sp-main", "p-usb"), false, 7), "sp-main", false, 7},
      {"hall section", Create("section", "sec-hall"), "sec-hall", true, 0},
      {"kitchen workshop", Create("section", "sec-hot"), "sec-hot", true, 0},
  };
  // Not const, because the command is moved out of the case.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto route = MustCreate(std::move(c.command));
    EXPECT_EQ(route.scope_id, c.want_scope_id);
    EXPECT_EQ(route.is_required, c.want_required);
    EXPECT_EQ(route.sort_order, c.want_sort);
    auto audits = Audits(route.id);
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].scope_id, c.want_scope_id);
  }
}

// Each case carries one fault. An unknown printer or sales point gives "not found", while one that
// exists but is inactive or belongs to R2 gives an invalid operation, and the scope type is
// matched with its case.
TEST_F(PrintRoutingServiceTest, CreateRefusesInvalidRoutesAndStoresNothing) {
  struct Case {
    const char* name;
    PrintRouteCommand command;
    const ::platform::Sentinel* kind;
    // Compared in full, because many cases share a kind and only the text tells which check
    // refused the route.
    std::string text;
  };
  const std::string invalid = "invalid domain operation: ";
  std::vector<Case> cases = {
      {"scope type wrong case", Create("Section", "sec-hall"), &domain::ErrInvalidOperation,
       invalid + "unsupported print route scope_type Section"},
      {"blank printer", Create("restaurant", std::nullopt, "  "), &domain::ErrInvalidOperation,
       invalid + "printer_id is required"},
      {"unknown printer", Create("restaurant", std::nullopt, "p-none"), &domain::ErrNotFound, "not found"},
      {"inactive printer", Create("restaurant", std::nullopt, "p-off"), &domain::ErrInvalidOperation,
       invalid + "printer is inactive or belongs to another restaurant"},
      {"printer of another restaurant", Create("restaurant", std::nullopt, "p-far"), &domain::ErrInvalidOperation,
       invalid + "printer is inactive or belongs to another restaurant"},
      {"sales point without id", Create("sales_point", " "), &domain::ErrInvalidOperation,
       invalid + "sales_point scope_id is required"},
      {"inactive sales point", Create("sales_point", "sp-old"), &domain::ErrInvalidOperation,
       invalid + "sales point is inactive or belongs to another restaurant"},
      {"sales point of another restaurant", Create("sales_point", "sp-far"), &domain::ErrInvalidOperation,
       invalid + "sales point is inactive or belongs to another restaurant"},
      {"unknown sales point", Create("sales_point", "sp-none"), &domain::ErrNotFound, "not found"},
      {"section without id", Create("section", std::nullopt), &domain::ErrInvalidOperation,
       invalid + "section scope_id is required"},
      {"inactive section", Create("section", "sec-old"), &domain::ErrInvalidOperation,
       invalid + "section is inactive or belongs to another restaurant"},
      {"section of another restaurant", Create("section", "sec-far"), &domain::ErrInvalidOperation,
       invalid + "section is inactive or belongs to another restaurant"},
      {"entrance section", Create("section", "sec-door"), &domain::ErrInvalidOperation,
       invalid + "print route section must be hall_section or kitchen_workshop"},
      {"no manage permission", Create("restaurant", std::nullopt, "p-bar", "vic"), &domain::ErrForbidden,
       "forbidden: permission pos.print_routing.manage is required"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto route = service_->CreatePrintRouteAsOperator(ctx_, std::move(c.command));
    // Fatal, because the lines below read error(), which a result holding a value does not have.
    ASSERT_FALSE(route);
    EXPECT_TRUE(route.error().Is(*c.kind)) << route.error().Text();
    EXPECT_EQ(route.error().Text(), c.text);
  }
  // Checked once after the loop: a row left by any of the cases would show up here.
  EXPECT_EQ(Count("print_routes"), 0);
  EXPECT_EQ(Count("printer_route_override_audit"), 0);
}

// A command marked as coming from cloud sync, with no session, gets neither the write nor the
// list: the operator calls refuse it whatever its origin says.
TEST_F(PrintRoutingServiceTest, OperationsWithoutOperatorAreRefused) {
  auto command = Create("restaurant", std::nullopt);
  // Replacing the whole meta removes the session that Create put in.
  command.meta = shared::CommandMeta{};
  command.meta.node_device_id = "N1";
  command.meta.origin = std::string(shared::kOriginCloudSync);
  auto route = service_->CreatePrintRouteAsOperator(ctx_, command);
  ASSERT_FALSE(route);
  EXPECT_TRUE(route.error().Is(domain::ErrForbidden)) << route.error().Text();
  auto listed = service_->ListPrintRoutesAsOperator(ctx_, command.meta);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().Is(domain::ErrForbidden)) << listed.error().Text();
  EXPECT_EQ(Count("print_routes"), 0);
}

// The one row left in each table belongs to the first create. An audit count of 2 would mean that
// the refused create had still left its trace.
TEST_F(PrintRoutingServiceTest, DuplicateActiveRouteLeavesNeitherRouteNorAuditRow) {
  MustCreate(Create("sales_point", "sp-main"));
  auto again = service_->CreatePrintRouteAsOperator(ctx_, Create("sales_point", "sp-main"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(domain::ErrDuplicateResource)) << again.error().Text();
  EXPECT_EQ(Count("print_routes"), 1);
  EXPECT_EQ(Count("printer_route_override_audit"), 1);
}

TEST_F(PrintRoutingServiceTest, UpdateReplacesPresentFieldsAndWritesUpdateAuditRow) {
  auto created = MustCreate(Create("sales_point", "sp-main"));
  // A route created here already has the origin edge_override, so it is set to cloud first;
  // otherwise the origin check below would pass without the update doing anything.
  Exec("UPDATE print_routes SET origin = 'cloud' WHERE id = '" + created.id + "'");
  // Separates the two times: created_at stays at 10:00 while updated_at must become 10:05.
  clock_.Advance(5min);

  UpdatePrintRouteCommand change;
  change.meta = Meta();
  // Only the sort order and the required flag are given. The scope and the printer stay unset and
  // must keep their stored values.
  change.sort_order = 4;
  change.is_required = false;
  auto updated = service_->UpdatePrintRouteAsOperator(ctx_, " " + created.id + " ", change);
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(updated->sort_order, 4);
  EXPECT_FALSE(updated->is_required);
  EXPECT_EQ(updated->scope_id, std::optional<std::string>("sp-main"));
  EXPECT_EQ(updated->printer_id, "p-bar");
  EXPECT_EQ(updated->origin, "edge_override");
  EXPECT_EQ(updated->updated_at, clock_.Now());
  EXPECT_EQ(updated->created_at, created.created_at);

  auto audits = Audits(created.id);
  ASSERT_EQ(audits.size(), 2u);
  EXPECT_EQ(audits[1].action, "update");
  EXPECT_EQ(audits[1].actor, std::optional<std::string>("mia"));
  // The before snapshot has to show the row as stored just ahead of the update: sort order 0 and
  // the origin set by SQL, against 4 in the after snapshot.
  EXPECT_EQ(Parsed(audits[1].before).sort_order, 0);
  EXPECT_EQ(Parsed(audits[1].before).origin, "cloud");
  EXPECT_EQ(Parsed(audits[1].after).sort_order, 4);

  // Moving the route to the whole restaurant drops its scope id.
  UpdatePrintRouteCommand widen;
  widen.meta = Meta();
  widen.scope_type = "restaurant";
  auto widened = service_->UpdatePrintRouteAsOperator(ctx_, created.id, widen);
  ASSERT_TRUE(widened) << widened.error().Text();
  EXPECT_EQ(widened->scope_type, "restaurant");
  EXPECT_FALSE(widened->scope_id);
}

// A route of R2 is answered exactly like an unknown id, so the operator cannot tell that it
// exists.
TEST_F(PrintRoutingServiceTest, UpdateRefusals) {
  auto created = MustCreate(Create("sales_point", "sp-main"));
  // Inserted by SQL because the seeded operators belong to R1. Columns left out, such as
  // is_active, take the table's defaults.
  Exec("INSERT INTO print_routes (id, restaurant_id, scope_type, scope_id, printer_id, created_at, updated_at) "
       "VALUES ('far-route', 'R2', 'restaurant', NULL, 'p-far', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
  auto change = [](std::string who, std::optional<std::string> scope_type = std::nullopt) {
    UpdatePrintRouteCommand c;
    c.meta = Meta(who);
    c.scope_type = std::move(scope_type);
    // Gives every command a real change, so a refusal cannot come from an empty request.
    c.sort_order = 1;
    return c;
  };
  struct Case {
    const char* name;
    std::string route_id;
    UpdatePrintRouteCommand command;
    const ::platform::Sentinel* kind;
    std::string text;
  };
  std::vector<Case> cases = {
      {"route of another restaurant", "far-route", change("mia"), &domain::ErrNotFound, "not found"},
      {"unknown route", "nope", change("mia"), &domain::ErrNotFound, "not found"},
      {"wrong-case scope", created.id, change("mia", "Restaurant"), &domain::ErrInvalidOperation,
       "invalid domain operation: unsupported print route scope_type Restaurant"},
      {"viewer", created.id, change("vic"), &domain::ErrForbidden,
       "forbidden: permission pos.print_routing.manage is required"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto updated = service_->UpdatePrintRouteAsOperator(ctx_, c.route_id, c.command);
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().Is(*c.kind)) << updated.error().Text();
    EXPECT_EQ(updated.error().Text(), c.text);
  }
  // Only the create row is there, so the refused updates of this route left no audit.
  EXPECT_EQ(Audits(created.id).size(), 1u);
  // Deactivating has to respect the restaurant boundary just as updating does.
  auto far = service_->DeactivatePrintRouteAsOperator(ctx_, "far-route", Meta());
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().Text(), "not found");
  EXPECT_EQ(Audits("far-route").size(), 0u);
}

// An update checks the printer again even when it changes only the sort order, while deactivation
// does not. Otherwise a route whose printer was switched off could not be removed.
TEST_F(PrintRoutingServiceTest, RouteOfDeactivatedPrinterCanOnlyBeDeactivated) {
  auto created = MustCreate(Create("sales_point", "sp-main"));
  Exec("UPDATE receipt_printers SET is_active = 0 WHERE id = 'p-bar'");

  UpdatePrintRouteCommand change;
  change.meta = Meta();
  change.sort_order = 2;
  auto updated = service_->UpdatePrintRouteAsOperator(ctx_, created.id, change);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().Text(),
            "invalid domain operation: printer is inactive or belongs to another restaurant");

  clock_.Advance(1min);
  auto off = service_->DeactivatePrintRouteAsOperator(ctx_, created.id, Meta());
  ASSERT_TRUE(off) << off.error().Text();
  EXPECT_FALSE(off->is_active);
  EXPECT_EQ(off->origin, "edge_override");
  // Still 0, not the 2 of the refused update.
  EXPECT_EQ(off->sort_order, 0);
  EXPECT_EQ(off->updated_at, clock_.Now());

  clock_.Advance(1min);
  // Deactivating an inactive route succeeds again and is audited again, which makes three rows:
  // one create and two deletes.
  auto again = service_->DeactivatePrintRouteAsOperator(ctx_, created.id, Meta());
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_FALSE(again->is_active);

  auto audits = Audits(created.id);
  ASSERT_EQ(audits.size(), 3u);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(audits[i].action, "delete");
    EXPECT_FALSE(audits[i].after);
    EXPECT_EQ(Parsed(audits[i].before).id, created.id);
  }
  // The snapshots tell the two deletes apart: the first found the route active, the second found
  // it already inactive.
  EXPECT_TRUE(Parsed(audits[1].before).is_active);
  EXPECT_FALSE(Parsed(audits[2].before).is_active);
}

TEST_F(PrintRoutingServiceTest, ListsAreScopedToTheOperatorsRestaurant) {
  // Created first in spite of its name, and listed first too, because "restaurant" sorts before
  // "sales_point".
  auto second = MustCreate(Create("restaurant", std::nullopt, "p-usb"));
  auto first = MustCreate(Create("sales_point", "sp-main"));
  // Switched off so that the list can show that inactive routes stay in it, unlike inactive
  // printers.
  ASSERT_TRUE(service_->DeactivatePrintRouteAsOperator(ctx_, first.id, Meta()));
  Exec("INSERT INTO print_routes (id, restaurant_id, scope_type, scope_id, printer_id, created_at, updated_at) "
       "VALUES ('far-route', 'R2', 'restaurant', NULL, 'p-far', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");

  auto routes = service_->ListPrintRoutesAsOperator(ctx_, Meta("vic"));
  ASSERT_TRUE(routes) << routes.error().Text();
  EXPECT_EQ(Ids(*routes), (std::vector<std::string>{second.id, first.id}));  // by scope type: inactive kept

  auto printers = service_->ListRoutingPrintersAsOperator(ctx_, Meta("vic"));
  ASSERT_TRUE(printers) << printers.error().Text();
  // The inactive p-off and the foreign p-far are both missing.
  EXPECT_EQ(Ids(*printers), (std::vector<std::string>{"p-bar", "p-usb"}));

  auto points = service_->ListRoutingSalesPointsAsOperator(ctx_, Meta("vic"));
  ASSERT_TRUE(points) << points.error().Text();
  // Inactive sales points are listed as well, ordered by name: Kiosk, then Main.
  EXPECT_EQ(Ids(*points), (std::vector<std::string>{"sp-old", "sp-main"}));

  auto sections = service_->ListRoutingSectionsAsOperator(ctx_, Meta("vic"));
  ASSERT_TRUE(sections) << sections.error().Text();
  // Ordered by mode and then by name: entrance, then hall_section with Annex before Hall, then
  // kitchen_workshop. Inactive sections are included.
  EXPECT_EQ(Ids(*sections), (std::vector<std::string>{"sec-door", "sec-old", "sec-hall", "sec-hot"}));
}

// Sales points open to either the view right or the cash session right, and the other lists to the
// view right alone. The waiter, who has neither, is told that the view right is missing.
TEST_F(PrintRoutingServiceTest, ListPermissions) {
  const std::string view_required = "forbidden: permission pos.print_routing.view is required";
  // A cashier opening a cash session needs the sales points, nothing else.
  auto points = service_->ListRoutingSalesPointsAsOperator(ctx_, Meta("cas"));
  ASSERT_TRUE(points) << points.error().Text();
  // The two of R1, the inactive one included.
  EXPECT_EQ(points->size(), 2u);

  struct Case {
    const char* name;
    // The lists return different types, so each result is reduced to its error to fit one table.
    // Empty means that the call went through, which fails the case.
    std::optional<::platform::Error> err;
  };
  std::vector<Case> cases = {
      {"cashier sections", ErrorOf(service_->ListRoutingSectionsAsOperator(ctx_, Meta("cas")))},
      {"cashier routes", ErrorOf(service_->ListPrintRoutesAsOperator(ctx_, Meta("cas")))},
      {"cashier printers", ErrorOf(service_->ListRoutingPrintersAsOperator(ctx_, Meta("cas")))},
      {"waiter sales points", ErrorOf(service_->ListRoutingSalesPointsAsOperator(ctx_, Meta("wes")))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.err);
    EXPECT_TRUE(c.err->Is(domain::ErrForbidden));
    EXPECT_EQ(c.err->Text(), view_required);
  }
}

}  // namespace
}  // namespace tarvos::pos::app::printrouting
