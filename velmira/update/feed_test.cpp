/*
 * Tests the address rules and the release decoder as plain functions, and the fetching methods
 * against a test release site. The site, the HTTP client and a temporary directory belong to the
 * fixture, so each test starts afresh, and Make builds a feed that points at them. An empty
 * temporary directory after a refused download shows that the partial file was removed.
 */
#include "velmira/update/feed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/temp_dir.h"
#include "velmira/update/release_site_testing.h"

namespace velmira::update {
namespace {

using testing::ProgramFile;

TEST(VelmiraUpdateFeed, OnlyHttpsOrAllowedLoopbackHttp) {
  struct Case {
    const char* url;
    bool allow_loopback;
    bool ok;
  };
  // https passes whatever the host; plain http needs both the flag and a loopback host, and a
  // private network address or a name that only starts like a loopback one does not count. Other
  // schemes fail even for loopback.
  const Case cases[] = {
      {"https://objects.example/velmira", false, true},
      {"https://127.0.0.1/x", false, true},
      {"http://127.0.0.1:8080/x", true, true},
      {"http://127.9.0.1/x", true, true},
      {"http://[::1]:8080/x", true, true},
      {"http://localhost/x", true, true},
      {"http://127.0.0.1:8080/x", false, false},
      {"http://objects.example/x", true, false},
      {"http://10.0.0.5/x", true, false},
      {"http://127.0.0.1.evil.example/x", true, false},
      {"ftp://127.0.0.1/x", true, false},
      {"file:///etc/passwd", true, false},
      {"not a url", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckUpdateURL(c.url, c.allow_loopback).has_value(), c.ok) << c.url;
  // The user name and password must not reach the message.
  EXPECT_EQ(CheckUpdateURL("http://user:pw@host/x", false).error().Text(),
            R"(update address "http://host/x" is not https)");
}

TEST(VelmiraUpdateFeed, ReadsOnlyTheReleaseMembersItNeeds) {
  auto got = DecodeRelease(R"({"tag_name":"v1.3.0","draft":false,"author":{"login":"x"},
    "assets":[{"name":"a","browser_download_url":"https://dl/a","size":3,"digest":"sha256:00"},
              {"name":"b"}, {}]})");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->tag_name, "v1.3.0");
  // Absent members come out as empty strings, and an empty object still takes its place in the
  // list.
  EXPECT_EQ(got->assets, (std::vector<ReleaseAsset>{{"a", "https://dl/a"}, {"b", ""}, {"", ""}}));
  EXPECT_TRUE(DecodeRelease(R"({"assets":null})").has_value());

  // The last row shows that the depth bound covers unread members: the decoder ignores x, and the
  // text is valid JSON in an object, so only its 100 nested lists, above the limit of 32, make it
  // fail.
  const std::pair<const char*, std::string> bad[] = {
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"a name that is a number", R"({"assets":[{"name":7}]})"},
      {"a tag that is a list", R"({"tag_name":[]})"},
      {"too deep", std::string(10000, '[') + std::string(10000, ']')},
      {"too deep inside a member that is not read", R"({"x":)" + std::string(100, '[') + std::string(100, ']') + "}"},
  };
  for (const auto& [name, text] : bad) EXPECT_FALSE(DecodeRelease(text).has_value()) << name;
}

class VelmiraUpdateFeedSite : public ::testing::Test {
 protected:
  // Overwrites the base address, the loopback flag and the temporary directory, so callers can
  // vary only the other settings. The feed keeps a reference to client_ and must not outlive the
  // fixture.
  Feed Make(FeedSettings changes = {}) {
    changes.api_base = site_.Base();
    changes.allow_loopback_http = true;
    changes.temp_dir = dir_.path().string();
    return Feed(platform::Context::Background(), client_, changes);
  }

  platform::testing::TempDir dir_;
  testing::ReleaseSite site_;
  platform::httpclient::Client client_{{.timeout = std::chrono::seconds(10)}};
};

TEST_F(VelmiraUpdateFeedSite, FollowsRedirectsAndChecksEveryHop) {
  site_.Publish({{ProgramFile("1.3.0"), "program"}});
  Feed feed = Make();
  auto staging = feed.CreateStaging();
  ASSERT_TRUE(staging.has_value()) << staging.error().Text();
  // The directory new does not exist yet; DownloadTo has to create it.
  std::string path = *staging + "/new/velmira";
  auto got = feed.DownloadTo(site_.Base() + "/moved/" + ProgramFile("1.3.0"), path, {});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "program");
  RemoveStaging(*staging);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  // A hop to plain http elsewhere is refused before it is made.
  site_.Http().Get("/away", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://objects.example/velmira");
  });
  auto away = feed.DownloadTo(site_.Base() + "/away", dir_.Join("away"), {});
  ASSERT_FALSE(away.has_value());
  // The message names the redirect's target and not the first address, so the check ran on the
  // second hop.
  EXPECT_EQ(away.error().Text(), R"(update address "http://objects.example/velmira" is not https)");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(VelmiraUpdateFeedSite, EveryReadIsBounded) {
  site_.Publish({{ProgramFile("1.3.0"), std::string(4096, 'p')}, {"velmira.sig", std::string(100, 's')}});
  Feed feed = Make({.max_release_bytes = 64, .max_file_bytes = 1024});
  auto release = feed.FetchLatestRelease("zr-pos/velmira");
  ASSERT_FALSE(release.has_value());
  EXPECT_EQ(release.error().Text(), "release document is larger than 64 bytes");

  auto file = feed.DownloadTo(site_.FileURL(ProgramFile("1.3.0")), dir_.Join("program"), {});
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().Text(), "update file is larger than 1024 bytes");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "the partial file is gone";

  auto signature = feed.FetchSmall(site_.FileURL("velmira.sig"), 10, "signature");
  ASSERT_FALSE(signature.has_value());
  EXPECT_EQ(signature.error().Text(), "signature is larger than 10 bytes");

  // A file is never written through what is already there.
  dir_.Write("taken", "kept");
  auto taken = feed.DownloadTo(site_.FileURL("velmira.sig"), dir_.Join("taken"), {});
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().Text(), "create update file: file exists");
  // The release, the program and the signature make three requests; the last download fails when
  // creating its file, before anything is sent.
  EXPECT_EQ(site_.Requests(), 3);
}

}  // namespace
}  // namespace velmira::update
