// JSON rules of the storage results: null against empty lists, omitted keys
// and nested records that are always written.
#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/storage/apply.h"
#include "tarvos/internal/pos/domain/storage/lookup.h"
#include "tarvos/internal/pos/domain/storage/retention.h"
#include "tarvos/internal/pos/domain/storage/status.h"
#include "tarvos/internal/pos/domain/storage/values.h"
#include "tarvos/internal/pos/domain/storage/verification.h"

namespace tarvos::pos::domain::storage {
namespace {

// Pins two encodings of a missing reason list: the apply plan and the readiness result give null
// until a list is assigned, while the read plan leaves the key out.
TEST(StorageResultsJSON, BlockReasonsAreNullWhenNeverFilled) {
  ArchiveApplyPlan applied;
  applied.result_mode = std::string(kResultModeDestructiveApply);
  applied.runtime_rows_deleted = true;
  EXPECT_TRUE(applied.ToJSON()["block_reasons"].is_null());
  applied.block_reasons = std::vector<std::string>{std::string(kReasonArchiveCountsMismatch)};
  EXPECT_EQ(applied.ToJSON()["block_reasons"], wire::Json::array({"archive_counts_mismatch"}));

  ArchiveApplyReadiness ready;
  ready.ready_for_destructive_apply = true;
  auto rj = ready.ToJSON();
  EXPECT_TRUE(rj["block_reasons"].is_null());
  EXPECT_FALSE(rj.contains("archive_id"));
  EXPECT_EQ(rj["open_operational_boundaries"]["open"], false);

  ArchiveReadPlan plan;
  auto pj = plan.ToJSON();
  EXPECT_FALSE(pj.contains("block_reasons")) << "the read plan omits an empty list";
  EXPECT_TRUE(pj["tables"].is_null());
  EXPECT_TRUE(pj["archived_closed_orders"].is_null());
  // An engaged but empty vector encodes as [], where the unset optional above gave null, so a list
  // with no orders stays distinct from one nobody filled.
  plan.archived_closed_orders = std::vector<ArchiveReadPlanClosedOrder>{};
  EXPECT_EQ(plan.ToJSON()["archived_closed_orders"], wire::Json::array());

  LifecycleStatus status;
  auto sj = status.ToJSON();
  EXPECT_TRUE(sj["closed_orders_by_business_date"].is_null());
  EXPECT_TRUE(sj["outbox"].is_null());
  // The range key stays even with no dates set; its value is then an empty object, not null.
  EXPECT_EQ(sj["closed_order_business_date_range"], wire::Json::object());
}

TEST(StorageResultsJSON, LookupPreviewAlwaysWritesItsNestedRecords) {
  ArchiveLookupPreview preview;
  preview.result_mode = std::string(kResultModeArchiveLookupPreview);
  auto j = preview.ToJSON();
  // With only result_mode set, false, empty strings, empty lists and unset documents all drop out,
  // so a missing "blocked" means not blocked.
  for (auto key : {"blocked", "block_reasons", "archive_id", "check", "precheck"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
  ASSERT_TRUE(j.contains("verification"));
  EXPECT_EQ(j["verification"]["archive_exists"], false);
  EXPECT_FALSE(j["verification"].contains("archive_path"));
  // Inside the lookup record the empty ids are dropped but found is kept, even when false.
  EXPECT_EQ(j["lookup"], (wire::Json{{"found", false}}));
  EXPECT_EQ(j["related_counts"]["order_lines"], 0);

  preview.blocked = true;
  preview.block_reasons = {std::string(kReasonArchiveRecordNotFound)};
  // The snapshot is raw JSON text that must be embedded as an object; the check on total 100 would
  // fail if it were written as a quoted string.
  preview.check = ArchiveLookupDocument{"c1", "2025-02-01", wire::RawJSON{R"({"total":100})"}};
  j = preview.ToJSON();
  EXPECT_EQ(j["blocked"], true);
  EXPECT_EQ(j["check"]["snapshot"]["total"], 100);
  auto back = ArchiveLookupPreview::FromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  // The struct has no equality operator, so the round trip is compared as JSON: a field the
  // decoder lost would be missing or at its default in the second encoding.
  EXPECT_EQ(back->ToJSON(), j);
}

TEST(StorageResultsJSON, ExportPlanWritesProtectedUnderItsJSONName) {
  ArchiveExportPlan plan;
  // The flags default to false, so All() is needed to give values that the decoded copy can be
  // told apart by.
  plan.protected_ = ArchivePlanProtectedFlags::All();
  plan.block_reasons = std::vector<std::string>{std::string(kReasonDryRunOnlyNoArchivePolicy)};
  auto j = plan.ToJSON();
  EXPECT_EQ(j["protected"], (wire::Json{{"financial_ledger_protected", true},
                                        {"immutable_snapshots_protected", true},
                                        {"local_events_protected", true},
                                        {"outbox_protected", true}}));
  auto back = ArchiveExportPlan::FromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->protected_, ArchivePlanProtectedFlags::All());
  // Also covers the manifest left at its defaults: its omitted restaurant_id and null tables must
  // decode and encode back to the same JSON.
  EXPECT_EQ(back->ToJSON(), j);
}

TEST(StorageResultsJSON, ResultsDecodeStrictly) {
  // Starts from the type's own output, so the added key is the sole reason for the refusal, and
  // the error must be of the invalid operation kind.
  auto j = ArchiveVerifyResult{}.ToJSON();
  j["archive_size"] = 1;
  auto got = ArchiveVerifyResult::FromJSON(j);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
}

TEST(ArchiveVerificationSummary, PassesOnlyWithAllTenChecks) {
  ArchiveVerificationSummary all;
  bool* flags[] = {&all.archive_exists,           &all.manifest_exists,          &all.manifest_version_matched,
                   &all.sha256_matched,           &all.counts_matched_manifest,  &all.snapshot_payload_present,
                   &all.identity_fields_present,  &all.business_date_consistent, &all.runtime_rows_not_deleted,
                   &all.payload_policy_preserved};
  // All flags on is the baseline; without it the loop below would also pass for a summary that
  // always answers false.
  for (bool* f : flags) *f = true;
  EXPECT_TRUE(all.AllChecksPassed());
  // Clears one flag at a time and sets it again, so each round proves that this flag alone is
  // enough to fail the summary.
  for (size_t i = 0; i < std::size(flags); ++i) {
    *flags[i] = false;
    EXPECT_FALSE(all.AllChecksPassed()) << "flag " << i;
    *flags[i] = true;
  }
}

// Each argument is tried alone above zero, which proves that no single count is ignored.
TEST(ArchiveOpenOperationalBoundaries, IsOpenWhenAnyCountIsPositive) {
  EXPECT_FALSE(ArchiveOpenOperationalBoundaries::Of(0, 0, 0).open);
  EXPECT_TRUE(ArchiveOpenOperationalBoundaries::Of(1, 0, 0).open);
  EXPECT_TRUE(ArchiveOpenOperationalBoundaries::Of(0, 2, 0).open);
  auto b = ArchiveOpenOperationalBoundaries::Of(0, 0, 3);
  EXPECT_TRUE(b.open);
  // Open would be true whichever count got the 3, so this pins the third argument to the cash
  // sessions.
  EXPECT_EQ(b.open_cash_sessions, 3);
}

}  // namespace
}  // namespace tarvos::pos::domain::storage
