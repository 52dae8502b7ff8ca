/*
 * Turns manifest text into a Manifest only when it agrees with the chosen release file, this build
 * and the release's assets, and writes the same format back out. CheckManifest stops at the first
 * disagreement, so a caller gets a complete Manifest or an error. One fixed path list decides
 * which files may appear, which must, and their order in the result. The signature itself is not
 * checked here.
 */
#include "velmira/update/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "velmira/update/bounded_json.h"

namespace velmira::update {
namespace {

using Json = nlohmann::json;

// Adding a path makes manifests without it fail, and removing one makes manifests that still name
// it fail.
constexpr std::array<std::string_view, 4> kInstalled{"velmira", "velmira-ui", "velmira-web.so",
                                                     "web-process/velmira-web-process.so"};

platform::Result<std::string> Text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return platform::Fail(fmt::format("manifest: {:?} is not a text", key));
  return it->get<std::string>();
}

// Upper-case digits fail too, so a digest has a single spelling and can be compared as plain text.
bool LowerHex64(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::span<const std::string_view> InstalledFiles() { return kInstalled; }

platform::Result<Manifest> CheckManifest(std::string_view text, const UpdateAsset& chosen,
                                         std::span<const ReleaseAsset> assets) {
  // Tested before parsing, so oversized text costs no decoding; 16384 bytes pass and 16385 do not.
  // The message repeats the number held in kMaxManifestBytes.
  if (text.size() > kMaxManifestBytes) return platform::Fail("manifest is larger than 16384 bytes");
  auto parsed = ParseBoundedJson(text, "decode manifest");
  if (!parsed) return std::unexpected(parsed.error());
  const Json& doc = *parsed;
  if (!doc.is_object()) return platform::Fail("manifest is not a JSON object");
  Manifest m;
  auto version = Text(doc, "version");
  if (!version) return std::unexpected(version.error());
  auto architecture = Text(doc, "architecture");
  if (!architecture) return std::unexpected(architecture.error());
  m.version = *version;
  m.architecture = *architecture;
  // The signature covers these: a file renamed to a higher version, or the
  // other processor's build, no longer matches what was signed.
  if (m.version != chosen.version) {
    return platform::Fail(fmt::format("manifest is for version {:?}, not {:?} as its name says", m.version, chosen.version));
  }
  if (m.architecture != Architecture()) {
    return platform::Fail(fmt::format("manifest is for architecture {:?}, not {:?}", m.architecture, Architecture()));
  }
  auto files = doc.find("files");
  if (files == doc.end() || !files->is_array()) return platform::Fail("manifest: \"files\" is not a list");
  // Bounds the nested scan below to 64 entries times 4 paths, 256 visits.
  if (files->size() > 64) return platform::Fail("manifest lists too many files");
  for (std::string_view path : kInstalled) {
    const Json* found = nullptr;
    for (const Json& f : *files) {
      if (!f.is_object()) return platform::Fail("manifest: a file is not an object");
      auto p = Text(f, "path");
      if (!p) return std::unexpected(p.error());
      // Compared with the whole list, not just this pass's path; otherwise the skip below would
      // let an extra file through unnoticed.
      if (std::find(kInstalled.begin(), kInstalled.end(), *p) == kInstalled.end()) {
        return platform::Fail(fmt::format("manifest names {:?}, which is not part of velmira", *p));
      }
      if (*p != path) continue;
      if (found != nullptr) return platform::Fail(fmt::format("manifest names {:?} twice", path));
      // Points into doc, which stays unchanged while it is used. The scan goes on after a match so
      // that a second entry for the path is caught.
      found = &f;
    }
    if (found == nullptr) return platform::Fail(fmt::format("manifest does not name {:?}", path));
    auto asset = Text(*found, "asset");
    if (!asset) return std::unexpected(asset.error());
    auto sha = Text(*found, "sha256");
    if (!sha) return std::unexpected(sha.error());
    if (!LowerHex64(*sha)) return platform::Fail(fmt::format("manifest: the SHA-256 of {:?} is not 64 hex digits", path));
    bool published = std::any_of(assets.begin(), assets.end(), [&](const ReleaseAsset& a) {
      return a.name == *asset && !a.browser_download_url.empty();
    });
    if (!published) return platform::Fail(fmt::format("the release has no file {:?} for {:?}", *asset, path));
    m.files.push_back({.path = std::string(path), .asset = *asset, .sha256 = *sha});
  }
  return m;
}

std::string EncodeManifest(const Manifest& manifest) {
  Json files = Json::array();
  for (const ManifestFile& f : manifest.files) files.push_back({{"path", f.path}, {"asset", f.asset}, {"sha256", f.sha256}});
  // nlohmann::json sorts object keys by default, so "architecture" comes first whatever the order
  // here, and equal manifests give equal bytes to sign.
  return Json{{"version", manifest.version}, {"architecture", manifest.architecture}, {"files", files}}.dump(2) + "\n";
}

}  // namespace velmira::update
