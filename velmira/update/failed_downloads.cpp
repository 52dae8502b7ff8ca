#include "velmira/update/failed_downloads.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "velmira/host/host.h"

namespace velmira::update {
namespace {

struct Entry {
  std::string version;
  int64_t at = 0;  // unix seconds
};

int64_t UnixSeconds(WallTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The entries still in force at now; a line that is not ours is skipped.
std::vector<Entry> Read(const std::string& dir, WallTime now) {
  std::vector<Entry> out;
  std::ifstream in(std::filesystem::path(dir) / kFailedDownloadsFile);
  const int64_t hold = std::chrono::duration_cast<std::chrono::seconds>(kFailedDownloadHold).count();
  const int64_t at_now = UnixSeconds(now);
  std::string line;
  // A handful of lines at most; a longer file is not ours to read whole.
  for (int lines = 0; lines < 1000 && std::getline(in, line); ++lines) {
    std::istringstream fields(line);
    Entry e;
    if (line.size() > 100 || !(fields >> e.version >> e.at)) continue;
    // A failure stamped more than a hold ahead (the clock was set back since)
    // holds nothing, so a wrong clock cannot hold a version for ever.
    if (e.at > at_now - hold && e.at < at_now + hold) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

std::vector<std::string> HeldBackVersions(const std::string& dir, WallTime now) {
  std::vector<std::string> out;
  for (Entry& e : Read(dir, now)) out.push_back(std::move(e.version));
  return out;
}

platform::Status RememberFailedDownload(const std::string& dir, const std::string& version, WallTime now) {
  std::string text;
  for (const Entry& e : Read(dir, now)) {
    if (e.version != version) text += fmt::format("{} {}\n", e.version, e.at);
  }
  text += fmt::format("{} {}\n", version, UnixSeconds(now));
  auto st = host::WriteFileAtomically((std::filesystem::path(dir) / kFailedDownloadsFile).string(), text, 0644);
  if (!st) return platform::Fail(platform::Error::Wrap(st.error(), "remember the failed download: "));
  return {};
}

}  // namespace velmira::update
