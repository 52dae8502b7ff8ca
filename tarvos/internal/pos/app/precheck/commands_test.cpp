/*
 * Pins the JSON shape of the precheck commands: which keys a body may carry, and which members
 * stay out of the output. Bodies are parsed from literal text, as a terminal would send them.
 */
#include "tarvos/internal/pos/app/precheck/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvos::pos::app::precheck {
namespace {

TEST(PrecheckCommandsTest, CancelBodyReadsItsKeysBesideTheMeta) {
  auto command = CancelPrecheckCommand::FromJSON(wire::Json::parse(
      R"({"command_id":"c1","session_id":"s1","precheck_id":"p1","manager_employee_id":"m1",)"
      R"("manager_pin":"2468","cancellation_reason":"wrong table"})"));
  ASSERT_TRUE(command) << command.error().Text();
  EXPECT_EQ(command->meta.command_id, "c1");
  EXPECT_EQ(command->meta.session_id, "s1");
  EXPECT_EQ(command->precheck_id, "p1");
  EXPECT_EQ(command->manager_employee_id, "m1");
  EXPECT_EQ(command->manager_pin, "2468");
  EXPECT_EQ(command->cancellation_reason, "wrong table");

  // An empty manager id must drop its key altogether and not write an empty string.
  command->manager_employee_id.clear();
  EXPECT_FALSE(command->ToJSON().contains("manager_employee_id"));
}

// Covers both directions: an undeclared key makes reading fail, and an in-memory member does not
// appear when writing.
TEST(PrecheckCommandsTest, BodiesRefuseKeysTheyDoNotDeclare) {
  // The print skip exists only in memory: a terminal cannot send it.
  const std::vector<std::string> bodies = {R"({"order_id":"o1","skip_precheck_print":true})",
                                           R"({"order_id":"o1","SkipPrecheckPrint":true})"};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(IssuePrecheckCommand::FromJSON(wire::Json::parse(body)));
  }
  EXPECT_FALSE(ReprintPrecheckCommand::FromJSON(wire::Json::parse(R"({"precheck_id":"p1","copies":2})")));
  IssuePrecheckCommand issue;
  issue.order_id = "o1";
  issue.skip_precheck_print = true;
  // Compares the whole text, so the print flag set above and the empty metadata fields must both
  // be missing from it.
  EXPECT_EQ(wire::Marshal(issue.ToJSON()), R"({"order_id":"o1"})");
}

}  // namespace
}  // namespace tarvos::pos::app::precheck
