// HTTP base-URL normalisation over the URL splitter.
#include "tarvos/internal/platform/endpoint/endpoint.h"

#include "platform/text/text.h"

#include "platform/errors/quote.h"
#include "tarvos/internal/platform/endpoint/url.h"

namespace tarvos::platform::endpoint {
namespace {

using ::platform::text::TrimSpace;

std::string_view TrimTrailingSlashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

}  // namespace

::platform::Result<std::string> NormalizeHTTPBase(std::string_view raw) {
  std::string text(TrimTrailingSlashes(TrimSpace(raw)));
  if (text.empty()) return std::string();
  if (text.find("://") == std::string::npos) text = "http://" + text;

  auto url = ParseURL(text);
  if (!url) return ::platform::Fail(::platform::Error::Wrap(url.error(), "parse http endpoint: "));
  if (url->scheme != "http" && url->scheme != "https") {
    return ::platform::Fail("unsupported http endpoint scheme " + ::platform::Quote(url->scheme));
  }
  if (TrimSpace(url->host).empty()) return ::platform::Fail("http endpoint host is required");
  url->fragment.clear();
  url->raw_fragment.clear();
  return std::string(TrimTrailingSlashes(url->String()));
}

std::string NormalizeHTTPBaseOrRaw(std::string_view raw) {
  auto normalized = NormalizeHTTPBase(raw);
  if (normalized) return *std::move(normalized);
  return std::string(TrimTrailingSlashes(TrimSpace(raw)));
}

}  // namespace tarvos::platform::endpoint
