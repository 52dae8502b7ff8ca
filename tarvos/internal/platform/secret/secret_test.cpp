/*
 * Checks secrets kept under a key file and the comparison of credentials, working on real files in
 * a temporary directory that each protector test makes for itself. One test follows a value
 * through Protect, Unprotect and a second opening of the same key file; the next feeds in values
 * that must be refused. The comparison needs no key and runs from a table of cases.
 */
#include "tarvos/internal/platform/secret/secret.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.h"

namespace tarvos::platform::secret {
namespace {

TEST(SecretProtectorTest, RoundTripNeverShowsTheClearText) {
  ::platform::testing::TempDir dir;
  std::string key_path = dir.Join("data/secrets/credentials.key");
  auto protector = OpenKeyFileProtector(key_path);
  ASSERT_TRUE(protector) << protector.error().Text();

  auto stored = (*protector)->Protect("cloud-token-42");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(IsProtected(*stored));
  EXPECT_EQ(stored->find("cloud-token-42"), std::string::npos);
  EXPECT_NE(*stored, *(*protector)->Protect("cloud-token-42")) << "a fresh nonce every time";
  EXPECT_EQ((*protector)->Unprotect(*stored).value(), "cloud-token-42");
  EXPECT_EQ((*protector)->Unprotect("legacy-clear-token").value(), "legacy-clear-token");

  struct stat st {};
  ASSERT_EQ(stat(key_path.c_str(), &st), 0);
  // st_mode also carries the file type; the mask leaves the nine permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.Join("data/secrets").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The same key file opens the same secrets after a restart.
  auto again = OpenKeyFileProtector(key_path);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->Unprotect(*stored).value(), "cloud-token-42");
}

TEST(SecretProtectorTest, ForeignOrDamagedValuesAreErrorsNotEmptySecrets) {
  ::platform::testing::TempDir dir;
  auto mine = OpenKeyFileProtector(dir.Join("a.key"));
  auto other = OpenKeyFileProtector(dir.Join("b.key"));
  ASSERT_TRUE(mine && other);
  auto stored = (*other)->Protect("token");
  ASSERT_TRUE(stored);
  // In turn: a value sealed under the other key, the prefix with unusable text behind it, the
  // prefix alone, and a value whose last four characters were replaced.
  for (std::string bad : {*stored, std::string(kProtectedPrefix) + "!!!", std::string(kProtectedPrefix),
                          stored->substr(0, stored->size() - 4) + "AAAA"}) {
    auto clear = (*mine)->Unprotect(bad);
    EXPECT_FALSE(clear) << bad;
  }
  // Nine bytes where a key takes 32: an existing file of the wrong length must fail to open.
  dir.Write("short.key", "too short");
  EXPECT_FALSE(OpenKeyFileProtector(dir.Join("short.key")));
}

}  // namespace
}  // namespace tarvos::platform::secret

TEST(EqualSecretsTest, OnlyTheSameTextMatches) {
  struct Case {
    std::string_view presented, expected;
    bool equal;
  } cases[] = {
      {"s3cret-token", "s3cret-token", true}, {"s3cret-tokeN", "s3cret-token", false},
      {"s3cret", "s3cret-token", false},      {"", "s3cret-token", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvos::platform::secret::EqualSecrets(c.presented, c.expected), c.equal) << c.presented;
  }
}
