// Which file of a release is an update: the three-part versions, their order,
// the program file's name pattern and the choice among a release's files.
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace velmira::update {

struct ReleaseAsset {
  std::string name;
  std::string browser_download_url;

  bool operator==(const ReleaseAsset&) const = default;
};

struct Release {
  std::string tag_name;  // read, never used for the choice
  std::vector<ReleaseAsset> assets;
};

struct UpdateAsset {
  std::string name;
  std::string version;  // three numbers
  std::string download_url;

  bool operator==(const UpdateAsset&) const = default;
};

struct SemanticVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
};

// The platform part of a release file's name: the Windows build ships
// "velmira-1.3.0.exe" in the same release, which this build must never take.
std::string_view PlatformSuffix();

// This build's processor architecture as release names spell it ("x86_64").
std::string_view Architecture();

// Exactly three "."-separated decimal integers (a leading sign is accepted);
// no "v", no suffix, no trimming. Fails with "invalid semantic version \"x\"".
platform::Result<SemanticVersion> ParseSemanticVersion(std::string_view text);

// 1 when a is newer, -1 when older, 0 when equal, major first.
platform::Result<int> CompareSemanticVersions(std::string_view a, std::string_view b);

// The version of a name that is wholly
// "velmira-<x.y.z><PlatformSuffix()>.manifest" (an update's manifest), else
// empty.
std::string VersionFromAssetName(std::string_view name);

// The newest manifest newer than current and not refused before, in release
// order (the earlier of equal versions stays); none when current is not a
// valid version.
std::optional<UpdateAsset> SelectUpdateAsset(std::string_view tag_name, std::span<const ReleaseAsset> assets,
                                             std::string_view current,
                                             std::span<const std::string> refused = {});

// The download address of the release file with this name, or empty.
std::string AssetURL(std::span<const ReleaseAsset> assets, std::string_view name);

}  // namespace velmira::update
