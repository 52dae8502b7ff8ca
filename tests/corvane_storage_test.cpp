// The storage console of the running corvane: an archive of the café's day
// is exported, verified and applied over HTTP while the sync sender keeps
// delivering to a loopback cloud; the apply compacts the live database file
// and today's sale, which lies on the cutoff day, stays.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/pos/infra/cloudsync/fake_cloud.h"
#include "tests/cafe.h"
#include "tests/process.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using ::tarvos::pos::infra::cloudsync::testing::FakeCloud;

// The steps depend on each other: the sale gives the cutoff day, the export gives the archive id,
// and verify, readiness and apply all name that id. The preconditions are therefore ASSERTs, since
// going on after a failed step would only test empty ids.
TEST(CorvaneStorageTest, AnArchiveIsExportedVerifiedAndAppliedOverHTTP) {
  FakeCloud cloud;
  platform::testing::TempDir dir;
  const int port = tests::FreePort();
  auto env = tests::CafeEnv(port);
  env["POS_CLOUD_SYNC_URL"] = cloud.BaseURL() + "/";
  env["POS_SYNC_SENDER_POLL_INTERVAL"] = "50ms";
  std::optional<tests::Process> corvane;
  ASSERT_TRUE(tests::StartAndWait(corvane, env, dir.path().string(), port)) << corvane->Stdout();
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30s);
  auto mira = tests::OpenCafeDay(client);
  ASSERT_TRUE(mira);
  auto post = [&](const std::string& path, const std::string& body) {
    auto answer = client.Post(path, *mira, body, "application/json");
    EXPECT_TRUE(answer) << path;
    // A request without an answer becomes status 0, which matches none of the expected codes. The
    // parse is told not to throw, so a body that is not JSON comes back as a discarded value.
    return answer ? std::pair{answer->status, Json::parse(answer->body, nullptr, false)} : std::pair{0, Json()};
  };
  const std::string order = post("/api/v1/orders", "{}").second.value("id", "");
  post("/api/v1/orders/" + order + "/lines", R"({"menu_item_id":"menu-espresso","quantity":1})");
  auto [paid_status, paid] =
      post("/api/v1/orders/" + order + "/counter-payment", R"({"method":"cash","amount":250,"currency":"EUR"})");
  ASSERT_EQ(paid_status, 201);
  // The sale's business day, which is not the calendar's in the small hours.
  const std::string day = paid.value("business_date_local", "");
  ASSERT_FALSE(day.empty()) << paid.dump();

  const std::string db_path = dir.Join("data/corvane.db");
  auto [exported_status, manifest] =
      post("/api/v1/storage/archive/export", R"({"cutoff_business_date_local":")" + day + R"("})");
  ASSERT_EQ(exported_status, 201) << manifest.dump();
  EXPECT_TRUE(manifest.value("archive_path", "").starts_with(dir.Join("data/archives/")));
  // An unfinished JSON object that ends in a comma, so each request can add its own last field.
  // With id a1 it reads {"archive_id":"a1", and the apply body then closes it with the cutoff day.
  const std::string archive = R"({"archive_id":")" + manifest.value("archive_id", "") + R"(",)";
  const std::string apply = archive + R"("cutoff_business_date_local":")" + day + R"("})";

  auto [verify_status, verified] = post("/api/v1/storage/archive/verify", archive + R"("archive_path":""})");
  ASSERT_EQ(verify_status, 200) << verified.dump();
  EXPECT_EQ(verified["valid"], true) << verified.dump();
  auto [ready_status, ready] = post("/api/v1/storage/archive/apply-readiness", apply);
  ASSERT_EQ(ready_status, 200) << ready.dump();
  EXPECT_EQ(ready["ready_for_destructive_apply"], true) << ready.dump();

  // Despite its path this call does the apply itself: the answer's mode is destructive_apply, and
  // the log is checked below for its completion. Readiness is therefore asked first, with the same
  // body.
  auto [plan_status, plan] = post("/api/v1/storage/archive/apply-plan", apply);
  ASSERT_EQ(plan_status, 200) << plan.dump();
  EXPECT_EQ(plan["result_mode"], "destructive_apply") << plan.dump();
  // The cutoff day itself is not archived. The only sale was made on that day, so no row is
  // eligible and the order must still be found in the live table.
  EXPECT_EQ(plan["eligible_counts"]["archived_rows"], 0);
  EXPECT_EQ(tests::QueryInt(db_path, "SELECT COUNT(*) FROM orders WHERE id = '" + order + "'"), 1);
  // Read straight from the file while corvane still runs, so it checks the database that the
  // compaction left behind.
  EXPECT_EQ(tests::QueryText(db_path, "PRAGMA integrity_check"), "ok");

  // The node keeps selling after the compaction.
  EXPECT_EQ(post("/api/v1/orders", "{}").first, 201);
  corvane->Signal(SIGTERM);
  EXPECT_EQ(corvane->Wait(30s).value_or(-1), 0) << corvane->Stdout();
  // Taken after the process has ended, so the searches below cover its whole run.
  const std::string log = corvane->Stdout();
  EXPECT_NE(log.find("archive destructive apply completed"), std::string::npos);
  EXPECT_EQ(log.find("archive compaction after destructive apply failed"), std::string::npos) << log;
}

}  // namespace
