/*
 * Fetches release metadata and update files over HTTP. The three fetching methods go through Get,
 * which checks the address before each request and follows redirects itself; they then reject a
 * status outside 2xx and a truncated body before reporting success. Documents and small files are
 * held in memory, while DownloadTo streams to disk through a sink and removes its file when the
 * transfer fails. The order for a caller is CreateStaging, downloads into that directory, then
 * RemoveStaging.
 */
#include "velmira/update/feed.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "velmira/host/host.h"
#include "velmira/startup/installer.h"
#include "velmira/update/bounded_json.h"

namespace velmira::update {
namespace {

using Json = nlohmann::json;
using platform::httpclient::BodySink;
using platform::httpclient::Response;

// CreateStaging names its directories with this prefix and RemoveStaging deletes nothing without
// it, so the two must stay in step.
constexpr std::string_view kDirPrefix = "velmira-update-";
constexpr int kMaxRedirects = 10;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// Expects the host as curl_url_get returns it, with the brackets of an IPv6 address. inet_pton
// takes only a complete dotted quad, so 127.x.y.z passes on its first byte, while a DNS name that
// merely begins that way does not.
bool LoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  std::string text(host);
  return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// location resolved against base, as a browser would.
platform::Result<std::string> ResolveLocation(const std::string& base, const std::string& location) {
  UrlHandle url(curl_url());
  // Setting a URL on a handle that already has one resolves the new text against it: a base path
  // /a/b with location c gives /a/c, and an absolute location replaces the base.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return platform::Fail(fmt::format("redirect to an unusable address {:?}", location));
  }
  auto resolved = UrlPart(url.get(), CURLUPART_URL);
  if (!resolved) return platform::Fail(fmt::format("redirect to an unusable address {:?}", location));
  return *resolved;
}

// A JSON null leaves out as it was, so in a fresh release it counts the same as an absent member;
// another type fails, naming where.
platform::Status ReadText(const Json& j, std::string_view where, std::string& out) {
  if (j.is_null()) return {};
  if (!j.is_string()) return platform::Fail(fmt::format("decode release: {} is not a string", where));
  out = j.get<std::string>();
  return {};
}

platform::Status Unexpected(const Response& response) {
  return platform::Fail("unexpected HTTP status: " + response.StatusLine());
}

}  // namespace

std::string LatestReleaseURL(std::string_view api_base, std::string_view repository) {
  std::string_view base = api_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/repos/{}/releases/latest", base, repository);
}

platform::Status CheckUpdateURL(std::string_view address, bool allow_loopback_http) {
  UrlHandle url(curl_url());
  std::string text(address);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    // The address is redacted first because it may carry a user name and password.
    return platform::Fail(fmt::format("update address {:?} is not a URL", platform::httpclient::RedactURL(address)));
  }
  std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME).value_or("");
  std::string host = UrlPart(url.get(), CURLUPART_HOST).value_or("");
  if (scheme == "https") return {};
  if (scheme == "http" && allow_loopback_http && LoopbackHost(host)) return {};
  return platform::Fail(fmt::format("update address {:?} is not https", platform::httpclient::RedactURL(address)));
}

platform::Result<Release> DecodeRelease(std::string_view body) {
  auto parsed = ParseBoundedJson(body, "decode release");
  if (!parsed) return std::unexpected(parsed.error());
  const Json& doc = *parsed;
  if (!doc.is_object()) return platform::Fail("decode release: not a JSON object");
  Release release;
  if (auto it = doc.find("tag_name"); it != doc.end()) {
    if (auto st = ReadText(*it, "tag_name", release.tag_name); !st) return std::unexpected(st.error());
  }
  auto assets = doc.find("assets");
  if (assets == doc.end() || assets->is_null()) return release;
  if (!assets->is_array()) return platform::Fail("decode release: assets is not a list");
  for (const Json& item : *assets) {
    if (item.is_null()) {
      // A null entry keeps its place as an asset with empty fields instead of failing the whole
      // document.
      release.assets.emplace_back();
      continue;
    }
    if (!item.is_object()) return platform::Fail("decode release: an asset is not an object");
    ReleaseAsset asset;
    if (auto it = item.find("name"); it != item.end()) {
      if (auto st = ReadText(*it, "assets[].name", asset.name); !st) return std::unexpected(st.error());
    }
    if (auto it = item.find("browser_download_url"); it != item.end()) {
      if (auto st = ReadText(*it, "assets[].browser_download_url", asset.browser_download_url); !st) {
        return std::unexpected(st.error());
      }
    }
    release.assets.push_back(std::move(asset));
  }
  return release;
}

platform::Result<Response> Feed::Get(std::string url, std::vector<std::pair<std::string, std::string>> headers,
                                     size_t max_bytes, const BodySink& sink) const {
  headers.emplace_back("User-Agent", settings_.user_agent);
  for (int hop = 0;; ++hop) {
    if (auto st = CheckUpdateURL(url, settings_.allow_loopback_http); !st) return std::unexpected(st.error());
    auto got = client_.Do(ctx_, {.method = "GET", .url = url, .headers = headers, .max_response_bytes = max_bytes,
                                 .on_body = sink});
    if (!got) return got;
    bool redirect = got->status == 301 || got->status == 302 || got->status == 303 || got->status == 307 ||
                    got->status == 308;
    auto location = got->Header("Location");
    // A redirect status without a Location goes back as the answer; the callers then refuse it as
    // outside 2xx.
    if (!redirect || !location) return got;
    // hop counts the redirects already followed, so with the limit of 10 an eleventh request is
    // still made and fails here only if its answer redirects again.
    if (hop == kMaxRedirects) return platform::Fail(fmt::format("stopped after {} redirects", kMaxRedirects));
    auto next = ResolveLocation(url, *location);
    if (!next) return std::unexpected(next.error());
    url = std::move(*next);
  }
}

platform::Result<Release> Feed::FetchLatestRelease(std::string_view repository) const {
  auto got = Get(LatestReleaseURL(settings_.api_base, repository), {{"Accept", "application/vnd.github+json"}},
                 settings_.max_release_bytes, {});
  if (!got) return std::unexpected(got.error());
  if (got->status < 200 || got->status > 299) return std::unexpected(Unexpected(*got).error());
  // Checked before decoding, or a cut-off document would show up as a puzzling JSON error.
  if (got->truncated) {
    return platform::Fail(fmt::format("release document is larger than {} bytes", settings_.max_release_bytes));
  }
  return DecodeRelease(got->body);
}

platform::Result<std::string> Feed::CreateStaging() const {
  std::filesystem::path base = settings_.temp_dir.empty() ? std::filesystem::temp_directory_path()
                                                          : std::filesystem::path(settings_.temp_dir);
  std::string dir = (base / (std::string(kDirPrefix) + "XXXXXX")).string();
  if (::mkdtemp(dir.data()) == nullptr) {  // 0700
    return platform::Fail("create update directory: " + host::ErrnoText(errno));
  }
  return dir;
}

platform::Status Feed::DownloadTo(std::string_view url, const std::string& path,
                                  const std::function<void(startup::DownloadProgress)>& progress) const {
  // Get checks again, but testing here keeps a refused address from leaving directories or a file
  // behind.
  if (auto st = CheckUpdateURL(url, settings_.allow_loopback_http); !st) return st;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return platform::Fail("create update directory: " + host::ErrnoText(ec.value()));
  // O_EXCL fails on a path that already exists, so no earlier file is overwritten. The return
  // below skips the unlink, since a file found there is not this call's.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return platform::Fail("create update file: " + host::ErrnoText(errno));

  std::optional<startup::ProgressReporter> reporter;
  // The length is known only once a response has arrived, so the first call creates the reporter
  // and later calls do nothing; a length of 0 or less is passed as -1.
  auto begin = [&](int64_t length) {
    if (!reporter) reporter.emplace(length > 0 ? length : -1, progress);
  };
  BodySink sink = [&](std::string_view piece, const Response& head) -> platform::Status {
    begin(head.content_length);
    // write may take less than asked: if 1000 bytes of a 4096-byte piece go out, the next turn
    // offers the remaining 3096 from offset 1000. An interrupted call is repeated, and a zero
    // result fails rather than loop for ever.
    for (size_t done = 0; done < piece.size();) {
      ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return platform::Fail(n < 0 ? "write update file: " + host::ErrnoText(errno) : "write update file: short write");
      done += static_cast<size_t>(n);
    }
    reporter->Add(static_cast<int64_t>(piece.size()));
    return {};
  };
  auto got = Get(std::string(url), {}, settings_.max_file_bytes, sink);
  // Closed before the outcome is examined, so that none of the returns below leaks the descriptor;
  // the result counts only when the rest went well, as close can report a late write error.
  int closed = ::close(fd);
  auto fail = [&](platform::Error error) -> platform::Status {
    ::unlink(path.c_str());
    return platform::Fail(std::move(error));
  };
  if (!got) return fail(got.error());
  if (got->status < 200 || got->status > 299) return fail(Unexpected(*got).error());
  if (got->truncated) {
    return fail(platform::Error(fmt::format("update file is larger than {} bytes", settings_.max_file_bytes)));
  }
  if (closed != 0) return fail(platform::Error("close update file: " + host::ErrnoText(errno)));
  begin(got->content_length);  // an empty body still reports its 0 bytes
  return {};
}

platform::Result<std::string> Feed::FetchSmall(std::string_view url, size_t max_bytes, std::string_view what) const {
  auto got = Get(std::string(url), {}, max_bytes, {});
  if (!got) return std::unexpected(got.error());
  if (got->status < 200 || got->status > 299) return std::unexpected(Unexpected(*got).error());
  if (got->truncated) return platform::Fail(fmt::format("{} is larger than {} bytes", what, max_bytes));
  return std::move(got->body);
}

void RemoveStaging(const std::string& dir) {
  std::error_code ec;
  // Other names are left alone without an error, and so is a path with a trailing slash, whose
  // filename is empty; pass what CreateStaging returned. Failures of the removal itself are
  // dropped too.
  if (std::filesystem::path(dir).filename().string().starts_with(kDirPrefix)) std::filesystem::remove_all(dir, ec);
}

}  // namespace velmira::update
