/*
 * Pins down the version rules and the choice of an update file, mostly through tables of cases run
 * against the functions directly. Inputs are built in memory, with ManifestFile making names for
 * the platform under test, so the expectations do not depend on the processor. Where a result is
 * about to be dereferenced, an ASSERT on its presence comes first, since an EXPECT would carry on
 * into an empty value.
 */
#include "velmira/update/version.h"

#include <gtest/gtest.h>

#include "velmira/update/release_site_testing.h"

namespace velmira::update {
namespace {

using testing::ManifestFile;

TEST(VelmiraUpdateVersion, ParsesExactlyThreeDecimalParts) {
  struct Case {
    const char* text;
    bool valid;
    SemanticVersion want;
  };
  // The valid rows include signs and a leading zero, which a stricter semantic version parser
  // would refuse. Among the invalid ones, "+-1.2.3" covers the double sign and the 20-digit patch
  // covers int64_t overflow.
  const Case cases[] = {
      {"1.2.3", true, {1, 2, 3}},     {"0.0.0", true, {0, 0, 0}},        {"1.2.10", true, {1, 2, 10}},
      {"+1.2.3", true, {1, 2, 3}},    {"-1.2.3", true, {-1, 2, 3}},      {"01.2.3", true, {1, 2, 3}},
      {"v1.2.3", false, {}},          {"1.2", false, {}},                {"1.2.3.4", false, {}},
      {"1.2.3-beta", false, {}},      {" 1.2.3", false, {}},             {"1..3", false, {}},
      {"", false, {}},                {"dev", false, {}},                {"+-1.2.3", false, {}},
      {"1.2.99999999999999999999", false, {}},
  };
  for (const auto& c : cases) {
    auto got = ParseSemanticVersion(c.text);
    ASSERT_EQ(got.has_value(), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(got->major, c.want.major) << c.text;
    EXPECT_EQ(got->minor, c.want.minor) << c.text;
    EXPECT_EQ(got->patch, c.want.patch) << c.text;
  }
  // A wrong number of parts quotes the whole text only; a bad part is quoted as well, so the
  // message shows which one failed.
  EXPECT_EQ(ParseSemanticVersion("1.2").error().Text(), R"(invalid semantic version "1.2")");
  EXPECT_EQ(ParseSemanticVersion("1.x.3").error().Text(),
            R"(invalid semantic version "1.x.3": parsing "x": invalid syntax)");
}

TEST(VelmiraUpdateVersion, ComparesNumericallyMajorFirst) {
  // Text order would put "1.2.10" before "1.2.3"; the first two rows catch that in both
  // directions. "01.2.3" equals "1.2.3" because the parsed numbers are compared, not the spelling.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"1.2.10", "1.2.3", 1}, {"1.2.3", "1.2.10", -1}, {"1.3.0", "1.2.10", 1},
      {"2.0.0", "1.99.99", 1}, {"1.2.3", "1.2.3", 0},  {"01.2.3", "1.2.3", 0},
  };
  for (const auto& [a, b, want] : cases) {
    auto got = CompareSemanticVersions(a, b);
    ASSERT_TRUE(got.has_value()) << a << " " << b;
    EXPECT_EQ(*got, want) << a << " vs " << b;
  }
  // An invalid version on either side is an error, not an order.
  EXPECT_FALSE(CompareSemanticVersions("1.2.3", "v1.2.4").has_value());
  EXPECT_FALSE(CompareSemanticVersions("x", "1.2.3").has_value());
}

TEST(VelmiraUpdateVersion, ManifestNamesOfThisPlatformOnly) {
  EXPECT_EQ(VersionFromAssetName(ManifestFile("1.3.0")), "1.3.0");
  // Each name misses the pattern in one place, such as the capital V, a leading "x", a trailing
  // ".sig" or a version of two parts. This guards the match at both ends as well as in the middle.
  for (const std::string& name : std::vector<std::string>{"velmira-1.3.0.exe", ManifestFile("1.3.0") + ".tar.gz", ManifestFile("v1.3.0"),
                                 ManifestFile("1.3.0-beta"), "Velmira-1.3.0" + std::string(PlatformSuffix()) + ".manifest",
                                 "velmira-1.3.0" + std::string(PlatformSuffix()), ManifestFile("1.3.0") + ".sig",
                                 "x" + ManifestFile("1.3.0"), ManifestFile("1.3"), std::string()}) {
    EXPECT_EQ(VersionFromAssetName(name), "") << name;
  }
}

TEST(VelmiraUpdateVersion, SelectsTheNewestNewerFile) {
  // The default address is not empty because a file without one is skipped, which would hide what
  // the other cases check.
  auto A = [](std::string name, std::string url = "https://dl/x") {
    return ReleaseAsset{.name = std::move(name), .browser_download_url = std::move(url)};
  };
  struct Case {
    const char* name;
    std::string current;
    std::vector<ReleaseAsset> assets;
    std::optional<std::string> want;  // the chosen file's name
  };
  const Case cases[] = {
      {"numeric order, archive ignored", "1.2.3",
       {A(ManifestFile("1.2.10")), A(ManifestFile("1.3.0"), "https://dl/130"), A(ManifestFile("1.3.0") + ".tar.gz")},
       ManifestFile("1.3.0")},
      {"order in the release does not matter", "1.2.3", {A(ManifestFile("1.3.0")), A(ManifestFile("1.2.10"))}, ManifestFile("1.3.0")},
      {"only the running version", "1.2.3", {A(ManifestFile("1.2.3"))}, std::nullopt},
      {"older files only", "1.2.3", {A(ManifestFile("1.2.2")), A(ManifestFile("0.9.9"))}, std::nullopt},
      {"the Windows file and suffixed versions are ignored", "1.2.3",
       {A("velmira-9.0.0.exe"), A(ManifestFile("1.3.0-beta")), A(ManifestFile("v1.4.0"))}, std::nullopt},
      {"a file without an address is ignored", "1.2.3", {A(ManifestFile("1.4.0"), ""), A(ManifestFile("1.3.0"))},
       ManifestFile("1.3.0")},
      {"a running version with a v finds nothing", "v1.2.3", {A(ManifestFile("1.3.0"))}, std::nullopt},
      {"an invalid running version finds nothing", "1.2", {A(ManifestFile("1.3.0"))}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The tag is newer than each running version in the table, so a choice that looked at it would
    // break the cases that expect nothing.
    auto got = SelectUpdateAsset("v2.0.0", c.assets, c.current);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (c.want) {
      EXPECT_EQ(got->name, *c.want) << c.name;
    }
  }
  // Of equal versions the earlier file stays; the chosen one carries its
  // version and address.
  std::vector<ReleaseAsset> twins{A(ManifestFile("1.3.0"), "https://dl/first"), A(ManifestFile("1.3.0"), "https://dl/second")};
  // Comparing the whole struct also checks that version and address come from the same file as the
  // name.
  EXPECT_EQ(SelectUpdateAsset("", twins, "1.2.3"),
            (UpdateAsset{.name = ManifestFile("1.3.0"), .version = "1.3.0", .download_url = "https://dl/first"}));
  // The tag plays no part.
  EXPECT_FALSE(SelectUpdateAsset("v9.0.0", std::vector{A(ManifestFile("1.2.3"))}, "1.2.3").has_value());
}

TEST(VelmiraUpdateVersion, AssetURLByExactName) {
  // One name is the start of the other, so a prefix match would return the wrong address for one
  // of them.
  std::vector<ReleaseAsset> assets{{"velmira-a", "https://dl/a"}, {"velmira-a.sig", "https://dl/a.sig"}};
  EXPECT_EQ(AssetURL(assets, "velmira-a.sig"), "https://dl/a.sig");
  EXPECT_EQ(AssetURL(assets, "velmira-a"), "https://dl/a");
  EXPECT_EQ(AssetURL(assets, "velmira-b"), "");
}

// A release that failed once (refused by the program it installed, or it
// never came up) is not tried again; an older newer one still is.
TEST(VelmiraUpdateVersion, RefusedVersionsAreSkipped) {
  // The refused version is both first and highest, so it would win if the list were ignored.
  std::vector<ReleaseAsset> assets{{ManifestFile("9.9.9"), "https://dl/999"}, {ManifestFile("1.3.0"), "https://dl/130"}};
  const std::vector<std::string> refused{"9.9.9"};
  auto got = SelectUpdateAsset("", assets, "1.2.3", refused);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->version, "1.3.0");
  // With both newer files refused there is nothing to fall back on, and the result is empty.
  const std::vector<std::string> both{"9.9.9", "1.3.0"};
  EXPECT_FALSE(SelectUpdateAsset("", assets, "1.2.3", both).has_value());
}

}  // namespace
}  // namespace velmira::update
