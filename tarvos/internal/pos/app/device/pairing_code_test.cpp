/*
 * Checks how pairing codes and explicit ids resolve, including the exact refusal texts, and pins
 * the verifier to a known value. The parsing cases run through one table; the verifier test starts
 * from one expected string and then varies one input at a time.
 */
#include "tarvos/internal/pos/app/device/pairing_code.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::device {
namespace {

namespace domain = ::tarvos::pos::domain;

// The opening words come from ErrInvalidOperation's own text, so a change there breaks these
// constants too.
constexpr const char* kFormatError =
    "invalid domain operation: MVP pairing code must be ZRPOS:<restaurant_id>:<node_device_id>";
constexpr const char* kPlaceholderError =
    "invalid domain operation: pairing_code must contain real ids, not placeholders";

// The four-part code with "R1" given still fails: its ids are not read, so the node id stays
// empty. "any text at all" passes since both ids are explicit.
TEST(ParsePairingPayloadTest, ReadsIdsOrRefuses) {
  struct Case {
    std::string code, restaurant, node;
    std::string want_restaurant, want_node;  // when want_error is empty
    std::string want_error;
  } cases[] = {
      {"zrpos:R1:N1", "", "", "R1", "N1", ""},
      {"ZrPoS:R1:N1", "", "", "R1", "N1", ""},
      {"  ZRPOS: R1 : N1  ", "", "", "R1", "N1", ""},
      {"ZRPOS:R1:N1", " R2 ", "", "R2", "N1", ""},
      {"ZRPOS:R1:N1", "", "N2", "R1", "N2", ""},
      {"any text at all", "R9", "N9", "R9", "N9", ""},
      {"   ", "R1", "N1", "", "", "invalid domain operation: pairing_code is required"},
      {"ZRPOS:R1:N1:X", "", "", "", "", kFormatError},
      {"PAIR:R1:N1", "", "", "", "", kFormatError},
      {"ZRPOS:R1:", "", "", "", "", kFormatError},
      {"ZRPOS:R1", "", "", "", "", kFormatError},
      {"ZRPOS:R1:N1:X", "R1", "", "", "", kFormatError},
      {"ZRPOS:<restaurant_id>:<node_device_id>", "", "", "", "", kPlaceholderError},
      {"ZRPOS:R1:N<1>", "", "", "", "", kPlaceholderError},
      {"code", "R1>", "N1", "", "", kPlaceholderError},
  };
  for (const auto& c : cases) {
    auto got = ParsePairingPayload(c.code, c.restaurant, c.node);
    if (c.want_error.empty()) {
      // ASSERT ends the test at once, so a failed result is not dereferenced below.
      ASSERT_TRUE(got) << c.code << ": " << got.error().Text();
      EXPECT_EQ(got->restaurant_id, c.want_restaurant) << c.code;
      EXPECT_EQ(got->node_device_id, c.want_node) << c.code;
    } else {
      ASSERT_FALSE(got) << c.code;
      EXPECT_TRUE(got.error().Is(domain::ErrInvalidOperation)) << c.code;
      EXPECT_EQ(got.error().Text(), c.want_error) << c.code;
    }
  }
}

TEST(PairingCodeVerifierTest, TaggedHmacOfTheTrimmedCode) {
  // HMAC-SHA-256, key "pairing.hmac-sha256.v1:corvane.edge-node.pairing:R1:N1", message "ZRPOS:R1:N1".
  const std::string want =
      "pairing.hmac-sha256.v1:7b46f1545278a71c09cf32e849b666087726d72260e95eb9f78880b3e382d8a8";
  // Leaves key_text at its default, so a change to the built-in key breaks this value.
  EXPECT_EQ(PairingCodeVerifier("ZRPOS:R1:N1", "R1", "N1"), want);
  EXPECT_EQ(PairingCodeVerifier(" ZRPOS:R1:N1\n", " R1", "N1 "), want) << "code and ids are trimmed";

  // The key text, the node id and the letter case of the code change in turn; parsing ignores the
  // case of the prefix, but the hash does not.
  EXPECT_NE(PairingCodeVerifier("ZRPOS:R1:N1", "R1", "N1", "another key"), want);
  EXPECT_NE(PairingCodeVerifier("ZRPOS:R1:N1", "R1", "N2"), want);
  EXPECT_NE(PairingCodeVerifier("zrpos:R1:N1", "R1", "N1"), want) << "the code is the message as written";
}

}  // namespace
}  // namespace tarvos::pos::app::device
