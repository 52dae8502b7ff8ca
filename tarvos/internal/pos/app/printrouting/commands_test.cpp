/*
 * Parses JSON text and decodes it into the two print-route commands, checking what the optionals
 * hold afterwards. The point throughout is that absent, null and falsy values stay distinct where
 * the service treats them differently, and that a body with an unknown key or a wrong type is
 * refused.
 */
#include "tarvos/internal/pos/app/printrouting/commands.h"

#include <gtest/gtest.h>

namespace tarvos::pos::app::printrouting {
namespace {

TEST(PrintRouteCommandTest, AbsentOptionalsStayAbsentAndMetaIsRead) {
  auto parsed = wire::Parse(R"({"session_id":"s-1","actor_employee_id":"mia","scope_type":"restaurant",)"
                            R"("printer_id":"p-1","scope_id":null})");
  ASSERT_TRUE(parsed);
  auto command = PrintRouteCommand::FromJSON(*parsed);
  ASSERT_TRUE(command) << command.error().Text();
  EXPECT_EQ(command->meta.session_id, "s-1");
  EXPECT_EQ(command->meta.actor_employee_id, "mia");
  // The body sends null for scope_id, which decodes like a missing key.
  EXPECT_FALSE(command->scope_id);
  EXPECT_FALSE(command->is_required);
  EXPECT_FALSE(command->sort_order);

  // An explicit false must survive, since the service turns an absent is_required into true. The
  // body also has no printer_id, which decoding accepts.
  auto explicit_false = wire::Parse(R"({"scope_type":"section","is_required":false,"sort_order":0})");
  ASSERT_TRUE(explicit_false);
  auto with_flags = PrintRouteCommand::FromJSON(*explicit_false);
  ASSERT_TRUE(with_flags) << with_flags.error().Text();
  EXPECT_EQ(with_flags->is_required, std::optional<bool>(false));
  EXPECT_EQ(with_flags->sort_order, std::optional<int>(0));
}

TEST(PrintRouteCommandTest, UpdateTellsAbsentFromPresentFalsyValues) {
  auto parsed = wire::Parse(R"({"scope_id":"","is_active":false,"sort_order":0})");
  ASSERT_TRUE(parsed);
  auto command = UpdatePrintRouteCommand::FromJSON(*parsed);
  ASSERT_TRUE(command) << command.error().Text();
  // Present but empty: the service clears the stored scope id for this, while an absent one would
  // leave it alone.
  EXPECT_EQ(command->scope_id, std::optional<std::string>(""));
  EXPECT_EQ(command->is_active, std::optional<bool>(false));
  EXPECT_EQ(command->sort_order, std::optional<int>(0));
  EXPECT_FALSE(command->scope_type);
  EXPECT_FALSE(command->printer_id);
  EXPECT_FALSE(command->is_required);
}

TEST(PrintRouteCommandTest, StrictDecodingRefusesUnknownKeysAndWrongKinds) {
  // In order: an unknown key, a string for a number, a string for a flag, and an id, which neither
  // command takes from the body.
  for (const char* body : {R"({"scope_type":"restaurant","printer":"p-1"})", R"({"sort_order":"1"})",
                           R"({"is_required":"yes"})", R"({"id":"r-1"})"}) {
    SCOPED_TRACE(body);
    auto parsed = wire::Parse(body);
    // Each body is valid JSON, so the refusals below come from decoding.
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(PrintRouteCommand::FromJSON(*parsed));
    EXPECT_FALSE(UpdatePrintRouteCommand::FromJSON(*parsed));
  }
}

}  // namespace
}  // namespace tarvos::pos::app::printrouting
