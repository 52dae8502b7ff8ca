/*
 * Wraps the API handler so that one HTTP server also delivers a single-page UI from a directory.
 * WithOptionalPOSUI decides per request: API traffic is passed on, paths with ".." are refused,
 * and the rest is mapped to a file, with index.html standing in when nothing matches. ServeFile
 * then answers with 304, a byte range or the whole file, and PlainError writes the error replies.
 * The returned handler holds only the API handler and the root path, and files are read afresh on
 * each request.
 */
#include "tarvos/cmd/corvane/static_ui.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

#include "platform/text/text.h"

namespace tarvos::cmd::corvane {

namespace fs = std::filesystem;
namespace http = ::tarvos::platform::http;

namespace {

// Compares the lower-cased extension exactly, so "LOGO.PNG" is image/png and "app.min.js" counts
// as ".js". The returned view points at string literals and stays valid after the call. Unknown or
// missing extensions fall through to a generic binary type.
std::string_view ContentType(const fs::path& file) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}, {".json", "application/json"}, {".map", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".gif", "image/gif"}, {".webp", "image/webp"}, {".ico", "image/x-icon"}, {".woff", "font/woff"},
      {".woff2", "font/woff2"}, {".ttf", "font/ttf"}, {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"}, {".webmanifest", "application/manifest+json"},
  };
  std::string ext = ::platform::text::AsciiLower(file.extension().string());
  for (const auto& [suffix, type] : kTypes) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

// A ".." segment anywhere in the path, as sent or once decoded.
bool HasDotDot(std::string_view path) {
  size_t start = 0;
  // Using <= lets the empty segment after a trailing slash be examined and ends the loop there.
  // Only a segment that is exactly ".." matches, so a name like "a..b" passes.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

// Sets its headers before WriteHeader, the order used throughout. Callers that need an extra
// header, such as Content-Range for 416, set it before calling.
void PlainError(http::ResponseWriter& w, int status, std::string_view text) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(std::string(text) + "\n");
}

// Converts from the file clock to system time, which fmt prints as UTC, matching the literal GMT.
// Flooring to whole seconds keeps fractions out of the text, which ServeFile later compares
// exactly.
std::string HTTPDate(fs::file_time_type when) {
  auto sys = std::chrono::file_clock::to_sys(when);
  return fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", std::chrono::floor<std::chrono::seconds>(sys));
}

void ServeFile(http::Request& request, http::ResponseWriter& w, const fs::path& file) {
  std::error_code ec;
  auto modified = fs::last_write_time(file, ec);
  // When the time cannot be read, the file is still served, only without Last-Modified and without
  // a 304. The emptiness test below matters because a request lacking the header could otherwise
  // match an empty string.
  std::string last_modified = ec ? "" : HTTPDate(modified);
  // Compared as text, not as dates: a client gets 304 only by sending back the exact Last-Modified
  // value it received.
  if (!last_modified.empty() && request.Header("If-Modified-Since") == last_modified) {
    w.WriteHeader(304);
    return;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return PlainError(w, 500, "500 Internal Server Error");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string body = bytes.str();
  w.SetHeader("Content-Type", ContentType(file));
  w.SetHeader("Accept-Ranges", "bytes");
  if (!last_modified.empty()) w.SetHeader("Last-Modified", last_modified);

  // One byte range ("bytes=a-b", "bytes=a-", "bytes=-n"); anything else gets the whole file.
  std::string range = request.Header("Range");
  // Both ends are inclusive offsets, so a 14-byte file starts as 0 to 13. The check for an empty
  // body stops size - 1 from wrapping around; such a file also skips range parsing and is answered
  // with 200.
  size_t first = 0, last = body.size() ? body.size() - 1 : 0;
  bool partial = false;
  if (range.starts_with("bytes=") && range.find(',') == std::string::npos && !body.empty()) {
    std::string spec = range.substr(6);
    size_t dash = spec.find('-');
    try {
      if (dash == 0) {
        size_t n = std::stoul(spec.substr(1));
        // A suffix range counts from the end: "bytes=-4" of 14 bytes gives 10 to 13. Asking for
        // more than the file holds gives all of it, and "-0" leaves partial false.
        first = n >= body.size() ? 0 : body.size() - n;
        partial = n > 0;
      } else if (dash != std::string::npos) {
        first = std::stoul(spec.substr(0, dash));
        // An end beyond the file is cut back, so "bytes=5-100" of 14 bytes becomes 5 to 13. With
        // no end given, last keeps its initial value.
        if (dash + 1 < spec.size()) last = std::min(last, static_cast<size_t>(std::stoul(spec.substr(dash + 1))));
        partial = true;
      }
    } catch (...) {
      // std::stoul throws on text that is not a number or is too large. The header is then ignored
      // and the whole file sent.
      partial = false;
    }
    // Example: "bytes=14-" on 14 bytes gives first 14 and last 13, so no byte can be sent. The
    // reply names the real size so the client can ask again.
    if (partial && (first > last || first >= body.size())) {
      w.SetHeader("Content-Range", fmt::format("bytes */{}", body.size()));
      return PlainError(w, 416, "invalid range");
    }
  }
  if (partial) {
    w.SetHeader("Content-Range", fmt::format("bytes {}-{}/{}", first, last, body.size()));
    w.WriteHeader(206);
    // The + 1 is there because last is inclusive: 0 to 6 is 7 bytes.
    body = body.substr(first, last - first + 1);
  } else {
    w.WriteHeader(200);
  }
  // HEAD takes the same path as GET up to here, so its status and headers match.
  if (request.method != "HEAD") w.Write(body);
}

}  // namespace

// raw_dir is copied into root, so the handler does not depend on the caller's string. The API
// check comes first, which keeps the path rules below from affecting API calls.
http::Handler WithOptionalPOSUI(http::Handler api, std::string_view raw_dir) {
  std::string dir(::platform::text::TrimSpace(raw_dir));
  if (dir.empty()) return api;
  fs::path root = fs::path(dir);
  return [api = std::move(api), root](http::Request& request, http::ResponseWriter& w) {
    bool read = request.method == "GET" || request.method == "HEAD";
    // The trailing slash in "/api/" is significant: "/api" alone is treated as a UI path. Other
    // methods reach the API whatever their path.
    if (!read || request.path == "/health" || request.path.starts_with("/api/")) return api(request, w);
    // Both forms are needed: "%2e%2e" is not a ".." segment until it has been decoded. This must
    // precede normalisation, which would silently fold such segments away.
    if (HasDotDot(request.raw_path) || HasDotDot(request.path)) return PlainError(w, 400, "invalid URL path");
    if (request.path.ends_with("/index.html")) {
      std::string target = request.path.substr(0, request.path.size() - std::string_view("index.html").size());
      if (!request.raw_query.empty()) target += "?" + request.raw_query;
      w.SetHeader("Location", target);
      w.WriteHeader(301);
      return;
    }
    // The result must be relative, because appending an absolute path to root would replace root.
    // "/" normalises to an empty relative path, handled next.
    std::string relative = fs::path("/" + request.path).lexically_normal().relative_path().string();
    if (relative.empty()) relative = "index.html";
    fs::path file = root / relative;
    std::error_code ec;
    // A client-side route such as "/orders/42" has no file, so the app's page is sent and does its
    // own routing. A missing asset gets that page with 200 too. ContentType sees the substituted
    // file, so the reply is labelled as HTML.
    if (!fs::exists(file, ec) || fs::is_directory(file, ec)) file = root / "index.html";
    // Reached with a non-regular file when, for example, the directory has no index.html.
    if (!fs::is_regular_file(file, ec)) return PlainError(w, 404, "404 page not found");
    ServeFile(request, w, file);
  };
}

}  // namespace tarvos::cmd::corvane
