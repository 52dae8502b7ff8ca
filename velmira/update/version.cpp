/*
 * Picks the update to take from a release's files by reading versions out of file names and
 * ordering them as numbers. SelectUpdateAsset draws each version from VersionFromAssetName and
 * compares it first with the running version, then with the best file so far. An unusable name or
 * version drops that one file and the scan goes on. The only shared state is a suffix and a
 * pattern, each built on first use and constant afterwards.
 */
#include "velmira/update/version.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>

namespace velmira::update {
namespace {

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
#error "no release files are named for this processor"
#endif

// As a decimal integer parse does it: an optional sign, then digits.
platform::Result<int64_t> ParseVersionPart(std::string_view text, std::string_view part) {
  std::string_view digits = part;
  bool plus = digits.starts_with('+');  // from_chars takes "-" only
  if (plus) digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // With the plus removed, "+-1" would parse as -1, so a second sign is refused here.
  if (plus && digits.starts_with('-')) ec = std::errc::invalid_argument;
  if (ec == std::errc::result_out_of_range) {
    return platform::Fail(fmt::format("invalid semantic version {:?}: parsing {:?}: value out of range", text, part));
  }
  // The whole part must be consumed: "3-beta" yields 3 but stops at the "-". An empty part fails
  // through ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return platform::Fail(fmt::format("invalid semantic version {:?}: parsing {:?}: invalid syntax", text, part));
  }
  return value;
}

}  // namespace

std::string_view Architecture() { return kArch; }

std::string_view PlatformSuffix() {
  // Static, because the returned view points into this string and must stay valid after the call.
  static const std::string suffix = fmt::format("-linux-{}", kArch);
  return suffix;
}

platform::Result<SemanticVersion> ParseSemanticVersion(std::string_view text) {
  std::vector<std::string_view> parts;
  // Empty pieces are kept, so "1..3" splits into "1", "" and "3" and fails on the middle part,
  // while "" gives one piece and fails the count.
  for (size_t start = 0;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return platform::Fail(fmt::format("invalid semantic version {:?}", text));
  SemanticVersion v;
  int64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    auto n = ParseVersionPart(text, parts[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
  }
  return v;
}

platform::Result<int> CompareSemanticVersions(std::string_view a, std::string_view b) {
  auto va = ParseSemanticVersion(a);
  if (!va) return std::unexpected(va.error());
  auto vb = ParseSemanticVersion(b);
  if (!vb) return std::unexpected(vb.error());
  const int64_t left[] = {va->major, va->minor, va->patch};
  const int64_t right[] = {vb->major, vb->minor, vb->patch};
  for (size_t i = 0; i < 3; ++i) {
    if (left[i] != right[i]) return left[i] > right[i] ? 1 : -1;
  }
  return 0;
}

std::string VersionFromAssetName(std::string_view name) {
  // The suffix is quoted so that its characters match literally, and FullMatch ties the pattern to
  // both ends of the name.
  static const RE2 pattern(
      fmt::format(R"(velmira-(\d+\.\d+\.\d+){}\.manifest)", RE2::QuoteMeta(PlatformSuffix())));
  std::string version;
  if (!RE2::FullMatch(name, pattern, &version)) return {};
  return version;
}

std::optional<UpdateAsset> SelectUpdateAsset(std::string_view, std::span<const ReleaseAsset> assets,
                                             std::string_view current, std::span<const std::string> refused) {
  if (!ParseSemanticVersion(current)) return std::nullopt;
  std::optional<UpdateAsset> taken;
  for (const ReleaseAsset& asset : assets) {
    std::string version = VersionFromAssetName(asset.name);
    if (version.empty() || asset.browser_download_url.empty()) continue;
    if (std::find(refused.begin(), refused.end(), version) != refused.end()) continue;
    // The pattern puts no limit on the number of digits, so a version too large for int64_t fails
    // here and its file is skipped.
    auto newer = CompareSemanticVersions(version, current);
    if (!newer || *newer <= 0) continue;
    if (taken) {
      // Replacing only on a strictly greater version keeps the earlier of two equal files.
      // taken->version has already parsed once, in the comparison with current.
      auto beyond = CompareSemanticVersions(version, taken->version);
      if (!beyond || *beyond <= 0) continue;
    }
    taken = UpdateAsset{.name = asset.name, .version = version, .download_url = asset.browser_download_url};
  }
  return taken;
}

std::string AssetURL(std::span<const ReleaseAsset> assets, std::string_view name) {
  for (const ReleaseAsset& asset : assets) {
    if (asset.name == name) return asset.browser_download_url;
  }
  return {};
}

}  // namespace velmira::update
