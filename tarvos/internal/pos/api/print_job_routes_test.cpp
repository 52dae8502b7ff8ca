// The print job routes over HTTP: the list's lenient limit and filters, the
// read with targets, and retries that read no body.
#include <gtest/gtest.h>

#include "tarvos/internal/pos/api/testing/api_fixture.h"
#include "tarvos/internal/pos/domain/receipt/print_job.h"

namespace tarvos::pos::api {
namespace {

namespace receipt = ::tarvos::pos::domain::receipt;
using Json = nlohmann::ordered_json;

// Seeds failed print jobs straight into the store, then lists, reads and retries them over HTTP
// and checks the status codes and JSON bodies. No worker runs here, so after seeding, job and
// target states change only through the requests themselves. The ids are predictable, so a test
// can name a job, its target or the newest entry without reading it back first.
class PrintJobRoutesTest : public testing::CafeFixture {
 protected:
  // n failed bills of the café, one target each, the newest last.
  void StoreJobs(int n) {
    // Counting from 1000 keeps the ids four digits wide, so they sort as text in creation order: i
    // = 159 gives job-1159 and t-1159.
    for (int i = 0; i < n; i++) {
      receipt::PrintJob job;
      job.id = "job-" + std::to_string(1000 + i);
      job.restaurant_id = "rest-demo";
      job.document_type = "precheck";
      job.scope_id = "sec-cafe-room";
      job.source_kind = "precheck";
      job.source_id = "pc-" + std::to_string(i);
      // The job goes in as pending while its only target has failed. The reads below still expect
      // "failed", so the status they see follows from the target and not from this value.
      job.status = "pending";
      job.max_attempts = 3;
      job.printer_class = "generic";
      // One second between jobs gives each its own creation time; with equal times, the
      // newest-first check would have no single right answer.
      job.created_at = job.updated_at = clock_.Now() + std::chrono::seconds(i);
      receipt::PrintJobTarget t;
      t.id = "t-" + std::to_string(1000 + i);
      t.restaurant_id = "rest-demo";
      t.printer_id = "prn-counter";
      t.scope_type = "section";
      t.scope_id = "sec-cafe-room";
      t.status = "failed";
      t.attempts = 3;
      t.max_attempts = 3;
      t.is_required = true;
      t.last_error = "PRINT_TCP_CONNECT_FAILED";
      t.created_at = t.updated_at = job.created_at;
      // A failed assertion leaves only this helper; the calling test goes on.
      ASSERT_TRUE(repo_->EnqueuePrintJobWithTargets(ctx_, job, {t}));
    }
  }
};

TEST_F(PrintJobRoutesTest, TheListLimitIsLenientAndBounded) {
  // 160 is more than both the default of 100 and the 150 asked for below, so those sizes can only
  // come from the limit.
  StoreJobs(160);
  const std::pair<std::string, size_t> cases[] = {
      {"", 100}, {"?limit=0", 100}, {"?limit=ten", 100}, {"?limit=500", 100}, {"?limit=99999999999999999999", 100},
      {"?limit=150", 150}, {"?limit=-3", 100}, {"?limit=2", 2},
  };
  for (const auto& [query, want] : cases) {
    SCOPED_TRACE(query);
    auto w = Call("GET", "/api/v1/print/jobs" + query);
    ASSERT_EQ(w.Code(), 200) << w.Body();
    Json jobs = Body(w);
    ASSERT_EQ(jobs.size(), want);
    EXPECT_EQ(jobs[0]["id"], "job-1159") << "newest first";
    // Absent, null and empty targets all pass: a list entry just must not carry any.
    EXPECT_FALSE(jobs[0].contains("targets") && !jobs[0]["targets"].is_null() && !jobs[0]["targets"].empty());
  }
  // The 200 is honoured: had it fallen back to 100, only 100 of the 160 matches would come back.
  EXPECT_EQ(Body(Call("GET", "/api/v1/print/jobs?status=failed&limit=200")).size(), 160u);
  EXPECT_EQ(Body(Call("GET", "/api/v1/print/jobs?document_type=ticket")).size(), 0u);
}

TEST_F(PrintJobRoutesTest, ReadsCarryTheTargetsAndRetriesIgnoreTheirBody) {
  StoreJobs(1);
  auto read = Call("GET", "/api/v1/print/jobs/job-1000");
  ASSERT_EQ(read.Code(), 200) << read.Body();
  EXPECT_EQ(Body(read)["status"], "failed");
  ASSERT_EQ(Body(read)["targets"].size(), 1u);
  EXPECT_EQ(Body(read)["targets"][0]["last_error"], "PRINT_TCP_CONNECT_FAILED");
  EXPECT_EQ(Call("GET", "/api/v1/print/jobs/nope").Code(), 404);

  // The target goes from 3 of 3 attempts back to 0. This works before any route exists, while the
  // retry of the whole job below needs one.
  auto target = Call("POST", "/api/v1/print/jobs/job-1000/targets/t-1000/retry", "{not json");
  ASSERT_EQ(target.Code(), 200) << target.Body();
  EXPECT_EQ(Body(target)["status"], "pending");
  EXPECT_EQ(Body(target)["targets"][0]["attempts"], 0);
  EXPECT_EQ(Call("POST", "/api/v1/print/jobs/job-1000/targets/t-other/retry").Code(), 404);

  // With no route for its scope the retried job fails as unroutable, as an
  // enqueue would store it; once a route exists it is pending again.
  auto unroutable = Call("POST", "/api/v1/print/jobs/job-1000/retry");
  ASSERT_EQ(unroutable.Code(), 200) << unroutable.Body();
  EXPECT_EQ(Body(unroutable)["status"], "failed");
  EXPECT_EQ(Body(unroutable)["last_error"], "PRINT_ROUTING_NOT_CONFIGURED");
  Created("/api/v1/print-routing/routes",
          R"({"scope_type":"section","scope_id":"sec-cafe-room","printer_id":"prn-counter"})");
  auto job = Call("POST", "/api/v1/print/jobs/job-1000/retry", "{not json");
  ASSERT_EQ(job.Code(), 200) << job.Body();
  EXPECT_EQ(Body(job)["status"], "pending");
  // Unlike the target's retry above, the job's retry answers without targets.
  EXPECT_FALSE(Body(job).contains("targets") && !Body(job)["targets"].is_null() && !Body(job)["targets"].empty());
}

}  // namespace
}  // namespace tarvos::pos::api
