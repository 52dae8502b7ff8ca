// The release feed over HTTP: the latest release document, small files read
// whole (the manifest and its signature), and the installation's files
// downloaded into a fresh private directory (0700) as exclusively created
// files (0600). Every address, redirects included, must be https; plain http
// only to a loopback address and only when the settings allow it (the tests'
// feed). Every read is bounded. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/httpclient/client.h"
#include "velmira/startup/startup.h"
#include "velmira/update/version.h"

namespace velmira::update {

struct FeedSettings {
  std::string api_base = "https://api.github.com";  // the release service's REST endpoint
  std::string user_agent;                           // "velmira-self-update/<version>"
  bool allow_loopback_http = false;                 // tests only
  std::string temp_dir;                             // empty: the system's
  size_t max_release_bytes = 4 * 1024 * 1024;
  size_t max_file_bytes = 512 * 1024 * 1024;
};

// "<api_base>/repos/<repository>/releases/latest", the repository unchanged.
std::string LatestReleaseURL(std::string_view api_base, std::string_view repository);

// An https address, or plain http to a loopback host when allowed.
platform::Status CheckUpdateURL(std::string_view url, bool allow_loopback_http);

// The release document: only "tag_name" and the assets' "name" and
// "browser_download_url" are read. A status outside 2xx fails with
// "unexpected HTTP status: 404 Not Found".
platform::Result<Release> DecodeRelease(std::string_view body);

class Feed {
 public:
  Feed(const platform::Context& ctx, const platform::httpclient::Client& client, FeedSettings settings)
      : ctx_(ctx), client_(client), settings_(std::move(settings)) {}

  platform::Result<Release> FetchLatestRelease(std::string_view repository) const;

  // A fresh private directory for one update's files.
  platform::Result<std::string> CreateStaging() const;

  // The file at url into path, created exclusively along with its missing
  // directories; on failure the partial file is gone.
  platform::Status DownloadTo(std::string_view url, const std::string& path,
                              const std::function<void(startup::DownloadProgress)>& progress) const;

  // A small file's bytes; what names it in the error of a larger one.
  platform::Result<std::string> FetchSmall(std::string_view url, size_t max_bytes, std::string_view what) const;

  const FeedSettings& Settings() const { return settings_; }

 private:
  // One GET, following at most 10 redirects, each hop checked.
  platform::Result<platform::httpclient::Response> Get(std::string url, std::vector<std::pair<std::string, std::string>> headers,
                                                       size_t max_bytes, const platform::httpclient::BodySink& sink) const;

  platform::Context ctx_;
  const platform::httpclient::Client& client_;
  FeedSettings settings_;
};

// A private directory of CreateStaging with everything in it.
void RemoveStaging(const std::string& dir);

}  // namespace velmira::update
