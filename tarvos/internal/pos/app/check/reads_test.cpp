/*
 * Tests the read side of checks in two layers. The first tests call the two list normalisers and
 * the reprint command's JSON reader directly, with no store behind them. The fixture tests then
 * run CheckReads and a print service over one SQLite repository, seeded by raw SQL with two
 * restaurants, so that rows added through AddSale and AddOperations come back through the real
 * reads. The meta built by Meta or CloudMeta decides whose restaurant and permissions apply to a
 * call. Reprints are judged by the returned document and also by the rows left in print_jobs and
 * local_event_log.
 */
#include "tarvos/internal/pos/app/check/reads.h"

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
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::check {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using ::platform::Context;

// The SQL quotes are part of the value, so it is spliced into statements bare, unlike the texts in
// Sale, which get their quotes where the statement is built.
const std::string kStamp = "'2025-06-30T08:00:00Z'";
// Must hold no single quote, because AddSale pastes it between SQL quotes unescaped.
const std::string kSnapshot = R"({"check_id":"C1","lines":[{"name":"Soup","total":450}]})";
// Later than the stamps the tests store, so a reprint time equal to it can only have come from the
// fake clock. The parse result is dereferenced unchecked, so the literal has to stay valid RFC
// 3339.
const clock::TimePoint kClockTime = *clock::ParseRFC3339("2025-07-02T09:15:00Z");

// Matches a fragment, so the text may carry more around it. An empty detail is found in every
// text, which is why the table loops skip the call when a row has none.
bool HasDetail(const ::platform::Error& err, std::string_view detail) {
  return err.Text().find(detail) != std::string::npos;
}

// A command with the given meta and whatever edit sets.
template <class Command, class Edit>
Command With(shared::CommandMeta meta, Edit edit) {
  Command c;
  // The meta goes in before the edit runs, so an edit can still change it.
  c.meta = std::move(meta);
  edit(c);
  return c;
}

// ---------------------------------------------------------------------------
// List normalisation

TEST(FinancialOperationListQueryTest, BoundsLimitTrimsFiltersAndRefusesBadInput) {
  struct Case {
    std::string name;
    ListFinancialOperationsCommand command;
    int limit;           // expected, when accepted
    std::string error;   // blank: accepted
  };
  // Generic, so each row's lambda sets just the fields it is about and the rest keep the command's
  // defaults. That is why accepted rows that set no limit expect 50.
  const auto with = [](auto edit) {
    ListFinancialOperationsCommand c;
    edit(c);
    return c;
  };
  // The date rows ask for a real calendar day as well as the right shape: 2026-02-30 is well
  // formed but does not exist, and 29 February passes for 2024 but not for 2025. "2026-+3-01" has
  // ten characters with both dashes in place, so it is refused only if the digits themselves are
  // checked; a lenient number parse would read +3 as 3.
  const std::vector<Case> cases = {
      {"zero limit takes the default", with([](auto&) {}), 50, ""},
      {"negative limit takes the default", with([](auto& c) { c.limit = -3; }), 50, ""},
      {"limit at the cap is kept", with([](auto& c) { c.limit = 200; }), 200, ""},
      {"limit above the cap is capped", with([](auto& c) { c.limit = 500; }), 200, ""},
      {"small limit is kept", with([](auto& c) { c.limit = 7; }), 7, ""},
      {"negative offset", with([](auto& c) { c.offset = -1; }), 0, "financial operations offset must be non-negative"},
      {"same date twice", with([](auto& c) { c.business_date_from = c.business_date_to = "2026-03-01"; }), 50, ""},
      {"leap day", with([](auto& c) { c.business_date_from = "2024-02-29"; }), 50, ""},
      {"padded date is trimmed", with([](auto& c) { c.business_date_to = " 2026-03-01 "; }), 50, ""},
      {"from after to",
       with([](auto& c) {
         // The message says "before", yet equal ends pass in the "same date twice" row, so only a
         // from later than to is refused.
         c.business_date_from = "2026-03-02";
         c.business_date_to = "2026-03-01";
       }),
       0, "business_date_from must be before business_date_to"},
      {"day missing from the month", with([](auto& c) { c.business_date_from = "2026-02-30"; }), 0,
       "business date filters must use YYYY-MM-DD"},
      {"no leap day", with([](auto& c) { c.business_date_to = "2025-02-29"; }), 0,
       "business date filters must use YYYY-MM-DD"},
      {"one-digit month and day", with([](auto& c) { c.business_date_from = "2026-3-1"; }), 0,
       "business date filters must use YYYY-MM-DD"},
      {"other separators", with([](auto& c) { c.business_date_to = "2026/03/01"; }), 0,
       "business date filters must use YYYY-MM-DD"},
      {"signed digits", with([](auto& c) { c.business_date_to = "2026-+3-01"; }), 0,
       "business date filters must use YYYY-MM-DD"},
      {"refund", with([](auto& c) { c.operation_type = "refund"; }), 50, ""},
      {"cancellation", with([](auto& c) { c.operation_type = "cancellation"; }), 50, ""},
      {"type with a leading blank", with([](auto& c) { c.operation_type = " refund"; }), 0,
       "operation_type must be cancellation or refund"},
      {"type in capitals", with([](auto& c) { c.operation_type = "REFUND"; }), 0,
       "operation_type must be cancellation or refund"},
      // The tests run offset, dates, range order, type: the first one wins.
      {"offset before date",
       with([](auto& c) {
         c.offset = -1;
         c.business_date_from = "bad";
       }),
       0, "financial operations offset must be non-negative"},
      {"date before range order",
       with([](auto& c) {
         // As text, 2026-03-02 also sorts after 2026-02-30, so a range test that ran first would
         // report the order of the dates and not the missing day.
         c.business_date_from = "2026-03-02";
         c.business_date_to = "2026-02-30";
       }),
       0, "business date filters must use YYYY-MM-DD"},
      {"range order before type",
       with([](auto& c) {
         // Both the range and the type are wrong here, and the message shows which of the two
         // tests was reached first.
         c.business_date_from = "2026-03-02";
         c.business_date_to = "2026-03-01";
         c.operation_type = "void";
       }),
       0, "business_date_from must be before business_date_to"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto query = NormalizeFinancialOperationListQuery("R1", tc.command);
    if (!tc.error.empty()) {
      // A failed ASSERT leaves the whole test, so a row that is wrongly accepted also ends the
      // rows after it, but error() is not read from a result that holds a value.
      ASSERT_FALSE(query);
      EXPECT_TRUE(query.error().Is(domain::ErrInvalidOperation));
      EXPECT_TRUE(HasDetail(query.error(), tc.error)) << query.error().Text();
      continue;
    }
    ASSERT_TRUE(query) << query.error().Text();
    EXPECT_EQ(query->limit, tc.limit);
    EXPECT_EQ(query->restaurant_id, "R1");
  }
}

// Each filter has its own value, so two swapped fields would show, and the padding mixes blanks, a
// tab and a newline. The operation type is given bare because padding there is refused, not
// trimmed, as the table above pins down.
TEST(FinancialOperationListQueryTest, CopiesEveryFilterTrimmed) {
  ListFinancialOperationsCommand command;
  command.check_id = " C1 ";
  command.business_date_from = "2026-03-01\t";
  command.business_date_to = " 2026-03-05";
  command.operation_type = "refund";
  command.shift_id = " SH2 ";
  command.original_shift_id = "\nSH1";
  command.offset = 40;
  auto query = NormalizeFinancialOperationListQuery(" R1 ", command);
  ASSERT_TRUE(query) << query.error().Text();
  EXPECT_EQ(query->restaurant_id, "R1");
  EXPECT_EQ(query->check_id, "C1");
  EXPECT_EQ(query->business_date_from, "2026-03-01");
  EXPECT_EQ(query->business_date_to, "2026-03-05");
  EXPECT_EQ(query->operation_type, "refund");
  EXPECT_EQ(query->shift_id, "SH2");
  EXPECT_EQ(query->original_shift_id, "SH1");
  EXPECT_EQ(query->offset, 40);
}

// This list has the same default of 50 but its own cap of 100, half that of the financial
// operations. Its single date and its from/to range exclude each other, and the order of the tests
// is offset, combination, then date format.
TEST(ClosedOrderListQueryTest, BoundsLimitTrimsFiltersAndRefusesBadInput) {
  struct Case {
    std::string name;
    ListClosedOrdersCommand command;
    int64_t limit;
    std::string error;
  };
  const auto with = [](auto edit) {
    ListClosedOrdersCommand c;
    edit(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"zero limit takes the default", with([](auto&) {}), 50, ""},
      {"negative limit takes the default", with([](auto& c) { c.limit = -1; }), 50, ""},
      {"limit at the cap is kept", with([](auto& c) { c.limit = 100; }), 100, ""},
      {"limit above the cap is capped", with([](auto& c) { c.limit = 500; }), 100, ""},
      {"negative offset", with([](auto& c) { c.offset = -5; }), 0, "closed orders offset must be non-negative"},
      {"single date", with([](auto& c) { c.business_date_local = " 2026-03-01 "; }), 50, ""},
      {"single date with the same from",
       with([](auto& c) { c.business_date_local = c.from_business_date_local = "2026-03-01"; }), 0,
       "business_date_local cannot be combined with range filters"},
      {"single date with a to",
       with([](auto& c) {
         // One end of the range is enough to clash with the single date, even though from is left
         // blank.
         c.business_date_local = "2026-03-01";
         c.to_business_date_local = "2026-03-09";
       }),
       0, "business_date_local cannot be combined with range filters"},
      {"blank single date sets no filter",
       with([](auto& c) {
         // The single date is trimmed before the combination test. If the raw text were tested,
         // the two blanks would count as a date and this row would be refused.
         c.business_date_local = "  ";
         c.from_business_date_local = "2026-03-01";
       }),
       50, ""},
      {"bad single date", with([](auto& c) { c.business_date_local = "2026-13-01"; }), 0,
       "business date filters must use YYYY-MM-DD"},
      {"bad range date", with([](auto& c) { c.to_business_date_local = "2026-04-31"; }), 0,
       "business date filters must use YYYY-MM-DD"},
      {"from after to",
       with([](auto& c) {
         c.from_business_date_local = "2026-03-02";
         c.to_business_date_local = "2026-03-01";
       }),
       0, "from_business_date_local must be before to_business_date_local"},
      {"same range date twice",
       with([](auto& c) { c.from_business_date_local = c.to_business_date_local = "2026-03-01"; }), 50, ""},
      {"combination before bad date",
       with([](auto& c) {
         // The text is no date at all, yet the clash is what gets reported: whether both filters
         // are present is settled before either is parsed.
         c.business_date_local = "nonsense";
         c.from_business_date_local = "2026-03-01";
       }),
       0, "business_date_local cannot be combined with range filters"},
      {"offset before everything",
       with([](auto& c) {
         // Without the negative offset this row would be refused for combining the dates, so the
         // message proves the offset is tested earlier.
         c.offset = -1;
         c.business_date_local = c.from_business_date_local = "2026-03-01";
       }),
       0, "closed orders offset must be non-negative"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto query = NormalizeClosedOrderListQuery("R1", tc.command);
    if (!tc.error.empty()) {
      ASSERT_FALSE(query);
      EXPECT_TRUE(query.error().Is(domain::ErrInvalidOperation));
      EXPECT_TRUE(HasDetail(query.error(), tc.error)) << query.error().Text();
      continue;
    }
    ASSERT_TRUE(query) << query.error().Text();
    EXPECT_EQ(query->limit, tc.limit);
  }
  // The table rows compare only the limit, so the trimming of the ids is checked here on a command
  // of its own.
  ListClosedOrdersCommand padded;
  padded.shift_id = " SH1 ";
  padded.device_id = "\tN1";
  padded.check_id = "C1 ";
  auto query = NormalizeClosedOrderListQuery("R1", padded);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->shift_id, "SH1");
  EXPECT_EQ(query->device_id, "N1");
  EXPECT_EQ(query->check_id, "C1");
}

// The meta fields sit beside check_id at the top level of the JSON object, not in a nested one,
// and still have to arrive in command->meta.
TEST(ReprintCheckCommandTest, ReadsTheMetaAndTheCheckIdStrictly) {
  auto command = ReprintCheckCommand::FromJSON(
      nlohmann::json::parse(R"({"command_id":"cmd-1","actor_employee_id":"anna","check_id":"C1"})"));
  ASSERT_TRUE(command) << command.error().Text();
  EXPECT_EQ(command->meta.command_id, "cmd-1");
  EXPECT_EQ(command->meta.actor_employee_id, "anna");
  EXPECT_EQ(command->check_id, "C1");
  EXPECT_FALSE(ReprintCheckCommand::FromJSON(nlohmann::json::parse(R"({"check_id":"C1","copies":2})")));
}

// ---------------------------------------------------------------------------
// Reads and the reprint on a store

class CheckReadsTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  // The base fixture is set up first because the lines after it use its repository and transaction
  // runner. Rows go in after those they refer to: employees after restaurants and roles, sessions
  // after employees.
  void SetUp() override {
    RepositoryFixture::SetUp();
    clock_.Set(kClockTime);
    // One repository fills all three ports, and CheckReads is given the same repository, id
    // generator and clock, so a job queued by a reprint lands in the store the tests query.
    print_ = std::make_unique<print::Service>(print::PrintPorts{*repo_, *repo_, *repo_}, ids_, clock_);
    reads_ = MakeReads(print_.get());

    Exec("INSERT INTO restaurants (id, name, timezone, currency, active, created_at, updated_at) VALUES "
         "('R1', 'One', 'UTC', 'EUR', 1, " + kStamp + ", " + kStamp + "), ('R2', 'Two', 'UTC', 'EUR', 1, " + kStamp + ", " +
         kStamp + ")");
    // The runner role holds a permission that none of these reads expect, so Vera is refused for
    // what her role lacks and not for want of a role or a session.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('cashier', 'Cashier', '{\"pos.check.view\":true,\"pos.check.reprint\":true}', 1, " + kStamp + ", " + kStamp +
         "), ('runner', 'Runner', '{\"pos.order.create\":true}', 1, " + kStamp + ", " + kStamp + ")");
    // Anna and Boris share the cashier role and differ in restaurant, so when one is refused what
    // the other may read, the restaurant is the cause and not the permission.
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, active, created_at, updated_at) VALUES "
         "('anna', 'R1', 'cashier', 'Anna', 1, " + kStamp + ", " + kStamp + "), "
         "('boris', 'R2', 'cashier', 'Boris', 1, " + kStamp + ", " + kStamp + "), "
         "('vera', 'R1', 'runner', 'Vera', 1, " + kStamp + ", " + kStamp + ")");
    // Meta rebuilds these ids from the employee's name: "s-" plus the name, with N1 and pos-1, or
    // N2 and pos-2 for Boris. A change here has to be made there too.
    Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
         "status, started_at, last_seen_at, created_at, updated_at) VALUES "
         "('s-anna', 'R1', 'N1', 'N1', 'pos-1', 'anna', 'active', " + kStamp + ", " + kStamp + ", " + kStamp + ", " + kStamp + "), "
         "('s-boris', 'R2', 'N2', 'N2', 'pos-2', 'boris', 'active', " + kStamp + ", " + kStamp + ", " + kStamp + ", " + kStamp +
         "), ('s-vera', 'R1', 'N1', 'N1', 'pos-1', 'vera', 'active', " + kStamp + ", " + kStamp + ", " + kStamp + ", " + kStamp + ")");
    // The shift here is SH-CASH while AddSale puts orders on SH1, so a test can tell which of the
    // two an event carries. SP1 is the sales point a reprint job is expected to be scoped to.
    Exec("INSERT INTO cash_sessions (id, edge_cash_session_id, restaurant_id, device_id, sales_point_id, shift_id, "
         "opened_by_employee_id, status, business_date_local, opened_at, created_at, updated_at) VALUES "
         "('CS1', 'E-CS1', 'R1', 'N1', 'SP1', 'SH-CASH', 'anna', 'open', '2025-06-30', " + kStamp + ", " + kStamp + ", " +
         kStamp + ")");
  }

  // The queue is passed as a plain pointer and stays owned by the caller. It may be null, which is
  // how the failure test gets a CheckReads without a print queue.
  std::unique_ptr<CheckReads> MakeReads(print::CheckReprintEnqueuer* prints) {
    return std::make_unique<CheckReads>(CheckReadPorts{*repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_}, *tx_,
                                        ids_, clock_, prints);
  }

  // The defaults describe a closed sale on Anna's restaurant and device, so a test states just
  // what differs. The business date is not derived from closed_at: a test that moves a sale to
  // another day has to set both, as O-next does.
  struct Sale {
    std::string order_id;
    std::string check_id;
    std::string restaurant_id = "R1";
    std::string device_id = "N1";
    std::string status = "closed";
    std::string closed_at = "2025-06-30T12:00:00Z";
    std::string business_date = "2025-06-30";
    std::string snapshot = kSnapshot;
  };
  // Stores an order and its paid check with one shared closing time. The edit runs after the ids
  // are set and before any SQL is built, so it may change every field. Values are pasted in
  // unescaped and must not contain a single quote.
  void AddSale(const std::string& order_id, const std::string& check_id,
               const std::function<void(Sale&)>& edit = nullptr) {
    Sale s;
    s.order_id = order_id;
    s.check_id = check_id;
    // An empty std::function tests false; calling it would throw std::bad_function_call.
    if (edit) edit(s);
    Exec("INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, table_name, opened_at, "
         "closed_at, created_at, updated_at) VALUES ('" + s.order_id + "', 'E-" + s.order_id + "', '" +
         s.restaurant_id + "', '" + s.device_id + "', 'SH1', '" + s.status + "', 'T " + s.order_id + "', " + kStamp +
         ", '" + s.closed_at + "', " + kStamp + ", " + kStamp + ")");
    // The insert names no restaurant or device for the check. Those are reached through order_id,
    // so an edit of restaurant_id or device_id takes effect by way of the order row.
    Exec("INSERT INTO checks (id, order_id, status, total, paid_total, business_date_local, closed_at, "
         "cash_session_id, cash_shift_sequence, snapshot, created_at, updated_at) VALUES ('" + s.check_id + "', '" +
         s.order_id + "', 'paid', 450, 450, '" + s.business_date + "', '" + s.closed_at + "', 'CS1', 1, '" +
         s.snapshot + "', " + kStamp + ", " + kStamp + ")");
  }

  // n operations of one check, created a second apart after first_second.
  void AddOperations(const std::string& prefix, const std::string& check_id, const std::string& restaurant_id,
                     const std::string& type, int n, const std::string& business_date = "2025-06-30",
                     int first_second = 0) {
    // The recursive query counts i from 1 to n and makes one row for each; its first row comes
    // before the bound is tested, so n should be at least 1. Prefix "c1-ref-" with n = 2 gives
    // c1-ref-001 and c1-ref-002. With first_second = 10 they are created at 10:00:11 and 10:00:12,
    // so a higher i is a newer row.
    Exec("INSERT INTO financial_operations (id, edge_operation_id, restaurant_id, device_id, cash_session_id, "
         "shift_id, original_shift_id, check_id, precheck_id, operation_type, operation_kind, amount, currency, "
         "business_date_local, inventory_disposition, reason, created_by_employee_id, created_at) "
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) + ") "
         "SELECT '" + prefix + "' || printf('%03d', i), 'E-' || i, '" + restaurant_id + "', 'N1', 'CS1', 'SH-CASH', "
         "'SH1', '" + check_id + "', 'P1', '" + type + "', 'partial', 10, 'EUR', '" + business_date +
         "', 'no_stock_effect', 'spilt', 'anna', strftime('%Y-%m-%dT%H:%M:%SZ', '2025-07-01T10:00:00', '+' || (i + " +
         std::to_string(first_second) + ") || ' seconds') FROM n");
  }

  // Each call takes the next command id, so two calls stand for two commands even with the same
  // employee. To replay a command, a test has to keep the meta or the command and pass it again.
  shared::CommandMeta Meta(const std::string& who) {
    shared::CommandMeta meta;
    meta.command_id = "cmd-" + std::to_string(++commands_);
    // Only Boris is singled out; other names get the device and client ids of Anna's till.
    meta.node_device_id = who == "boris" ? "N2" : "N1";
    meta.client_device_id = who == "boris" ? "pos-2" : "pos-1";
    meta.actor_employee_id = who;
    meta.session_id = "s-" + who;
    meta.origin = "edge_device";
    return meta;
  }
  // Carries no employee and no session, which the operator reads answer with "operator context is
  // required". Its command id is fixed, so it does not advance the counter.
  static shared::CommandMeta CloudMeta() {
    shared::CommandMeta meta;
    meta.command_id = "sync-1";
    meta.node_device_id = "N1";
    meta.origin = "cloud_sync";
    return meta;
  }

  int64_t Count(const std::string& sql) {
    // Starts at -1 so that a query that fails does not pass for a count of zero.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }
  // Returns the payloads in rowid order, so the first element is the event that was logged first.
  std::vector<nlohmann::json> Envelopes(const std::string& event_type) {
    std::vector<nlohmann::json> out;
    auto rows = db_->Query(ctx_, "SELECT payload_json FROM local_event_log WHERE event_type = ? ORDER BY rowid",
                           {event_type});
    EXPECT_TRUE(rows);
    // EXPECT_TRUE only records the failure, and ASSERT cannot be used in a function that returns a
    // value, so the early return is what keeps the loop off a failed result.
    if (!rows) return out;
    while (rows->Next()) {
      std::string text;
      EXPECT_TRUE(rows->Scan(text));
      out.push_back(nlohmann::json::parse(text));
    }
    return out;
  }

  clock::FakeClock clock_;
  ::platform::idgen::SequenceGenerator ids_{"id-"};
  // Declared before reads_, which is given a raw pointer to it: members are destroyed in reverse
  // order, so CheckReads goes first and the pointer does not outlive the service.
  std::unique_ptr<print::Service> print_;
  std::unique_ptr<CheckReads> reads_;
  int commands_ = 0;
};

// Separates two kinds of refusal: a check that exists in another restaurant is forbidden, while an
// id that matches no check is not found.
TEST_F(CheckReadsTest, GetCheckAnswersOnlyTheOperatorsRestaurant) {
  AddSale("O1", "C1");
  AddSale("O2", "C2", [](Sale& s) {
    s.restaurant_id = "R2";
    s.device_id = "N2";
  });

  auto mine = reads_->GetCheckAsOperator(ctx_, "C1", Meta("anna"));
  ASSERT_TRUE(mine) << mine.error().Text();
  EXPECT_EQ(mine->id, "C1");
  EXPECT_EQ(mine->order_id, "O1");
  EXPECT_EQ(mine->status, "paid");
  EXPECT_EQ(mine->total, 450);
  // Both sides are parsed, so spacing or key order in the returned text does not matter.
  EXPECT_EQ(nlohmann::json::parse(mine->snapshot.text), nlohmann::json::parse(kSnapshot));

  struct Case {
    std::string name;
    std::string check_id;
    shared::CommandMeta meta;
    // Points at one of the domain's error sentinels, which the loop passes to Is().
    const ::platform::Sentinel* kind;
    std::string detail;
  };
  // C1 is readable for Anna and refused to Boris, who has the same role, so the restaurant
  // decides. The padded id is looked up as it stands, unlike the check_id filters of the lists,
  // which are trimmed.
  const std::vector<Case> cases = {
      {"another restaurant's check", "C2", Meta("anna"), &domain::ErrForbidden, "check is outside operator restaurant"},
      {"the other operator's view", "C1", Meta("boris"), &domain::ErrForbidden,
       "check is outside operator restaurant"},
      {"no view permission", "C1", Meta("vera"), &domain::ErrForbidden, ""},
      {"no operator", "C1", CloudMeta(), &domain::ErrForbidden, "operator context is required"},
      {"unknown check", "C9", Meta("anna"), &domain::ErrNotFound, ""},
      {"padded id is not trimmed", " C1", Meta("anna"), &domain::ErrNotFound, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = reads_->GetCheckAsOperator(ctx_, tc.check_id, tc.meta);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(*tc.kind)) << got.error().Text();
    if (!tc.detail.empty()) {
      EXPECT_TRUE(HasDetail(got.error(), tc.detail)) << got.error().Text();
    }
  }

  // Inside the process there is no gate.
  auto internal = reads_->GetCheck(ctx_, "C2");
  ASSERT_TRUE(internal) << internal.error().Text();
  EXPECT_EQ(internal->order_id, "O2");
}

TEST_F(CheckReadsTest, FinancialOperationsOfTheRestaurantOrOfOneCheck) {
  AddSale("O1", "C1");
  AddSale("O3", "C3");
  AddSale("O2", "C2", [](Sale& s) {
    s.restaurant_id = "R2";
    s.device_id = "N2";
  });
  // The last argument spreads the creation times: the two C1 refunds get 10:00:11 and 10:00:12,
  // the C3 cancellation 10:00:01 and the C2 refund 10:00:21. The other restaurant's row is thus
  // the newest and would head the list if it slipped through.
  AddOperations("c1-ref-", "C1", "R1", "refund", 2, "2025-06-30", 10);
  // Created first but with the latest business date, so its place at the end of the list shows
  // that the order follows creation time and not business date.
  AddOperations("c3-can-", "C3", "R1", "cancellation", 1, "2025-07-01", 0);
  AddOperations("c2-ref-", "C2", "R2", "refund", 1, "2025-06-30", 20);

  const auto ids = [](const std::vector<domain::financial::Operation>& ops) {
    std::vector<std::string> out;
    for (const auto& op : ops) out.push_back(op.id);
    return out;
  };

  auto all = With<ListFinancialOperationsCommand>(Meta("anna"), [](auto&) {});
  auto restaurant = reads_->ListFinancialOperationsAsOperator(ctx_, all);
  ASSERT_TRUE(restaurant) << restaurant.error().Text();
  // Newest first, only the operator's restaurant.
  EXPECT_EQ(ids(*restaurant), (std::vector<std::string>{"c1-ref-002", "c1-ref-001", "c3-can-001"}));

  auto refunds = With<ListFinancialOperationsCommand>(Meta("anna"), [](auto& c) { c.operation_type = "refund"; });
  auto typed = reads_->ListFinancialOperationsAsOperator(ctx_, refunds);
  ASSERT_TRUE(typed);
  EXPECT_EQ(ids(*typed), (std::vector<std::string>{"c1-ref-002", "c1-ref-001"}));

  // An open range with only a from, padded to show that the trimmed value is what reaches the
  // store. The two C1 refunds are dated 2025-06-30 and drop out.
  auto dated =
      With<ListFinancialOperationsCommand>(Meta("anna"), [](auto& c) { c.business_date_from = " 2025-07-01"; });
  auto by_date = reads_->ListFinancialOperationsAsOperator(ctx_, dated);
  ASSERT_TRUE(by_date) << by_date.error().Text();
  EXPECT_EQ(ids(*by_date), (std::vector<std::string>{"c3-can-001"}));

  // With both paging numbers at 1, the newest refund, c1-ref-002, is skipped and a single row is
  // left.
  auto of_check = reads_->ListFinancialOperationsByCheckAsOperator(ctx_, "C1", 1, 1, Meta("anna"));
  ASSERT_TRUE(of_check) << of_check.error().Text();
  EXPECT_EQ(ids(*of_check), (std::vector<std::string>{"c1-ref-001"}));

  struct Case {
    std::string name;
    ListFinancialOperationsCommand command;
    const ::platform::Sentinel* kind;
    std::string detail;
  };
  // Filtering by a check the operator may not see, or one that does not exist, is an error and not
  // an empty list, so a caller can tell it from a check without operations.
  const std::vector<Case> cases = {
      {"another restaurant's check", With<ListFinancialOperationsCommand>(Meta("anna"), [](auto& c) { c.check_id = "C2"; }), &domain::ErrForbidden,
       "check is outside operator restaurant"},
      {"unknown check", With<ListFinancialOperationsCommand>(Meta("anna"), [](auto& c) { c.check_id = "C9"; }), &domain::ErrNotFound, ""},
      {"bad type", With<ListFinancialOperationsCommand>(Meta("anna"), [](auto& c) { c.operation_type = " refund"; }), &domain::ErrInvalidOperation,
       "operation_type must be cancellation or refund"},
      {"no permission", With<ListFinancialOperationsCommand>(Meta("vera"), [](auto&) {}), &domain::ErrForbidden, ""},
      {"no operator", With<ListFinancialOperationsCommand>(CloudMeta(), [](auto&) {}), &domain::ErrForbidden, "operator context is required"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = reads_->ListFinancialOperationsAsOperator(ctx_, tc.command);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(*tc.kind)) << got.error().Text();
    if (!tc.detail.empty()) {
      EXPECT_TRUE(HasDetail(got.error(), tc.detail)) << got.error().Text();
    }
  }
  // The call that takes the check id as an argument must refuse a foreign check just as the
  // check_id filter does.
  auto other_check = reads_->ListFinancialOperationsByCheckAsOperator(ctx_, "C2", 0, 0, Meta("anna"));
  ASSERT_FALSE(other_check);
  EXPECT_TRUE(other_check.error().Is(domain::ErrForbidden));
}

// Stores 210 operations and 106 closed orders, more than either cap, so the page size tells
// capping from resetting: a limit of 500 that fell back to the default would return 50 rows.
TEST_F(CheckReadsTest, LargeLimitsAreCappedNotReset) {
  AddSale("O1", "C1");
  AddOperations("op-", "C1", "R1", "refund", 210);
  // A fragment that relies on the column i of the statement it is pasted into. For i = 1 it gives
  // a closing time of 10:01, for i = 105 one of 11:45.
  const std::string at = "strftime('%Y-%m-%dT%H:%M:%SZ', '2025-06-01T10:00:00', '+' || i || ' minutes')";
  // These orders get no check row and must still be listed: only O1 has a check, yet a full page
  // of 100 is expected.
  Exec("INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, opened_at, closed_at, "
       "created_at, updated_at) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 105) "
       "SELECT 'bulk-' || i, 'E-' || i, 'R1', 'N1', 'SH1', 'closed', " + kStamp + ", " + at + ", " + kStamp + ", " + kStamp +
       " FROM n");

  struct Case {
    int limit;
    size_t operations;
    size_t orders;
  };
  // One limit drives both lists, whose caps differ: 500 gives 200 operations but 100 orders, while
  // 0 gives 50 of each and 7 is kept for both.
  for (const auto& tc : std::vector<Case>{{0, 50, 50}, {500, 200, 100}, {1000, 200, 100}, {7, 7, 7}}) {
    SCOPED_TRACE(tc.limit);
    auto ops = reads_->ListFinancialOperationsAsOperator(
        ctx_, With<ListFinancialOperationsCommand>(Meta("anna"), [&](auto& c) { c.limit = tc.limit; }));
    ASSERT_TRUE(ops) << ops.error().Text();
    EXPECT_EQ(ops->size(), tc.operations);
    auto orders = reads_->ListClosedOrders(
        ctx_, With<ListClosedOrdersCommand>(Meta("anna"), [&](auto& c) { c.limit = tc.limit; }));
    ASSERT_TRUE(orders) << orders.error().Text();
    EXPECT_EQ(orders->size(), tc.orders);
  }
}

TEST_F(CheckReadsTest, ClosedOrdersNewestClosingFirstInTheOperatorsRestaurant) {
  // The three sales that should be listed are inserted oldest first, so the expected order is the
  // reverse of insertion and cannot come about by row order alone.
  AddSale("O-early", "C-early", [](Sale& s) { s.closed_at = "2025-06-30T10:00:00Z"; });
  AddSale("O-late", "C-late", [](Sale& s) { s.closed_at = "2025-06-30T18:00:00Z"; });
  AddSale("O-next", "C-next", [](Sale& s) {
    s.closed_at = "2025-07-01T09:00:00Z";
    s.business_date = "2025-07-01";
  });
  // Closes at 20:00, between O-late and O-next, so it would turn up in the middle of the list if
  // orders that are not closed were let in.
  AddSale("O-cancelled", "C-cancelled", [](Sale& s) {
    s.status = "cancelled";
    s.closed_at = "2025-06-30T20:00:00Z";
  });
  // At 21:00 on the same day it would also fall between two expected rows if the restaurant were
  // not filtered.
  AddSale("O-other", "C-other", [](Sale& s) {
    s.restaurant_id = "R2";
    s.device_id = "N2";
    s.closed_at = "2025-06-30T21:00:00Z";
  });

  const auto ids = [](const std::vector<domain::order::OrderSummary>& orders) {
    std::vector<std::string> out;
    for (const auto& o : orders) out.push_back(o.id);
    return out;
  };
  auto all = reads_->ListClosedOrders(ctx_, With<ListClosedOrdersCommand>(Meta("anna"), [](auto&) {}));
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"O-next", "O-late", "O-early"}));
  // Asserted before the next line reads through it, since a summary can come without a check.
  ASSERT_TRUE((*all)[0].check);
  EXPECT_EQ((*all)[0].check->id, "C-next");

  // The trailing blank is trimmed before the comparison. O-next is left out by its business date,
  // 2025-07-01.
  auto one_day = reads_->ListClosedOrders(
      ctx_, With<ListClosedOrdersCommand>(Meta("anna"), [](auto& c) { c.business_date_local = "2025-06-30 "; }));
  ASSERT_TRUE(one_day) << one_day.error().Text();
  EXPECT_EQ(ids(*one_day), (std::vector<std::string>{"O-late", "O-early"}));

  // Of O-next, O-late and O-early, the offset skips the first and the limit keeps one, which
  // leaves O-late.
  auto paged = reads_->ListClosedOrders(ctx_, With<ListClosedOrdersCommand>(Meta("anna"), [](auto& c) {
    c.limit = 1;
    c.offset = 1;
  }));
  ASSERT_TRUE(paged);
  EXPECT_EQ(ids(*paged), (std::vector<std::string>{"O-late"}));

  // Both filters name the same day and would not contradict each other, yet the combination is
  // refused here as it is in the normaliser's own test.
  auto mixed = reads_->ListClosedOrders(ctx_, With<ListClosedOrdersCommand>(Meta("anna"), [](auto& c) {
    c.business_date_local = c.from_business_date_local = "2025-06-30";
  }));
  ASSERT_FALSE(mixed);
  EXPECT_TRUE(HasDetail(mixed.error(), "business_date_local cannot be combined with range filters"));
  auto ungated = reads_->ListClosedOrders(ctx_, With<ListClosedOrdersCommand>(CloudMeta(), [](auto&) {}));
  ASSERT_FALSE(ungated);
  EXPECT_TRUE(HasDetail(ungated.error(), "operator context is required"));
}

// Two commands for one check give two jobs and two events, while the same command sent again is
// refused as a duplicate and adds nothing.
TEST_F(CheckReadsTest, ReprintQueuesItsOwnJobAndEventPerCommand) {
  AddSale("O1", "C1");

  // Kept in a variable so that the end of the test can send it again with the same command id.
  ReprintCheckCommand first{Meta("anna"), "C1"};
  auto document = reads_->ReprintCheck(ctx_, first);
  ASSERT_TRUE(document) << document.error().Text();
  EXPECT_EQ(document->document_type, "check");
  EXPECT_EQ(document->source_id, "C1");
  EXPECT_EQ(document->copy_marker, "COPY");
  EXPECT_EQ(document->actor_employee_id, "anna");
  EXPECT_EQ(document->reprinted_at, kClockTime);
  EXPECT_EQ(nlohmann::json::parse(document->snapshot.text), nlohmann::json::parse(kSnapshot));

  // The job's source id joins check and command, here "C1|cmd-1", which lets several reprints of
  // one check stand side by side. The scope SP1 is the sales point of cash session CS1, which the
  // check refers to.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM print_jobs WHERE restaurant_id = 'R1' AND document_type = 'check_nonfiscal' "
                  "AND source_kind = 'check_reprint' AND source_id = 'C1|" + first.meta.command_id +
                  "' AND scope_id = 'SP1'"),
            1);
  auto events = Envelopes("CheckReprinted");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["aggregate_type"], "Check");
  EXPECT_EQ(events[0]["aggregate_id"], "C1");
  EXPECT_EQ(events[0]["restaurant_id"], "R1");
  EXPECT_EQ(events[0]["shift_id"], "SH1");  // the order's shift, not the cash session's
  // The event carries the whole document that was returned to the caller. The expected side goes
  // through the wire marshaller, so both are compared in their serialised form.
  EXPECT_EQ(events[0]["payload"]["data"], nlohmann::json::parse(domain::wire::Marshal(document->ToJSON())));

  // Meta hands out a new command id here, so this is a second reprint and not a repeat of the
  // first.
  ASSERT_TRUE(reads_->ReprintCheck(ctx_, {Meta("anna"), "C1"}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM print_jobs WHERE source_kind = 'check_reprint'"), 2);
  EXPECT_EQ(Envelopes("CheckReprinted").size(), 2u);

  auto repeat = reads_->ReprintCheck(ctx_, first);
  ASSERT_FALSE(repeat);
  EXPECT_TRUE(repeat.error().Is(domain::ErrDuplicateCommand)) << repeat.error().Text();
  // Counts the whole table, so a job left by the refused repeat would show whatever its kind.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM print_jobs"), 2);
}

// The rows are refused for different reasons, and the counts after the loop cover them all
// together: one job or event left behind by any row fails the test.
TEST_F(CheckReadsTest, ReprintFailuresLeaveNoJobAndNoEvent) {
  AddSale("O1", "C1");
  // Stays in Anna's restaurant and changes only the device, so it is the comparison with her N1
  // that refuses it.
  AddSale("O-far", "C-far", [](Sale& s) { s.device_id = "N9"; });
  AddSale("O-blank", "C-blank", [](Sale& s) { s.snapshot = ""; });
  // JSON cut off in the middle. It has text, so a test for emptiness alone would let it through,
  // but the refusal expected is the same as for the empty snapshot.
  AddSale("O-broken", "C-broken", [](Sale& s) { s.snapshot = "{\"lines\":"; });
  auto unprinted = MakeReads(nullptr);

  struct Case {
    std::string name;
    std::string who;
    std::string check_id;
    // Lets a single row run against the instance without a print queue while the others use the
    // fixture's.
    CheckReads* reads;
    const ::platform::Sentinel* kind;
    std::string detail;
  };
  // The last row uses Anna and C1, a pair the test above reprints with success, so the missing
  // queue is the only thing left to refuse.
  const std::vector<Case> cases = {
      {"blank check id", "anna", "  ", reads_.get(), &domain::ErrInvalidOperation, "check_id is required"},
      {"unknown check", "anna", "C9", reads_.get(), &domain::ErrNotFound, ""},
      {"no reprint permission", "vera", "C1", reads_.get(), &domain::ErrForbidden, ""},
      {"order of another device", "anna", "C-far", reads_.get(), &domain::ErrInvariantViolation,
       "check device does not match command device"},
      {"empty snapshot", "anna", "C-blank", reads_.get(), &domain::ErrInvariantViolation,
       "check snapshot is not available"},
      {"broken snapshot", "anna", "C-broken", reads_.get(), &domain::ErrInvariantViolation,
       "check snapshot is not available"},
      {"no print queue", "anna", "C1", unprinted.get(), &domain::ErrInvariantViolation,
       "print queue is not configured"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The meta is made inside the loop, so each row has a fresh command id and none can be refused
    // as a duplicate of an earlier one.
    auto got = tc.reads->ReprintCheck(ctx_, {Meta(tc.who), tc.check_id});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(*tc.kind)) << got.error().Text();
    if (!tc.detail.empty()) {
      EXPECT_TRUE(HasDetail(got.error(), tc.detail)) << got.error().Text();
    }
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM print_jobs"), 0);
  EXPECT_EQ(Envelopes("CheckReprinted").size(), 0u);
}

}  // namespace
}  // namespace tarvos::pos::app::check
