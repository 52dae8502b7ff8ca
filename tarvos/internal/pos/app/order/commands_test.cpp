// Wire forms of the order commands: strict bodies and the lenient close body.
#include "tarvos/internal/pos/app/order/commands.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::order {
namespace {

namespace domain = ::tarvos::pos::domain;
using wire::Json;

// Each string in the body is paired with the field it must land in, and the shared keys such as
// command_id are read from the same flat object into meta, not from a nested one.
TEST(OrderCommandsTest, CreateOrderBodyIsStrict) {
  auto command = CreateOrderCommand::FromJSON(Json::parse(
      R"({"command_id":"c1","node_device_id":"N1","session_id":"s1","restaurant_id":"R1","shift_id":"sh",)"
      R"("table_id":"T1","table_name":"Window","guest_count":4})"));
  ASSERT_TRUE(command) << command.error().Text();
  EXPECT_EQ(command->meta.command_id, "c1");
  EXPECT_EQ(command->meta.session_id, "s1");
  EXPECT_EQ(command->restaurant_id, "R1");
  EXPECT_EQ(command->shift_id, "sh");
  EXPECT_EQ(command->table_id, "T1");
  EXPECT_EQ(command->table_name, "Window");
  EXPECT_EQ(command->guest_count, 4);

  // One body for each way to be refused: a misspelled key, a string where an integer belongs, and
  // a number where a string belongs. The first has a valid table_id, so a single unknown key is
  // enough to refuse a body.
  for (const char* bad : {R"({"table_id":"T1","tabel":"x"})", R"({"guest_count":"4"})", R"({"table_id":7})"}) {
    auto refused = CreateOrderCommand::FromJSON(Json::parse(bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().Is(domain::ErrInvalidOperation)) << bad;
  }
}

TEST(OrderCommandsTest, LenientCloseBodyKeepsWhatDecodes) {
  struct Case {
    const char* name;
    Json body;
    std::string order_id, command_id;
  } cases[] = {
      {"no body", Json(), "", ""},
      {"empty object", Json::object(), "", ""},
      {"not an object", Json::array({1, 2}), "", ""},
      {"unknown key dropped", Json::parse(R"({"order_id":"o1","command_id":"c1","extra":true})"), "o1", "c1"},
      {"wrong kind dropped", Json::parse(R"({"order_id":5,"command_id":"c1"})"), "", "c1"},
  };
  // DecodeLenient gives back the command itself and not a Result, so a bad body shows up as empty
  // fields: order_id 5 is dropped while command_id "c1" beside it survives.
  for (const auto& c : cases) {
    auto command = DecodeLenient<CloseOrderCommand>(c.body);
    EXPECT_EQ(command.order_id, c.order_id) << c.name;
    EXPECT_EQ(command.meta.command_id, c.command_id) << c.name;
  }
  // The strict decoder refuses the same kind of extra key that the lenient one drops above.
  EXPECT_FALSE(CloseOrderCommand::FromJSON(Json::parse(R"({"order_id":"o1","extra":true})")));
}

}  // namespace
}  // namespace tarvos::pos::app::order
