// Shift service against a migrated database: open, close, current and recent
// shifts through the real store and operator gate.
#include "tarvos/internal/pos/app/shift/service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::shift {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using domain::shift::Shift;
using namespace std::chrono_literals;

// The quotes are part of the value, so it is spliced into SQL text as a ready literal. It fills
// the timestamps of rows whose exact times no test checks.
constexpr const char* kT = "'2026-01-01T00:00:00Z'";

// Every employee belongs to R1 and has an active session on node N1, so a refusal in a test comes
// from the command itself and not from a missing login. The tests count whole tables, so they rely
// on starting without shifts, orders or outbox rows.
class ShiftServiceTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  // The base fixture has to run first, because the service and the inserts below use the
  // repository, transaction runner and database it provides. A fatal assertion there only leaves
  // the base method, hence the explicit check before anything is dereferenced.
  void SetUp() override {
    RepositoryFixture::SetUp();
    if (HasFatalFailure()) return;
    // Before the 05:00 boundary: the trading day is still the 14th.
    clock_.Set(*clock::ParseRFC3339("2026-12-15T03:00:00Z"));
    // One repository object fills all six ports, so what the service writes through one port is
    // visible to reads through another and to the direct checks in the tests.
    service_ = std::make_unique<Service>(ShiftPorts{*repo_, *repo_, *repo_, *repo_, *repo_, *repo_}, *tx_, ids_,
                                         clock_);
    const std::string t = kT;
    // R2 has no employees of its own. It exists so that a shift opened there passes the restaurant
    // lookup and shows how shifts are kept apart by restaurant.
    Exec("INSERT INTO restaurants (id, name, timezone, currency, active, created_at, updated_at) VALUES "
         "('R1', 'One', 'UTC', 'EUR', 1, " + t + ", " + t + "), ('R2', 'Two', 'UTC', 'EUR', 1, " + t + ", " + t + ")");
    // The waiter role holds the four shift permissions. The guest role is active and holds an
    // unrelated one, so a refusal for gina shows a missing permission and not a missing or
    // disabled role.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('waiter', 'Waiter', '{\"pos.employee_shift.open\":true,\"pos.employee_shift.close\":true,"
         "\"pos.employee_shift.view_current\":true,\"pos.employee_shift.recent\":true}', 1, " + t + ", " + t + "), "
         "('guest', 'Guest', '{\"pos.order.view\":true}', 1, " + t + ", " + t + ")");
    // Anna and Boris share a role and a restaurant, so when one is refused the other's shift,
    // ownership is the cause and not permissions.
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
         "('anna', 'R1', 'waiter', 'Anna', '', 1, " + t + ", " + t + "), "
         "('boris', 'R1', 'waiter', 'Boris', '', 1, " + t + ", " + t + "), "
         "('gina', 'R1', 'guest', 'Gina', '', 1, " + t + ", " + t + ")");
    // The session ids follow the pattern that Meta() builds, "s-" plus the employee id, and the
    // node and client device match its values too. Change both places together, or the operator
    // gate will not find the session.
    Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
         "status, started_at, last_seen_at, created_at, updated_at) VALUES "
         "('s-anna', 'R1', 'N1', 'N1', 'pos-1', 'anna', 'active', " + t + ", " + t + ", " + t + ", " + t + "), "
         "('s-boris', 'R1', 'N1', 'N1', 'pos-1', 'boris', 'active', " + t + ", " + t + ", " + t + ", " + t + "), "
         "('s-gina', 'R1', 'N1', 'N1', 'pos-1', 'gina', 'active', " + t + ", " + t + ", " + t + ", " + t + ")");
  }

  // The node id is padded on purpose, so commands built here also exercise the trimming to N1.
  // Leaving the command id empty is fine for several commands in one test: empty ids are not
  // treated as repeats of each other.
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
  // An empty owner means the actor opens their own shift. A blank owner such as " " is not empty,
  // so it reaches the service unchanged, which the blank employee case depends on.
  static OpenShiftCommand OpenCmd(const std::string& actor, std::string restaurant = "R1", std::string owner = "") {
    return {Meta(actor), std::move(restaurant), owner.empty() ? actor : std::move(owner), 0};
  }
  // The closer falls back to the actor in the same way as the owner in OpenCmd, and a blank closer
  // is again passed through as it is.
  static CloseShiftCommand CloseCmd(const std::string& actor, std::string id, std::string closer = "") {
    return {Meta(actor), std::move(id), closer.empty() ? actor : std::move(closer), 0};
  }

  // gtest's ASSERT macros need a void function, so a failure is recorded with EXPECT and an empty
  // Shift is returned. The test then carries on with an empty id instead of dereferencing an
  // error.
  Shift MustOpen(OpenShiftCommand command) {
    auto opened = service_->OpenShift(ctx_, std::move(command));
    EXPECT_TRUE(opened) << opened.error().Text();
    return opened ? *opened : Shift{};
  }
  // Starting at -1 keeps a failed query from looking like a real count of zero, which several
  // tests expect.
  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }
  int64_t Events(const std::string& type) {
    return Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = '" + type + "'");
  }
  // The row is written straight to the table, which lets a test put an order into any status
  // without going through an order service. The shift id decides which shift the order may hold
  // open.
  void Order(const std::string& id, const std::string& shift_id, const std::string& status) {
    Exec("INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, opened_at, created_at, "
         "updated_at) VALUES ('" + id + "', 'e-" + id + "', 'R1', 'N1', '" + shift_id + "', '" + status + "', " + kT +
         ", " + kT + ", " + kT + ")");
  }
  // The device is a parameter because it decides whether the session blocks a close. The opener is
  // fixed to boris, so a session that blocks Anna's close does so although she did not open it.
  void CashSession(const std::string& id, const std::string& device, const std::string& shift_id,
                   const std::string& status) {
    Exec("INSERT INTO cash_sessions (id, edge_cash_session_id, restaurant_id, device_id, sales_point_id, shift_id, "
         "opened_by_employee_id, status, business_date_local, opened_at, created_at, updated_at) VALUES ('" + id +
         "', 'e-" + id + "', 'R1', '" + device + "', 'SP1', '" + shift_id + "', 'boris', '" + status +
         "', '2026-12-14', " + kT + ", " + kT + ", " + kT + ")");
  }

  // Members are destroyed in reverse order, so the service goes before the clock and id generator
  // it was built with. The service reads this same clock object, which is why Advance() in a test
  // changes the times it stamps.
  clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  std::unique_ptr<Service> service_;
};

// Follows one open through the returned shift, the stored row, the outbox and the local event log,
// so that a value lost between any two of them shows up.
TEST_F(ShiftServiceTest, OpenStoresTheShiftOnTheNodeAndWritesOneOutgoingEvent) {
  auto command = OpenCmd("anna");
  command.meta.command_id = "cmd-open";
  // A distinctive amount, so that the payload can be searched for it below.
  command.opening_cash_amount = 7700;
  Shift s = MustOpen(command);
  EXPECT_FALSE(s.id.empty());
  EXPECT_EQ(s.restaurant_id, "R1");
  EXPECT_EQ(s.device_id, "N1");  // the trimmed node id of the metadata
  EXPECT_EQ(s.opened_by_employee_id, "anna");
  EXPECT_EQ(s.status, "open");
  EXPECT_EQ(s.business_date_local, "2026-12-14");
  EXPECT_EQ(s.opened_at, clock_.Now());
  EXPECT_EQ(s.created_at, clock_.Now());
  EXPECT_FALSE(s.closed_at);
  EXPECT_FALSE(s.closed_by_employee_id);

  // Reading the row back shows that the amount was stored and not merely echoed in the returned
  // object.
  auto stored = repo_->GetShift(ctx_, s.id);
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->opening_cash_amount, 7700);
  EXPECT_EQ(stored->business_date_local, "2026-12-14");

  auto outbox = repo_->ListOutbox(ctx_, 10);
  ASSERT_TRUE(outbox);
  ASSERT_EQ(outbox->size(), 1u);
  const auto& row = (*outbox)[0];
  EXPECT_EQ(row.command_id, "cmd-open");
  EXPECT_EQ(row.command_type, "ShiftOpened");
  EXPECT_EQ(row.aggregate_type, "Shift");
  EXPECT_EQ(row.aggregate_id, s.id);
  EXPECT_EQ(row.restaurant_id, "R1");
  EXPECT_EQ(row.sync_direction, "edge_to_cloud");
  EXPECT_NE(row.payload_json.find("\"opened_by_employee_id\":\"anna\""), std::string::npos) << row.payload_json;
  // The opening cash stays on the node: neither the amount nor a field with that name may appear
  // in the event sent to the cloud. The stored row above does keep it.
  EXPECT_EQ(row.payload_json.find("7700"), std::string::npos) << row.payload_json;
  EXPECT_EQ(row.payload_json.find("cash_amount"), std::string::npos) << row.payload_json;
  EXPECT_EQ(Count("SELECT count(*) FROM local_event_log"), 1);
}

TEST_F(ShiftServiceTest, OneOpenShiftPerEmployeeAndRestaurant) {
  Shift first = MustOpen(OpenCmd("anna"));
  // The same employee and restaurant as the first shift, which is the pair that may have a single
  // open shift. The command id is empty, so the refusal comes from that rule and not from the
  // duplicate command check.
  auto again = service_->OpenShift(ctx_, OpenCmd("anna"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(domain::ErrInvariantViolation));
  EXPECT_EQ(again.error().Text(), "domain invariant violation: у сотрудника уже есть открытая личная смена");

  // Another restaurant is another frame; another employee is unaffected.
  Shift elsewhere = MustOpen(OpenCmd("anna", "R2"));
  EXPECT_EQ(elsewhere.restaurant_id, "R2");
  MustOpen(OpenCmd("boris"));

  // Closing frees the pair again, and the next open creates a new shift rather than reviving the
  // old one.
  ASSERT_TRUE(service_->CloseShift(ctx_, CloseCmd("anna", first.id)));
  Shift reopened = MustOpen(OpenCmd("anna"));
  EXPECT_NE(reopened.id, first.id);
  // Four opens succeeded: anna in R1, anna in R2, boris in R1 and anna in R1 again. The refused
  // attempt left no event.
  EXPECT_EQ(Events("ShiftOpened"), 4);
}

// The cases also pin the order of the checks. Blank fields are reported as invalid, a foreign
// owner is refused before the restaurant lookup, and an unknown restaurant is reported once the
// actor has passed the gate.
TEST_F(ShiftServiceTest, RefusedOpensWriteNothing) {
  struct Case {
    const char* name;
    OpenShiftCommand command;
    const ::platform::Sentinel* kind;
    std::string want;
  } cases[] = {
      {"blank restaurant", OpenCmd("anna", "  "), &domain::ErrInvalidOperation,
       "invalid domain operation: restaurant_id, device_id и opened_by_employee_id обязательны"},
      {"blank employee", OpenCmd("anna", "R1", " "), &domain::ErrInvalidOperation,
       "invalid domain operation: restaurant_id, device_id и opened_by_employee_id обязательны"},
      // Refused before the restaurant is looked up: R9 does not exist.
      {"someone else's shift", OpenCmd("anna", "R9", "boris"), &domain::ErrForbidden,
       "forbidden: opened_by_employee_id must match actor_employee_id"},
      {"no permission", OpenCmd("gina"), &domain::ErrForbidden,
       "forbidden: permission pos.employee_shift.open is required"},
      {"unknown restaurant", OpenCmd("anna", "R9"), &domain::ErrNotFound, "not found"},
  };
  // ASSERT_FALSE stops at the first command that is wrongly accepted, since the lines after it
  // read an error that a success does not have.
  for (const auto& c : cases) {
    auto got = service_->OpenShift(ctx_, c.command);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(*c.kind)) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
  }
  // The node id comes from the metadata and not from a command field, so it gets its own check: "
  // " trims to nothing and leaves the shift without a device.
  auto blank_node = OpenCmd("anna");
  blank_node.meta.node_device_id = " ";
  auto got = service_->OpenShift(ctx_, blank_node);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(domain::ErrInvalidOperation));

  // No open succeeds in this test, so both tables must still be completely empty.
  EXPECT_EQ(Count("SELECT count(*) FROM shifts"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), 0);
}

// Closes a shift that has only finished work attached, then checks the returned shift, the stored
// row and the event, and finally that a second close is refused.
TEST_F(ShiftServiceTest, CloseStampsTheShiftAndWritesShiftClosed) {
  Shift open = MustOpen(OpenCmd("anna"));
  Order("o-done", open.id, "closed");  // finished orders do not hold the shift
  CashSession("c-old", "N1", open.id, "closed");
  // Moves the time from 03:00 to 11:00 on the 15th. The closing time now differs from the opening
  // time, and the 05:00 boundary of the trading day has been crossed.
  clock_.Advance(8h);
  auto command = CloseCmd("anna", open.id);
  command.closing_cash_amount = 9100;
  auto closed = service_->CloseShift(ctx_, command);
  ASSERT_TRUE(closed) << closed.error().Text();
  EXPECT_EQ(closed->status, "closed");
  EXPECT_EQ(closed->closed_by_employee_id, "anna");
  EXPECT_EQ(closed->closed_at, clock_.Now());
  EXPECT_EQ(closed->updated_at, clock_.Now());
  EXPECT_EQ(closed->opened_at, open.opened_at);
  // The trading day is fixed when the shift opens. Closing at 11:00 on the 15th, when a new shift
  // would belong to the 15th, still leaves it on the 14th.
  EXPECT_EQ(closed->business_date_local, "2026-12-14");

  auto stored = repo_->GetShift(ctx_, open.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, "closed");
  EXPECT_EQ(stored->closing_cash_amount, 9100);

  auto events = repo_->ListOutboxByCommandType(ctx_, "ShiftClosed", 10);
  ASSERT_TRUE(events) << events.error().Text();
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].aggregate_id, open.id);
  EXPECT_NE((*events)[0].payload_json.find("\"status\":\"closed\""), std::string::npos);
  // As with the opening amount, the closing cash is stored locally but kept out of the outgoing
  // event.
  EXPECT_EQ((*events)[0].payload_json.find("9100"), std::string::npos);
  EXPECT_EQ((*events)[0].payload_json.find("cash_amount"), std::string::npos);

  auto twice = service_->CloseShift(ctx_, CloseCmd("anna", open.id));
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().Is(domain::ErrInvariantViolation));
  EXPECT_EQ(twice.error().Text(), "domain invariant violation: shift is not open");
}

// Each case tries to close a shift and must fail for its own reason. Both shifts stay open
// throughout the table, so the cases can reuse the same ids.
TEST_F(ShiftServiceTest, RefusedClosesLeaveTheShiftOpen) {
  auto open_command = OpenCmd("anna");
  open_command.meta.command_id = "cmd-open";
  Shift open = MustOpen(open_command);
  Shift other = MustOpen(OpenCmd("boris"));
  // Carries the command id already used to open the shift. The refusal shows that command ids are
  // shared between opening and closing, not counted per command type.
  auto reused = CloseCmd("anna", open.id);
  reused.meta.command_id = "cmd-open";

  // The setup text is a key that the loop below translates into fixture rows, not SQL.
  struct Case {
    const char* name;
    std::string setup;  // fixture rows for this case, removed after it
    CloseShiftCommand command;
    const ::platform::Sentinel* kind;
    std::string want;
  } cases[] = {
      {"blank id", "", CloseCmd("anna", " "), &domain::ErrInvalidOperation,
       "invalid domain operation: id и closed_by_employee_id обязательны"},
      {"blank closer", "", CloseCmd("anna", open.id, "  "), &domain::ErrInvalidOperation,
       "invalid domain operation: id и closed_by_employee_id обязательны"},
      {"repeated command id", "", reused, &domain::ErrDuplicateCommand, "duplicate command: cmd-open"},
      // Refused before the shift is read: the id does not exist.
      {"closer is not the actor", "", CloseCmd("boris", "no-such-shift", "anna"), &domain::ErrForbidden,
       "forbidden: closed_by_employee_id must match actor_employee_id"},
      {"another employee's shift", "", CloseCmd("boris", open.id), &domain::ErrForbidden,
       "forbidden: личная смена принадлежит другому сотруднику"},
      {"unknown shift", "", CloseCmd("anna", "no-such-shift"), &domain::ErrNotFound, "not found"},
      {"open order", "order:open", CloseCmd("anna", open.id), &domain::ErrInvariantViolation,
       "domain invariant violation: shift has open orders"},
      {"locked order", "order:locked", CloseCmd("anna", open.id), &domain::ErrInvariantViolation,
       "domain invariant violation: shift has open orders"},
      {"cash session of another shift on the device", "cash", CloseCmd("anna", open.id),
       &domain::ErrInvariantViolation, "domain invariant violation: у личной смены есть открытая кассовая смена"},
  };
  for (const auto& c : cases) {
    if (c.setup == "order:open") Order("o-1", open.id, "open");
    if (c.setup == "order:locked") Order("o-1", open.id, "locked");
    // The session hangs on Boris's shift but on device N1, where Anna's shift was opened. It still
    // blocks her close, so the check goes by device and not by the session's shift id.
    if (c.setup == "cash") CashSession("c-1", "N1", other.id, "open");
    auto got = service_->CloseShift(ctx_, c.command);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(*c.kind)) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
    // Both tables are emptied after each case. A leftover open order would otherwise refuse the
    // cash session case for the wrong reason, and o-1 is inserted twice.
    Exec("DELETE FROM orders");
    Exec("DELETE FROM cash_sessions");
  }
  // The two are Anna's and Boris's, both untouched by the refused closes.
  EXPECT_EQ(Count("SELECT count(*) FROM shifts WHERE status = 'open'"), 2);
  EXPECT_EQ(Events("ShiftClosed"), 0);

  // An open cash session on another device does not hold this shift.
  CashSession("c-2", "N2", other.id, "open");
  EXPECT_TRUE(service_->CloseShift(ctx_, CloseCmd("anna", open.id)));
}

// Builds up open shifts step by step and checks that neither a colleague's shift nor the
// operator's own shift in another restaurant is returned as the current one.
TEST_F(ShiftServiceTest, CurrentShiftIsTheOperatorsOwnOpenOne) {
  auto none = service_->GetCurrentShift(ctx_, Meta("anna"));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(domain::ErrNotFound));

  Shift boris = MustOpen(OpenCmd("boris"));
  MustOpen(OpenCmd("anna", "R2"));  // not the employee's restaurant
  none = service_->GetCurrentShift(ctx_, Meta("anna"));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(domain::ErrNotFound));

  // Anna now has two open shifts, one in R2 and one in R1. The lookup must pick the one in R1, the
  // restaurant she belongs to.
  Shift anna = MustOpen(OpenCmd("anna"));
  auto current = service_->GetCurrentShift(ctx_, Meta("anna"));
  ASSERT_TRUE(current) << current.error().Text();
  EXPECT_EQ(current->id, anna.id);
  EXPECT_EQ(current->restaurant_id, "R1");

  ASSERT_TRUE(service_->CloseShift(ctx_, CloseCmd("boris", boris.id)));
  EXPECT_FALSE(service_->GetCurrentShift(ctx_, Meta("boris")));

  auto denied = service_->GetCurrentShift(ctx_, Meta("gina"));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().Text(), "forbidden: permission pos.employee_shift.view_current is required");
}

TEST_F(ShiftServiceTest, RecentShiftsAreBoundedAndNewestFirst) {
  // 22 past shifts of anna, a day apart, plus one of boris.
  for (int i = 0; i < 22; ++i) {
    // Pads the day to two digits so that the dates sort correctly as text: i = 8 gives 2026-11-09,
    // i = 9 gives 2026-11-10 and i = 21 gives 2026-11-22, so a22 is the newest.
    std::string day = (i < 9 ? "2026-11-0" : "2026-11-") + std::to_string(i + 1);
    Exec("INSERT INTO shifts (id, restaurant_id, device_id, opened_by_employee_id, status, business_date_local, "
         "opened_at, created_at, updated_at) VALUES ('a" + std::to_string(i + 1) + "', 'R1', 'N1', 'anna', "
         "'closed', '" + day + "', '" + day + "T08:00:00Z', " + kT + ", " + kT + ")");
  }
  // Boris's shift is later than all of Anna's, so it would come first in her list if the query did
  // not filter by employee.
  Exec("INSERT INTO shifts (id, restaurant_id, device_id, opened_by_employee_id, status, business_date_local, "
       "opened_at, created_at, updated_at) VALUES ('b1', 'R1', 'N1', 'boris', 'closed', '2026-11-30', "
       "'2026-11-30T08:00:00Z', " + std::string(kT) + ", " + kT + ")");

  // Limits from 1 to 20 are taken as given and anything outside falls back to 5. A limit of 21
  // therefore yields 5 rows and is not cut down to 20.
  struct Case {
    int limit;
    size_t want;
  } cases[] = {{0, 5}, {1, 1}, {20, 20}, {21, 5}, {-3, 5}};
  for (const auto& c : cases) {
    ListRecentShiftsCommand command{Meta("anna"), "", "", c.limit};
    auto got = service_->ListRecentShifts(ctx_, command);
    ASSERT_TRUE(got) << c.limit << ": " << got.error().Text();
    ASSERT_EQ(got->size(), c.want) << c.limit;
    EXPECT_EQ(got->front().id, "a22") << c.limit;
    // With a limit of 1 there is no second row to look at.
    if (c.want > 1) {
      EXPECT_EQ((*got)[1].id, "a21") << c.limit;
    }
  }

  // Naming the operator's own restaurant and employee is allowed, and both are trimmed before they
  // are compared.
  ListRecentShiftsCommand own{Meta("anna"), " R1 ", " anna ", 3};
  auto got = service_->ListRecentShifts(ctx_, own);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->size(), 3u);

  // The two filter fields cannot widen the list: a value other than the operator's own is refused
  // outright instead of returning an empty list.
  struct Refusal {
    const char* name;
    ListRecentShiftsCommand command;
    std::string want;
  } refusals[] = {
      {"another employee", {Meta("anna"), "", "boris", 5},
       "forbidden: последние личные смены доступны только текущему сотруднику"},
      {"another restaurant", {Meta("anna"), "R2", "", 5},
       "forbidden: последние личные смены доступны только текущему сотруднику"},
      {"no permission", {Meta("gina"), "", "", 5}, "forbidden: permission pos.employee_shift.recent is required"},
  };
  for (const auto& r : refusals) {
    auto refused = service_->ListRecentShifts(ctx_, r.command);
    ASSERT_FALSE(refused) << r.name;
    EXPECT_TRUE(refused.error().Is(domain::ErrForbidden)) << r.name;
    EXPECT_EQ(refused.error().Text(), r.want) << r.name;
  }
}

// The metadata still names Anna's active session, and only the origin differs. Both reads must
// refuse it, so a valid session id alone is not enough.
TEST_F(ShiftServiceTest, ReadsNeedAnOperator) {
  auto meta = Meta("anna");
  meta.origin = std::string(shared::kOriginCloudSync);
  auto current = service_->GetCurrentShift(ctx_, meta);
  ASSERT_FALSE(current);
  EXPECT_TRUE(current.error().Is(domain::ErrForbidden));
  auto recent = service_->ListRecentShifts(ctx_, {meta, "", "", 0});
  ASSERT_FALSE(recent);
  EXPECT_TRUE(recent.error().Is(domain::ErrForbidden));
}

// Works on the decoders alone, so it needs neither the fixture nor a database.
TEST(ShiftCommandsTest, DecodeTheRouteBodiesStrictly) {
  auto open = OpenShiftCommand::FromJSON(wire::Json::parse(
      R"({"restaurant_id":"R1","opened_by_employee_id":"anna","command_id":"c1","session_id":"s1"})"));
  ASSERT_TRUE(open) << open.error().Text();
  EXPECT_EQ(open->restaurant_id, "R1");
  EXPECT_EQ(open->opened_by_employee_id, "anna");
  // The metadata keys sit flat in the body beside the command's own fields and are sorted into
  // meta by the decoder.
  EXPECT_EQ(open->meta.command_id, "c1");
  EXPECT_EQ(open->meta.session_id, "s1");

  auto close = CloseShiftCommand::FromJSON(wire::Json::parse(R"({"id":"sh1","closed_by_employee_id":"anna"})"));
  ASSERT_TRUE(close) << close.error().Text();
  EXPECT_EQ(close->id, "sh1");
  EXPECT_EQ(close->closed_by_employee_id, "anna");

  auto recent = ListRecentShiftsCommand::FromJSON(wire::Json::parse(R"({"employee_id":"anna","limit":7})"));
  ASSERT_TRUE(recent) << recent.error().Text();
  EXPECT_EQ(recent->limit, 7);
  // Fields that were not given are left out when encoding, so the text comes back exactly as it
  // went in.
  EXPECT_EQ(recent->ToJSON().dump(), R"({"employee_id":"anna","limit":7})");

  // The cash amounts are no part of the wire form.
  const char* refused[] = {
      R"({"restaurant_id":"R1","opened_by_employee_id":"anna","opening_cash_amount":500})",
      R"({"restaurant_id":"R1","opened_by_employee_id":"anna","device_id":"N1"})",
  };
  // An unexpected key rejects the whole body instead of being ignored. This covers the cash amount
  // and also device_id, which the service takes from the metadata.
  for (const char* body : refused) {
    auto got = OpenShiftCommand::FromJSON(wire::Json::parse(body));
    ASSERT_FALSE(got) << body;
    EXPECT_TRUE(got.error().Is(domain::ErrInvalidOperation)) << body;
  }
  EXPECT_FALSE(CloseShiftCommand::FromJSON(
      wire::Json::parse(R"({"id":"sh1","closed_by_employee_id":"anna","closing_cash_amount":1})")));
}

}  // namespace
}  // namespace tarvos::pos::app::shift
