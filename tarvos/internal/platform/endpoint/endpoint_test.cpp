#include "tarvos/internal/platform/endpoint/endpoint.h"

#include <gtest/gtest.h>

#include "tarvos/internal/platform/endpoint/url.h"

namespace tarvos::platform::endpoint {
namespace {

struct Case {
  std::string input;
  std::string want;  // the normalised text, or the error message
  bool ok = true;
};

TEST(NormalizeHTTPBaseTest, Table) {
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"/", ""},
      {" /// ", ""},
      {"localhost:8080", "http://localhost:8080"},
      {"192.168.1.10:8080/", "http://192.168.1.10:8080"},
      {"cloud.example.com/api/v1/sync/edge-events//", "http://cloud.example.com/api/v1/sync/edge-events"},
      {"  https://cloud.example.com/base/  ", "https://cloud.example.com/base"},
      {"HTTPS://Cloud.Example.com:8443/", "https://Cloud.Example.com:8443"},
      {"https://cloud.example.com/x#section", "https://cloud.example.com/x"},
      {"https://cloud.example.com/x/?a=1&b=%20#f", "https://cloud.example.com/x/?a=1&b=%20"},
      {"https://user:p%40ss@cloud.example.com/p", "https://user:p%40ss@cloud.example.com/p"},
      {"http://[fe80::1%25en0]:8080/", "http://[fe80::1%25en0]:8080"},
      {"https://cloud.example.com/a b", "https://cloud.example.com/a%20b"},
      {"https://cloud.example.com/a%2Fb/", "https://cloud.example.com/a%2Fb"},
      {"ftp://files.example.com", "unsupported http endpoint scheme \"ftp\"", false},
      {"FTP://files.example.com", "unsupported http endpoint scheme \"ftp\"", false},
      {"mailto://someone", "unsupported http endpoint scheme \"mailto\"", false},
      {"http:///api/v1", "http endpoint host is required", false},
      {"https://user@/path", "http endpoint host is required", false},
      {"http://host:port", "parse http endpoint: parse \"http://host:port\": invalid port \":port\" after host", false},
      {"ht tp://host", "parse http endpoint: parse \"ht tp://host\": first path segment in URL cannot contain colon",
       false},
      {"1http://host", "parse http endpoint: parse \"1http://host\": first path segment in URL cannot contain colon",
       false},
      {"://host", "parse http endpoint: parse \"://host\": missing protocol scheme", false},
      {"http://a b.com", "parse http endpoint: parse \"http://a b.com\": invalid character \" \" in host name", false},
      {"http://host/%zz", "parse http endpoint: parse \"http://host/%zz\": invalid URL escape \"%zz\"", false},
      {"http://host/x#%z", "parse http endpoint: parse \"http://host/x#%z\": invalid URL escape \"%z\"", false},
      {"http://host/\x01", "parse http endpoint: parse \"http://host/\\x01\": url: invalid control character in URL",
       false},
      {"http://[::1:8080", "parse http endpoint: parse \"http://[::1:8080\": missing ']' in host", false},
      {"http://us er@host", "parse http endpoint: parse \"http://us er@host\": url: invalid userinfo", false},
  };
  for (const Case& c : cases) {
    auto got = NormalizeHTTPBase(c.input);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.input;
    } else {
      ASSERT_FALSE(got.has_value()) << c.input << " gave " << *got;
      EXPECT_EQ(got.error().Text(), c.want) << c.input;
    }
  }
}

TEST(NormalizeHTTPBaseOrRawTest, FallsBackToTheTrimmedInput) {
  const std::pair<std::string, std::string> cases[] = {
      {" ftp://files.example.com/path// ", "ftp://files.example.com/path"},
      {"http://host:port/", "http://host:port"},
      {"localhost:8080/", "http://localhost:8080"},
      {"  ", ""},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(NormalizeHTTPBaseOrRaw(input), want) << input;
}

TEST(URLTest, SplitsTheParts) {
  auto url = ParseURL("HTTP://u%20ser:pw@Host.Example:81/a%2Fb/c?x=1&y#frag%21");
  ASSERT_TRUE(url.has_value()) << url.error().Text();
  EXPECT_EQ(url->scheme, "http");
  ASSERT_TRUE(url->user.has_value());
  EXPECT_EQ(url->user->username, "u ser");
  EXPECT_EQ(url->user->password, "pw");
  EXPECT_EQ(url->host, "Host.Example:81");
  EXPECT_EQ(url->path, "/a/b/c");
  EXPECT_EQ(url->raw_query, "x=1&y");
  EXPECT_EQ(url->fragment, "frag!");
  EXPECT_EQ(url->String(), "http://u%20ser:pw@Host.Example:81/a%2Fb/c?x=1&y#frag%21");

  auto opaque = ParseURL("mailto:someone@example.com");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->opaque, "someone@example.com");
  EXPECT_EQ(opaque->host, "");
  EXPECT_EQ(opaque->String(), "mailto:someone@example.com");
}

TEST(URLTest, PathSegmentEscapeKeepsOneSegment) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"0193a1b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b", "0193a1b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b"},
      {"node/../../admin", "node%2F..%2F..%2Fadmin"},
      {"a b?c#d;e,f%g", "a%20b%3Fc%23d%3Be%2Cf%25g"},
      {"till@bar:1", "till@bar:1"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"\xd0\x96", "%D0%96"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathSegmentEscape(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tarvos::platform::endpoint
