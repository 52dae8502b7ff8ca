// The archive apply plan and its readiness report over an exported archive of
// a few closed sales: what blocks it, who may run it, and the apply itself.
#include <gtest/gtest.h>

#include <functional>

#include "tarvos/internal/pos/app/storage/testing/service_fixture.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::storage {
namespace {

namespace domain = ::tarvos::pos::domain;
using testing::StorageServiceFixture;

// Drives the real service over a store seeded with three closed sales, two of them old enough to
// archive, and one archive exported from it before each test. Commands take their archive id from
// that manifest, so seeding, wrapping the store, building the service and exporting must happen in
// that order. Store calls from the service pass through a forwarding wrapper, where a test can
// slip in a late write or a compaction error. Tests then compare three witnesses: the returned
// plan or report, the number of orders left, and the log lines.
constexpr const char* kCutoff = "2026-03-02";

// The store with two knobs: something written just before the delete, and a
// compaction that fails after the commit.
class ScriptedLifecycle final : public ::tarvos::pos::ports::StorageLifecycleRepository {
 public:
  // Holds a reference and owns nothing, so the wrapped store has to outlive this object.
  explicit ScriptedLifecycle(::tarvos::pos::ports::StorageLifecycleRepository& real) : real_(real) {}

  using Ctx = ::platform::Context;
  ::platform::Result<domain_storage::LifecycleStatus> GetStorageLifecycleStatus(const Ctx& ctx) override {
    return real_.GetStorageLifecycleStatus(ctx);
  }
  ::platform::Result<domain_storage::RetentionDryRunResult> DryRunStorageRetention(const Ctx& ctx,
                                                                                   std::string_view c) override {
    return real_.DryRunStorageRetention(ctx, c);
  }
  ::platform::Result<domain_storage::ArchiveExportPlan> BuildStorageArchiveExportPlan(const Ctx& ctx,
                                                                                     std::string_view c) override {
    return real_.BuildStorageArchiveExportPlan(ctx, c);
  }
  ::platform::Result<domain_storage::ArchiveExportScope> BuildStorageArchiveExportScope(const Ctx& ctx,
                                                                                       std::string_view c) override {
    return real_.BuildStorageArchiveExportScope(ctx, c);
  }
  ::platform::Result<domain_storage::ArchiveApplyRuntimeScope> BuildStorageArchiveApplyRuntimeScope(
      const Ctx& ctx, std::string_view c) override {
    return real_.BuildStorageArchiveApplyRuntimeScope(ctx, c);
  }
  ::platform::Result<domain_storage::ArchiveApplyOutcome> ApplyStorageArchiveDestructive(
      const Ctx& ctx, std::string_view c, const domain_storage::ArchiveExportCounts& archived) override {
    // Runs after the service has evaluated the plan and before the real store starts its delete,
    // which is the gap a concurrent sale would fall into. The check is needed because calling an
    // empty std::function throws.
    if (before_delete) before_delete();
    auto outcome = real_.ApplyStorageArchiveDestructive(ctx, c, archived);
    // The real delete has already gone through here; only the compaction error is added to its
    // outcome. A refused delete passes on unchanged, so this knob cannot hide a failure.
    if (outcome && fail_compaction) outcome->compaction_error = ::platform::Error("disk I/O error");
    return outcome;
  }

  // Stays in force for each later destructive call until it is set back to nullptr.
  std::function<void()> before_delete;
  bool fail_compaction = false;

 private:
  ::tarvos::pos::ports::StorageLifecycleRepository& real_;
};

class ArchiveApplyTest : public StorageServiceFixture {
 protected:
  void SetUp() override {
    StorageServiceFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // seeding would go on over a half-built fixture.
    if (HasFatalFailure()) return;
    // Sales a and b lie before the cutoff and sale c lies on it. The cutoff day itself is not
    // archived, so the export holds 2 closed orders and, from the refund of a, 1 financial
    // operation.
    ClosedSale("a", "2026-03-01", 1200);
    ClosedSale("b", "2026-03-01", 800);
    Refund("a", "2026-03-01");
    ClosedSale("c", kCutoff, 500);
    // The owner holds both permissions, the shift lead only the console one; the permission test
    // depends on this difference.
    AddOperator("owner", {"pos.sync.view", "organization.manage"});
    AddOperator("shiftlead", {"pos.sync.view"});
    // Must exist before the service is built, since the service is given this wrapper as its
    // lifecycle store. Tests still use lifecycle_ directly when they want the plain store.
    scripted_ = std::make_unique<ScriptedLifecycle>(*lifecycle_);
    service_ = std::make_unique<Service>(StoragePorts{*scripted_, *staff_}, ids_, clock_, archives_);
    auto exported = service_->ExportArchive(ctx_, Export(kCutoff));
    ASSERT_TRUE(exported) << exported.error().Text();
    manifest_ = *exported;
  }

  // The defaults form a command that passes: the archive's own cutoff, an empty mode, which is
  // accepted, and empty paths, so the files are found by archive id alone.
  ArchiveApplyPlanCommand Apply(std::string cutoff = kCutoff, std::string mode = "") const {
    return ArchiveApplyPlanCommand{OperatorMeta("owner"), manifest_.archive_id, std::move(cutoff), "", "",
                                   std::move(mode)};
  }
  // Copies the whole plan command into the base part of the readiness command, so that both calls
  // judge exactly the same input.
  ArchiveApplyReadinessCommand Readiness(const ArchiveApplyPlanCommand& plan) const {
    ArchiveApplyReadinessCommand command;
    static_cast<ArchiveApplyPlanCommand&>(command) = plan;
    return command;
  }
  int64_t Orders() {
    // Starts at -1 so that a failed query cannot be mistaken for an empty table.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, "SELECT COUNT(*) FROM orders", {}).Scan(n));
    return n;
  }

  // Declared before service_ because members are destroyed in reverse order: the service goes
  // first and never outlives the store wrapper it uses.
  std::unique_ptr<ScriptedLifecycle> scripted_;
  std::unique_ptr<Service> service_;
  domain_storage::ArchiveManifest manifest_;
};

// Runs report, apply, apply again and report again on one store, so each step depends on the state
// the previous one left. The report has to come first, because the apply removes the rows it would
// count.
TEST_F(ArchiveApplyTest, AVerifiedArchiveIsDeletedAndCannotBeAppliedTwice) {
  auto ready = service_->BuildArchiveApplyReadiness(ctx_, Readiness(Apply()));
  ASSERT_TRUE(ready) << ready.error().Text();
  EXPECT_TRUE(ready->ready_for_destructive_apply);
  EXPECT_EQ(ready->human_summary, "archive is verified and runtime scope is ready for destructive apply");
  EXPECT_EQ(ready->result_mode, "apply_readiness_only");
  EXPECT_TRUE(ready->archive_verified && ready->manifest_verified && ready->snapshot_payload_verified &&
              ready->runtime_scope_verified);
  EXPECT_FALSE(ready->block_reasons.has_value()) << "nothing blocks: the list was never filled";
  // An unset list must come out as JSON null, not as an empty array.
  EXPECT_EQ(ready->ToJSON()["block_reasons"], nullptr);
  EXPECT_EQ(ready->archive_id, manifest_.archive_id);
  EXPECT_EQ(Orders(), 3) << "the report deletes nothing";

  // The padding shows that cutoff and mode are trimmed before they are checked. The plan_only mode
  // is the accepted one, and with nothing blocking it leads to the real delete.
  auto plan = service_->BuildArchiveApplyPlan(ctx_, Apply(" 2026-03-02 ", " plan_only "));
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_EQ(plan->result_mode, "destructive_apply");
  EXPECT_TRUE(plan->runtime_rows_deleted);
  EXPECT_FALSE(plan->blocked);
  EXPECT_FALSE(plan->block_reasons.has_value());
  EXPECT_EQ(plan->ToJSON()["block_reasons"], nullptr);
  EXPECT_EQ(plan->cutoff_business_date_local, kCutoff);
  EXPECT_EQ(plan->archive_sha256, manifest_.sha256);
  // Compares the rows counted in the live store with those the manifest recorded at export;
  // equality here is what allows the delete.
  EXPECT_TRUE(plan->eligible_counts.SameRowsAs(manifest_.counts)) << "the rows deleted are the rows archived";
  EXPECT_EQ(plan->eligible_counts.closed_orders, 2);
  EXPECT_EQ(plan->eligible_counts.financial_operations, 1);
  ASSERT_EQ(LogLines("archive destructive apply completed").size(), 1u);

  // The later sale stays; the archive still verifies.
  auto status = lifecycle_->GetStorageLifecycleStatus(ctx_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->tables.closed_orders, 1);
  // Only sale c is left, so the first and last business date are both the cutoff day.
  EXPECT_EQ(status->closed_order_business_date_range, (domain_storage::BusinessDateRange{kCutoff, kCutoff}));
  auto verified = service_->VerifyArchive(ctx_, ArchiveVerifyCommand{Seed(), manifest_.archive_id, "", ""});
  ASSERT_TRUE(verified);
  EXPECT_TRUE(verified->valid) << verified->errors.size();

  // The archive still records 2 closed orders but the store now has 0 before the cutoff, so the
  // count comparison stops the second run. No separate marker for an applied archive is needed to
  // get this result.
  auto again = service_->BuildArchiveApplyPlan(ctx_, Apply());
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->result_mode, "apply_blocked");
  EXPECT_EQ(again->block_reasons, std::vector<std::string>{"archive_counts_mismatch"});
  EXPECT_EQ(again->eligible_counts, domain_storage::ArchiveExportCounts{});
  ready = service_->BuildArchiveApplyReadiness(ctx_, Readiness(Apply()));
  ASSERT_TRUE(ready);
  EXPECT_FALSE(ready->ready_for_destructive_apply);
  EXPECT_FALSE(ready->runtime_scope_verified);
  EXPECT_EQ(ready->human_summary,
            "destructive archive apply is blocked until archive integrity and runtime safety checks pass");
}

// The cases share one store and run in order. What an arrange step writes stays there, so the last
// three cases build on each other and their expected reasons grow.
TEST_F(ArchiveApplyTest, EachBlockGivesItsReasonsAndDeletesNothing) {
  struct Case {
    std::string name;
    ArchiveApplyPlanCommand command;
    std::vector<std::string> reasons;
    // Defaults to doing nothing, so the loop can call it without testing for an empty function.
    std::function<void()> arrange = [] {};
  };
  // Only the data path is changed. The manifest is still found by id, so the path both disagrees
  // with the manifest and leaves the archive directory, which gives two reasons.
  ArchiveApplyPlanCommand outside = Apply();
  outside.archive_path = dir_.Join("elsewhere.jsonl");
  // Reasons are compared with their order, so the pending outbox comes before the open shift
  // although the shift was written first. Cutoff 2026-03-03 gives two reasons because it differs
  // from the archive's and also takes in sale c: 3 live orders against 2 archived.
  const std::vector<Case> cases{
      {"a mode other than plan_only", Apply(kCutoff, "delete_now"), {"invalid_apply_plan_mode"}},
      {"a cutoff that is no date", Apply("2026-02-30"), {"invalid_cutoff"}},
      {"a cutoff after today", Apply("2026-12-16"), {"future_cutoff"}},
      {"another cutoff than the archive's", Apply("2026-03-03"),
       {"archive_cutoff_mismatch", "archive_counts_mismatch"}},
      {"a data file outside the archive directory", outside,
       {"archive_path_manifest_mismatch", "archive_path_outside_archive_dir"}},
      {"an open shift of the day before", Apply(), {"open_operational_boundary"},
       [&] { Shift("yesterday", "2026-03-01", "open"); }},
      {"and an unsent event of an archived sale", Apply(),
       {"pending_edge_to_cloud_outbox", "open_operational_boundary"},
       [&] { Exec("UPDATE pos_sync_outbox SET status = 'failed' WHERE id = 'ob-a-o'"); }},
      // Kitchen rows are compared too: a late event is not in the archive.
      {"and a late kitchen event of an archived sale", Apply(),
       {"pending_edge_to_cloud_outbox", "open_operational_boundary", "archive_counts_mismatch"},
       [&] {
         // The event is dated after the cutoff but belongs to the ticket of sale a, and it still
         // changes the compared counts. Scope therefore follows the sale, not the event's own
         // date.
         Row("kitchen_ticket_events", {{"id", "a-ke2"}, {"ticket_id", "a-kt"}, {"order_line_id", "a-l1"},
                                       {"from_status", "served"}, {"to_status", "served"}, {"command_id", "k-late"},
                                       {"occurred_at", "2026-03-03T09:00:00Z"}, {"created_at", "2026-03-03T09:00:00Z"}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to run before both calls below, so that plan and report see the same store.
    c.arrange();
    auto plan = service_->BuildArchiveApplyPlan(ctx_, c.command);
    ASSERT_TRUE(plan) << plan.error().Text();
    EXPECT_EQ(plan->result_mode, "apply_blocked");
    EXPECT_TRUE(plan->blocked);
    EXPECT_FALSE(plan->runtime_rows_deleted);
    EXPECT_EQ(plan->block_reasons, c.reasons);
    // Checked in each round: a case that deleted rows would also spoil the starting state of those
    // after it.
    EXPECT_EQ(Orders(), 3);

    auto ready = service_->BuildArchiveApplyReadiness(ctx_, Readiness(c.command));
    ASSERT_TRUE(ready) << ready.error().Text();
    EXPECT_FALSE(ready->ready_for_destructive_apply);
    // The report must give the same reasons in the same order as the plan, or an operator would be
    // told something other than what the apply does.
    EXPECT_EQ(ready->block_reasons, c.reasons);
  }
}

// Shows how far each refusal gets. A bad mode stops before the files are opened, while a bad
// cutoff still lets the archive be verified and only skips the live counts.
TEST_F(ArchiveApplyTest, ABadModeReadsNothingAndABadCutoffAsksNoStore) {
  auto plan = service_->BuildArchiveApplyPlan(ctx_, Apply(kCutoff, "delete_now"));
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->verification.manifest_exists);
  // The command did name an archive, but the answer takes the id from the manifest, which was not
  // read.
  EXPECT_TRUE(plan->archive_id.empty());
  auto ready = service_->BuildArchiveApplyReadiness(ctx_, Readiness(Apply(kCutoff, "delete_now")));
  ASSERT_TRUE(ready);
  EXPECT_FALSE(ready->archive_verified);

  plan = service_->BuildArchiveApplyPlan(ctx_, Apply("2026-12-16"));
  ASSERT_TRUE(plan);
  // Zero counts here mean the store was not asked, not that it holds no old sales; a and b are
  // still there.
  EXPECT_EQ(plan->eligible_counts, domain_storage::ArchiveExportCounts{});
  EXPECT_TRUE(plan->verification.archive_exists) << "the archive is still checked";
  EXPECT_EQ(plan->archive_counts.closed_orders, 2);
}

// Covers both moments at which a late sale can arrive. After the evaluation it makes the apply an
// error; before the evaluation it makes an ordinary blocked plan.
TEST_F(ArchiveApplyTest, ASaleWrittenAfterTheExportBlocksTheDeleteAndSurvives) {
  // Between the evaluation and the delete: the store's own comparison
  // refuses, and the apply fails; no plan with the earlier counts.
  scripted_->before_delete = [&] { ClosedSale("late", "2026-03-01", 300); };
  // The evaluation counts 2 closed orders and matches the archive. The hook then adds a third
  // dated 2026-03-01, so the store counts 3 at delete time and refuses.
  auto failed = service_->BuildArchiveApplyPlan(ctx_, Apply());
  ASSERT_FALSE(failed) << "answered as a plan: " << failed->result_mode;
  EXPECT_TRUE(failed.error().Text().starts_with("storage archive destructive apply: ")) << failed.error().Text();
  EXPECT_NE(failed.error().Text().find("archive_counts_mismatch"), std::string::npos) << failed.error().Text();
  // The prefix is added around the store's error without losing its kind, so callers can still
  // test for an invalid operation.
  EXPECT_TRUE(failed.error().Is(domain::ErrInvalidOperation));
  EXPECT_EQ(LogLines("archive destructive apply failed").size(), 1u);
  // A refusal at delete time is logged as a failed apply and must not also appear as a blocked
  // plan.
  EXPECT_TRUE(LogLines("archive apply plan blocked").empty());
  // Three seeded sales plus the late one: the hook's write was kept and nothing was deleted.
  EXPECT_EQ(Orders(), 4);

  // Written before the evaluation: blocked there already.
  scripted_->before_delete = nullptr;
  // With the hook cleared no new sale is added, so the late sale from the first half is what the
  // evaluation itself finds.
  auto plan = service_->BuildArchiveApplyPlan(ctx_, Apply());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->block_reasons, std::vector<std::string>{"archive_counts_mismatch"});
  EXPECT_EQ(Orders(), 4);
}

// Compaction runs after the commit, so its error cannot undo the delete. The answer must report
// the deletion, and the compaction error goes to the log only.
TEST_F(ArchiveApplyTest, AFailedCompactionStillAnswersTheCommittedDelete) {
  scripted_->fail_compaction = true;
  auto plan = service_->BuildArchiveApplyPlan(ctx_, Apply());
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_EQ(plan->result_mode, "destructive_apply");
  EXPECT_EQ(plan->eligible_counts.closed_orders, 2);
  // Sales a and b are gone and c remains, so the delete was real despite the error.
  EXPECT_EQ(Orders(), 1);
  auto lines = LogLines("archive compaction after destructive apply failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].dump().find("disk I/O error"), std::string::npos) << lines[0].dump();
  EXPECT_EQ(LogLines("archive destructive apply completed").size(), 1u);
}

// Both callers get past the console check that the report uses, yet neither may delete: one lacks
// a permission, the other has no operator session at all.
TEST_F(ArchiveApplyTest, OnlyAnOperatorWhoManagesTheOrganizationMayApply) {
  struct Case {
    std::string name;
    shared::CommandMeta meta;
    std::string text;
  };
  const std::vector<Case> cases{
      {"console permission only", OperatorMeta("shiftlead"), "forbidden: permission organization.manage is required"},
      {"the node itself", Seed(), "forbidden: destructive archive apply needs an operator session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveApplyPlanCommand command = Apply();
    // Only the caller differs from a command that would succeed, so the refusal can come from
    // nothing else.
    command.meta = c.meta;
    auto plan = service_->BuildArchiveApplyPlan(ctx_, command);
    ASSERT_FALSE(plan);
    EXPECT_TRUE(plan.error().Is(domain::ErrForbidden));
    EXPECT_EQ(plan.error().Text(), c.text);
    EXPECT_EQ(Orders(), 3);
    // The report needs only the console permission.
    auto ready = service_->BuildArchiveApplyReadiness(ctx_, Readiness(command));
    EXPECT_TRUE(ready) << ready.error().Text();
  }
  // One line for each refused plan; the two reports in the loop were allowed and add none.
  EXPECT_EQ(LogLines("archive apply plan denied").size(), 2u);
}

}  // namespace
}  // namespace tarvos::pos::app::storage
