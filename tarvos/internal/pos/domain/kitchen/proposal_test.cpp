/*
 * Checks that a proposal's payload survives the JSON round trip, that optional keys appear only
 * once set, and that just two statuses count as final. The same proposal is written twice, before
 * and after the replay mark and cloud version are set.
 */
#include "tarvos/internal/pos/domain/kitchen/proposal.h"

#include <gtest/gtest.h>

namespace tarvos::pos::domain::kitchen {
namespace {

TEST(ProposalJSON, KeepsThePayloadAndWritesReplayedOnlyWhenSet) {
  Proposal p;
  p.id = "p1";
  p.kind = std::string(kProposalKindRecipe);
  p.status = std::string(kProposalStatusPendingSync);
  p.action = std::string(kRecipeActionChangeQuantity);
  p.payload.text = R"({"reason":"too salty","changes":[{"quantity":3}]})";
  p.outbox_event_type = std::string(kEventRecipeChangeSuggested);

  auto j = p.ToJSON();
  EXPECT_FALSE(j.contains("replayed"));
  EXPECT_FALSE(j.contains("cloud_version"));
  EXPECT_FALSE(j.contains("owner_catalog_item_id"));
  // Indexing into the payload proves that it was embedded as JSON and not as a string.
  EXPECT_EQ(j["payload"]["changes"][0]["quantity"], 3);

  p.replayed = true;
  p.cloud_version = 7;
  j = p.ToJSON();
  EXPECT_EQ(j["replayed"], true);
  EXPECT_EQ(j["cloud_version"], 7);

  auto back = Proposal::FromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  // The text must come back unchanged, with "reason" still ahead of "changes".
  EXPECT_EQ(back->payload.text, R"({"reason":"too salty","changes":[{"quantity":3}]})");
  EXPECT_EQ(back->cloud_version, 7);
}

TEST(ProposalStatus, OnlyTheCloudsVerdictsAreTerminal) {
  EXPECT_TRUE(IsTerminalProposalStatus("approved"));
  EXPECT_TRUE(IsTerminalProposalStatus("rejected"));
  // "Approved" is in the list to show that case matters.
  for (auto s : {"pending_sync", "synced", "changes_requested", "draft", "failed", "Approved"}) {
    EXPECT_FALSE(IsTerminalProposalStatus(s)) << s;
  }
}

}  // namespace
}  // namespace tarvos::pos::domain::kitchen
