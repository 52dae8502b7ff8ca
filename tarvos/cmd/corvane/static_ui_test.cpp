/*
 * Runs the UI handler against a small temporary directory and records its replies, covering
 * routing, byte ranges, conditional requests and a blank directory setting.
 */
#include "tarvos/cmd/corvane/static_ui.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/platform/http/response.h"

namespace tarvos::cmd::corvane {
namespace {

namespace http = ::tarvos::platform::http;

// Each test gets its own directory, with "secret.txt" placed beside "ui" so that a path climbing
// out of the root would have something to find.
class StaticUITest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("ui/index.html", "<html>app</html>");
    dir_.Write("ui/assets/app.js", "console.log(1)");
    dir_.Write("secret.txt", "outside");
    // The stub API answers 299, a status the file-serving code does not use, so a reply shows at
    // once which side produced it. The blanks around the directory check that it is trimmed.
    handler_ = WithOptionalPOSUI(
        [](http::Request&, http::ResponseWriter& w) {
          w.WriteHeader(299);
          w.Write("api");
        },
        " " + dir_.Join("ui") + " ");
  }
  // Uses a fresh request and recorder per call, so headers from one case cannot leak into the
  // next.
  http::Recorder Serve(std::string method, std::string target) {
    http::Request request = http::MakeRequest(std::move(method), target);
    http::Recorder w;
    handler_(request, w);
    return w;
  }
  ::platform::testing::TempDir dir_;
  http::Handler handler_;
};

// The rows pair near misses: "/api" is the UI but "/api/v1/..." is the API, and "/" goes to the
// API once the method is POST. The two ".." rows cover a literal segment and one that appears only
// after decoding.
TEST_F(StaticUITest, RoutesBetweenFilesAndTheApi) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/", 200, "<html>app</html>"},
      {"GET", "/orders/42", 200, "<html>app</html>"},  // a client-side route
      {"GET", "/assets/app.js", 200, "console.log(1)"},
      {"HEAD", "/assets/app.js", 200, ""},
      {"GET", "/api", 200, "<html>app</html>"},
      {"GET", "/api/v1/auth/session", 299, "api"},
      {"GET", "/health", 299, "api"},
      {"POST", "/", 299, "api"},
      {"GET", "/index.html", 301, ""},
      {"GET", "/../secret.txt", 400, "invalid URL path\n"},
      {"GET", "/assets/%2e%2e/%2e%2e/secret.txt", 400, "invalid URL path\n"},
  };
  for (const auto& c : cases) {
    auto w = Serve(c.method, c.target);
    EXPECT_EQ(w.Code(), c.status) << c.method << " " << c.target;
    // For HEAD the body must be empty even though the status equals that of GET.
    EXPECT_EQ(w.Body(), c.body) << c.method << " " << c.target;
  }
  EXPECT_EQ(Serve("GET", "/index.html").GetHeader("Location"), "/");
  EXPECT_EQ(Serve("GET", "/assets/app.js").GetHeader("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(StaticUITest, RangesAndConditionalRequests) {
  http::Request request = http::MakeRequest("GET", "/assets/app.js");
  // Offsets 0 to 6 are the 7 characters of "console"; the full file has 14, the total shown in
  // Content-Range.
  request.SetHeader("Range", "bytes=0-6");
  http::Recorder w;
  handler_(request, w);
  EXPECT_EQ(w.Code(), 206);
  EXPECT_EQ(w.Body(), "console");
  EXPECT_EQ(w.GetHeader("Content-Range"), "bytes 0-6/14");

  http::Request again = http::MakeRequest("GET", "/assets/app.js");
  // Sends back the value from the partial reply, which works because ServeFile sets Last-Modified
  // before it handles the range.
  again.SetHeader("If-Modified-Since", w.GetHeader("Last-Modified"));
  http::Recorder cached;
  handler_(again, cached);
  EXPECT_EQ(cached.Code(), 304);
}

// Even "/", which the UI would otherwise claim, must reach the API when the directory is only
// blanks.
TEST(StaticUIBlankTest, BlankDirectoryServesTheApiAlone) {
  bool called = false;
  auto handler = WithOptionalPOSUI([&](http::Request&, http::ResponseWriter&) { called = true; }, "   ");
  http::Request request = http::MakeRequest("GET", "/");
  http::Recorder w;
  handler(request, w);
  EXPECT_TRUE(called);
}

}  // namespace
}  // namespace tarvos::cmd::corvane
