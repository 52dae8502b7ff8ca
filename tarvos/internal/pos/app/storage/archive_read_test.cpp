// Reading an exported archive back: the read plan's page with its filters
// and bounds, the lookup of one check by its id or its order's, and the
// refusals and blocks when the request or the archive is wrong.
#include <gtest/gtest.h>

#include <fstream>

#include "tarvos/internal/pos/app/storage/testing/service_fixture.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::storage {
namespace {

namespace wire = ::tarvos::pos::domain::wire;
namespace domain = ::tarvos::pos::domain;
using testing::StorageServiceFixture;

// Reads back one exported archive through the service's two read calls and checks pages, filters,
// refusals and blocks. Before each test the store is seeded, sale a is refunded and everything
// before 2026-03-02 is exported, which leaves checks a-c and b-c in the archive. Sale a has a
// refund and b has none, so their related counts differ and a row joined to the wrong sale would
// show. One test then changes the data file to see both calls block.
class ArchiveReadTest : public StorageServiceFixture {
 protected:
  void SetUp() override {
    StorageServiceFixture::SetUp();
    if (HasFatalFailure()) return;
    Week();
    // Must come before the export, or the archive would hold no financial operation and no item to
    // count.
    Refund("a", "2026-03-01");
    service_ = std::make_unique<Service>(NewService());
    auto exported = service_->ExportArchive(ctx_, Export("2026-03-02"));
    ASSERT_TRUE(exported) << exported.error().Text();
    manifest_ = *exported;
  }

  // A limit of 0 asks for the default of 50. The paths stay empty, so the files are found by the
  // archive id.
  ArchiveReadPlanCommand Plan(int64_t limit = 0, int64_t offset = 0) const {
    ArchiveReadPlanCommand command;
    command.meta = Seed();
    command.archive_id = manifest_.archive_id;
    command.limit = limit;
    command.offset = offset;
    return command;
  }
  ArchiveLookupCommand Lookup(std::string check_id, std::string order_id) const {
    return ArchiveLookupCommand{Seed(), manifest_.archive_id, "", "", std::move(check_id), std::move(order_id)};
  }
  // An unset list and an empty page both give no ids here, so tests that care about the difference
  // check has_value themselves.
  static std::vector<std::string> CheckIDs(const domain_storage::ArchiveReadPlan& plan) {
    std::vector<std::string> ids;
    for (const auto& entry : plan.archived_closed_orders.value_or(std::vector<domain_storage::ArchiveReadPlanClosedOrder>{})) {
      ids.push_back(entry.check_id);
    }
    return ids;
  }
  void AppendToData(const std::string& bytes) {
    // The stream is a temporary, closed at the end of the statement, so the bytes are on file
    // before the next call verifies it. Binary mode keeps a newline from being translated.
    std::ofstream(manifest_.archive_path, std::ios::app | std::ios::binary) << bytes;
  }

  std::unique_ptr<Service> service_;
  domain_storage::ArchiveManifest manifest_;
};

// No filter and no limit: both archived sales come back in file order, each with its own precheck
// and counts.
TEST_F(ArchiveReadTest, PageOfClosedOrdersWithTheirRelatedRows) {
  auto plan = service_->BuildArchiveReadPlan(ctx_, Plan());
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_EQ(plan->result_mode, "read_plan_only");
  EXPECT_FALSE(plan->blocked);
  EXPECT_TRUE(plan->block_reasons.empty());
  EXPECT_EQ(plan->limit, 50);
  EXPECT_EQ(plan->archive_id, manifest_.archive_id);
  EXPECT_EQ(plan->cutoff_business_date_local, "2026-03-02");
  EXPECT_EQ(plan->computed_sha256, manifest_.sha256);
  EXPECT_EQ(plan->payload_policy, "archive_preview_without_sync_payloads");
  ASSERT_EQ(CheckIDs(*plan), (std::vector<std::string>{"a-c", "b-c"}));
  EXPECT_EQ(plan->returned, 2);
  const auto& a = (*plan->archived_closed_orders)[0];
  EXPECT_EQ(a.order_id, "a");
  EXPECT_EQ(a.precheck_id, "a-p");
  EXPECT_EQ(a.business_date_local, "2026-03-01");
  EXPECT_EQ(a.closed_at, "2026-03-01T12:00:00Z");
  EXPECT_EQ(a.total, 1200);
  EXPECT_EQ(a.document_state, "archived_preview");
  EXPECT_TRUE(a.check_snapshot_present);
  EXPECT_TRUE(a.precheck_snapshot_present);
  // One each of payment, order line, financial operation and operation item. Sale b below has the
  // first two only, so its last two counts are 0.
  EXPECT_EQ(a.related_counts, (domain_storage::ArchiveLookupRelatedCounts{1, 1, 1, 1}));
  EXPECT_EQ((*plan->archived_closed_orders)[1].related_counts, (domain_storage::ArchiveLookupRelatedCounts{1, 1, 0, 0}));
  EXPECT_EQ(plan->ToJSON()["archived_closed_orders"][0]["related_counts"]["financial_operation_items"], 1);
}

// Every case is a valid request on an intact archive, so even one that matches nothing must come
// back unblocked.
TEST_F(ArchiveReadTest, FiltersAndBounds) {
  struct Case {
    std::string name;
    std::function<void(ArchiveReadPlanCommand&)> set;
    // The limit expected in the answer, not the one sent: 500 is answered as 100 and -3 as 50.
    int64_t limit;
    std::vector<std::string> checks;
  };
  // The padded date shows trimming. The case naming order a with check b-c shows that filters
  // combine, since each alone would find a sale. An offset past the end gives an empty page, not
  // an error.
  const Case cases[] = {
      {"by business date", [](auto& c) { c.business_date_local = " 2026-03-01 "; }, 50, {"a-c", "b-c"}},
      {"a date with no check", [](auto& c) { c.business_date_local = "2026-02-28"; }, 50, {}},
      {"by order", [](auto& c) { c.order_id = "b"; }, 50, {"b-c"}},
      {"by check", [](auto& c) { c.check_id = "a-c"; }, 50, {"a-c"}},
      {"order and check of different sales", [](auto& c) { c.order_id = "a", c.check_id = "b-c"; }, 50, {}},
      {"limit 1", [](auto& c) { c.limit = 1; }, 1, {"a-c"}},
      {"offset 1", [](auto& c) { c.offset = 1; }, 50, {"b-c"}},
      {"offset past the end", [](auto& c) { c.offset = 5; }, 50, {}},
      {"limit above 100", [](auto& c) { c.limit = 500; }, 100, {"a-c", "b-c"}},
      {"negative limit", [](auto& c) { c.limit = -3; }, 50, {"a-c", "b-c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveReadPlanCommand command = Plan();
    c.set(command);
    auto plan = service_->BuildArchiveReadPlan(ctx_, command);
    ASSERT_TRUE(plan) << plan.error().Text();
    EXPECT_FALSE(plan->blocked);
    EXPECT_EQ(plan->limit, c.limit);
    EXPECT_EQ(CheckIDs(*plan), c.checks);
    EXPECT_EQ(plan->returned, static_cast<int64_t>(c.checks.size()));
    ASSERT_TRUE(plan->archived_closed_orders.has_value()) << "an empty page is a list";
    // Pins the JSON form too: a page without matches is an array, unlike the null of a blocked
    // plan.
    EXPECT_TRUE(plan->ToJSON()["archived_closed_orders"].is_array());
  }
}

// Sets the two kinds of refusal side by side: a wrong request fails the call, while a damaged
// archive gives an answer marked blocked.
TEST_F(ArchiveReadTest, RefusedRequestsAndBlockedArchives) {
  for (auto [name, command] : {std::pair{"negative offset", Plan(10, -1)}, std::pair{"bad date", [&] {
                                 auto c = Plan();
                                 c.business_date_local = "1.3.2026";
                                 return c;
                               }()}}) {
    SCOPED_TRACE(name);
    auto plan = service_->BuildArchiveReadPlan(ctx_, command);
    ASSERT_FALSE(plan);
    EXPECT_TRUE(plan.error().Is(domain::ErrInvalidOperation)) << plan.error().Text();
  }
  // One line for each refused command above; a blocked plan is not logged as rejected.
  EXPECT_EQ(LogLines("archive read plan rejected").size(), 2u);

  // Both ids given, then neither: the single space is trimmed away and counts as missing.
  for (auto [check, order] : {std::pair{"a-c", "a"}, std::pair{" ", ""}}) {
    auto looked = service_->LookupArchivePreview(ctx_, Lookup(check, order));
    ASSERT_FALSE(looked);
    EXPECT_TRUE(looked.error().Is(domain::ErrInvalidOperation)) << looked.error().Text();
  }

  // One extra newline changes the file's hash but adds no row, so the hash mismatch is the only
  // reason expected.
  AppendToData("\n");
  auto plan = service_->BuildArchiveReadPlan(ctx_, Plan());
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_TRUE(plan->blocked);
  EXPECT_EQ(plan->block_reasons, std::vector<std::string>{"archive_sha_mismatch"});
  // Unset, not empty: the service did not go on to read orders from a file it could not verify.
  EXPECT_FALSE(plan->archived_closed_orders.has_value());
  EXPECT_TRUE(plan->ToJSON()["archived_closed_orders"].is_null());
  auto looked = service_->LookupArchivePreview(ctx_, Lookup("a-c", ""));
  ASSERT_TRUE(looked) << looked.error().Text();
  EXPECT_TRUE(looked->blocked);
  EXPECT_EQ(looked->block_reasons, std::vector<std::string>{"archive_sha_mismatch"});
  EXPECT_FALSE(looked->check.has_value());
  // Check a-c is in the damaged file, but the lookup stops before searching it, so it is not
  // reported as found.
  EXPECT_FALSE(looked->lookup.found);
}

// Either id leads to the same full key, and an absent record keeps the key as it was asked.
TEST_F(ArchiveReadTest, LookupByCheckOrByOrder) {
  auto by_check = service_->LookupArchivePreview(ctx_, Lookup(" a-c ", ""));
  ASSERT_TRUE(by_check) << by_check.error().Text();
  EXPECT_FALSE(by_check->blocked);
  EXPECT_EQ(by_check->result_mode, "archive_lookup_preview");
  EXPECT_EQ(by_check->archive_id, manifest_.archive_id);
  EXPECT_EQ(by_check->lookup, (domain_storage::ArchiveLookupKey{"a-c", "a", true}));
  ASSERT_TRUE(by_check->check && by_check->precheck);
  EXPECT_EQ(by_check->check->id, "a-c");
  EXPECT_EQ(by_check->check->business_date_local, "2026-03-01");
  // Compared as parsed JSON, so spacing in the stored snapshot does not matter.
  EXPECT_EQ(wire::RawToJSON(by_check->check->snapshot), wire::Json::parse(R"({"total":1})"));
  EXPECT_EQ(by_check->precheck->id, "a-p");
  EXPECT_EQ(by_check->related_counts, (domain_storage::ArchiveLookupRelatedCounts{1, 1, 1, 1}));

  auto by_order = service_->LookupArchivePreview(ctx_, Lookup("", "b"));
  ASSERT_TRUE(by_order) << by_order.error().Text();
  // Only the order was given; the check id b-c was filled in from the archive.
  EXPECT_EQ(by_order->lookup, (domain_storage::ArchiveLookupKey{"b-c", "b", true}));
  EXPECT_EQ(by_order->related_counts, (domain_storage::ArchiveLookupRelatedCounts{1, 1, 0, 0}));

  // No check of order c is in the archive, so the answer is blocked by a missing record even
  // though the files verify.
  auto missing = service_->LookupArchivePreview(ctx_, Lookup("", "c"));
  ASSERT_TRUE(missing) << missing.error().Text();
  EXPECT_TRUE(missing->blocked);
  EXPECT_EQ(missing->block_reasons, std::vector<std::string>{"archive_record_not_found"});
  EXPECT_EQ(missing->lookup, (domain_storage::ArchiveLookupKey{"", "c", false}));
  EXPECT_TRUE(missing->ToJSON().contains("verification"));
  auto completed = LogLines("archive lookup completed");
  // Two lookups that found their check and one that did not; all three count as completed.
  ASSERT_EQ(completed.size(), 3u);
  // The fallback is true, so a log line without the field fails the test and does not pass by
  // accident.
  EXPECT_EQ(completed.back().value("found", true), false);
}

}  // namespace
}  // namespace tarvos::pos::app::storage
