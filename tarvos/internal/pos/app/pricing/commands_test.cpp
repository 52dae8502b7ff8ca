// The route bodies of the adjustment commands: strict keys, the embedded
// metadata, and which keys are left out when empty.
#include "tarvos/internal/pos/app/pricing/commands.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::pricing {
namespace {

using wire::Json;

// The empty pricing_policy_id and the zero value_basis_points are accepted as input, although
// ToJSON would leave out the zero.
TEST(AddDiscountCommandTest, DecodesEveryKeyAndRefusesUnknownOnes) {
  auto decoded = AddDiscountCommand::FromJSON(Json::parse(R"({
      "command_id": "c1", "node_device_id": "N1", "session_id": "s1", "origin": "edge_device",
      "order_id": "O1", "order_line_id": "L1", "pricing_policy_id": "",
      "scope": "line", "application_index": 3, "amount_kind": "fixed",
      "amount_minor": 250, "value_basis_points": 0, "reason": "Burnt"})"));
  ASSERT_TRUE(decoded) << decoded.error().Text();
  EXPECT_EQ(decoded->meta.command_id, "c1");
  EXPECT_EQ(decoded->meta.session_id, "s1");
  EXPECT_EQ(decoded->order_line_id, "L1");
  EXPECT_EQ(decoded->scope, "line");
  EXPECT_EQ(decoded->application_index, 3);
  EXPECT_EQ(decoded->amount_minor, 250);
  EXPECT_EQ(decoded->reason, "Burnt");

  // One body per kind of refusal: a key that only the surcharge command knows, a key neither
  // command knows, a number out of range and a string where a number belongs. 4294967296 is 2^32,
  // one past the largest 32-bit unsigned value; cut down to 32 bits it would silently become 0.
  for (const char* body : {R"({"order_id": "O1", "kind": "manual"})", R"({"order_id": "O1", "extra": 1})",
                           R"({"application_index": 4294967296})", R"({"amount_minor": "5"})"}) {
    SCOPED_TRACE(body);
    auto refused = AddDiscountCommand::FromJSON(Json::parse(body));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(::tarvos::pos::domain::ErrInvalidOperation)) << refused.error().Text();
  }
}

// The same two keys are valid in a discount body, so this pins the difference between the
// commands. The kind is kept as sent.
TEST(AddSurchargeCommandTest, HasNoLineTargetOrScope) {
  auto decoded = AddSurchargeCommand::FromJSON(
      Json::parse(R"({"order_id": "O1", "pricing_policy_id": "p", "kind": "manual", "application_index": 2})"));
  ASSERT_TRUE(decoded) << decoded.error().Text();
  EXPECT_EQ(decoded->kind, "manual");
  EXPECT_EQ(decoded->application_index, 2);
  for (const char* body : {R"({"order_line_id": "L1"})", R"({"scope": "order"})"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(AddSurchargeCommand::FromJSON(Json::parse(body)));
  }
}

TEST(AdjustmentCommandJSONTest, LeavesOutEmptyAdHocFieldsButKeepsIdentifiers) {
  AddDiscountCommand discount;
  discount.order_id = "O1";
  // The default zeros, blank strings and empty metadata vanish, but pricing_policy_id stays as an
  // empty string because it is written unconditionally.
  EXPECT_EQ(discount.ToJSON(), Json::parse(R"({"order_id": "O1", "pricing_policy_id": ""})"));
  AddSurchargeCommand surcharge;
  surcharge.order_id = "O1";
  // Only zero counts as empty: a negative value has to stay in the JSON rather than be dropped.
  surcharge.value_basis_points = -10;
  EXPECT_EQ(surcharge.ToJSON(), Json::parse(R"({"order_id": "O1", "pricing_policy_id": "", "value_basis_points": -10})"));

  discount.meta.command_id = "c1";
  discount.scope = "order";
  discount.application_index = 7;
  // Sends set fields from the metadata, the strings and the numbers through both directions. A
  // field that FromJSON lost would be missing when the decoded command is written again.
  auto round = AddDiscountCommand::FromJSON(discount.ToJSON());
  ASSERT_TRUE(round) << round.error().Text();
  EXPECT_EQ(round->ToJSON(), discount.ToJSON());
}

}  // namespace
}  // namespace tarvos::pos::app::pricing
