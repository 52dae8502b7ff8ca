// The operator reads and retries of the print queue, on a migrated database.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/fake_generator.h"
#include "tarvos/internal/pos/app/print/service.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"
#include "tarvos/internal/pos/app/testing/session_meta.h"

namespace tarvos::pos::app::print {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using ::tarvos::pos::domain::receipt::PrintJob;
using ::tarvos::pos::domain::receipt::PrintJobListQuery;
using ::tarvos::pos::domain::receipt::PrintJobTarget;
using Opt = std::optional<std::string>;

const TimePoint kNow = *clock::ParseRFC3339("2026-05-04T09:00:00Z");
// The SQL quotes are part of the value, so it can be spliced into a statement as it stands, in the
// same places where a helper may be given NULL.
const std::string kT = "'2026-01-01T00:00:00Z'";

using shared::ErrorOf;

// Keeps the order of the targets, so comparing the result checks the sequence as well as the set
// of printers.
std::vector<std::string> Printers(const std::vector<PrintJobTarget>& targets) {
  std::vector<std::string> ids;
  for (const auto& t : targets) ids.push_back(t.printer_id);
  return ids;
}

// Gives each test a service over the migrated database, a clock that stands at kNow, and employees
// whose roles and restaurants differ just enough to tell the permission checks from the restaurant
// check.
class PrintOperatorTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    RepositoryFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the code below would go on to use a repository that may not be there.
    if (HasFatalFailure()) return;
    clock_.Set(kNow);
    // The one repository fills all three ports, so what the service writes can be read back
    // through repo_ in the helpers below.
    service_ = std::make_unique<Service>(PrintPorts{*repo_, *repo_, *repo_}, ids_, clock_);

    // One role holds both permissions and the other two hold one each, which lets a test show that
    // reading and retrying are granted separately.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('both', 'Manager', '{\"pos.print.status\":true,\"pos.print.retry\":true}', 1, " + kT + ", " + kT + "), "
         "('status', 'Viewer', '{\"pos.print.status\":true}', 1, " + kT + ", " + kT + "), "
         "('retry', 'Fixer', '{\"pos.print.retry\":true}', 1, " + kT + ", " + kT + ")");
    // ops, viewer and fixer work in R1; far in R2.
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
         "('ops', 'R1', 'both', 'Ops', '', 1, " + kT + ", " + kT + "), "
         "('viewer', 'R1', 'status', 'Vi', '', 1, " + kT + ", " + kT + "), "
         "('fixer', 'R1', 'retry', 'Fi', '', 1, " + kT + ", " + kT + "), "
         "('far', 'R2', 'both', 'Far', '', 1, " + kT + ", " + kT + ")");
    // All four sessions are opened in R1, even that of far, who is employed in R2. An operator's
    // scope must therefore come from the employee and not from the session row.
    for (const char* who : {"ops", "viewer", "fixer", "far"}) {
      Exec(std::string("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, "
                       "employee_id, status, started_at, last_seen_at, created_at, updated_at) VALUES ('s-") +
           who + "', 'R1', 'N1', 'N1', 'pos-1', '" + who + "', 'active', " + kT + ", " + kT + ", " + kT + ", " +
           kT + ")");
    }
    // Precheck routes of section S1: two active ones of R1 (the optional one
    // sorts first), an inactive one and one of R2 that must never serve.
    Exec("INSERT INTO print_routes (id, restaurant_id, scope_type, scope_id, printer_id, is_required, sort_order, "
         "is_active, created_at, updated_at) VALUES "
         "('rt-a', 'R1', 'section', 'S1', 'P-S1A', 1, 2, 1, " + kT + ", " + kT + "), "
         "('rt-b', 'R1', 'section', 'S1', 'P-S1B', 0, 1, 1, " + kT + ", " + kT + "), "
         "('rt-off', 'R1', 'section', 'S1', 'P-OFF', 1, 0, 0, " + kT + ", " + kT + "), "
         "('rt-r2', 'R2', 'section', 'S1', 'P-R2', 1, 0, 1, " + kT + ", " + kT + ")");
  }

  // The default is ops, who holds both permissions in R1, so a refusal in a test using it cannot
  // come from a missing permission.
  static shared::CommandMeta Meta(const std::string& who = "ops") { return ::tarvos::pos::app::testing::SessionMeta(who); }

  // A precheck job of section S1 (S9 has no route).
  void InsertJob(const std::string& id, const std::string& restaurant, const std::string& status,
                 const std::string& scope = "S1", const std::string& printed_at = "NULL") {
    // Jobs start with all 3 of 3 attempts used, so a later count of 0 proves a reset. Only a
    // failed job gets a last_error. printed_at is inserted unquoted, so the caller passes either
    // NULL or a value with its own quotes.
    Exec("INSERT INTO print_jobs (id, restaurant_id, document_type, scope_id, source_kind, source_id, status, "
         "attempts, max_attempts, last_error, printed_at, created_at, updated_at) VALUES ('" + id + "', '" +
         restaurant + "', 'precheck', '" + scope + "', 'precheck', 'src-" + id + "', '" + status + "', 3, 3, " +
         (status == "failed" ? "'PRINT_TCP_CONNECT_FAILED'" : "NULL") + ", " + printed_at + ", " + kT + ", " + kT +
         ")");
  }
  // The extra columns and values must each begin with a comma, because they are appended to lists
  // that are already complete.
  void InsertTarget(const std::string& id, const std::string& job, const std::string& printer,
                    const std::string& status, int attempts, const std::string& created_at = kT,
                    const std::string& extra_columns = "", const std::string& extra_values = "") {
    // The restaurant is copied from the job by the SELECT, so a target cannot disagree with its
    // job. The job must be inserted first: with no matching row the statement succeeds and adds
    // nothing.
    Exec("INSERT INTO print_job_targets (id, print_job_id, restaurant_id, printer_id, scope_type, scope_id, status, "
         "attempts, max_attempts, is_required, created_at, updated_at" + extra_columns + ") SELECT '" + id + "', '" +
         job + "', restaurant_id, '" + printer + "', 'section', 'S1', '" + status + "', " +
         std::to_string(attempts) + ", 3, 1, " + created_at + ", " + kT + extra_values +
         " FROM print_jobs WHERE id = '" + job + "'");
  }
  // A failed read is recorded as a test failure and an empty job is returned, so the caller can go
  // on without touching a missing value.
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

  ::platform::idgen::SequenceGenerator ids_{"new-"};
  clock::FakeClock clock_;
  // Declared after the generator and the clock handed to it, so it is destroyed before them.
  std::unique_ptr<Service> service_;
};

// 205 jobs are more than the largest accepted limit of 200, so each limit case really cuts the
// list.
TEST_F(PrintOperatorTest, ListKeepsToOperatorRestaurantNewestFirstWithinLimit) {
  // j001..j205 of R1, one second apart; every 5th failed, every 7th a ticket.
  Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) "
       "INSERT INTO print_jobs (id, restaurant_id, document_type, source_kind, source_id, status, max_attempts, "
       "created_at, updated_at) SELECT printf('j%03d', i), 'R1', CASE WHEN i % 7 = 0 THEN 'ticket' ELSE 'precheck' "
       "END, 'precheck', printf('src%03d', i), CASE WHEN i % 5 = 0 THEN 'failed' ELSE 'pending' END, 3, "
       "printf('2026-05-01T00:%02d:%02dZ', i / 60, i % 60), '2026-05-01T00:00:00Z' FROM n");
  // R2's job is the newest of all: a missing restaurant filter shows it first.
  Exec("INSERT INTO print_jobs (id, restaurant_id, document_type, source_kind, source_id, status, max_attempts, "
       "created_at, updated_at) VALUES ('far1', 'R2', 'ticket', 'precheck', 'far-src', 'failed', 3, "
       "'2026-05-02T00:00:00Z', '2026-05-02T00:00:00Z')");
  // Gives the newest listed job a target, so that the check for empty targets below shows the list
  // leaves them out, not that there were none.
  InsertTarget("t-j205", "j205", "P-S1A", "pending", 0);

  // Each case fixes the number of jobs and the newest one. Together these catch both a wrong
  // filter and a list cut from the wrong end.
  struct Case {
    std::string name;
    PrintJobListQuery query;
    size_t want_count;
    std::string want_first;
  };
  // The counts follow from 205 jobs: 205 / 5 = 41 failed, the last being j205; 205 / 7 gives 29
  // tickets, the last being 29 * 7 = j203; both conditions hold for multiples of 35, so 5 jobs,
  // the last being j175. The case asking for R2 would start with far1 if the caller's restaurant
  // were kept, and its limit of 500 falls back to 100 as 201 does.
  const std::vector<Case> cases = {
      {"no limit takes 100", {"", "", "", 0}, 100, "j205"},
      {"negative limit takes 100", {"", "", "", -3}, 100, "j205"},
      {"limit 1", {"", "", "", 1}, 1, "j205"},
      {"limit 150", {"", "", "", 150}, 150, "j205"},
      {"limit 200 is the largest", {"", "", "", 200}, 200, "j205"},
      {"limit 201 falls back to 100", {"", "", "", 201}, 100, "j205"},
      {"another restaurant in the query is replaced", {"R2", "", "", 500}, 100, "j205"},
      {"status filter", {"", "failed", "", 200}, 41, "j205"},
      {"document type filter", {"", "", "ticket", 200}, 29, "j203"},
      {"both filters", {"", "failed", "ticket", 200}, 5, "j175"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto jobs = service_->ListPrintJobsAsOperator(ctx_, Meta("viewer"), c.query);
    ASSERT_TRUE(jobs) << jobs.error().Text();
    // Fatal, because front() on the next line needs a list that is not empty.
    ASSERT_EQ(jobs->size(), c.want_count);
    EXPECT_EQ(jobs->front().id, c.want_first);
    for (size_t i = 0; i < jobs->size(); ++i) {
      const PrintJob& job = (*jobs)[i];
      EXPECT_EQ(job.restaurant_id, "R1") << job.id;
      EXPECT_TRUE(job.targets.empty()) << job.id;
      // An empty filter means no restriction, so there is nothing to compare in that case.
      if (!c.query.status.empty()) {
        EXPECT_EQ(job.status, c.query.status) << job.id;
      }
      if (!c.query.document_type.empty()) {
        EXPECT_EQ(job.document_type, c.query.document_type) << job.id;
      }
      if (i > 0) {
        // Strictly greater is right here because the jobs were created one second apart, which
        // leaves no ties to order.
        EXPECT_GT((*jobs)[i - 1].created_at, job.created_at) << job.id;
      }
    }
  }

  // The reverse of the earlier case: an R2 operator asks for R1 and still gets only the single R2
  // job.
  auto far = service_->ListPrintJobsAsOperator(ctx_, Meta("far"), {"R1", "", "", 0});
  ASSERT_TRUE(far) << far.error().Text();
  ASSERT_EQ(far->size(), 1u);
  EXPECT_EQ(far->front().id, "far1");
}

TEST_F(PrintOperatorTest, GetAttachesOnlyTheJobsTargetsByCreationThenID) {
  InsertJob("jg", "R1", "pending");
  InsertJob("other", "R1", "pending", "S2");
  // Inserted before t-a with the same creation time, so insertion order and id order differ and
  // only a tie broken by id puts t-a first.
  InsertTarget("t-b", "jg", "P-1", "pending", 0, "'2026-05-01T10:00:00Z'");
  InsertTarget("t-a", "jg", "P-2", "failed", 3, "'2026-05-01T10:00:00Z'");
  InsertTarget("t-z", "jg", "P-3", "succeeded", 1, "'2026-05-01T09:00:00Z'");
  // Older than all targets of jg, so it would head the list if targets of another job slipped in.
  InsertTarget("t-other", "other", "P-1", "pending", 0, "'2026-05-01T08:00:00Z'");

  // The spaces around the id check that it is trimmed before the lookup.
  auto job = service_->GetPrintJobAsOperator(ctx_, " jg ", Meta("viewer"));
  ASSERT_TRUE(job) << job.error().Text();
  EXPECT_EQ(job->id, "jg");
  std::vector<std::string> ids;
  for (const auto& t : job->targets) ids.push_back(t.id);
  // t-z comes first as it was created at 09:00, an hour before the other two.
  EXPECT_EQ(ids, (std::vector<std::string>{"t-z", "t-a", "t-b"}));
}

// The expected printers leave out the inactive route and the one of R2. With sort orders 0 and 1
// these would show up ahead of P-S1A if they were let through.
TEST_F(PrintOperatorTest, JobRetryRebuildsOneTargetPerActiveRouteAndResetsTheJob) {
  struct Case {
    std::string name;
    std::string status;
    std::string scope;
    std::string printed_at;
    std::vector<std::string> want_printers;  // in route order
  };
  const std::vector<Case> cases = {
      {"failed job", "failed", "S1", "NULL", {"P-S1B", "P-S1A"}},
      {"succeeded job prints again in full", "succeeded", "S1", "'2026-05-01T00:00:00Z'", {"P-S1B", "P-S1A"}},
      {"job whose scope lost its routes fails as unroutable", "failed", "S9", "NULL", {}},
  };
  // Numbers the jobs jr1, jr2 and jr3, since the cases share one database and each needs a job of
  // its own.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "jr" + std::to_string(++n);
    InsertJob(id, "R1", c.status, c.scope, c.printed_at);
    // No route names P-GONE, so finding it after the retry would mean the old targets were kept
    // instead of replaced.
    InsertTarget(id + "-old", id, "P-GONE", c.status, 3);

    // fixer may retry but not read status, which shows that the retry does not need the second
    // permission.
    auto reset = service_->RetryPrintJobAsOperator(ctx_, id, Meta("fixer"));
    ASSERT_TRUE(reset) << reset.error().Text();
    EXPECT_EQ(reset->id, id);
    // Without a route nothing would ever deliver a "pending" job: it is
    // stored "failed" as an enqueue without routes stores it.
    const bool unroutable = c.want_printers.empty();
    EXPECT_EQ(reset->status, unroutable ? "failed" : "pending");
    EXPECT_EQ(reset->attempts, 0);
    EXPECT_EQ(reset->last_error, unroutable ? std::optional<std::string>("PRINT_ROUTING_NOT_CONFIGURED") : std::nullopt);
    EXPECT_EQ(reset->printed_at, std::nullopt);
    // The retry returns the job without its targets, so the new ones are read from the store
    // below.
    EXPECT_TRUE(reset->targets.empty());

    const std::vector<PrintJobTarget> targets = Targets(id);
    // P-S1B has sort order 1 and P-S1A has 2. Both targets are created at kNow, so the listing
    // falls back on their ids, and this comparison also needs the ids to be given out in route
    // order.
    EXPECT_EQ(Printers(targets), c.want_printers);
    for (const PrintJobTarget& t : targets) {
      EXPECT_EQ(t.print_job_id, id);
      EXPECT_EQ(t.restaurant_id, "R1");
      EXPECT_EQ(t.status, "pending");
      EXPECT_EQ(t.attempts, 0);
      EXPECT_EQ(t.scope_id, Opt("S1"));
      // The clock stands at kNow while the old target dates from kT, so this shows a new row
      // rather than a reset one.
      EXPECT_EQ(t.created_at, kNow);
      // The flag is taken over from the route: rt-a to P-S1A is required, rt-b to P-S1B is
      // optional.
      EXPECT_EQ(t.is_required, t.printer_id == "P-S1A");
    }
  }
}

// Replacing the targets would pull them away from work in progress, so the whole job is refused.
TEST_F(PrintOperatorTest, JobRetryRefusesAJobBeingProcessed) {
  InsertJob("jp", "R1", "processing");
  InsertTarget("jp-t", "jp", "P-1", "processing", 0);
  auto reset = service_->RetryPrintJobAsOperator(ctx_, "jp", Meta());
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().Is(domain::ErrInvariantViolation)) << reset.error().Text();
  // The job is in section S1, so a rebuild would have left P-S1B and P-S1A here instead of P-1.
  EXPECT_EQ(Printers(Targets("jp")), std::vector<std::string>{"P-1"});
}

TEST_F(PrintOperatorTest, TargetRetryResetsOneTargetAndRollsTheJobUp) {
  InsertJob("jt", "R1", "failed");
  // The three targets of jt are created one second apart, which fixes their places in the results:
  // t-fail at 0, t-proc at 1 and t-done at 2.
  InsertTarget("t-fail", "jt", "P-1", "failed", 3, kT, ", reason_code, last_error",
               ", 'TCP_CONNECT_FAILED', 'PRINT_TCP_CONNECT_FAILED'");
  InsertTarget("t-proc", "jt", "P-2", "processing", 1, "'2026-01-01T00:00:01Z'", ", locked_by, locked_at",
               ", 'worker', " + kT);
  InsertTarget("t-done", "jt", "P-3", "succeeded", 1, "'2026-01-01T00:00:02Z'");
  // This job is in R1 as well, so the refusal of t-other below cannot come from the restaurant
  // check.
  InsertJob("other", "R1", "pending", "S2");
  InsertTarget("t-other", "other", "P-1", "failed", 3);

  auto retried = service_->RetryPrintJobTargetAsOperator(ctx_, "jt", " t-fail ", Meta("fixer"));
  ASSERT_TRUE(retried) << retried.error().Text();
  // The failed required target was all that kept the job failed.
  EXPECT_EQ(retried->status, "pending");
  ASSERT_EQ(retried->targets.size(), 3u);
  // The retry clears the attempts and the last error but keeps the reason code of the earlier
  // failure.
  const PrintJobTarget& fail = retried->targets[0];
  EXPECT_EQ(fail.id, "t-fail");
  EXPECT_EQ(fail.status, "pending");
  EXPECT_EQ(fail.attempts, 0);
  EXPECT_EQ(fail.last_error, std::nullopt);
  EXPECT_EQ(fail.reason_code, Opt("TCP_CONNECT_FAILED"));

  // A single target may be retried while it is processing, although a whole job may not. The retry
  // takes it back to pending and drops the worker's lock.
  auto released = service_->RetryPrintJobTargetAsOperator(ctx_, "jt", "t-proc", Meta());
  ASSERT_TRUE(released) << released.error().Text();
  ASSERT_EQ(released->targets.size(), 3u);
  EXPECT_EQ(released->targets[1].status, "pending");
  EXPECT_EQ(released->targets[1].locked_by, std::nullopt);

  struct Refused {
    std::string target;
    const ::platform::Sentinel* kind;
  };
  // A succeeded target is found but may not be printed again this way. One that belongs to another
  // job is answered just like one that does not exist.
  for (const Refused& r : std::vector<Refused>{{"t-done", &domain::ErrInvariantViolation},
                                               {"t-other", &domain::ErrNotFound},
                                               {"t-missing", &domain::ErrNotFound}}) {
    SCOPED_TRACE(r.target);
    auto refused = service_->RetryPrintJobTargetAsOperator(ctx_, "jt", r.target, Meta());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(*r.kind)) << refused.error().Text();
  }
  // A refused retry must leave the target untouched, also when it was addressed through the wrong
  // job.
  EXPECT_EQ(Targets("jt")[2].status, "succeeded");
  EXPECT_EQ(Targets("other")[0].status, "failed");
}

// Runs all refused calls first and checks the stored rows once at the end, so a write by any one
// of them shows up there.
TEST_F(PrintOperatorTest, RefusalsChangeNothing) {
  InsertJob("mine", "R1", "failed");
  InsertTarget("mine-t", "mine", "P-1", "failed", 3);
  InsertJob("theirs", "R2", "failed");
  InsertTarget("theirs-t", "theirs", "P-R2", "failed", 3);
  // Carries a device and an origin but no operator. It gets through the gate and is stopped by the
  // operator check in the service, as the expected text of its list case shows.
  shared::CommandMeta cloud;
  cloud.node_device_id = "N1";
  cloud.origin = std::string(shared::kOriginCloudSync);

  struct Case {
    std::string name;
    // The service methods return different result types, so each call is reduced to its error,
    // which is absent if the call unexpectedly succeeded.
    std::function<std::optional<::platform::Error>()> call;
    const ::platform::Sentinel* kind;
    std::string text;  // empty: any text
  };
  Service& s = *service_;
  const Context& c = ctx_;
  const std::string outside = "forbidden: print job is outside operator restaurant";
  // The cases on another restaurant's job use ops, who has both permissions, and compare the full
  // text, so that a refusal for lack of permission cannot pass for the restaurant check.
  const std::vector<Case> cases = {
      {"read without status permission", [&] { return ErrorOf(s.GetPrintJobAsOperator(c, "mine", Meta("fixer"))); },
       &domain::ErrForbidden, ""},
      {"list without status permission",
       [&] { return ErrorOf(s.ListPrintJobsAsOperator(c, Meta("fixer"), {})); }, &domain::ErrForbidden, ""},
      {"job retry without retry permission",
       [&] { return ErrorOf(s.RetryPrintJobAsOperator(c, "mine", Meta("viewer"))); }, &domain::ErrForbidden, ""},
      {"target retry without retry permission",
       [&] { return ErrorOf(s.RetryPrintJobTargetAsOperator(c, "mine", "mine-t", Meta("viewer"))); },
       &domain::ErrForbidden, ""},
      {"read of another restaurant's job", [&] { return ErrorOf(s.GetPrintJobAsOperator(c, "theirs", Meta())); },
       &domain::ErrForbidden, outside},
      {"job retry of another restaurant's job",
       [&] { return ErrorOf(s.RetryPrintJobAsOperator(c, "theirs", Meta())); }, &domain::ErrForbidden, outside},
      {"target retry of another restaurant's job",
       [&] { return ErrorOf(s.RetryPrintJobTargetAsOperator(c, "theirs", "theirs-t", Meta())); },
       &domain::ErrForbidden, outside},
      {"list from an origin without operator", [&] { return ErrorOf(s.ListPrintJobsAsOperator(c, cloud, {})); },
       &domain::ErrForbidden, "forbidden: operator session is required"},
      {"job retry from an origin without operator",
       [&] { return ErrorOf(s.RetryPrintJobAsOperator(c, "mine", cloud)); }, &domain::ErrForbidden, ""},
      {"read of a missing job", [&] { return ErrorOf(s.GetPrintJobAsOperator(c, "nope", Meta())); },
       &domain::ErrNotFound, ""},
      {"job retry of a missing job", [&] { return ErrorOf(s.RetryPrintJobAsOperator(c, "nope", Meta())); },
       &domain::ErrNotFound, ""},
      {"target retry of a missing job",
       [&] { return ErrorOf(s.RetryPrintJobTargetAsOperator(c, "nope", "mine-t", Meta())); }, &domain::ErrNotFound,
       ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto err = tc.call();
    // Fatal, because the error is dereferenced on the next line.
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->Is(*tc.kind)) << err->Text();
    if (!tc.text.empty()) {
      EXPECT_EQ(err->Text(), tc.text);
    }
  }
  // The loop variable is a std::string, not a const char*, so that the target id can be built
  // below by adding to it.
  for (const std::string id : {"mine", "theirs"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Job(id).status, "failed");
    const std::vector<PrintJobTarget> targets = Targets(id);
    ASSERT_EQ(targets.size(), 1u);
    // The id matters as much as the status: a job retry that went through would have put new
    // targets in place of this one.
    EXPECT_EQ(targets[0].id, id + "-t");
    EXPECT_EQ(targets[0].status, "failed");
    // Still the 3 attempts it was inserted with, where a retry would have set them to 0.
    EXPECT_EQ(targets[0].attempts, 3);
  }
}

}  // namespace
}  // namespace tarvos::pos::app::print
