/*
 * Runs the print queue against the fixture's SQLite store with a fake clock and sequential ids, so
 * stored rows can be compared exactly. Each queue test builds a Service over the routes seeded in
 * SetUp, enqueues, and then reads jobs and targets back from the store, since an enqueue returns
 * only a status. Tests that store rows for several cases empty both job tables first, because a
 * repeated source would find the earlier job and a restarted id sequence would reuse its id. The
 * last test checks the mapping from document type to route scope alone, without a database.
 */
#include "tarvos/internal/pos/app/print/service.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/fake_generator.h"
#include "tarvos/internal/pos/app/print/routing.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::print {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using ::tarvos::pos::domain::receipt::PrintJob;
using ::tarvos::pos::domain::receipt::PrintJobTarget;
using Call = std::function<Status(Service&, const Context&)>;
using Opt = std::optional<std::string>;

// The two times differ so that a stored created_at tells whether it came from the input or from
// the clock. The quarter second in kGiven also makes an exact comparison fail if the store drops
// fractions.
const TimePoint kClockTime = *clock::ParseRFC3339("2026-05-04T09:00:00Z");
const TimePoint kGiven = *clock::ParseRFC3339("2026-05-04T08:30:00.25Z");

// Holds only the target fields that vary with the route; the test checks the others against values
// common to all cases.
struct WantTarget {
  std::string printer_id;
  std::string scope_type;
  Opt scope_id;
  bool is_required;
};

// Extends the repository fixture with a settable clock and a fixed set of print routes. Services
// built here refer to clock_ and repo_ rather than owning them, so they must not outlive the test.
class PrintQueueTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    // Has to come first: the Exec below writes the routes into the database the base fixture
    // prepares.
    RepositoryFixture::SetUp();
    // The two active S1 routes are inserted against their sort order: P-S1A has sort order 2 and
    // the lower id, P-S1B has 1. Only sorting by sort_order puts P-S1B first, which the first test
    // expects.
    clock_.Set(kClockTime);
    // Active routes of restaurant R1 unless said otherwise; the "off" ones,
    // the restaurant route with a scope id and R2's must never serve.
    Exec("INSERT INTO print_routes (id, restaurant_id, scope_type, scope_id, printer_id, is_required, sort_order, "
         "is_active, created_at, updated_at) VALUES "
         "('rt-sec', 'R1', 'section', NULL, 'P-SEC', 1, 0, 1, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
         "('rt-s1a', 'R1', 'section', 'S1', 'P-S1A', 1, 2, 1, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
         "('rt-s1b', 'R1', 'section', 'S1', 'P-S1B', 0, 1, 1, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
         "('rt-s1off', 'R1', 'section', 'S1', 'P-OFF', 1, 0, 0, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
         "('rt-s2', 'R1', 'section', 'S2', 'P-S2', 1, 0, 1, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
         "('rt-sp1', 'R1', 'sales_point', 'SP1', 'P-SP1', 1, 0, 1, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
         "('rt-sp1off', 'R1', 'sales_point', 'SP1', 'P-OFF', 0, 0, 0, '2026-01-01T00:00:00Z', "
         "'2026-01-01T00:00:00Z'), "
         "('rt-sp2off', 'R1', 'sales_point', 'SP2', 'P-OFF', 1, 0, 0, '2026-01-01T00:00:00Z', "
         "'2026-01-01T00:00:00Z'), "
         "('rt-rest', 'R1', 'restaurant', NULL, 'P-REST', 1, 0, 1, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
         "('rt-rest-x', 'R1', 'restaurant', 'R1', 'P-RX', 1, 0, 1, '2026-01-01T00:00:00Z', "
         "'2026-01-01T00:00:00Z'), "
         "('rt-r2', 'R2', 'section', 'S1', 'P-R2', 1, 0, 1, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
  }

  // One repository fills all three ports. The service keeps a reference to ids, so callers declare
  // the generator before the service and keep it alive as long. The default of 5 attempts differs
  // from kDefaultMaxAttempts (3), so a stored 5 proves that the option was used.
  std::unique_ptr<Service> NewService(const ::platform::idgen::Generator& ids, int max_attempts = 5) {
    return std::make_unique<Service>(PrintPorts{*repo_, *repo_, *repo_}, ids, clock_, max_attempts);
  }
  // Starts from -1 so that a failed query can't pass for an empty table. The table name is pasted
  // into the SQL, so pass only literals.
  int64_t Count(const std::string& table) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, "SELECT count(*) FROM " + table, {}).Scan(n));
    return n;
  }
  // Job ids in the order they were stored.
  std::vector<std::string> JobIDs() {
    std::vector<std::string> ids;
    // Sorting by rowid gives insertion order; sorting by id as text would put "id-10" before
    // "id-2".
    auto rows = db_->Query(ctx_, "SELECT id FROM print_jobs ORDER BY rowid", {});
    EXPECT_TRUE(rows);
    // EXPECT_TRUE records the failure but does not return, so this guard keeps the loop from using
    // a result that holds no rows.
    if (!rows) return ids;
    while (rows->Next()) {
      std::string id;
      EXPECT_TRUE(rows->Scan(id));
      ids.push_back(id);
    }
    return ids;
  }
  // A failed read is recorded here and an empty job returned, so the caller's own checks still run
  // instead of reading a missing value. The error text is evaluated only when the expectation
  // fails.
  PrintJob Job(const std::string& id) {
    auto job = repo_->GetPrintJob(ctx_, id);
    EXPECT_TRUE(job) << job.error().Text();
    return job.value_or(PrintJob{});
  }
  std::vector<PrintJobTarget> Targets(const std::string& job_id) {
    auto targets = repo_->ListPrintJobTargets(ctx_, job_id);
    EXPECT_TRUE(targets) << targets.error().Text();
    return targets.value_or(std::vector<PrintJobTarget>{});
  }

  clock::FakeClock clock_;
};

// Runs every enqueue operation except the closed check through one table of cases and compares the
// whole stored job with its targets. A case without targets expects success too: the missing route
// shows in the job's status and last_error, not in the returned status.
TEST_F(PrintQueueTest, EachOperationStoresOneJobRoutedByItsScope) {
  struct Case {
    std::string name;
    Call call;
    std::string document_type, source_kind, source_id;
    Opt scope_id;
    std::vector<WantTarget> targets;  // empty: no route applies
  };
  // The padded ids in the first and third cases show that ids are trimmed before they are stored
  // or joined: " PC1 " and " CMD1 " become "PC1|CMD1". In the second case a blank section becomes
  // no scope at all, so only P-SEC matches and the S1 routes stay out.
  const std::vector<Case> cases = {
      {"precheck of a section takes that section's routes in sort order",
       [](Service& s, const Context& c) { return s.EnqueuePrecheck(c, {{}, " R1 ", " PC1 ", " S1 ", kGiven}); },
       "precheck", "precheck", "PC1", "S1",
       {{"P-S1B", "section", "S1", false}, {"P-S1A", "section", "S1", true}}},
      {"precheck without a section takes only the routes without a scope id",
       [](Service& s, const Context& c) { return s.EnqueuePrecheck(c, {{}, "R1", "PC1", "  ", kGiven}); },
       "precheck", "precheck", "PC1", std::nullopt, {{"P-SEC", "section", std::nullopt, true}}},
      {"precheck reprint",
       [](Service& s, const Context& c) {
         return s.EnqueuePrecheckReprint(c, {"R1", " PC1 ", "S2", " CMD1 ", kGiven});
       },
       "precheck", "precheck_reprint", "PC1|CMD1", "S2", {{"P-S2", "section", "S2", true}}},
      {"check reprint",
       [](Service& s, const Context& c) { return s.EnqueueCheckReprint(c, {"R1", "CH1", "SP1", "CMD2", kGiven}); },
       "check_nonfiscal", "check_reprint", "CH1|CMD2", "SP1", {{"P-SP1", "sales_point", "SP1", true}}},
      {"ticket reprint",
       [](Service& s, const Context& c) { return s.EnqueueTicketReprint(c, {"R1", "TU1", "SP1", "CMD3", kGiven}); },
       "ticket", "ticket_reprint", "TU1|CMD3", "SP1", {{"P-SP1", "sales_point", "SP1", true}}},
      {"cash-session report uses the restaurant routes without a scope id",
       [](Service& s, const Context& c) { return s.EnqueueCashSessionReport(c, {"R1", "CS1", kGiven}); },
       "report", "cash_session", "CS1", std::nullopt, {{"P-REST", "restaurant", std::nullopt, true}}},
      {"section without a route",
       [](Service& s, const Context& c) { return s.EnqueuePrecheck(c, {{}, "R1", "PC9", "S9", kGiven}); },
       "precheck", "precheck", "PC9", "S9", {}},
      {"sales point with only an inactive route",
       [](Service& s, const Context& c) { return s.EnqueueCheckReprint(c, {"R1", "CH9", "SP2", "CMD9", kGiven}); },
       "check_nonfiscal", "check_reprint", "CH9|CMD9", "SP2", {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The first two cases both print precheck PC1 of R1, so without this the second would find the
    // first one's job and store nothing. Targets go before the jobs they refer to.
    Exec("DELETE FROM print_job_targets; DELETE FROM print_jobs");
    ::platform::idgen::SequenceGenerator ids("id-");
    auto service = NewService(ids);
    auto done = tc.call(*service, ctx_);
    ASSERT_TRUE(done) << done.error().Text();

    // Asserted rather than expected, because everything below reads the job "id-1". It also shows
    // that the job takes its id before its targets do.
    ASSERT_EQ(JobIDs(), std::vector<std::string>{"id-1"});
    const PrintJob job = Job("id-1");
    // The expected targets alone decide which outcome is checked: with some, "pending" and no
    // error; with none, "failed" and the routing error.
    const bool routed = !tc.targets.empty();
    EXPECT_EQ(job.restaurant_id, "R1");
    EXPECT_EQ(job.document_type, tc.document_type);
    EXPECT_EQ(job.source_kind, tc.source_kind);
    EXPECT_EQ(job.source_id, tc.source_id);
    EXPECT_EQ(job.scope_id, tc.scope_id);
    EXPECT_EQ(job.status, routed ? "pending" : "failed");
    EXPECT_EQ(job.last_error, routed ? Opt() : Opt("PRINT_ROUTING_NOT_CONFIGURED"));
    EXPECT_EQ(job.attempts, 0);
    EXPECT_EQ(job.max_attempts, 5);
    EXPECT_EQ(job.printer_class, "generic");
    EXPECT_FALSE(job.next_attempt_at);
    EXPECT_FALSE(job.printed_at);
    // The fake clock stands at kClockTime, so kGiven here shows that a time passed in wins over
    // the clock.
    EXPECT_EQ(job.created_at, kGiven);
    EXPECT_EQ(job.updated_at, kGiven);

    const std::vector<PrintJobTarget> targets = Targets("id-1");
    // Stops the test on a wrong count, since the loop indexes tc.targets by the position of the
    // stored target.
    ASSERT_EQ(targets.size(), tc.targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const PrintJobTarget& t = targets[i];
      const WantTarget& want = tc.targets[i];
      SCOPED_TRACE(want.printer_id);
      // The job used up id-1, so target i has id i + 2. For the first case P-S1B must be id-2 and
      // P-S1A id-3, which ties the order of creation to the order of the routes.
      EXPECT_EQ(t.id, "id-" + std::to_string(i + 2));
      EXPECT_EQ(t.print_job_id, "id-1");
      EXPECT_EQ(t.restaurant_id, "R1");
      EXPECT_EQ(t.printer_id, want.printer_id);
      EXPECT_EQ(t.scope_type, want.scope_type);
      EXPECT_EQ(t.scope_id, want.scope_id);
      EXPECT_EQ(t.is_required, want.is_required);
      EXPECT_EQ(t.status, "pending");
      EXPECT_EQ(t.attempts, 0);
      EXPECT_EQ(t.max_attempts, 5);
      EXPECT_EQ(t.created_at, kGiven);
      EXPECT_EQ(t.updated_at, kGiven);
      // A new target has no trace of delivery yet: one check covers all seven optional fields, so
      // a failure does not say which of them was set.
      EXPECT_FALSE(t.last_error || t.next_attempt_at || t.locked_by || t.printed_at || t.reason_code ||
                   t.dispatched_at || t.expires_at);
    }
  }
}

// Covers the fan-out of a closed check: of the ticket ids, " TU1 " is trimmed, the blank one is
// skipped and "TU2" is kept, which with the check itself makes three jobs.
TEST_F(PrintQueueTest, ClosedCheckEnqueuesTheCheckThenEachTicket) {
  ::platform::idgen::SequenceGenerator ids("id-");
  auto service = NewService(ids);
  PrintInput input;
  input.restaurant_id = "R1";
  input.check_id = "CH1";
  input.sales_point_id = "SP1";
  input.ticket_ids = {" TU1 ", "  ", "TU2"};
  input.now = kGiven;
  auto done = service->EnqueueForClosedCheck(ctx_, input);
  ASSERT_TRUE(done) << done.error().Text();

  // The ids are read back rather than assumed, because targets draw from the same sequence as jobs
  // and so the job ids are not consecutive.
  const std::vector<std::string> job_ids = JobIDs();
  ASSERT_EQ(job_ids.size(), 3u);
  const std::vector<std::array<std::string, 3>> want = {
      {"check_nonfiscal", "check", "CH1"}, {"ticket", "ticket", "TU1"}, {"ticket", "ticket", "TU2"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const PrintJob job = Job(job_ids[i]);
    // Comparing the three fields as one array checks the kind, the source and the order together:
    // the check first, then the tickets in input order.
    EXPECT_EQ((std::array<std::string, 3>{job.document_type, job.source_kind, job.source_id}), want[i]);
    EXPECT_EQ(job.scope_id, Opt("SP1"));
    EXPECT_EQ(job.created_at, kGiven);
    const std::vector<PrintJobTarget> targets = Targets(job_ids[i]);
    ASSERT_EQ(targets.size(), 1u);
    // Ticket jobs inherit the check's sales point, so each job reaches SP1's single active route;
    // the inactive one adds no target.
    EXPECT_EQ(targets[0].printer_id, "P-SP1");
  }
}

// Leaves out the time in each first-print input and expects the clock's time on the job and on its
// first target. The closed check has no tickets here, so each case stores exactly one job, "id-1".
TEST_F(PrintQueueTest, FirstPrintsTakeTheClockTimeWhenTheirTimeIsZero) {
  // The time left out of the record keeps its zero default.
  const std::vector<std::pair<std::string, Call>> cases = {
      {"precheck", [](Service& s, const Context& c) { return s.EnqueuePrecheck(c, {{}, "R1", "PC1", "S1"}); }},
      {"closed check",
       [](Service& s, const Context& c) { return s.EnqueueForClosedCheck(c, {{}, "R1", "CH1", "", "SP1", {}}); }},
      {"report", [](Service& s, const Context& c) { return s.EnqueueCashSessionReport(c, {"R1", "CS1"}); }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    Exec("DELETE FROM print_job_targets; DELETE FROM print_jobs");
    ::platform::idgen::SequenceGenerator ids("id-");
    auto service = NewService(ids);
    auto done = call(*service, ctx_);
    ASSERT_TRUE(done) << done.error().Text();
    EXPECT_EQ(Job("id-1").created_at, kClockTime);
    const std::vector<PrintJobTarget> targets = Targets("id-1");
    // Guards the access to targets[0] below, which would be undefined on an empty vector.
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets[0].created_at, kClockTime);
  }
}

// Each case blanks one required id, by an empty string or by spaces, and expects both the error
// kind and the message of the check that refused it. The closed check still names ticket TU1, so
// it also shows that no ticket job is stored when the check id is missing.
TEST_F(PrintQueueTest, MissingRequiredIdsFailBeforeAnythingIsWritten) {
  const std::vector<std::tuple<std::string, Call, std::string>> cases = {
      {"precheck without restaurant",
       [](Service& s, const Context& c) { return s.EnqueuePrecheck(c, {{}, " ", "PC1", "S1"}); },
       "restaurant_id and precheck_id are required for print enqueue"},
      {"precheck without id",
       [](Service& s, const Context& c) { return s.EnqueuePrecheck(c, {{}, "R1", "", "S1"}); },
       "restaurant_id and precheck_id are required for print enqueue"},
      {"closed check without id",
       [](Service& s, const Context& c) {
         return s.EnqueueForClosedCheck(c, {{}, "R1", "  ", "", "SP1", {"TU1"}, {}});
       },
       "restaurant_id and check_id are required for print enqueue"},
      {"report without cash session",
       [](Service& s, const Context& c) { return s.EnqueueCashSessionReport(c, {"R1", ""}); },
       "restaurant_id and cash_session_id are required for report print enqueue"},
      {"precheck reprint without command",
       [](Service& s, const Context& c) { return s.EnqueuePrecheckReprint(c, {"R1", "PC1", "S1", " ", kGiven}); },
       "reprint source id and command id are required"},
      {"ticket reprint without ticket",
       [](Service& s, const Context& c) { return s.EnqueueTicketReprint(c, {"R1", "", "SP1", "CMD1", kGiven}); },
       "reprint source id and command id are required"},
      // A reprint leaves the restaurant to the store's check of the job.
      {"check reprint without restaurant",
       [](Service& s, const Context& c) { return s.EnqueueCheckReprint(c, {"", "CH1", "SP1", "CMD1", kGiven}); },
       "print job id, restaurant_id, source_kind and source_id are required"},
  };
  ::platform::idgen::SequenceGenerator ids("id-");
  // One service serves all the cases, as none may store anything; the two counts after the loop
  // therefore cover them all at once.
  auto service = NewService(ids);
  for (const auto& [name, call, detail] : cases) {
    SCOPED_TRACE(name);
    auto done = call(*service, ctx_);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().Is(domain::ErrInvalidOperation)) << done.error().Text();
    // Looks for the detail anywhere in the text, so the test does not depend on what the error
    // puts around it.
    EXPECT_NE(done.error().Text().find(detail), std::string::npos) << done.error().Text();
  }
  EXPECT_EQ(Count("print_jobs"), 0);
  EXPECT_EQ(Count("print_job_targets"), 0);
}

// Shows both sides of the source id rule: the same precheck twice gives one job, while two
// reprints of one check with different commands give two.
TEST_F(PrintQueueTest, RepeatedFirstPrintFindsTheStoredJobWhileReprintsAreJobsOfTheirOwn) {
  ::platform::idgen::SequenceGenerator ids("id-");
  auto service = NewService(ids);
  const PrecheckPrintInput first{{}, "R1", "PC1", "S1", kGiven};
  ASSERT_TRUE(service->EnqueuePrecheck(ctx_, first));
  // The stored job has printed meanwhile; a repeat must not reopen it.
  Exec("UPDATE print_job_targets SET status = 'succeeded'; UPDATE print_jobs SET status = 'succeeded'");
  // The repeat has to report success as well, so that a caller may safely send the same first
  // print again.
  auto again = service->EnqueuePrecheck(ctx_, first);
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_EQ(JobIDs(), std::vector<std::string>{"id-1"});
  EXPECT_EQ(Job("id-1").status, "succeeded");
  const std::vector<PrintJobTarget> targets = Targets("id-1");
  // Section S1 has two active routes; a repeat that added targets to the stored job would leave
  // four here.
  ASSERT_EQ(targets.size(), 2u);
  for (const PrintJobTarget& t : targets) EXPECT_EQ(t.status, "succeeded");

  // Two reprints of one check differ in their command ids.
  Exec("DELETE FROM print_job_targets; DELETE FROM print_jobs");
  ASSERT_TRUE(service->EnqueueCheckReprint(ctx_, {"R1", "CH1", "SP1", "CMD1", kGiven}));
  ASSERT_TRUE(service->EnqueueCheckReprint(ctx_, {"R1", "CH1", "SP1", "CMD2", kGiven}));
  // The id sequence runs on from the first half of the test, so the jobs are found by storage
  // order and not by fixed ids.
  const std::vector<std::string> job_ids = JobIDs();
  ASSERT_EQ(job_ids.size(), 2u);
  EXPECT_EQ(Job(job_ids[0]).source_id, "CH1|CMD1");
  EXPECT_EQ(Job(job_ids[1]).source_id, "CH1|CMD2");
  EXPECT_EQ(Count("print_job_targets"), 2);
}

// By the time the closure fails it has stored three jobs (check, ticket and an unrouted precheck)
// and two targets. All must vanish, which holds only if the service writes through the context it
// is given.
TEST_F(PrintQueueTest, EnqueueInARolledBackTransactionLeavesNothing) {
  ::platform::idgen::SequenceGenerator ids("id-");
  auto service = NewService(ids);
  auto outcome = tx_->WithinTx(ctx_, [&](const Context& tx) -> Status {
    PrintInput input{{}, "R1", "CH1", "", "SP1", {"TU1"}, kGiven};
    // The calls take tx, not ctx_. An enqueue error is returned at once, and the kind checked
    // below then tells a refused input (ErrInvalidOperation) from the intended failure at the end.
    if (Status st = service->EnqueueForClosedCheck(tx, input); !st) return st;
    if (Status st = service->EnqueuePrecheck(tx, {{}, "R1", "PC9", "S9", kGiven}); !st) return st;
    return std::unexpected(domain::Errorf(domain::ErrInvariantViolation, "sale step failed"));
  });
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().Is(domain::ErrInvariantViolation)) << outcome.error().Text();
  EXPECT_EQ(Count("print_jobs"), 0);
  EXPECT_EQ(Count("print_job_targets"), 0);
}

// Tries both sides of the limit: 0 and -2 become 3, while 1 is the lowest value kept. The job and
// its target must agree on the result.
TEST_F(PrintQueueTest, MaxAttemptsBelowOneFallsBackToThree) {
  for (const auto& [given, want] : std::vector<std::pair<int, int>>{{0, 3}, {-2, 3}, {1, 1}}) {
    SCOPED_TRACE(given);
    Exec("DELETE FROM print_job_targets; DELETE FROM print_jobs");
    ::platform::idgen::SequenceGenerator ids("id-");
    auto service = NewService(ids, given);
    ASSERT_TRUE(service->EnqueueCashSessionReport(ctx_, {"R1", "CS1", kGiven}));
    EXPECT_EQ(Job("id-1").max_attempts, want);
    // Uses at(0) so that a missing target raises an exception instead of reading past the end of
    // the vector.
    EXPECT_EQ(Targets("id-1").at(0).max_attempts, want);
  }
}

// "kitchen_service" is tested directly because none of the enqueue cases above stores that type.
// An unknown type must be an error that names it, not fall back to some default scope.
TEST(RouteScopeTypeTest, KitchenSlipsGoBySectionAndUnknownTypesFail) {
  auto kitchen = RouteScopeType("kitchen_service");
  ASSERT_TRUE(kitchen);
  EXPECT_EQ(*kitchen, "section");
  auto unknown = RouteScopeType("receipt");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(domain::ErrInvalidOperation));
  EXPECT_NE(unknown.error().Text().find("unsupported print document_type receipt"), std::string::npos);
}

}  // namespace
}  // namespace tarvos::pos::app::print
