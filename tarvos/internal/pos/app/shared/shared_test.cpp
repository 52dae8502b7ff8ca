/*
 * Pins down the helpers that other commands lean on: cleaning and checking command meta, reading
 * and writing permission sets, and verifying a manager PIN against a stored hash. The tests
 * compare exact error texts and exact JSON, so a change of wording, key order or sorting shows up
 * here. Most inputs are malformed or padded on purpose, to fix which of them are repaired, which
 * are ignored and which are refused.
 */
#include <gtest/gtest.h>

#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/app/shared/permissions.h"
#include "tarvos/internal/pos/app/shared/pin.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::shared {
namespace {

namespace domain = ::tarvos::pos::domain;

TEST(CommandMetaTest, NormaliseTakesTheDeviceIdForABlankNode) {
  CommandMeta meta;
  // A node id made of spaces counts as missing and takes the trimmed device id.
  meta.node_device_id = "  ";
  meta.device_id = "  node-1 ";
  meta.client_device_id = " pos-7 ";
  meta.origin = " edge_device";
  NormalizeDeviceMeta(meta);
  EXPECT_EQ(meta.node_device_id, "node-1");
  EXPECT_EQ(meta.device_id, "node-1");
  EXPECT_EQ(meta.client_device_id, "pos-7");
  // The space matters later: ValidateWriteMeta refuses this same padded origin.
  EXPECT_EQ(meta.origin, " edge_device") << "origin is not touched";
}

TEST(CommandMetaTest, ValidateWriteMeta) {
  // An empty want means the meta is accepted. The second row shows that a device id alone
  // satisfies the node requirement. An empty origin passes, but a given one must match exactly, so
  // a leading space or capital letters are refused.
  struct Case {
    std::string node, device, origin, want;
  } cases[] = {
      {"n1", "", "", ""},
      {"", " d1 ", "cloud_sync", ""},
      {"n1", "", "system_seed", ""},
      {" ", "", "", "invalid domain operation: node_device_id is required"},
      {"n1", "", " edge_device", "invalid domain operation: valid origin is required"},
      {"n1", "", "EDGE_DEVICE", "invalid domain operation: valid origin is required"},
  };
  for (const auto& c : cases) {
    CommandMeta meta;
    meta.node_device_id = c.node;
    meta.device_id = c.device;
    meta.origin = c.origin;
    auto st = ValidateWriteMeta(meta);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Is(domain::ErrInvalidOperation));
      EXPECT_EQ(st.error().Text(), c.want);
    }
  }
}

TEST(CommandMetaTest, FieldsSitInTheCommandsObjectAndDeviceIdIsNeverWritten) {
  CommandMeta meta;
  meta.command_id = "c1";
  meta.device_id = "d1";
  meta.origin = "edge_device";
  wire::Json object = wire::Json::object();
  object["name"] = "x";
  meta.PutFields(object);
  // Keys follow insertion order, so the command's own name stays in front of the meta keys, and
  // meta fields that were not set are left out.
  EXPECT_EQ(wire::Marshal(object), R"({"name":"x","command_id":"c1","origin":"edge_device"})");
}

TEST(PermissionsTest, ReadingBothShapes) {
  // Flags set to true and entries of the list are merged into one sorted set without duplicates.
  // The false flag, the empty string and the number 7 are dropped, and pos.order.view, given both
  // ways, appears once.
  EXPECT_EQ(PermissionsFromJSON(R"({"pos.order.view":true,"pos.order.create":false,
                                   "permissions":["pos.menu.view","",7,"pos.order.view"]})"),
            (std::vector<std::string>{"pos.menu.view", "pos.order.view"}));
  // A bare array, broken JSON and a list that is really a string all give an empty set instead of
  // an error, so unreadable text grants nothing.
  EXPECT_TRUE(PermissionsFromJSON(R"(["pos.order.view"])").empty());
  EXPECT_TRUE(PermissionsFromJSON("{broken").empty());
  EXPECT_TRUE(PermissionsFromJSON(R"({"permissions":"pos.order.view"})").empty());
}

TEST(PermissionsTest, SetsKeptByTheThreadReadAsTheirOwnText) {
  // More distinct sets than a thread keeps, read over and over in turn.
  std::vector<std::string> texts;
  // For i = 3 the text is {"permissions":["pos.p3"]}, so each text has exactly one answer that no
  // other text shares.
  for (int i = 0; i < 12; ++i) texts.push_back(R"({"permissions":["pos.p)" + std::to_string(i) + R"("]})");
  // Between two reads of one text the other eleven are read, so a kept set returned for the wrong
  // text would fail the comparison.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(PermissionsFromJSON(texts[i]), (std::vector<std::string>{"pos.p" + std::to_string(i)})) << i;
    }
  }
}

TEST(PermissionsTest, CanonicalFormAndCatalog) {
  // Adding or removing a catalog entry means changing this count too.
  EXPECT_EQ(kPermissionCatalog.size(), 53u);
  // Ids are trimmed, blanks dropped, duplicates merged and keys sorted, so equal sets give equal
  // text.
  EXPECT_EQ(PermissionsJSON({" pos.order.view ", "pos.menu.view", "", "pos.menu.view"}),
            R"({"pos.menu.view":true,"pos.order.view":true})");
  EXPECT_EQ(PermissionsJSON({}), "{}");
  std::string mixed = R"({"permissions":["pos.shiny.new","pos.sync.view"]})";
  // The same mixed set is filtered here and refused below: this call drops the unknown id
  // silently, while ValidatePermissionsJSON names it in its error.
  EXPECT_EQ(KnownPermissionsJSON(mixed), R"({"pos.sync.view":true})");
  auto refused = ValidatePermissionsJSON(mixed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "unknown permission id \"pos.shiny.new\"");
  // Text that cannot be parsed holds no ids, so none is unknown and validation passes; it is not a
  // syntax check.
  EXPECT_TRUE(ValidatePermissionsJSON("not json"));
}

TEST(VerifyPINTest, KnownVectorAndMalformedHashes) {
  // PBKDF2-HMAC-SHA-256("passwd", "salt", 1 iteration, 64 bytes), a published test vector.
  std::string vector = "pin.pbkdf2.sha256:v1:1:c2FsdA:VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLxJypzM8Xm2RZkWZLOdd+8xfHG4RbHjC9UJESBB06GXgw";
  // A hash has five parts split by colons: scheme, version, iteration count, salt and derived key,
  // the last two in base64 without padding.
  std::string pin1234 = "pin.pbkdf2.sha256:v1:1000:Y29ydmFuZS1zYWx0:T3cioC8IlnaUuzZ3YewLLWubRKKiPa9A8E0WUXH5DLs";
  // The rows fix three different refusals. A wrong or blank PIN, or a blank hash, makes the pin
  // invalid; an extra part or another version makes the hash unsupported; an iteration count of 0
  // or -5, a padded salt or an empty key makes the hash invalid. Spaces around a correct PIN are
  // ignored.
  struct Case {
    std::string hash, pin, want;
  } cases[] = {
      {vector, "passwd", ""},
      {pin1234, " 1234 ", ""},
      {pin1234, "1235", "forbidden: manager override pin is invalid"},
      {pin1234, "  ", "forbidden: manager override pin is invalid"},
      {"", "1234", "forbidden: manager override pin is invalid"},
      {pin1234 + ":extra", "1234", "forbidden: manager override pin hash is unsupported"},
      {"pin.pbkdf2.sha256:v2:1000:Y29ydmFuZS1zYWx0:T3cioC8IlnaUuzZ3YewLLWubRKKiPa9A8E0WUXH5DLs", "1234",
       "forbidden: manager override pin hash is unsupported"},
      {"pin.pbkdf2.sha256:v1:0:Y29ydmFuZS1zYWx0:T3cioC8IlnaUuzZ3YewLLWubRKKiPa9A8E0WUXH5DLs", "1234",
       "forbidden: manager override pin hash is invalid"},
      {"pin.pbkdf2.sha256:v1:-5:Y29ydmFuZS1zYWx0:T3cioC8IlnaUuzZ3YewLLWubRKKiPa9A8E0WUXH5DLs", "1234",
       "forbidden: manager override pin hash is invalid"},
      {"pin.pbkdf2.sha256:v1:1000:Y29ydmFuZS1zYWx0==:T3cioC8IlnaUuzZ3YewLLWubRKKiPa9A8E0WUXH5DLs", "1234",
       "forbidden: manager override pin hash is invalid"},
      {"pin.pbkdf2.sha256:v1:1000:Y29ydmFuZS1zYWx0:", "1234", "forbidden: manager override pin hash is invalid"},
  };
  for (const auto& c : cases) {
    auto st = VerifyPIN(c.hash, c.pin);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.hash << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st) << c.hash;
      // All refusals share one error kind, so callers can tell them apart only by text.
      EXPECT_TRUE(st.error().Is(domain::ErrForbidden));
      EXPECT_EQ(st.error().Text(), c.want) << c.hash;
    }
  }
}

}  // namespace
}  // namespace tarvos::pos::app::shared
