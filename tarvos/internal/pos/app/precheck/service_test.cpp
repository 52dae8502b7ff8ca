/*
 * Runs the precheck service against a real SQLite repository, with a fake clock and sequential ids
 * so that times and keys can be compared exactly. SetUp stores two restaurants, their staff and
 * one open order; the tests then issue, cancel, reprint and read bills through the service and
 * check the rows left behind with plain SQL. Prices come from the real calculator through a small
 * adapter. Command ids are numbered in the order the test builds its commands, so adding a command
 * to a test shifts the ids it expects.
 */
#include "tarvos/internal/pos/app/precheck/service.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/fake_generator.h"
#include "tarvos/internal/pos/app/print/service.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/pricing/calculator.h"
#include "tarvos/internal/pos/domain/pricing/kinds.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::precheck {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace pricing = ::tarvos::pos::domain::pricing;
namespace clock = ::platform::clock;
using ::platform::Status;

// The single quotes are part of the value, so it can be pasted straight into an SQL statement.
const std::string kT = "'2025-06-30T08:00:00Z'";
// Two days later than kT, so a row touched by the service can be told from one still as SetUp
// stored it.
const clock::TimePoint kNow = *clock::ParseRFC3339("2025-07-02T09:15:00Z");

// PIN hashes (PBKDF2-SHA256, 1000 rounds) of the PINs in their names.
const std::string kPin1234 = "pin.pbkdf2.sha256:v1:1000:Y29ydmFuZS1zYWx0:T3cioC8IlnaUuzZ3YewLLWubRKKiPa9A8E0WUXH5DLs";
// Shared by max, mila and rita, which lets the tests show how one manager is chosen among several
// with the same PIN.
const std::string kPin2468 = "pin.pbkdf2.sha256:v1:1000:bWFuYWdlci1zYWx0:81MUkB7ANCKKuxoAXvqhRhi6hBNkOzQqewXRW4w065A";
// Shared by anna, whose role may not approve a cancel, and lev, whose role is inactive.
const std::string kPin1357 = "pin.pbkdf2.sha256:v1:1000:Y2FzaGllci1zYWx0:kvAwm5n74ofk8lb+zx4+lXf3g4ZHbSlsD7vlY4iQ9PY";

// Prices the stored active lines with the real calculator; the one tax
// profile "tp" holds a 20 % inclusive rule.
class LinePricer final : public OrderPricer {
 public:
  explicit LinePricer(::tarvos::pos::ports::OrderRepository& orders) : orders_(orders) {}
  Result<pricing::CalculationResult> CalculateOrderPricing(const Context& ctx, std::string_view order_id) override {
    ++calls;
    auto lines = orders_.ListOrderLines(ctx, order_id);
    if (!lines) return std::unexpected(lines.error());
    std::vector<pricing::OrderLineInput> inputs;
    for (const auto& line : *lines) {
      // Voided lines are left out before pricing, so they reach neither the totals nor the
      // snapshot's lines.
      if (line.status != "active") continue;
      // The line total is worked out here and not read from the row: for the soup, 2 × 600 = 1200.
      inputs.push_back({line.id, line.menu_item_id, line.catalog_item_id, line.name, line.quantity, line.unit_price,
                        {}, line.quantity * line.unit_price, line.currency_code, line.tax_profile_id});
    }
    pricing::TaxProfile profile;
    profile.id = "tp";
    profile.active = true;
    pricing::TaxRule rule;
    rule.id = "vat";
    rule.tax_profile_id = "tp";
    rule.name = "VAT";
    rule.kind = std::string(pricing::kTaxRuleKindPercentage);
    rule.mode = std::string(pricing::kTaxModeInclusive);
    // 2000 basis points are 20 %. The rule is inclusive, so a price of 1200 contains 1200 × 20 /
    // 120 = 200 of tax and the guest still pays 1200.
    rule.rate_basis_points = 2000;
    rule.calculation_moment = std::string(pricing::kTaxMomentAfterDiscountsSurcharges);
    rule.active = true;
    // Currency, profile and rule are fixed; only the lines depend on the order. An order without
    // lines is priced too and comes to zero.
    return pricing::Calculator{}.Calculate("EUR", inputs, {}, {}, {{"tp", profile}}, {{"tp", {rule}}});
  }
  int calls = 0;

 private:
  ::tarvos::pos::ports::OrderRepository& orders_;
};

// A print queue that refuses both kinds of job, used to fail an issue at its last step, after the
// bill, the lock and the event have been written.
class RefusingPrints final : public PrintEnqueuer {
 public:
  Status EnqueuePrecheck(const Context&, const print::PrecheckPrintInput&) override { return Refuse(); }
  Status EnqueuePrecheckReprint(const Context&, const print::PrecheckReprintPrintInput&) override { return Refuse(); }

 private:
  static Status Refuse() {
    return std::unexpected(domain::Errorf(domain::ErrInvariantViolation, "printer queue is down"));
  }
};

// Holds the data and helpers shared by the tests. Order O1 belongs to restaurant R1 and device N1,
// and anna is the cashier who normally acts on it; the other people each differ from her or from a
// valid manager in one respect that a test needs.
class PrecheckServiceTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  // The base fixture comes first because it provides the repository, and the pricer and print
  // queue must exist before the service that refers to them.
  void SetUp() override {
    RepositoryFixture::SetUp();
    pricer_ = std::make_unique<LinePricer>(*repo_);
    prints_ = std::make_unique<print::Service>(print::PrintPorts{*repo_, *repo_, *repo_}, ids_, clock_);
    clock_.Set(kNow);
    service_ = MakeService(prints_.get());

    // R2 exists for the checks across restaurants: its staff must neither read R1's bills nor
    // approve their cancels.
    Exec("INSERT INTO restaurants (id, name, timezone, currency, active, created_at, updated_at) VALUES "
         "('R1', 'One', 'UTC', 'EUR', 1, " + kT + ", " + kT + "), ('R2', 'Two', 'UTC', 'EUR', 1, " + kT + ", " +
         kT + ")");
    // The cashier may ask for a cancel but lacks the permission to approve one, so a cancel by
    // anna depends on a manager's PIN.
    const std::string cashier = "{\"pos.precheck.issue\":true,\"pos.precheck.view\":true,"
                                "\"pos.precheck.reprint\":true,\"pos.precheck.cancel.request\":true}";
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('cashier', 'Cashier', '" + cashier + "', 1, " + kT + ", " + kT + "), "
         "('manager', 'Manager', '{\"pos.precheck.cancel\":true}', 1, " + kT + ", " + kT + "), "
         "('retired', 'Retired manager', '{\"pos.precheck.cancel\":true}', 0, " + kT + ", " + kT + "), "
         "('runner', 'Runner', '{\"pos.order.create\":true}', 1, " + kT + ", " + kT + ")");
    // Creation order decides which of two managers with one PIN approves.
    AddEmployee("olga", "R1", "manager", kPin1234, false, "2025-01-01T00:00:00Z");
    // Anna's own PIN is valid and active, so trying it shows that knowing some employee's PIN is
    // not enough to approve.
    AddEmployee("anna", "R1", "cashier", kPin1357, true, "2025-01-02T00:00:00Z");
    // Created two days before mila with the same PIN, which makes max the approver when 2468 is
    // entered in R1.
    AddEmployee("max", "R1", "manager", kPin2468, true, "2025-01-03T00:00:00Z");
    // Has the same PIN as olga: petr fails for his role, olga for being inactive, so 1234 finds no
    // approver.
    AddEmployee("petr", "R1", "runner", kPin1234, true, "2025-01-04T00:00:00Z");
    AddEmployee("mila", "R1", "manager", kPin2468, true, "2025-01-05T00:00:00Z");
    AddEmployee("lev", "R1", "retired", kPin1357, true, "2025-01-06T00:00:00Z");
    AddEmployee("boris", "R2", "cashier", "", true, "2025-01-07T00:00:00Z");
    // The earliest created holder of 2468, but in R2; a search that ignored the restaurant would
    // pick her before max.
    AddEmployee("rita", "R2", "manager", kPin2468, true, "2024-12-01T00:00:00Z");
    // The managers get no session, because a cancel identifies its approver by PIN alone.
    AddSession("anna", "R1", "N1", "pos-1");
    AddSession("petr", "R1", "N1", "pos-1");
    AddSession("boris", "R2", "N2", "pos-2");

    // SEC1 is the section the print jobs must be sent to; the tests look for it as the job's
    // scope_id.
    Exec("INSERT INTO tables (id, restaurant_id, section_id, name, created_at, updated_at) VALUES "
         "('T1', 'R1', 'SEC1', 'Terrace 4', " + kT + ", " + kT + ")");
    AddOrder("O1", "T1", "Terrace 4");
    // One billable line and one voided one: the bill must come to 1200, not 1500.
    Exec("INSERT INTO order_lines (id, order_id, menu_item_id, catalog_item_id, name, quantity, unit_price, "
         "total_price, currency_code, tax_profile_id, status, created_at, updated_at) VALUES "
         "('L1', 'O1', 'm-soup', 'c-soup', 'Soup', 2, 600, 1200, 'EUR', 'tp', 'active', " + kT + ", " + kT + "), "
         "('L2', 'O1', 'm-tea', 'c-tea', 'Tea', 1, 300, 300, 'EUR', NULL, 'voided', " + kT + ", " + kT + ")");
  }

  // One repository implements all six ports. Tests can pass a refusing queue or null, while clock,
  // ids, pricer and PIN limiter stay shared with the main service.
  std::unique_ptr<Service> MakeService(PrintEnqueuer* prints) {
    return std::make_unique<Service>(PrecheckPorts{*repo_, *repo_, *repo_, *repo_, *repo_, *repo_}, *tx_, ids_,
                                     clock_, *pricer_, prints, manager_pins_);
  }

  // The id doubles as the name, and created is written to both timestamps, since the creation time
  // decides between managers with the same PIN.
  void AddEmployee(const std::string& id, const std::string& restaurant, const std::string& role,
                   const std::string& pin_hash, bool active, const std::string& created) {
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) "
         "VALUES ('" + id + "', '" + restaurant + "', '" + role + "', '" + id + "', '" + pin_hash + "', " +
         (active ? "1" : "0") + ", '" + created + "', '" + created + "')");
  }
  void AddSession(const std::string& who, const std::string& restaurant, const std::string& node,
                  const std::string& client) {
    // The session id is "s-" plus the person and the node fills both device columns; Meta builds
    // its commands to match these values.
    Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
         "status, started_at, last_seen_at, created_at, updated_at) VALUES ('s-" + who + "', '" + restaurant +
         "', '" + node + "', '" + node + "', '" + client + "', '" + who + "', 'active', " + kT + ", " + kT + ", " +
         kT + ", " + kT + ")");
  }
  // The order is always open and tied to R1, N1 and SH1, so those values can be expected in the
  // events and audit rows. The table is not created here and may be missing.
  void AddOrder(const std::string& id, const std::string& table_id, const std::string& table_name) {
    Exec("INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, table_id, table_name, "
         "opened_at, created_at, updated_at) VALUES ('" + id + "', 'E-" + id + "', 'R1', 'N1', 'SH1', 'open', '" +
         table_id + "', '" + table_name + "', " + kT + ", " + kT + ", " + kT + ")");
  }

  // Each call takes a new command id, starting at cmd-1, so no two commands collide unless a test
  // overwrites the id.
  shared::CommandMeta Meta(const std::string& who) {
    shared::CommandMeta meta;
    meta.command_id = "cmd-" + std::to_string(++commands_);
    meta.node_device_id = who == "boris" ? "N2" : "N1";
    // The spaces are deliberate input for the normalization: the sessions are stored with the bare
    // ids, and the audit row is expected to hold 'pos-1'.
    meta.client_device_id = who == "boris" ? " pos-2 " : " pos-1 ";
    meta.actor_employee_id = who;
    meta.session_id = "s-" + who;
    meta.origin = "edge_device";
    return meta;
  }

  // The final false leaves printing on.
  Result<Precheck> Issue(const std::string& order_id = "O1", const std::string& who = "anna") {
    return service_->IssuePrecheck(ctx_, {Meta(who), order_id, false});
  }
  // The reason is padded with spaces, so the stored text shows whether it was trimmed.
  // named_manager is the manager id sent in the command, which need not be the one the PIN finds.
  Result<Precheck> Cancel(const std::string& precheck_id, const std::string& pin, const std::string& who = "anna",
                          const std::string& named_manager = "") {
    return service_->CancelPrecheck(ctx_, {Meta(who), precheck_id, named_manager, pin, "  guest changed order "});
  }

  int64_t Count(const std::string& sql) {
    // Starts at a value no count can have, so a failed query cannot pass for an expected 0.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }
  std::string Text(const std::string& sql) {
    std::string out;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(out)) << sql;
    return out;
  }
  std::string OrderStatus(const std::string& id = "O1") {
    return Text("SELECT status FROM orders WHERE id = '" + id + "'");
  }

  // Members are destroyed in reverse order, so the service goes before the queue, limiter, pricer,
  // ids and clock it refers to. Keep it declared after them.
  clock::FakeClock clock_;
  ::platform::idgen::SequenceGenerator ids_{"id-"};
  std::unique_ptr<LinePricer> pricer_;
  shared::PinAttemptLimiter manager_pins_;
  std::unique_ptr<print::Service> prints_;
  std::unique_ptr<Service> service_;
  int commands_ = 0;
};

// Follows one issue through all its effects: the returned bill, the locked order, the billed line,
// the print job, the event and the snapshot read back from the store.
TEST_F(PrecheckServiceTest, IssueFreezesThePriceLocksTheOrderAndQueuesItsPrint) {
  auto issued = Issue();
  ASSERT_TRUE(issued) << issued.error().Text();
  EXPECT_EQ(issued->version, 1);
  EXPECT_FALSE(issued->supersedes_precheck_id);
  EXPECT_EQ(issued->status, "issued");
  // The inclusive tax is inside the price: counted in tax_total, not added.
  EXPECT_EQ(issued->subtotal, 1200);
  // 1200 with 20 % included is 1000 net plus 200 tax.
  EXPECT_EQ(issued->tax_total, 200);
  EXPECT_EQ(issued->total, 1200);
  EXPECT_EQ(issued->remaining_total, 1200);
  EXPECT_EQ(issued->currency_code, "EUR");

  EXPECT_EQ(OrderStatus(), "locked");
  // The database column keeps nine digits of a second, while issued_at in the snapshot, checked
  // below, is written without a fraction.
  EXPECT_EQ(Text("SELECT updated_at FROM orders WHERE id = 'O1'"), "2025-07-02T09:15:00.000000000Z");
  const std::string id = issued->id;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM precheck_lines WHERE precheck_id = '" + id + "'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM print_jobs WHERE source_kind = 'precheck' AND document_type = 'precheck' "
                  "AND source_id = '" + id + "' AND scope_id = 'SEC1'"), 1);
  // The restaurant and shift come from the order. This was the first command built by the test,
  // hence cmd-1.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM local_event_log WHERE event_type = 'PrecheckIssued' AND aggregate_id = '" +
                  id + "' AND restaurant_id = 'R1' AND shift_id = 'SH1' AND command_id = 'cmd-1'"), 1);

  // Reads the bill back, so the snapshot is checked as stored and not just as returned.
  auto stored = service_->GetPrecheck(ctx_, id);
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->snapshot, issued->snapshot);
  // ordered_json keeps the keys in the order of the text; the default json type would sort them
  // and the comparison below could not check their order.
  auto snapshot = nlohmann::ordered_json::parse(stored->snapshot.text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : snapshot.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"document_type", "precheck_id", "order_id", "table_id", "table_name",
                                            "version", "subtotal", "discount_total", "tax_total", "total",
                                            "paid_total", "remaining_total", "currency_code", "surcharge_total",
                                            "breakdown", "issued_at", "lines"}));
  EXPECT_EQ(snapshot["document_type"], "precheck");
  EXPECT_EQ(snapshot["precheck_id"], id);
  EXPECT_EQ(snapshot["table_name"], "Terrace 4");
  EXPECT_EQ(snapshot["issued_at"], "2025-07-02T09:15:00Z");
  EXPECT_EQ(snapshot["breakdown"]["grand_total_minor"], 1200);
  ASSERT_EQ(snapshot["lines"].size(), 1u);  // the voided tea is not billed
  EXPECT_EQ(snapshot["lines"][0]["order_line_id"], "L1");
  // The lines appear twice in the snapshot, at the top level and inside the breakdown, and both
  // must be the same.
  EXPECT_EQ(snapshot["lines"], snapshot["breakdown"]["lines"]);
}

// The failures come late on purpose, once the bill and its event have been written. After each
// case the tables must be empty and the order open, which also gives the next case a clean start.
TEST_F(PrecheckServiceTest, AFailedStepUndoesTheWholeIssuePrintJobIncluded) {
  RefusingPrints refusing;
  struct Case {
    std::string name;
    std::function<Status()> run;
  };
  const std::vector<Case> cases = {
      {"the order's table is missing",
       [&]() -> Status {
         // The table id is changed and put back outside the issue's transaction; without the
         // restore, the later cases would fail for this reason instead of their own.
         Exec("UPDATE orders SET table_id = 'T-gone' WHERE id = 'O1'");
         auto issued = Issue();
         Exec("UPDATE orders SET table_id = 'T1' WHERE id = 'O1'");
         if (!issued) return std::unexpected(issued.error());
         return {};
       }},
      {"the print queue refuses",
       [&]() -> Status {
         // A second service on the same database, differing only in its print queue.
         auto issued = MakeService(&refusing)->IssuePrecheck(ctx_, {Meta("anna"), "O1", false});
         if (!issued) return std::unexpected(issued.error());
         return {};
       }},
      {"the caller's transaction fails after the issue",
       [&]() -> Status {
         // The issue itself succeeds here, and the error comes from the enclosing transaction. The
         // empty tables afterwards prove that the inner work is not committed on its own.
         return tx_->WithinTx(ctx_, [&](const Context& tx_ctx) -> Status {
           auto issued = service_->IssuePrecheck(tx_ctx, {Meta("anna"), "O1", false});
           if (!issued) return std::unexpected(issued.error());
           return std::unexpected(domain::Errorf(domain::ErrInvariantViolation, "payment failed"));
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.run());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM prechecks"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM precheck_lines"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM print_jobs"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM local_event_log"), 0);
    EXPECT_EQ(OrderStatus(), "open");
  }
}

TEST_F(PrecheckServiceTest, IssueRefusals) {
  // Uses up cmd-1 and leaves O1 locked with one bill, which the first case and the duplicate check
  // at the end rely on.
  ASSERT_TRUE(Issue());
  // A second order that is still open, so the cases using it are refused for the operator or
  // device and not for the order's status.
  AddOrder("O2", "T1", "Terrace 4");
  struct Case {
    std::string name;
    std::string order_id;
    std::string who;
    const ::platform::Sentinel* kind;
    std::string text;
  };
  // Boris holds the issue permission and has a valid session, so his case passes the gate and
  // reaches the device check with N2 against the order's N1.
  const std::vector<Case> cases = {
      {"second issue for the locked order", "O1", "anna", &domain::ErrInvariantViolation,
       "cannot issue precheck for closed order"},
      {"blank order id", "  ", "anna", &domain::ErrInvalidOperation, "order_id is required"},
      {"unknown order", "O-none", "anna", &domain::ErrNotFound, ""},
      {"operator without the issue permission", "O2", "petr", &domain::ErrForbidden, ""},
      {"another terminal than the order's", "O2", "boris", &domain::ErrInvariantViolation,
       "precheck device does not match order device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto issued = Issue(c.order_id, c.who);
    ASSERT_FALSE(issued);
    EXPECT_TRUE(issued.error().Is(*c.kind)) << issued.error().Text();
    // An empty text is found in any string, so the cases that give none are checked by error kind
    // alone.
    EXPECT_NE(issued.error().Text().find(c.text), std::string::npos) << issued.error().Text();
  }
  // Still just the bill and print job of the first issue: no refusal left a row behind.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM prechecks"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM print_jobs"), 1);
  EXPECT_EQ(OrderStatus("O2"), "open");

  // Aimed at O2, which anna could issue, so the reused command id is the one reason left to
  // refuse.
  IssuePrecheckCommand repeat{Meta("anna"), "O2", false};
  repeat.meta.command_id = "cmd-1";
  auto duplicate = service_->IssuePrecheck(ctx_, repeat);
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().Is(domain::ErrDuplicateCommand)) << duplicate.error().Text();
}

// Combines two edge cases in one order: no lines to price and a table that would fail the lookup
// if a print were attempted.
TEST_F(PrecheckServiceTest, SkippedPrintReadsNoTableAndAnEmptyOrderBillsZero) {
  AddOrder("O2", "T-gone", "Bar");  // no lines, and a table that does not exist
  // The final true skips the print; with false, this issue would fail on the missing table.
  auto issued = service_->IssuePrecheck(ctx_, {Meta("anna"), "O2", true});
  ASSERT_TRUE(issued) << issued.error().Text();
  EXPECT_EQ(issued->total, 0);
  EXPECT_EQ(issued->tax_total, 0);
  // An order without lines has null in the snapshot, not an empty array, so readers of the text
  // must accept both.
  EXPECT_TRUE(nlohmann::json::parse(issued->snapshot.text)["lines"].is_null());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM print_jobs"), 0);
  EXPECT_EQ(OrderStatus("O2"), "locked");
}

TEST_F(PrecheckServiceTest, CancelNeedsAnActiveManagerWhosePINMatches) {
  auto issued = Issue();
  ASSERT_TRUE(issued);
  struct Case {
    std::string name;
    std::string pin;
  };
  // Each PIN belongs to people who miss one condition, so the cases together show that the
  // employee, the role and the permission all have to be valid.
  const std::vector<Case> cases = {
      // petr is active but a runner; olga is a manager but inactive.
      {"PIN of a non-manager and of an inactive manager", "1234"},
      // anna's role lacks the permission, lev's role has it but is inactive.
      {"PIN of a cashier and of a manager with a retired role", "1357"},
      {"PIN nobody has", "0000"},
  };
  // Three wrong PINs stay below the limit of five, so each is answered with ErrForbidden and not
  // with a lockout. The message is the same whatever the reason.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cancelled = Cancel(issued->id, c.pin);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().Is(domain::ErrForbidden)) << cancelled.error().Text();
    EXPECT_NE(cancelled.error().Text().find("manager override permission is required"), std::string::npos);
  }
  // A failed approval leaves no override record, and both the order and the bill keep their state.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM manager_override_audit"), 0);
  EXPECT_EQ(OrderStatus(), "locked");
  EXPECT_EQ(Text("SELECT status FROM prechecks WHERE id = '" + issued->id + "'"), "issued");
}

// Covers the full cycle: issue, cancel by PIN, then a second issue that must link back to the
// first bill.
TEST_F(PrecheckServiceTest, CancelWithTheManagersPINUnlocksAndTheNextIssueSupersedes) {
  auto first = Issue();
  ASSERT_TRUE(first);
  // The body names mila, but the PIN is shared with max, the older manager;
  // rita, older still, has it too but works in the other restaurant.
  auto cancelled = Cancel(first->id, " 2468 ", "anna", "mila");
  ASSERT_TRUE(cancelled) << cancelled.error().Text();
  EXPECT_EQ(cancelled->status, "cancelled");
  EXPECT_EQ(cancelled->cancelled_by_employee_id, "max");
  EXPECT_EQ(cancelled->cancellation_reason, "guest changed order");
  EXPECT_EQ(cancelled->closed_at, kNow);
  EXPECT_EQ(OrderStatus(), "open");
  EXPECT_EQ(Text("SELECT status FROM prechecks WHERE id = '" + first->id + "'"), "cancelled");

  // The row names both people: max, who approved, and anna, who asked. The client id and the
  // reason are the trimmed forms, and cmd-2 follows the issue's cmd-1.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM manager_override_audit WHERE action = 'cancel_precheck' AND "
                  "manager_employee_id = 'max' AND actor_employee_id = 'anna' AND restaurant_id = 'R1' AND "
                  "device_id = 'N1' AND node_device_id = 'N1' AND client_device_id = 'pos-1' AND "
                  "session_id = 's-anna' AND shift_id = 'SH1' AND order_id = 'O1' AND precheck_id = '" +
                  first->id + "' AND reason = 'guest changed order' AND command_id = 'cmd-2'"),
            1);
  // The event keeps the cashier as its actor; the manager would take that place only if the
  // command named nobody.
  EXPECT_EQ(Text("SELECT actor_employee_id FROM local_event_log WHERE event_type = 'PrecheckCancelled'"), "anna");

  // The cancelled bill stays in the history with version 1, so the next one is 1 + 1 = 2 and
  // supersedes it.
  auto second = Issue();
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(second->version, 2);
  EXPECT_EQ(second->supersedes_precheck_id, first->id);
  auto history = service_->ListPrechecksByOrder(ctx_, "O1");
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2u);
  // The list runs from the oldest version to the newest.
  EXPECT_EQ((*history)[0].id, first->id);
  EXPECT_EQ((*history)[1].id, second->id);
}

// Guesses PINs from one terminal and address until the limiter locks, then waits the lock out.
TEST_F(PrecheckServiceTest, WrongManagerPINsLockTheTerminalAndTheAddress) {
  auto issued = Issue();
  ASSERT_TRUE(issued);
  // The address is not part of the fields listed in the initializer, so it is set separately; the
  // limiter's key is made from it and the meta.
  auto cancel_from = [&](const std::string& who, const std::string& address, const std::string& pin) {
    CancelPrecheckCommand command{Meta(who), issued->id, "", pin, "wrong table"};
    command.peer_address = address;
    return service_->CancelPrecheck(ctx_, command);
  };
  // Tries 1001 to 1004, none of them held by anyone: four failures that are still answered as
  // plain wrong PINs.
  for (int i = 1; i <= 4; ++i) {
    auto guess = cancel_from("anna", "10.0.0.5", std::to_string(1000 + i));
    ASSERT_FALSE(guess);
    EXPECT_TRUE(guess.error().Is(domain::ErrForbidden)) << guess.error().Text();
  }
  // The fifth failure sets the lock and already reports it. The count carries on although each
  // failed cancel was rolled back, because the limiter lives in memory outside the database.
  auto fifth = cancel_from("anna", "10.0.0.5", "0000");
  ASSERT_FALSE(fifth);
  EXPECT_TRUE(fifth.error().Is(domain::ErrTooManyRequests)) << fifth.error().Text();
  // Locked: the manager's own PIN is refused too, and nothing changes.
  auto locked = cancel_from("anna", "10.0.0.5", "2468");
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().Is(domain::ErrTooManyRequests)) << locked.error().Text();
  EXPECT_EQ(OrderStatus(), "locked");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM manager_override_audit"), 0);

  // Fifteen minutes later the terminal is free again.
  clock_.Set(kNow + std::chrono::minutes(16));
  // Sixteen minutes after the guesses, the same terminal, address and PIN succeed, so the lock
  // expired and the bill had stayed cancellable throughout.
  ASSERT_TRUE(cancel_from("anna", "10.0.0.5", "2468"));
}

// The cases run in turn on one bill, and each before step changes the row left by the previous
// case.
TEST_F(PrecheckServiceTest, CancelRefusals) {
  auto issued = Issue();
  ASSERT_TRUE(issued);
  struct Case {
    std::string name;
    std::function<void()> before;
    std::string pin;
    const ::platform::Sentinel* kind;
    std::string text;
  };
  // The paid case moves 100 of the 1200 to paid_total, leaving 1100. The closed case sets
  // paid_total back to 0, so that the status is what stops it and not the payment.
  const std::vector<Case> cases = {
      {"blank PIN", [] {}, "  ", &domain::ErrInvalidOperation,
       "precheck_id, manager_pin and cancellation_reason are required"},
      {"partly paid", [&] { Exec("UPDATE prechecks SET paid_total = 100, remaining_total = 1100"); }, "2468",
       &domain::ErrInvariantViolation, "cannot cancel paid precheck"},
      {"already closed", [&] { Exec("UPDATE prechecks SET status = 'closed', paid_total = 0"); }, "2468",
       &domain::ErrInvariantViolation, "only issued precheck can be cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    auto cancelled = Cancel(issued->id, c.pin);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().Is(*c.kind)) << cancelled.error().Text();
    EXPECT_NE(cancelled.error().Text().find(c.text), std::string::npos) << cancelled.error().Text();
    // Both later cases have a correct PIN, so the order staying locked and the missing audit row
    // show that approval alone changes nothing.
    EXPECT_EQ(OrderStatus(), "locked");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM manager_override_audit"), 0);
  }
}

// Reprints a cancelled bill twice, then tries the ways a reprint is refused and checks that no
// further job was queued.
TEST_F(PrecheckServiceTest, ReprintQueuesACopyPerCommandWhateverTheStatus) {
  auto issued = Issue();
  ASSERT_TRUE(issued);
  // Cancelled first, so the copies below prove that the status does not matter.
  ASSERT_TRUE(Cancel(issued->id, "2468"));

  // Kept in a variable because it is sent a second time further down.
  ReprintPrecheckCommand command{Meta("anna"), issued->id};
  auto copy = service_->ReprintPrecheck(ctx_, command);
  ASSERT_TRUE(copy) << copy.error().Text();
  EXPECT_EQ(copy->document_type, "precheck");
  EXPECT_EQ(copy->source_id, issued->id);
  EXPECT_EQ(copy->copy_marker, "COPY");
  EXPECT_EQ(copy->actor_employee_id, "anna");
  EXPECT_EQ(copy->reprinted_at, kNow);
  // The copy shows the bill as first issued, although it has been cancelled since.
  EXPECT_EQ(copy->snapshot, issued->snapshot);
  // A new command id for the same bill, which must give a second job.
  ASSERT_TRUE(service_->ReprintPrecheck(ctx_, {Meta("anna"), issued->id}));
  // A reprint job's source id joins the precheck id and the command id with "|", which is what
  // keeps the two copies distinct.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM print_jobs WHERE source_kind = 'precheck_reprint' AND scope_id = 'SEC1' "
                  "AND source_id LIKE '" + issued->id + "|cmd-%'"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM local_event_log WHERE event_type = 'PrecheckReprinted'"), 2);

  // The same command again, with its old id, is refused and queues nothing.
  auto repeated = service_->ReprintPrecheck(ctx_, command);
  ASSERT_FALSE(repeated);
  EXPECT_TRUE(repeated.error().Is(domain::ErrDuplicateCommand));
  // Boris may reprint and his session is valid, so what stops him is his device N2, not a
  // permission.
  auto elsewhere = service_->ReprintPrecheck(ctx_, {Meta("boris"), issued->id});
  ASSERT_FALSE(elsewhere);
  EXPECT_NE(elsewhere.error().Text().find("precheck device does not match command device"), std::string::npos)
      << elsewhere.error().Text();
  // Without a print queue a reprint fails, unlike an issue, which would go through unprinted.
  auto unprinted = MakeService(nullptr)->ReprintPrecheck(ctx_, {Meta("anna"), issued->id});
  ASSERT_FALSE(unprinted);
  EXPECT_NE(unprinted.error().Text().find("print queue is not configured"), std::string::npos);
  // Still the two copies from above: none of the three refused commands added a job.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM print_jobs WHERE source_kind = 'precheck_reprint'"), 2);
}

// Checks the operator reads from inside and outside the restaurant, then the other errors a read
// can give.
TEST_F(PrecheckServiceTest, OperatorReadsStayInTheOperatorsRestaurant) {
  auto issued = Issue();
  ASSERT_TRUE(issued);
  // Anna works in the order's restaurant and may view prechecks, so both reads succeed; they set
  // the baseline for the refusals below.
  auto own = service_->GetPrecheckAsOperator(ctx_, issued->id, Meta("anna"));
  ASSERT_TRUE(own) << own.error().Text();
  EXPECT_EQ(own->id, issued->id);
  auto own_list = service_->ListPrechecksByOrderAsOperator(ctx_, "O1", Meta("anna"));
  ASSERT_TRUE(own_list) << own_list.error().Text();
  EXPECT_EQ(own_list->size(), 1u);

  // boris may view prechecks, but only those of his own restaurant.
  auto foreign = service_->GetPrecheckAsOperator(ctx_, issued->id, Meta("boris"));
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().Is(domain::ErrForbidden)) << foreign.error().Text();
  auto foreign_list = service_->ListPrechecksByOrderAsOperator(ctx_, "O1", Meta("boris"));
  ASSERT_FALSE(foreign_list);
  EXPECT_TRUE(foreign_list.error().Is(domain::ErrForbidden)) << foreign_list.error().Text();
  // Also for an order with no bills yet: the answer must not be an empty list.
  AddOrder("O2", "T1", "Terrace 4");
  auto empty_foreign = service_->ListPrechecksByOrderAsOperator(ctx_, "O2", Meta("boris"));
  ASSERT_FALSE(empty_foreign);
  EXPECT_TRUE(empty_foreign.error().Is(domain::ErrForbidden));

  // Petr is in the right restaurant with a valid session, so the refusal comes from his role,
  // which lacks the view permission.
  auto unpermitted = service_->GetPrecheckAsOperator(ctx_, issued->id, Meta("petr"));
  ASSERT_FALSE(unpermitted);
  EXPECT_TRUE(unpermitted.error().Is(domain::ErrForbidden));
  // An unknown id is reported as not found to an operator who passed the gate, not as forbidden.
  auto missing = service_->GetPrecheckAsOperator(ctx_, "P-none", Meta("anna"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(domain::ErrNotFound));
  // The plain read has no operator to check, but it still refuses a blank id before asking the
  // store.
  auto blank = service_->GetPrecheck(ctx_, " ");
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().Is(domain::ErrInvalidOperation));
}

}  // namespace
}  // namespace tarvos::pos::app::precheck
