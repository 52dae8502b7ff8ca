// The versions whose download failed lately, remembered beside the
// executable ("velmira-update-failed": one "<version> <unix seconds>" a
// line), so a release whose files stall or vanish is not tried at every
// start. A version is held back for kFailedDownloadHold after its last
// failure. Not safe for two processes writing at once: only the start-up
// flow of one installation writes it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace velmira::update {

inline constexpr std::string_view kFailedDownloadsFile = "velmira-update-failed";
inline constexpr std::chrono::hours kFailedDownloadHold{6};

using WallTime = std::chrono::system_clock::time_point;

// The versions of dir's installation held back at now.
std::vector<std::string> HeldBackVersions(const std::string& dir, WallTime now);

// Remembers that version's download failed at now; entries that no longer
// hold anything back are dropped.
platform::Status RememberFailedDownload(const std::string& dir, const std::string& version, WallTime now);

}  // namespace velmira::update
