/*
 * Exercises a SQLite-backed print queue through its public calls and checks the rows read back
 * afterwards. A job stands for one document and its targets for deliveries to printers; the job's
 * status, attempts, error and times are rolled up from its required targets. The tests follow a
 * target through enqueue, claim, dispatch, failure or success, then retry, reset or release, with
 * explicit times passed in so that due times and ordering are exact. Several tests run the calls
 * under a caller's transaction to show that the writes vanish when it aborts. Both fixture read
 * helpers go through the store itself, so an expectation on stored state also depends on the
 * store's reads.
 */
#include "tarvos/internal/pos/infra/sqlite/print_queue_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace chrono = std::chrono;
using ::platform::Status;
using ::tarvos::pos::domain::receipt::PrintJob;
using ::tarvos::pos::domain::receipt::PrintJobListQuery;
using ::tarvos::pos::domain::receipt::PrintJobTarget;

using testing::At;

// ASSERT_FALSE leaves only this helper when the result holds a value, which keeps error() from
// being read on a success; the calling test carries on with the failure recorded.
template <class T>
void ExpectIs(const ::platform::Result<T>& r, const ::platform::Sentinel& kind) {
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kind)) << r.error().Text();
}

// Two jobs that agree on document type, source kind and source id count as the same document, so a
// test that wants separate jobs has to vary source_id or the types as well as the id.
PrintJob MakeJob(const std::string& id, const std::string& source_id, const std::string& document_type = "precheck",
                 const std::string& source_kind = "precheck") {
  PrintJob j;
  j.id = id;
  j.restaurant_id = "r-1";
  j.document_type = document_type;
  j.source_kind = source_kind;
  j.source_id = source_id;
  j.status = "pending";
  j.max_attempts = 3;
  j.printer_class = "generic";
  j.created_at = At(10, 0);
  j.updated_at = At(10, 0);
  return j;
}

// A blank job_id is deliberate: the enqueue fills in the job that is actually stored. Scope is
// restaurant-wide with no scope_id, so two targets of one job collide as soon as they share a
// printer.
PrintJobTarget MakeTarget(const std::string& id, const std::string& printer_id, TimePoint created_at,
                          const std::string& job_id = "") {
  PrintJobTarget t;
  t.id = id;
  t.print_job_id = job_id;
  t.restaurant_id = "r-1";
  t.printer_id = printer_id;
  t.scope_type = "restaurant";
  t.status = "pending";
  t.max_attempts = 3;
  t.is_required = true;
  t.created_at = created_at;
  t.updated_at = created_at;
  return t;
}

class PrintQueueStoreTest : public testing::StoreFixture {
 protected:
  // ASSERT_TRUE returns from this helper and not from the test, so after a failed enqueue the
  // later expectations still run against whatever is stored.
  void Enqueue(const PrintJob& job, const std::vector<PrintJobTarget>& targets) {
    auto done = store().EnqueuePrintJobWithTargets(ctx_, job, targets);
    ASSERT_TRUE(done) << done.error().Text();
  }
  // A failed read is reported once and yields a blank job, so the caller's field checks fail as
  // well instead of dereferencing an error.
  PrintJob Job(const std::string& id) {
    auto job = store().GetPrintJob(ctx_, id);
    EXPECT_TRUE(job) << job.error().Text();
    return job.value_or(PrintJob{});
  }
  // Finds the target by scanning the job's list, so it also proves that the target belongs to that
  // job.
  PrintJobTarget Target(const std::string& job_id, const std::string& target_id) {
    auto targets = store().ListPrintJobTargets(ctx_, job_id);
    EXPECT_TRUE(targets);
    for (const auto& t : targets.value_or(std::vector<PrintJobTarget>{})) {
      if (t.id == target_id) return t;
    }
    ADD_FAILURE() << "no target " << target_id;
    return {};
  }
  PrintQueueStore& store() {
    // Built on first use, because db_ belongs to the base fixture and is dereferenced here rather
    // than while the fixture is being constructed. Later calls in the same test share the one
    // store.
    if (!store_) store_ = std::make_unique<PrintQueueStore>(*db_);
    return *store_;
  }

 private:
  std::unique_ptr<PrintQueueStore> store_;
};

// Gives one target its optional columns and leaves the other mostly bare, so that both set and
// absent values make the round trip.
TEST_F(PrintQueueStoreTest, EnqueueStoresEveryColumnAndRollsTheJobUp) {
  PrintJob job = MakeJob("job-1", "pc-1");
  job.scope_id = "sp-1";
  PrintJobTarget a = MakeTarget("t-a", "printer-a", At(10, 0));
  a.scope_type = "sales_point";
  a.scope_id = "sp-1";
  a.next_attempt_at = At(10, 5);
  a.reason_code = "WARMUP";
  a.expires_at = At(11, 0);
  // The later created_at puts this target second in the list, which the index-based checks below
  // rely on.
  PrintJobTarget b = MakeTarget("t-b", "printer-b", At(10, 0, 1));
  b.is_required = false;
  // Earlier than the required target's 10:05, so the job's next attempt of 10:02 can only have
  // come from this optional target.
  b.next_attempt_at = At(10, 2);
  Enqueue(job, {a, b});

  // The padded id is found, so the read trims its argument.
  PrintJob stored = Job(" job-1 ");
  EXPECT_EQ(stored.scope_id, std::optional<std::string>("sp-1"));
  EXPECT_EQ(stored.status, "pending");
  EXPECT_EQ(stored.max_attempts, 3);
  EXPECT_EQ(stored.next_attempt_at, std::optional<TimePoint>(At(10, 2)));  // earliest pending, optional too
  EXPECT_FALSE(stored.last_error);
  EXPECT_FALSE(stored.printed_at);
  EXPECT_EQ(stored.created_at, At(10, 0));
  // Reading a job does not load its targets; they need the separate list call.
  EXPECT_TRUE(stored.targets.empty());

  auto targets = store().ListPrintJobTargets(ctx_, "job-1");
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->size(), 2u);
  const PrintJobTarget& got = (*targets)[0];
  EXPECT_EQ(got.id, "t-a");
  EXPECT_EQ(got.print_job_id, "job-1");  // blank job id takes the stored job's
  EXPECT_EQ(got.scope_id, std::optional<std::string>("sp-1"));
  EXPECT_TRUE(got.is_required);
  EXPECT_EQ(got.reason_code, std::optional<std::string>("WARMUP"));
  EXPECT_EQ(got.expires_at, std::optional<TimePoint>(At(11, 0)));
  EXPECT_FALSE(got.locked_by);
  EXPECT_FALSE(got.dispatched_at);
  EXPECT_FALSE((*targets)[1].is_required);
}

// A second enqueue for the same document is treated as a repeat even though the job id differs.
TEST_F(PrintQueueStoreTest, EnqueueRepeatedForTheSameDocumentKeepsTheStoredJob) {
  Enqueue(MakeJob("job-1", "pc-1"), {MakeTarget("t-1", "printer-a", At(10, 0))});

  // Same document type, source kind and source id as job-1, which makes this a repeat; its new id,
  // status and error are all meant to be dropped.
  PrintJob again = MakeJob("job-2", "pc-1");
  again.status = "failed";
  again.last_error = "PRINT_ROUTING_NOT_CONFIGURED";
  Enqueue(again, {});
  EXPECT_EQ(Job("job-1").status, "pending");
  // The second id never becomes a row, so a caller can't assume that the id it passed is the one
  // stored.
  ExpectIs(store().GetPrintJob(ctx_, "job-2"), domain::ErrNotFound);

  // New targets join the stored job; one colliding on printer and scope is skipped.
  Enqueue(again, {MakeTarget("t-2", "printer-b", At(10, 1)), MakeTarget("t-dup", "printer-a", At(10, 2))});
  auto targets = store().ListPrintJobTargets(ctx_, "job-1");
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->size(), 2u);
  EXPECT_EQ((*targets)[1].id, "t-2");

  // A target naming a job that was never stored is refused.
  auto orphan = store().EnqueuePrintJobWithTargets(ctx_, again, {MakeTarget("t-3", "printer-c", At(10, 3), "job-2")});
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(orphan.error().Is(domain::ErrInvalidOperation)) << orphan.error().Text();
}

// The document type does not go with the source kind here, and the refusal must come without
// leaving the job row behind.
TEST_F(PrintQueueStoreTest, EnqueueOfAnInvalidJobWritesNothing) {
  PrintJob job = MakeJob("job-1", "pc-1", "kitchen_service");
  auto done = store().EnqueuePrintJobWithTargets(ctx_, job, {MakeTarget("t-1", "printer-a", At(10, 0), "job-1")});
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Is(domain::ErrInvalidOperation));
  ExpectIs(store().GetPrintJob(ctx_, "job-1"), domain::ErrNotFound);
}

// Passing the transaction's context is what ties the store's writes to it; the enqueue must not
// commit on its own.
TEST_F(PrintQueueStoreTest, EnqueueInsideATransactionRollsBackWithIt) {
  auto done = tx_->WithinTx(ctx_, [&](const ::platform::Context& tx) -> Status {
    if (auto st = store().EnqueuePrintJobWithTargets(tx, MakeJob("job-1", "pc-1"),
                                                     {MakeTarget("t-1", "printer-a", At(10, 0))});
        !st) {
      return st;
    }
    if (auto st = store().SetPrintJobTargetReasonCode(tx, "t-1", "X", At(10, 1)); !st) return st;
    // Both writes have succeeded by now, so the returned error is the sole reason for the
    // rollback.
    return ::platform::Fail(::platform::Error("abort"));
  });
  ASSERT_FALSE(done);
  ExpectIs(store().GetPrintJob(ctx_, "job-1"), domain::ErrNotFound);
  // Listing targets for a job that does not exist gives an empty list and not an error, so the
  // emptiness is what shows that the target was undone.
  auto targets = store().ListPrintJobTargets(ctx_, "job-1");
  ASSERT_TRUE(targets);
  EXPECT_TRUE(targets->empty());
}

// The roll-up as the enqueue runs it over targets in given states.
TEST_F(PrintQueueStoreTest, RollUpFollowsTheRequiredTargets) {
  // The inputs that the roll-up reads from a target; max_attempts stays at MakeTarget's 3, so
  // attempts of 3 means exhausted.
  struct TargetState {
    std::string status;
    int attempts;
    bool required;
    std::optional<std::string> last_error;
  };
  // The targets to store and the job fields expected from them.
  struct Case {
    std::string name;
    std::vector<TargetState> targets;
    std::string status;
    int attempts;
    std::optional<std::string> last_error;
    bool printed;
  };
  // With a limit of 3, a required target failed at 3 attempts fails the job, while one failed at 1
  // leaves it pending with attempts 0 but still shows its error. When the required targets
  // succeeded with 1 and 2 attempts the job takes 2, and the optional failure at 3 counts neither
  // towards attempts nor as an error. With no required target at all the job stays pending,
  // whatever the optional ones did.
  const std::vector<Case> cases = {
      {"exhausted required failure fails the job",
       {{"failed", 3, true, "PRINT_A"}, {"succeeded", 1, true, std::nullopt}}, "failed", 3, "PRINT_A", false},
      {"failure with attempts left stays pending with its error",
       {{"failed", 1, true, "PRINT_B"}, {"succeeded", 2, true, std::nullopt}}, "pending", 0, "PRINT_B", false},
      {"all required succeeded takes the largest attempts",
       {{"succeeded", 1, true, std::nullopt}, {"succeeded", 2, true, std::nullopt}, {"failed", 3, false, "PRINT_C"}},
       "succeeded", 2, std::nullopt, true},
      {"optional targets alone never finish the job",
       {{"succeeded", 1, false, std::nullopt}, {"failed", 3, false, "PRINT_D"}}, "pending", 0, std::nullopt, false},
      {"one required still pending", {{"succeeded", 1, true, std::nullopt}, {"pending", 0, true, std::nullopt}},
       "pending", 0, std::nullopt, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so each needs its own job id, and below its own source id, to
    // avoid being taken for a repeat of the previous case.
    const std::string job_id = "job-" + std::to_string(++n);
    std::vector<PrintJobTarget> targets;
    int i = 0;
    for (const TargetState& s : c.targets) {
      // The index gives each target its own printer, since two on the same printer would collide
      // and one would be skipped.
      PrintJobTarget t = MakeTarget(job_id + "-t" + std::to_string(i), "printer-" + std::to_string(i), At(10, 0, i));
      t.status = s.status;
      t.attempts = s.attempts;
      t.is_required = s.required;
      t.last_error = s.last_error;
      targets.push_back(t);
      ++i;
    }
    PrintJob job = MakeJob(job_id, "src-" + job_id);
    // Set apart from created_at at 10:00 so that the checks below can tell which time the roll-up
    // used.
    job.updated_at = At(10, 30);
    Enqueue(job, targets);
    PrintJob stored = Job(job_id);
    EXPECT_EQ(stored.status, c.status);
    EXPECT_EQ(stored.attempts, c.attempts);
    EXPECT_EQ(stored.last_error, c.last_error);
    EXPECT_EQ(stored.printed_at.has_value(), c.printed);
    if (c.printed) {
      // The targets carry no printed_at of their own, so the job's print time here is the
      // updated_at it was enqueued with.
      EXPECT_EQ(*stored.printed_at, At(10, 30));
    }
    EXPECT_EQ(stored.updated_at, At(10, 30));
  }
}

// Jobs enqueued without targets keep the status they were given, which lets job-c serve as the
// failed one for the status filter.
TEST_F(PrintQueueStoreTest, GetAndListReads) {
  ExpectIs(store().GetPrintJob(ctx_, "nope"), domain::ErrNotFound);
  // The text is compared in full, so no wrapping prefix may be added to the error.
  EXPECT_EQ(store().GetPrintJob(ctx_, "nope").error().Text(), "not found");

  PrintJob a = MakeJob("job-a", "s-a");
  PrintJob b = MakeJob("job-b", "s-b", "ticket", "ticket");
  b.created_at = At(11, 0);
  PrintJob c = MakeJob("job-c", "s-c");
  c.restaurant_id = "r-2";
  c.status = "failed";
  for (const PrintJob& j : {a, b, c}) Enqueue(j, {});

  // Turns a query into the ids in returned order. The braces at the calls fill restaurant, status,
  // document type and limit in that order.
  auto ids = [&](const PrintJobListQuery& q) {
    std::vector<std::string> out;
    auto jobs = store().ListPrintJobs(ctx_, q);
    EXPECT_TRUE(jobs);
    for (const auto& j : jobs.value_or(std::vector<PrintJob>{})) out.push_back(j.id);
    return out;
  };
  // Newest first: job-b was created at 11:00. The other two tie at 10:00 and come in descending id
  // order, so job-c precedes job-a.
  EXPECT_EQ(ids({}), (std::vector<std::string>{"job-b", "job-c", "job-a"}));
  // Blank filters match everything, and the restaurant id is trimmed before the comparison, unlike
  // the status further down.
  EXPECT_EQ(ids({" r-1 ", "", "", 0}), (std::vector<std::string>{"job-b", "job-a"}));
  EXPECT_EQ(ids({"", "failed", "", 0}), (std::vector<std::string>{"job-c"}));
  EXPECT_EQ(ids({"", "", "ticket", 0}), (std::vector<std::string>{"job-b"}));
  EXPECT_EQ(ids({"", " failed", "", 0}), (std::vector<std::string>{}));  // untrimmed
}

// Inserts 205 rows directly, more than the largest accepted limit of 200, so that a limit that is
// ignored would show in the count.
TEST_F(PrintQueueStoreTest, ListPrintJobsClampsTheLimit) {
  Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) "
       "INSERT INTO print_jobs (id, restaurant_id, document_type, source_kind, source_id, status, attempts, "
       "max_attempts, printer_class, created_at, updated_at) "
       "SELECT 'job-' || i, 'r-1', 'precheck', 'precheck', 'src-' || i, 'pending', 0, 3, 'generic', "
       "'2025-03-01T10:00:00Z', '2025-03-01T10:00:00Z' FROM n");
  // A limit outside 1 to 200 falls back to 100 instead of being cut to the nearest bound: 201
  // returns 100 rows, while 200 returns 200.
  const std::vector<std::pair<int, size_t>> cases = {{0, 100}, {-1, 100}, {201, 100}, {200, 200}, {1, 1}, {7, 7}};
  for (const auto& [limit, want] : cases) {
    auto jobs = store().ListPrintJobs(ctx_, {"", "", "", limit});
    ASSERT_TRUE(jobs);
    EXPECT_EQ(jobs->size(), want) << "limit " << limit;
  }
}

// A check's prints are found in two ways: jobs whose source is the check itself, and ticket jobs
// whose source is a ticket unit belonging to that check.
TEST_F(PrintQueueStoreTest, TargetsForACheckAreItsOwnAndItsTicketsPrints) {
  // Both units belong to chk-1, but only tu-1 gets a print job below; tu-2 has nothing to
  // contribute to the result.
  for (const char* ticket : {"tu-1", "tu-2"}) {
    Exec(std::string("INSERT INTO ticket_units (id, ticket_number, restaurant_id, device_id, cash_session_id, "
                     "shift_id, check_id, order_id, order_line_id, catalog_item_id, menu_item_id, name, "
                     "sale_date_local, timezone, validity_mode, qr_payload, created_at, updated_at) VALUES ('") +
         ticket + "', 'n-" + ticket +
         "', 'r-1', 'd', 'cs', 'sh', 'chk-1', 'o', 'ol', 'ci', 'mi', 'n', '2025-03-01', 'UTC', 'day', 'qr', "
         "'2025-03-01T10:00:00Z', '2025-03-01T10:00:00Z')");
  }
  PrintJob check = MakeJob("job-check", "chk-1", "check_nonfiscal", "check");
  check.created_at = At(10, 5);
  PrintJob ticket = MakeJob("job-ticket", "tu-1", "ticket", "ticket");
  // The source id merely starts with the check's id. Its target is absent from the expected list,
  // so a prefix does not count as a match.
  PrintJob reprint = MakeJob("job-reprint", "chk-1|cmd-1", "check_nonfiscal", "check_reprint");
  PrintJob other = MakeJob("job-other", "chk-2", "check_nonfiscal", "check");
  // Enqueued in the reverse of the expected order, so the listing can't pass by returning
  // insertion order.
  Enqueue(check, {MakeTarget("t-c2", "printer-b", At(10, 5)), MakeTarget("t-c1", "printer-a", At(10, 5))});
  Enqueue(ticket, {MakeTarget("t-t", "printer-a", At(10, 0))});
  Enqueue(reprint, {MakeTarget("t-r", "printer-a", At(10, 0))});
  Enqueue(other, {MakeTarget("t-o", "printer-a", At(10, 0))});

  auto targets = store().ListPrintJobTargetsForCheck(ctx_, " chk-1 ");
  ASSERT_TRUE(targets);
  std::vector<std::string> ids;
  for (const auto& t : *targets) ids.push_back(t.id);
  // The ticket's target comes first with its 10:00 times; the two at 10:05 tie and are returned
  // with t-c1 on printer-a ahead of t-c2 on printer-b.
  EXPECT_EQ(ids, (std::vector<std::string>{"t-t", "t-c1", "t-c2"}));
}

// The targets sit in three jobs because two for printer-a with the same scope in one job would
// collide and the second would be dropped.
TEST_F(PrintQueueStoreTest, ClaimTakesTheLowestPrinterFirstAndOneTargetPerPrinter) {
  // printer-b's target is older, printer-a's sorts first; printer-a has two.
  Enqueue(MakeJob("job-1", "s-1"), {MakeTarget("b-old", "printer-b", At(9, 0))});
  Enqueue(MakeJob("job-2", "s-2"), {MakeTarget("a-new", "printer-a", At(9, 30))});
  Enqueue(MakeJob("job-3", "s-3"), {MakeTarget("a-newer", "printer-a", At(9, 45))});
  const TimePoint now = At(10, 0);

  auto first = store().ClaimDuePrintJobTarget(ctx_, " worker-1 ", now);
  ASSERT_TRUE(first) << first.error().Text();
  // The 9:30 target wins over the one from 9:00, so printer order comes before age.
  EXPECT_EQ(first->target.id, "a-new");
  EXPECT_EQ(first->target.status, "processing");
  // The padded worker id is stored trimmed, so a later release by that worker can match it.
  EXPECT_EQ(first->target.locked_by, std::optional<std::string>("worker-1"));
  EXPECT_EQ(first->target.locked_at, std::optional<TimePoint>(now));
  EXPECT_EQ(first->job.id, "job-2");
  EXPECT_EQ(first->job.status, "pending");
  EXPECT_FALSE(first->job.locked_by);  // the claim leaves the job alone

  auto second = store().ClaimDuePrintJobTarget(ctx_, "worker-1", now);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->target.id, "b-old");  // printer-a is busy

  // Both printers now have a target in processing, so the remaining pending one can't be claimed
  // although it is due.
  ExpectIs(store().ClaimDuePrintJobTarget(ctx_, "worker-1", now), domain::ErrNotFound);
  EXPECT_EQ(Target("job-3", "a-newer").status, "pending");

  // Finishing the target frees its printer, and the next claim then reaches a-newer.
  ASSERT_TRUE(store().MarkPrintJobTargetSucceeded(ctx_, "a-new", 1, At(10, 1)));
  auto third = store().ClaimDuePrintJobTarget(ctx_, "worker-1", At(10, 2));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->target.id, "a-newer");
}

// An empty queue and a queue with nothing due give the same not-found error, so a worker can treat
// both as idle.
TEST_F(PrintQueueStoreTest, ClaimFindsNothingBeforeTheNextAttempt) {
  ExpectIs(store().ClaimDuePrintJobTarget(ctx_, "worker-1", At(10, 0)), domain::ErrNotFound);
  PrintJobTarget later = MakeTarget("t-1", "printer-a", At(9, 0));
  // One step past the first claim time. The creation time is well in the past, so this field alone
  // holds the target back.
  later.next_attempt_at = At(10, 0, 1);
  Enqueue(MakeJob("job-1", "s-1"), {later});
  auto none = store().ClaimDuePrintJobTarget(ctx_, "worker-1", At(10, 0));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "not found");
  EXPECT_EQ(Target("job-1", "t-1").status, "pending");
  EXPECT_TRUE(store().ClaimDuePrintJobTarget(ctx_, "worker-1", At(10, 0, 1)));  // due at exactly now
}

// Free text from a printer connection must not reach the stored error; anything that is not a
// plain code becomes one generic code.
TEST_F(PrintQueueStoreTest, StoredPrintErrorKeepsOnlyPrintCodes) {
  // The six bytes of "PRINT_" plus 494 more make exactly 500, the longest accepted code; the case
  // with one more X is replaced.
  const std::string long_code = "PRINT_" + std::string(494, 'X');  // 500 bytes
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PRINT_ROUTING_INVALID", "PRINT_ROUTING_INVALID"},
      {"  PRINT_ROUTING_INVALID\n", "PRINT_ROUTING_INVALID"},
      {"PRINT_", "PRINT_"},
      {"PRINT_E2", "PRINT_E2"},
      {long_code, long_code},
      {long_code + "X", "PRINT_DELIVERY_FAILED"},
      {"printer_offline", "PRINT_DELIVERY_FAILED"},
      {"PRINT_Offline", "PRINT_DELIVERY_FAILED"},
      {"PRINT_PAPER OUT", "PRINT_DELIVERY_FAILED"},
      {"PRINT-PAPER", "PRINT_DELIVERY_FAILED"},
      {"PRINT", "PRINT_DELIVERY_FAILED"},
      {"XPRINT_A", "PRINT_DELIVERY_FAILED"},
      {"", "PRINT_DELIVERY_FAILED"},
      {"   ", "PRINT_DELIVERY_FAILED"},
      {"connect: ECONNREFUSED 10.0.0.5:9100", "PRINT_DELIVERY_FAILED"},
  };
  // Surrounding whitespace is trimmed before the check. After the prefix, uppercase letters,
  // digits and underscores pass, while a lowercase letter, an inner space or a missing underscore
  // brings the generic code.
  for (const auto& [given, want] : cases) EXPECT_EQ(SafePrintError(given), want) << "[" << given << "]";

  // And through the failed-attempt mark.
  Enqueue(MakeJob("job-1", "s-1"), {MakeTarget("t-1", "printer-a", At(9, 0))});
  // The target was never claimed; the mark works on a pending one too.
  ASSERT_TRUE(store().MarkPrintJobTargetFailedAttempt(ctx_, "t-1", 1, "pending", At(10, 5), "socket closed", At(10, 0)));
  EXPECT_EQ(Target("job-1", "t-1").last_error, std::optional<std::string>("PRINT_DELIVERY_FAILED"));
  ASSERT_TRUE(store().MarkPrintJobTargetFailedAttempt(ctx_, "t-1", 2, "pending", At(10, 5), " PRINT_PAPER_OUT ",
                                                      At(10, 1)));
  EXPECT_EQ(Target("job-1", "t-1").last_error, std::optional<std::string>("PRINT_PAPER_OUT"));
}

// Takes one target through claim, dispatch, a failed attempt and success while its sibling waits,
// watching the job after each outcome.
TEST_F(PrintQueueStoreTest, MarksMoveTheTargetAndRollTheJobUp) {
  PrintJobTarget a = MakeTarget("t-a", "printer-a", At(9, 0));
  a.reason_code = "R1";
  Enqueue(MakeJob("job-1", "s-1"), {a, MakeTarget("t-b", "printer-b", At(9, 0, 1))});
  // Claims t-a, since printer-a sorts before printer-b, so the failed attempt below has a lock to
  // clear.
  ASSERT_TRUE(store().ClaimDuePrintJobTarget(ctx_, "w", At(10, 0)));
  ASSERT_TRUE(store().SetPrintJobTargetDispatchedAt(ctx_, "t-a", At(10, 0, 30), At(10, 0, 31)));

  // A failed attempt with tries left goes back to pending with its next time set and its lock
  // cleared, while the reason code and dispatch time survive.
  ASSERT_TRUE(store().MarkPrintJobTargetFailedAttempt(ctx_, " t-a ", 1, "pending", At(10, 5), "PRINT_TIMEOUT",
                                                      At(10, 1)));
  PrintJobTarget failed = Target("job-1", "t-a");
  EXPECT_EQ(failed.status, "pending");
  EXPECT_EQ(failed.attempts, 1);
  EXPECT_EQ(failed.next_attempt_at, std::optional<TimePoint>(At(10, 5)));
  EXPECT_FALSE(failed.locked_by);
  EXPECT_FALSE(failed.locked_at);
  EXPECT_EQ(failed.reason_code, std::optional<std::string>("R1"));
  EXPECT_EQ(failed.dispatched_at, std::optional<TimePoint>(At(10, 0, 30)));
  // The sibling is also pending but has no next attempt time. An absent time does not count as
  // earliest, so the job takes 10:05.
  EXPECT_EQ(Job("job-1").next_attempt_at, std::optional<TimePoint>(At(10, 5)));
  EXPECT_FALSE(Job("job-1").last_error);  // not "failed", so not the job's error

  // The attempt count is supplied by the caller. The two targets end with 2 and 1, and the job
  // reports the larger.
  ASSERT_TRUE(store().MarkPrintJobTargetSucceeded(ctx_, "t-a", 2, At(10, 6)));
  ASSERT_TRUE(store().MarkPrintJobTargetSucceeded(ctx_, "t-b", 1, At(10, 7)));
  PrintJobTarget done = Target("job-1", "t-a");
  EXPECT_EQ(done.status, "succeeded");
  EXPECT_EQ(done.printed_at, std::optional<TimePoint>(At(10, 6)));
  EXPECT_FALSE(done.next_attempt_at);
  PrintJob job = Job("job-1");
  EXPECT_EQ(job.status, "succeeded");
  EXPECT_EQ(job.attempts, 2);
  // The job counts as printed when its last required target succeeds, at 10:07 and not at 10:06.
  EXPECT_EQ(job.printed_at, std::optional<TimePoint>(At(10, 7)));
  EXPECT_FALSE(job.next_attempt_at);

  // Both outcome marks report an unknown target, in contrast to the reason code and dispatch time
  // setters, which succeed without one.
  const Status missing = store().MarkPrintJobTargetSucceeded(ctx_, "nope", 1, At(10, 8));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(domain::ErrNotFound));
  const Status missing_failed =
      store().MarkPrintJobTargetFailedAttempt(ctx_, "nope", 1, "failed", std::nullopt, "PRINT_X", At(10, 8));
  ASSERT_FALSE(missing_failed);
  EXPECT_TRUE(missing_failed.error().Is(domain::ErrNotFound));
}

// Shows the way back from a failed job: retrying the one failed target is enough, and the sibling
// that already printed stays as it is.
TEST_F(PrintQueueStoreTest, ExhaustedFailureFailsTheJobAndTheTargetRetryReopensIt) {
  PrintJobTarget a = MakeTarget("t-a", "printer-a", At(9, 0));
  // One allowed attempt means that the first failure exhausts the target and so fails the job.
  a.max_attempts = 1;
  Enqueue(MakeJob("job-1", "s-1"), {a, MakeTarget("t-b", "printer-b", At(9, 0, 1))});
  ASSERT_TRUE(store().MarkPrintJobTargetSucceeded(ctx_, "t-b", 1, At(10, 0)));
  ASSERT_TRUE(store().MarkPrintJobTargetFailedAttempt(ctx_, "t-a", 1, "failed", std::nullopt, "PRINT_OFFLINE",
                                                      At(10, 1)));
  PrintJob failed = Job("job-1");
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.last_error, std::optional<std::string>("PRINT_OFFLINE"));
  EXPECT_EQ(failed.attempts, 1);

  // A target that has succeeded can't be retried, as that would print the document twice.
  ExpectIs(store().RetryPrintJobTarget(ctx_, "job-1", "t-b", At(10, 2)), domain::ErrInvariantViolation);
  Enqueue(MakeJob("job-2", "s-2"), {MakeTarget("t-x", "printer-a", At(9, 0))});
  // Both ids exist but do not belong together, so the target is looked up within the named job and
  // not by its id alone.
  ExpectIs(store().RetryPrintJobTarget(ctx_, "job-2", "t-a", At(10, 2)), domain::ErrNotFound);
  EXPECT_EQ(Target("job-1", "t-b").status, "succeeded");

  // The call returns the job after the roll-up, so the caller sees the reopened state without
  // another read.
  auto retried = store().RetryPrintJobTarget(ctx_, " job-1 ", " t-a ", At(10, 3));
  ASSERT_TRUE(retried) << retried.error().Text();
  EXPECT_EQ(retried->status, "pending");
  EXPECT_FALSE(retried->last_error);
  EXPECT_EQ(retried->updated_at, At(10, 3));
  PrintJobTarget reopened = Target("job-1", "t-a");
  EXPECT_EQ(reopened.status, "pending");
  // Attempts restart from zero; with a limit of one the target would otherwise still be exhausted.
  EXPECT_EQ(reopened.attempts, 0);
  EXPECT_FALSE(reopened.last_error);
}

// A reset drops the old targets and stores the given ones, unlike a target retry, which reopens a
// row in place.
TEST_F(PrintQueueStoreTest, JobResetReplacesEveryTarget) {
  PrintJobTarget old_target = MakeTarget("t-old", "printer-a", At(9, 0));
  old_target.status = "failed";
  old_target.attempts = 3;
  old_target.last_error = "PRINT_OFFLINE";
  Enqueue(MakeJob("job-1", "s-1"), {old_target});
  ASSERT_EQ(Job("job-1").status, "failed");

  // The new target names a different job on purpose: a reset overrides that id, whereas an enqueue
  // refuses an unknown one.
  auto reset = store().ResetPrintJobForRetryWithTargets(
      ctx_, " job-1 ", {MakeTarget("t-new", "printer-b", At(10, 0), "ignored")}, At(10, 1));
  ASSERT_TRUE(reset) << reset.error().Text();
  EXPECT_EQ(reset->status, "pending");
  EXPECT_EQ(reset->attempts, 0);
  EXPECT_FALSE(reset->last_error);
  auto targets = store().ListPrintJobTargets(ctx_, "job-1");
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->size(), 1u);
  EXPECT_EQ((*targets)[0].id, "t-new");
  EXPECT_EQ((*targets)[0].print_job_id, "job-1");

  // With no targets the job fails as unroutable, as an enqueue without routes
  // stores it, instead of waiting "pending" for a delivery that never comes.
  auto emptied = store().ResetPrintJobForRetryWithTargets(ctx_, "job-1", {}, At(10, 2));
  ASSERT_TRUE(emptied);
  EXPECT_EQ(emptied->status, "failed");
  EXPECT_EQ(emptied->last_error, std::optional<std::string>("PRINT_ROUTING_NOT_CONFIGURED"));
  EXPECT_TRUE(store().ListPrintJobTargets(ctx_, "job-1")->empty());

  ExpectIs(store().ResetPrintJobForRetryWithTargets(ctx_, "nope", {}, At(10, 3)), domain::ErrNotFound);
  // Set by SQL because a claim changes the target and leaves the job's own status alone. A job in
  // processing refuses the reset.
  Exec("UPDATE print_jobs SET status = 'processing' WHERE id = 'job-1'");
  ExpectIs(store().ResetPrintJobForRetryWithTargets(ctx_, "job-1", {}, At(10, 3)), domain::ErrInvariantViolation);
}

// The two new targets share a printer and scope. An enqueue would skip the second, but a reset
// fails as a whole and brings back the old target and the job's status.
TEST_F(PrintQueueStoreTest, JobResetWithACollidingTargetChangesNothing) {
  Enqueue(MakeJob("job-1", "s-1"), {MakeTarget("t-1", "printer-a", At(9, 0))});
  // Moves the job off pending, so a reset that was only partly undone would show in its status.
  ASSERT_TRUE(store().MarkPrintJobTargetSucceeded(ctx_, "t-1", 1, At(10, 0)));
  auto reset = store().ResetPrintJobForRetryWithTargets(
      ctx_, "job-1", {MakeTarget("t-2", "printer-b", At(10, 1)), MakeTarget("t-3", "printer-b", At(10, 1))},
      At(10, 2));
  ExpectIs(reset, domain::ErrDuplicateResource);
  EXPECT_EQ(Job("job-1").status, "succeeded");
  auto targets = store().ListPrintJobTargets(ctx_, "job-1");
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->size(), 1u);
  EXPECT_EQ((*targets)[0].id, "t-1");
}

// These setters change the target alone, so the job's updated_at must not follow.
TEST_F(PrintQueueStoreTest, ReasonCodeAndDispatchTimeAreSetWithoutTheRollUp) {
  Enqueue(MakeJob("job-1", "s-1"), {MakeTarget("t-1", "printer-a", At(9, 0))});
  ASSERT_TRUE(store().SetPrintJobTargetReasonCode(ctx_, " t-1 ", " PAPER_LOW ", At(10, 0)));
  ASSERT_TRUE(store().SetPrintJobTargetDispatchedAt(ctx_, "t-1", At(10, 1), At(10, 2)));
  PrintJobTarget t = Target("job-1", "t-1");
  // The target id is trimmed but the reason code is stored exactly as given, spaces included.
  EXPECT_EQ(t.reason_code, std::optional<std::string>(" PAPER_LOW "));
  EXPECT_EQ(t.dispatched_at, std::optional<TimePoint>(At(10, 1)));
  EXPECT_EQ(t.updated_at, At(10, 2));
  // The dispatch call carried 10:02; the job still shows the 10:00 it was created with, so no
  // roll-up ran.
  EXPECT_EQ(Job("job-1").updated_at, At(10, 0));

  // An absent code clears the column instead of leaving the old value.
  ASSERT_TRUE(store().SetPrintJobTargetReasonCode(ctx_, "t-1", std::nullopt, At(10, 3)));
  EXPECT_FALSE(Target("job-1", "t-1").reason_code);
  // An unknown target is not an error for either setter; there is simply nothing to update.
  EXPECT_TRUE(store().SetPrintJobTargetReasonCode(ctx_, "nope", "X", At(10, 3)));
  EXPECT_TRUE(store().SetPrintJobTargetDispatchedAt(ctx_, "nope", At(10, 3), At(10, 3)));
}

// Two workers hold targets on different printers, since one printer could not have two claims at
// once.
TEST_F(PrintQueueStoreTest, ReleaseReopensOnlyTheWorkersOwnClaims) {
  Enqueue(MakeJob("job-1", "s-1"), {MakeTarget("t-a", "printer-a", At(9, 0))});
  Enqueue(MakeJob("job-2", "s-2"), {MakeTarget("t-b", "printer-b", At(9, 0))});
  ASSERT_TRUE(store().ClaimDuePrintJobTarget(ctx_, "w-1", At(10, 0)));
  ASSERT_TRUE(store().ClaimDuePrintJobTarget(ctx_, "w-2", At(10, 0)));

  auto released = store().ReleasePrintJobTargetsLockedBy(ctx_, " w-1 ", At(10, 1));
  ASSERT_TRUE(released) << released.error().Text();
  EXPECT_EQ(*released, 1);
  PrintJobTarget a = Target("job-1", "t-a");
  EXPECT_EQ(a.status, "pending");
  // A release is not a failed attempt, so it uses up none of the target's tries.
  EXPECT_EQ(a.attempts, 0);
  EXPECT_FALSE(a.locked_by);
  EXPECT_FALSE(a.locked_at);
  EXPECT_EQ(Target("job-2", "t-b").status, "processing");
  EXPECT_EQ(Target("job-2", "t-b").locked_by, std::optional<std::string>("w-2"));
  EXPECT_EQ(Job("job-1").status, "pending");
  // The count covers targets still held at the time of the call, so a repeated release returns 0
  // and is not an error.
  EXPECT_EQ(*store().ReleasePrintJobTargetsLockedBy(ctx_, "w-1", At(10, 2)), 0);
  // Released, the target is due again.
  auto again = store().ClaimDuePrintJobTarget(ctx_, "w-1", At(10, 3));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->target.id, "t-a");
}

TEST_F(PrintQueueStoreTest, TransactionalOperationsJoinTheCallersTransaction) {
  // Inside a caller's transaction each one runs in it (waiting for a
  // transaction of its own would wait for the connection the caller holds)
  // and is undone with it.
  Enqueue(MakeJob("job-1", "s-1"), {MakeTarget("t-1", "printer-a", At(9, 0))});
  // The steps build on one another: claim, fail, retry, claim again, release, succeed, reset. Each
  // uses the tx context and returns its own error at once.
  auto done = tx_->WithinTx(ctx_, [&](const ::platform::Context& tx) -> Status {
    auto claimed = store().ClaimDuePrintJobTarget(tx, "w", At(10, 0));
    if (!claimed) return ::platform::Fail(claimed.error());
    if (auto st = store().MarkPrintJobTargetFailedAttempt(tx, "t-1", 1, "pending", At(10, 0, 2), "PRINT_X", At(10, 0));
        !st) {
      return st;
    }
    if (auto r = store().RetryPrintJobTarget(tx, "job-1", "t-1", At(10, 1)); !r) return ::platform::Fail(r.error());
    if (auto r = store().ClaimDuePrintJobTarget(tx, "w", At(10, 2)); !r) return ::platform::Fail(r.error());
    // Expects exactly one released target, which also proves that the claim just before is visible
    // inside the same transaction.
    if (auto r = store().ReleasePrintJobTargetsLockedBy(tx, "w", At(10, 3)); !r || *r != 1) {
      return ::platform::Fail(::platform::Error("release in the transaction"));
    }
    if (auto st = store().MarkPrintJobTargetSucceeded(tx, "t-1", 1, At(10, 4)); !st) return st;
    auto reset = store().ResetPrintJobForRetryWithTargets(tx, "job-1", {MakeTarget("t-2", "printer-b", At(10, 5))},
                                                          At(10, 5));
    if (!reset) return ::platform::Fail(reset.error());
    return ::platform::Fail(::platform::Error("abort"));
  });
  ASSERT_FALSE(done);
  // Checking the text tells the planned abort at the end from an earlier step that failed, which
  // would roll back just the same.
  EXPECT_EQ(done.error().Text(), "abort");
  PrintJobTarget t = Target("job-1", "t-1");
  EXPECT_EQ(t.status, "pending");
  EXPECT_EQ(t.attempts, 0);
  EXPECT_FALSE(t.locked_by);
  // The reset had swapped t-1 for t-2 before the abort, so finding t-1 as the single target shows
  // that the deletion was undone too.
  EXPECT_EQ(store().ListPrintJobTargets(ctx_, "job-1")->size(), 1u);
  EXPECT_EQ(Job("job-1").status, "pending");
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite

