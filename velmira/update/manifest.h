// What a release signs: a small manifest that binds the version and the
// processor architecture to every file of velmira's installation, each by
// its release file name and SHA-256. The manifest is the release's
// "velmira-x.y.z-linux-<arch>.manifest"; its detached signature is
// "<that name>.sig". Pure; thread-safe.
//
//   {"version": "1.3.0", "architecture": "x86_64", "files": [
//     {"path": "velmira", "asset": "velmira-1.3.0-linux-x86_64", "sha256": "<64 hex>"}, ...]}
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "velmira/update/version.h"

namespace velmira::update {

// The files of an installation, relative to the executable's directory; an
// update replaces all of them together or none.
std::span<const std::string_view> InstalledFiles();

struct ManifestFile {
  std::string path;    // one of InstalledFiles()
  std::string asset;   // the release file that carries it
  std::string sha256;  // lower-case hex

  bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
  std::string version;
  std::string architecture;
  std::vector<ManifestFile> files;  // in InstalledFiles() order
};

// At most this many bytes are read of a manifest.
inline constexpr size_t kMaxManifestBytes = 16 * 1024;

// Decodes a manifest and checks it against the release file it came from:
// the version its name carries, this build's architecture, every installed
// file exactly once and nothing else, each carried by a file of the release.
platform::Result<Manifest> CheckManifest(std::string_view text, const UpdateAsset& chosen,
                                         std::span<const ReleaseAsset> assets);

// The manifest's text for these files (the release tooling and the tests).
std::string EncodeManifest(const Manifest& manifest);

}  // namespace velmira::update
