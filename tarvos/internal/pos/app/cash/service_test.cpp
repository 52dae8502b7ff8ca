/*
 * Runs the cash service against a real SQLite repository and checks what it returns, what it
 * stores and what it hands to printing and report delivery. The fixture seeds one restaurant with
 * an open shift, a sales point and a print route, so a default open command succeeds and each test
 * then breaks or adds one thing. Time comes from a fake clock and log output goes to memory, which
 * lets tests compare exact timestamps and warning lines. Refusals are compared by their full error
 * text, and many tests also count rows to show that a refused command stored nothing.
 */
#include "tarvos/internal/pos/app/cash/service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "platform/logging/memory_sink.h"
#include "tarvos/internal/pos/app/reportdelivery/service.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::cash {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
namespace logging = ::tarvos::platform::logging;

// Stands in for the printing side of a close. A test sets fail to make the request be refused and
// reads calls to see what was asked for.
class FakePrints final : public ReportEnqueuer {
 public:
  ::platform::Status EnqueueCashSessionReport(const Context&, const CashSessionReportInput& input) override {
    // Recorded before the failure check, so a refused request still counts as an attempt.
    calls.push_back(input);
    if (fail) return std::unexpected(domain::Errorf(domain::ErrInvariantViolation, "printer queue is down"));
    return {};
  }
  bool fail = false;
  std::vector<CashSessionReportInput> calls;
};

// Seeds the database and builds commands that are valid by default; tests change single fields of
// them. The services are built over the base fixture's repository, so they must be dropped before
// it is.
class CashServiceTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    RepositoryFixture::SetUp();
    sink_ = std::make_shared<::platform::logging::MemorySink>();
    // Reset runs SetUp again within one test. Without this guard the second run would save the
    // test's own logger as the previous one, and TearDown would put that back.
    if (!previous_) previous_ = logging::Default();
    logging::SetDefault(logging::NewConsoleLogger(sink_, logging::Level::kWarn));
    // Two hours after the 08:00 fixture rows, so the session and the shift have already started.
    // Tests move the clock forward from here.
    clock_.Set(*clock::ParseRFC3339("2026-12-15T10:00:00Z"));
    // Must exist before MakeService, which passes the raw pointer of deliveries_ into the cash
    // service.
    deliveries_ = std::make_unique<reportdelivery::Service>(*repo_, ids_, clock_);
    service_ = MakeService(&prints_);

    // The single quotes are part of the string, so it can be spliced into the statements below as
    // a complete SQL literal.
    const std::string t = "'2026-12-15T08:00:00Z'";
    Exec("INSERT INTO restaurants (id, name, timezone, currency, active, created_at, updated_at) VALUES "
         "('R1', 'One', 'UTC', 'EUR', 1, " + t + ", " + t + ")");
    // Opening a session needs a profile for the restaurant's currency; one test deletes this row
    // to prove it.
    Exec("INSERT INTO currencies (currency_alpha_code, currency_code, minor_unit_digits, symbol) "
         "VALUES ('EUR', '978', 2, 'E')");
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES ('cashier', 'Cashier', "
         "'{\"pos.cash_session.open\":true,\"pos.cash_session.close\":true,\"pos.cash_session.view_current\":true,"
         "\"pos.cash_drawer.record_event\":true}', 1, " + t + ", " + t + ")");
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, active, created_at, updated_at) VALUES "
         "('anna', 'R1', 'cashier', 'Anna', 1, " + t + ", " + t + ")");
    // The same employee is signed in on both nodes. Commands sent from N2 therefore carry a
    // matching session, and tests of a foreign device get as far as the device ownership check.
    Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
         "status, started_at, last_seen_at, created_at, updated_at) VALUES "
         "('s-n1', 'R1', 'N1', 'N1', 'pos-1', 'anna', 'active', " + t + ", " + t + ", " + t + ", " + t + "), "
         "('s-n2', 'R1', 'N2', 'N2', 'pos-2', 'anna', 'active', " + t + ", " + t + ", " + t + ", " + t + ")");
    // Belongs to N1. Opening a cash session requires it, and sessions and drawer events take over
    // its id.
    Exec("INSERT INTO shifts (id, restaurant_id, device_id, opened_by_employee_id, status, business_date_local, "
         "opened_at, created_at, updated_at) VALUES ('shift-1', 'R1', 'N1', 'anna', 'open', '2026-12-15', " + t + ", " +
         t + ", " + t + ")");
    // Assigned to N1, which is how a command without a sales point can still find it.
    Exec("INSERT INTO sales_points (id, restaurant_id, name, edge_node_device_id, is_active, created_at, updated_at) "
         "VALUES ('SP1', 'R1', 'Bar', 'N1', 1, " + t + ", " + t + ")");
    // The scope matters: a route for the whole restaurant does not satisfy the open check, only
    // one for the sales point.
    Exec("INSERT INTO print_routes (id, restaurant_id, scope_type, scope_id, printer_id, created_at, updated_at) "
         "VALUES ('route-1', 'R1', 'sales_point', 'SP1', 'P1', " + t + ", " + t + ")");
    Exec("INSERT INTO payment_methods (id, restaurant_id, code, name, kind, affects_cash_drawer, created_at, "
         "updated_at) VALUES ('pm-cash', 'R1', 'cash', 'Cash', 'cash', 1, " + t + ", " + t + "), "
         "('pm-card', 'R1', 'card', 'Card', 'card', 0, " + t + ", " + t + ")");
  }
  // The default logger is shared by the whole process, so it has to be restored for the tests that
  // follow.
  void TearDown() override { logging::SetDefault(previous_); }

  // A fresh database with the fixture rows, for one case of a table.
  void Reset() {
    // Users go before what they use: the cash service points at deliveries_, both services refer
    // to the repository, and the database must be closed before its files are deleted.
    service_.reset();
    deliveries_.reset();
    repo_.reset();
    db_.reset();
    // SQLite may keep a write-ahead log and a shared memory file beside the database, and these
    // must not outlive it. Removing a file that does not exist is not an error here.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(dir_.Join(std::string("corvane.db") + suffix));
    }
    // Builds new services and a new sink and sets the clock back to 10:00. The calls in prints_
    // and the command counter carry over.
    SetUp();
  }

  // One repository fills all nine ports. The print port may be null, which turns off print
  // requests; deliveries_ must already be set.
  std::unique_ptr<Service> MakeService(ReportEnqueuer* prints) {
    return std::make_unique<Service>(
        CashPorts{*repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_}, *tx_, ids_, clock_, prints,
        deliveries_.get());
  }

  // Every call takes the next command id, so two commands in one test are never mistaken for a
  // repeat. A node other than N1 gets the client device and session of N2.
  shared::CommandMeta Meta(std::string node = "N1", std::string origin = "edge_device") {
    shared::CommandMeta meta;
    meta.command_id = "cmd-" + std::to_string(++commands_);
    meta.node_device_id = node;
    meta.client_device_id = node == "N1" ? "pos-1" : "pos-2";
    meta.actor_employee_id = "anna";
    meta.session_id = node == "N1" ? "s-n1" : "s-n2";
    meta.origin = std::move(origin);
    return meta;
  }
  OpenCashSessionCommand Open(int64_t amount = 5000) { return {Meta(), "R1", "SP1", "anna", amount}; }
  // The spaces around the employee id are deliberate: a close succeeds only if the service trims
  // the id before comparing it with the actor.
  CloseCashSessionCommand Close(const std::string& id, int64_t counted) {
    CloseCashSessionCommand command;
    command.meta = Meta();
    command.id = id;
    command.closed_by_employee_id = " anna ";
    command.closing_cash_amount = counted;
    return command;
  }
  // With an empty session id the service picks the open session of the device; a given id names
  // the session directly.
  RecordCashDrawerEventCommand Drawer(std::string type, int64_t amount, std::string session_id = "") {
    RecordCashDrawerEventCommand command;
    command.meta = Meta();
    command.cash_session_id = std::move(session_id);
    command.created_by_employee_id = "anna";
    command.event_type = std::move(type);
    command.amount = amount;
    return command;
  }
  // Starts at -1 so that a query that fails cannot pass for a count of zero.
  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }
  // Keeps the warnings of the close follow-up steps, in the order they were logged. The operation
  // is matched by prefix, and lines without that field are skipped because value() falls back to
  // an empty string.
  std::vector<nlohmann::json> WarnLines() const {
    std::vector<nlohmann::json> lines;
    for (const auto& line : sink_->Lines()) {
      auto j = nlohmann::json::parse(line);
      bool close_report = j.value("operation", "").rfind("cash.close", 0) == 0;
      if (j.value("level", "") == "WARN" && close_report) lines.push_back(j);
    }
    return lines;
  }

  std::shared_ptr<::platform::logging::MemorySink> sink_;
  std::shared_ptr<logging::Logger> previous_;
  clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  FakePrints prints_;
  std::unique_ptr<reportdelivery::Service> deliveries_;
  std::unique_ptr<Service> service_;
  int commands_ = 0;
};

// The number belongs to the sales point and goes on after a close: the first session gets 1, the
// next one 2.
TEST_F(CashServiceTest, SalesPointSequenceCountsSessionsAcrossCloses) {
  auto first = service_->OpenCashSession(ctx_, Open());
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->sales_point_sequence, 1);
  EXPECT_EQ(first->status, "open");
  EXPECT_EQ(first->device_id, "N1");
  EXPECT_EQ(first->shift_id, "shift-1");
  EXPECT_EQ(first->sales_point_id, "SP1");
  EXPECT_EQ(first->business_date_local, "2026-12-15");
  EXPECT_EQ(first->opened_at, clock_.Now());
  // The session carries two separate ids, and they must not be the same value.
  EXPECT_NE(first->id, first->edge_cash_session_id);

  // Moves the clock from 10:00 to 18:00, so a close that reused the opening time, or overwrote it,
  // would show.
  clock_.Advance(std::chrono::hours(8));
  auto closed = service_->CloseCashSession(ctx_, Close(first->id, 5000));
  ASSERT_TRUE(closed) << closed.error().Text();
  EXPECT_EQ(closed->status, "closed");
  EXPECT_EQ(closed->closed_by_employee_id, "anna");
  EXPECT_EQ(closed->closed_at, clock_.Now());
  EXPECT_EQ(closed->opened_at, first->opened_at);

  // Zero opening cash is valid; only negative amounts are refused.
  auto second = service_->OpenCashSession(ctx_, Open(0));
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(second->sales_point_sequence, 2);
  // One outbox command per successful change: two opens and one close.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = 'CashSessionOpened'"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = 'CashSessionClosed'"), 1);
}

// Each case spoils a single precondition, through the database or through the command, and expects
// that exact refusal.
TEST_F(CashServiceTest, OpenIsRefusedUntilItsPreconditionsHold) {
  struct Case {
    std::string name;
    std::string sql;  // breaks the fixture
    // Left empty when the SQL alone breaks the case; an empty std::function tests false and is
    // skipped.
    std::function<void(OpenCashSessionCommand&)> change;
    const ::platform::Sentinel& kind;
    std::string detail;
  } cases[] = {
      {"no open shift", "UPDATE shifts SET status = 'closed'", {}, domain::ErrInvariantViolation,
       "нельзя открыть кассовую смену без открытой личной смены"},
      {"route of another scope only", "UPDATE print_routes SET scope_type = 'restaurant', scope_id = NULL", {},
       domain::ErrInvariantViolation, "check printer route is required for sales point"},
      {"inactive route", "UPDATE print_routes SET is_active = 0", {}, domain::ErrInvariantViolation,
       "check printer route is required for sales point"},
      {"currency without profile", "DELETE FROM currencies", {}, domain::ErrInvariantViolation,
       "currency profile is not synced for restaurant currency \"EUR\""},
      {"inactive sales point", "UPDATE sales_points SET is_active = 0", {}, domain::ErrInvariantViolation,
       "sales point is not active for restaurant"},
      {"no assigned sales point", "UPDATE sales_points SET edge_node_device_id = 'N9'",
       [](auto& c) { c.sales_point_id = ""; }, domain::ErrInvariantViolation, "assigned sales point is required"},
      {"two assigned sales points",
       "INSERT INTO sales_points (id, restaurant_id, name, edge_node_device_id) VALUES ('SP2', 'R1', 'Hall', 'N1')",
       [](auto& c) { c.sales_point_id = ""; }, domain::ErrInvariantViolation, "assigned sales point is required"},
      {"shift of another restaurant", "", [](auto& c) { c.restaurant_id = "R2"; }, domain::ErrInvariantViolation,
       "restaurant_id does not match open shift"},
      {"opener is not the actor", "", [](auto& c) { c.opened_by_employee_id = "boris"; }, domain::ErrForbidden,
       "opened_by_employee_id must match actor_employee_id"},
      {"opener is not the actor, blank origin", "",
       [](auto& c) {
         // A blank origin must not be a way round the actor check: the answer is the same as for
         // edge_device.
         c.opened_by_employee_id = "boris";
         c.meta.origin = "";
       },
       domain::ErrForbidden, "opened_by_employee_id must match actor_employee_id"},
      {"negative opening cash", "", [](auto& c) { c.opening_cash_amount = -1; }, domain::ErrInvalidOperation,
       "restaurant_id, opened_by_employee_id and non-negative opening_cash_amount are required"},
      {"cloud origin has no operator", "", [](auto& c) { c.meta.origin = "cloud_sync"; }, domain::ErrForbidden,
       "operator context is required"},
  };
  for (const auto& c : cases) {
    // The SQL of a case stays in the database, so each one needs fresh rows or it would fail for
    // an earlier case's reason.
    Reset();
    if (!c.sql.empty()) Exec(c.sql);
    auto command = Open();
    if (c.change) c.change(command);
    auto opened = service_->OpenCashSession(ctx_, command);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_TRUE(opened.error().Is(c.kind)) << c.name << ": " << opened.error().Text();
    // The full text is the kind, a colon and the detail, as in "forbidden: operator context is
    // required". Comparing all of it shows which check refused.
    EXPECT_EQ(opened.error().Text(), std::string(c.kind.Text()) + ": " + c.detail) << c.name;
    // A refusal must leave neither a session nor an outbox command behind.
    EXPECT_EQ(Count("SELECT count(*) FROM cash_sessions"), 0) << c.name;
    EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), 0) << c.name;
  }
}

TEST_F(CashServiceTest, OpenFindsTheNodesOnlySalesPointAndRefusesASecondSession) {
  // Neither row may disturb the lookup: SP-old is on this node but inactive, SP-other is active
  // but on another node. That leaves SP1 as the single match.
  Exec("INSERT INTO sales_points (id, restaurant_id, name, edge_node_device_id, is_active) VALUES "
       "('SP-old', 'R1', 'Old', 'N1', 0), ('SP-other', 'R1', 'Other', 'N2', 1)");
  auto command = Open();
  // Spaces alone count as no sales point given, which starts the lookup by node.
  command.sales_point_id = "  ";
  auto opened = service_->OpenCashSession(ctx_, command);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(opened->sales_point_id, "SP1");

  // This command names SP1 itself, so the refusal comes from the session already open on the
  // device and not from the lookup.
  auto again = service_->OpenCashSession(ctx_, Open());
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(domain::ErrInvariantViolation));
  EXPECT_EQ(again.error().Text(), "domain invariant violation: на устройстве уже есть открытая кассовая смена");
  EXPECT_EQ(Count("SELECT count(*) FROM cash_sessions"), 1);
}

TEST_F(CashServiceTest, CloseRefusesAClosedSessionAndAnotherDevice) {
  auto opened = service_->OpenCashSession(ctx_, Open());
  ASSERT_TRUE(opened) << opened.error().Text();

  // N2 has a valid operator session, so what stops the close is the ownership of the cash session.
  auto foreign = Close(opened->id, 100);
  foreign.meta = Meta("N2");
  auto refused = service_->CloseCashSession(ctx_, foreign);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "domain invariant violation: кассовая смена принадлежит другому устройству");

  auto impostor = Close(opened->id, 100);
  impostor.closed_by_employee_id = "boris";
  refused = service_->CloseCashSession(ctx_, impostor);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "forbidden: closed_by_employee_id must match actor_employee_id");

  // The count of 100 is far from the opening 5000, yet the close goes through: a shortage is no
  // reason to refuse.
  ASSERT_TRUE(service_->CloseCashSession(ctx_, Close(opened->id, 100)));
  refused = service_->CloseCashSession(ctx_, Close(opened->id, 100));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "domain invariant violation: кассовая смена не открыта");
  // Four attempts, one success: the three refused closes add no outbox command and never reach the
  // print port.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = 'CashSessionClosed'"), 1);
  EXPECT_EQ(prints_.calls.size(), 1u);
}

TEST_F(CashServiceTest, DrawerEventsGoToTheOpenSessionOfTheDevice) {
  // No session id is given and none is open on the device, so there is nothing to attach the event
  // to.
  auto refused = service_->RecordCashDrawerEvent(ctx_, Drawer("cash_in", 300));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "domain invariant violation: нельзя записать событие кассы без открытой кассовой смены");

  auto opened = service_->OpenCashSession(ctx_, Open());
  ASSERT_TRUE(opened) << opened.error().Text();
  auto command = Drawer("cash_in", 300);
  // Text is trimmed before it is stored, and a note of spaces alone becomes an absent value, not
  // an empty string.
  command.reason = "  float top-up ";
  command.note = "   ";
  auto event = service_->RecordCashDrawerEvent(ctx_, command);
  ASSERT_TRUE(event) << event.error().Text();
  EXPECT_EQ(event->cash_session_id, opened->id);
  EXPECT_EQ(event->shift_id, "shift-1");
  EXPECT_EQ(event->device_id, "N1");
  EXPECT_EQ(event->reason, "float top-up");
  EXPECT_FALSE(event->note);
  EXPECT_EQ(event->occurred_at, clock_.Now());
  // Zero passes the amount check, and the session may be named explicitly.
  auto no_sale = service_->RecordCashDrawerEvent(ctx_, Drawer("no_sale", 0, opened->id));
  ASSERT_TRUE(no_sale) << no_sale.error().Text();

  // Three ways to fail the same check: event types are case-sensitive, unknown types are refused,
  // and amounts may not be negative.
  for (auto [type, amount] : {std::pair{"CASH_IN", 10}, {"refund", 10}, {"cash_out", -1}}) {
    auto bad = service_->RecordCashDrawerEvent(ctx_, Drawer(type, amount));
    ASSERT_FALSE(bad) << type;
    EXPECT_EQ(bad.error().Text(),
              "invalid domain operation: created_by_employee_id, event_type and non-negative amount are required")
        << type;
  }
  // Naming the session by id does not get round the device check.
  auto foreign = Drawer("cash_out", 10, opened->id);
  foreign.meta = Meta("N2");
  auto wrong_device = service_->RecordCashDrawerEvent(ctx_, foreign);
  ASSERT_FALSE(wrong_device);
  EXPECT_EQ(wrong_device.error().Text(), "domain invariant violation: кассовая смена принадлежит другому устройству");
  // The accepted cash_in and no_sale; the refused events added nothing.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = 'CashDrawerEventRecorded'"), 2);

  // 5000 opening cash plus the 300 paid in.
  ASSERT_TRUE(service_->CloseCashSession(ctx_, Close(opened->id, 5300)));
  // A closed session named by id gives the same answer as having no open session at all.
  auto late = service_->RecordCashDrawerEvent(ctx_, Drawer("cash_out", 10, opened->id));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(),
            "domain invariant violation: нельзя записать событие кассы без открытой кассовой смены");
}

TEST_F(CashServiceTest, AmountsThatWouldCarryATillTotalBeyondInt64AreRefused) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  auto opened = service_->OpenCashSession(ctx_, Open(5000));
  ASSERT_TRUE(opened) << opened.error().Text();
  const std::string range = "invalid domain operation: amount exceeds supported range";
  // On top of the opening cash, and as a second event of the same type.
  auto first = service_->RecordCashDrawerEvent(ctx_, Drawer("cash_in", kMax));
  // 5000 + kMax does not fit, although the amount alone does.
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Text(), range);
  // Accepted because counts are totalled apart from the opening cash. The next event would bring
  // that total to kMax - 1 + 2, one past the limit.
  ASSERT_TRUE(service_->RecordCashDrawerEvent(ctx_, Drawer("cash_count", kMax - 1)));
  auto second = service_->RecordCashDrawerEvent(ctx_, Drawer("cash_count", 2));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), range);
  EXPECT_EQ(Count("SELECT count(*) FROM cash_drawer_events"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = 'CashDrawerEventRecorded'"), 1);

  // A drawer emptied of everything leaves a counted cash whose variance does
  // not fit either: the close is refused and the session stays open.
  ASSERT_TRUE(service_->RecordCashDrawerEvent(ctx_, Drawer("cash_out", kMax)));
  // Expected cash is 5000 - kMax, so the variance would be kMax - (5000 - kMax) = 2 * kMax - 5000,
  // which is out of range.
  auto close = service_->CloseCashSession(ctx_, Close(opened->id, kMax));
  ASSERT_FALSE(close);
  EXPECT_EQ(close.error().Text(), range);
  EXPECT_EQ(Count("SELECT count(*) FROM cash_sessions WHERE status = 'open'"), 1);

  auto summary = service_->GetCashSessionCloseSummaryAsOperator(ctx_, opened->id, Meta());
  ASSERT_TRUE(summary) << summary.error().Text();
  // A negative expected amount is a valid answer as long as it fits.
  EXPECT_EQ(summary->expected_cash_amount, 5000 - kMax);

  // Rows stored before the check: the read answers the range error, never a
  // wrapped number or an engine failure.
  Exec("INSERT INTO cash_drawer_events (id, edge_cash_drawer_event_id, cash_session_id, restaurant_id, device_id, "
       "shift_id, created_by_employee_id, event_type, amount, occurred_at, created_at) VALUES "
       "('old-1', 'old-1', '" + opened->id + "', 'R1', 'N1', 'shift-1', 'anna', 'cash_out', " +
       std::to_string(kMax) + ", '2026-12-15T09:00:00Z', '2026-12-15T09:00:00Z')");
  // The stored row brings the cash_out total to 2 * kMax, so the summary that worked a moment ago
  // now has to fail.
  auto legacy = service_->GetCashSessionCloseSummaryAsOperator(ctx_, opened->id, Meta());
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().Text(), range);
}

// Covers the default page size, the upper bound, a negative offset and the last partial page.
TEST_F(CashServiceTest, DrawerEventListBoundsItsLimit) {
  auto opened = service_->OpenCashSession(ctx_, Open());
  ASSERT_TRUE(opened) << opened.error().Text();
  for (int i = 0; i < 205; ++i) {
    // Gives every event its own time, so newest first is a definite order. The amounts run from 0
    // to 204 and tell which row came back.
    clock_.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(service_->RecordCashDrawerEvent(ctx_, Drawer("cash_in", i)));
  }
  // A limit of 0 becomes 50, 500 is cut to 200 and an offset of -5 counts as 0. Offset 200 skips
  // amounts 204 down to 5 and leaves five rows starting at 4.
  struct Case {
    int limit, offset;
    size_t want;
    int64_t newest_amount;
  } cases[] = {{0, 0, 50, 204}, {500, 0, 200, 204}, {10, -5, 10, 204}, {10, 200, 5, 4}};
  for (const auto& c : cases) {
    ListCashDrawerEventsCommand command{Meta(), opened->id, "", c.limit, c.offset};
    auto events = service_->ListCashDrawerEventsAsOperator(ctx_, command);
    ASSERT_TRUE(events) << events.error().Text();
    ASSERT_EQ(events->size(), c.want) << c.limit << "/" << c.offset;
    EXPECT_EQ(events->front().amount, c.newest_amount) << c.limit << "/" << c.offset;
  }
  // An unknown session gives an empty list, not an error.
  ListCashDrawerEventsCommand other_session{Meta(), "nope", "", 0, 0};
  auto none = service_->ListCashDrawerEventsAsOperator(ctx_, other_session);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(CashServiceTest, CloseSummaryReportsExpectedCashAndVariance) {
  auto opened = service_->OpenCashSession(ctx_, Open(5000));
  ASSERT_TRUE(opened) << opened.error().Text();
  // Inserted directly, because the cash service does not take payments. The cash payment counts
  // towards the drawer, the card payment only towards the gross amount.
  Exec("INSERT INTO payments (id, edge_payment_id, restaurant_id, device_id, cash_session_id, shift_id, precheck_id, "
       "method, amount, currency, status, business_date_local, created_at, updated_at) VALUES "
       "('pay-1', 'pay-1', 'R1', 'N1', '" + opened->id + "', 'shift-1', 'pc-1', 'cash', 1200, 'EUR', 'captured', "
       "'2026-12-15', '2026-12-15T10:05:00Z', '2026-12-15T10:05:00Z'), "
       "('pay-2', 'pay-2', 'R1', 'N1', '" + opened->id + "', 'shift-1', 'pc-2', 'card', 800, 'EUR', 'captured', "
       "'2026-12-15', '2026-12-15T10:06:00Z', '2026-12-15T10:06:00Z')");
  ASSERT_TRUE(service_->RecordCashDrawerEvent(ctx_, Drawer("cash_in", 300)));
  ASSERT_TRUE(service_->RecordCashDrawerEvent(ctx_, Drawer("cash_out", 100)));
  // A count is an observation, not a movement, so its 9999 must not show up in the expected cash.
  ASSERT_TRUE(service_->RecordCashDrawerEvent(ctx_, Drawer("cash_count", 9999)));

  auto preview = service_->GetCashSessionCloseSummaryAsOperator(ctx_, opened->id, Meta());
  ASSERT_TRUE(preview) << preview.error().Text();
  EXPECT_EQ(preview->report_verification_state, "preview");
  // 5000 opening + 1200 cash payment + 300 in - 100 out = 6400.
  EXPECT_EQ(preview->expected_cash_amount, 6400);
  // There is no counted cash before the close, so the variance is absent rather than zero.
  EXPECT_FALSE(preview->variance_amount);

  clock_.Advance(std::chrono::hours(1));
  ASSERT_TRUE(service_->CloseCashSession(ctx_, Close(opened->id, 6300)));
  // Separates the time of the close from the time of the read; generated_at must follow the read.
  clock_.Advance(std::chrono::minutes(1));
  // The leading space checks that the session id is trimmed before the lookup.
  auto summary = service_->GetCashSessionCloseSummaryAsOperator(ctx_, " " + opened->id, Meta());
  ASSERT_TRUE(summary) << summary.error().Text();
  EXPECT_EQ(summary->report_verification_state, "generated");
  EXPECT_EQ(summary->opening_cash_amount, 5000);
  EXPECT_EQ(summary->expected_cash_amount, 6400);
  EXPECT_EQ(summary->actual_closing_cash_amount, 6300);
  // Counted minus expected, 6300 - 6400, so a shortage is negative.
  EXPECT_EQ(summary->variance_amount, -100);
  // Both payment methods together: 1200 + 800.
  EXPECT_EQ(summary->gross_amount, 2000);
  EXPECT_EQ(summary->generated_at, clock_.Now());

  // Reading from another device is answered as forbidden, while closing from there is an invariant
  // violation.
  auto foreign = service_->GetCashSessionCloseSummaryAsOperator(ctx_, opened->id, Meta("N2"));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().Text(), "forbidden: cash session belongs to another device");
  auto blank = service_->GetCashSessionCloseSummaryAsOperator(ctx_, "  ", Meta());
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Text(), "invalid domain operation: cash_session_id is required");
}

// Printing and delivery are follow-ups of a close. Their failure is logged and must not undo the
// close or reach the caller.
TEST_F(CashServiceTest, CloseStandsWhenTheReportRequestsFail) {
  auto opened = service_->OpenCashSession(ctx_, Open());
  ASSERT_TRUE(opened) << opened.error().Text();
  prints_.fail = true;
  Exec("DROP TABLE telegram_report_deliveries");  // the delivery queue fails too
  auto command = Close(opened->id, 5000);
  clock_.Advance(std::chrono::hours(2));
  auto closed = service_->CloseCashSession(ctx_, command);
  ASSERT_TRUE(closed) << closed.error().Text();
  EXPECT_EQ(closed->status, "closed");
  EXPECT_EQ(Count("SELECT count(*) FROM cash_sessions WHERE status = 'closed'"), 1);
  // The failed print request was made once and not repeated, with the time of the close.
  ASSERT_EQ(prints_.calls.size(), 1u);
  EXPECT_EQ(prints_.calls[0].cash_session_id, opened->id);
  EXPECT_EQ(prints_.calls[0].restaurant_id, "R1");
  EXPECT_EQ(prints_.calls[0].now, clock_.Now());

  auto warns = WarnLines();
  // Two independent failures, print first: the delivery is still attempted after the print request
  // has failed.
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_EQ(warns[0]["msg"], "cash session close report enqueue failed");
  EXPECT_EQ(warns[0]["operation"], "cash.close.report_enqueue");
  EXPECT_EQ(warns[0]["result"], "failed");
  EXPECT_EQ(warns[0]["cash_session_id"], opened->id);
  EXPECT_EQ(warns[0]["error"], "domain invariant violation: printer queue is down");
  EXPECT_EQ(warns[1]["msg"], "cash session close telegram enqueue failed");
  EXPECT_EQ(warns[1]["operation"], "cash.close.telegram_enqueue");
}

TEST_F(CashServiceTest, CloseQueuesOneDeliveryWithoutAPrintPort) {
  // Replaces the service from SetUp with one that has no print port but the same delivery queue.
  service_ = MakeService(nullptr);
  auto opened = service_->OpenCashSession(ctx_, Open());
  ASSERT_TRUE(opened) << opened.error().Text();
  auto command = Close(opened->id, 5000);
  auto closed = service_->CloseCashSession(ctx_, command);
  ASSERT_TRUE(closed) << closed.error().Text();
  // A missing print port is a valid setup, so it must not be logged as a failure.
  EXPECT_TRUE(WarnLines().empty());
  // The delivery is tied to the close through its command id and is stamped with the time of the
  // close.
  EXPECT_EQ(Count("SELECT count(*) FROM telegram_report_deliveries WHERE cash_session_id = '" + opened->id +
                  "' AND close_event_id = '" + command.meta.command_id + "' AND status = 'pending' AND created_at = '" +
                  clock::FormatRFC3339Fixed(clock_.Now()) + "'"),
            1);
}

TEST_F(CashServiceTest, CloseWithoutACommandIdQueuesOneDeliveryNamedByTheCloseEvent) {
  auto opened = service_->OpenCashSession(ctx_, Open());
  ASSERT_TRUE(opened) << opened.error().Text();
  auto command = Close(opened->id, 5000);
  // Spaces alone count as no id, so the service has to supply one.
  command.meta.command_id = "  ";  // terminals rarely send one
  ASSERT_TRUE(service_->CloseCashSession(ctx_, command));
  EXPECT_TRUE(WarnLines().empty());
  EXPECT_EQ(Count("SELECT count(*) FROM telegram_report_deliveries"), 1);
  // The id is not known in advance, so the join checks the rule instead: the delivery and the
  // CashSessionClosed outbox row must carry the same one.
  EXPECT_EQ(Count("SELECT count(*) FROM telegram_report_deliveries d JOIN pos_sync_outbox o "
                  "ON o.command_id = d.close_event_id WHERE o.command_type = 'CashSessionClosed' "
                  "AND d.cash_session_id = '" + opened->id + "'"),
            1);
}

TEST_F(CashServiceTest, CurrentSessionOfTheDevice) {
  // No open session is reported as not found, not as an empty success.
  auto none = service_->GetCurrentCashSessionAsOperator(ctx_, Meta());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(domain::ErrNotFound));
  auto opened = service_->OpenCashSession(ctx_, Open());
  ASSERT_TRUE(opened) << opened.error().Text();
  auto current = service_->GetCurrentCashSessionAsOperator(ctx_, Meta());
  ASSERT_TRUE(current) << current.error().Text();
  EXPECT_EQ(current->id, opened->id);
  // The lookup goes by node device: the same employee on N2 does not see the session of N1.
  EXPECT_FALSE(service_->GetCurrentCashSessionAsOperator(ctx_, Meta("N2")));
  // The plain read takes the device id directly, without an operator, so it has to refuse a blank
  // one itself.
  auto blank = service_->GetCurrentCashSession(ctx_, " ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Text(), "invalid domain operation: device_id is required");
}

}  // namespace
}  // namespace tarvos::pos::app::cash
