/*
 * Runs the web runtime check and the installer download against a loopback HTTP server and real
 * files in a temporary directory. The fixture replaces the version lookup, the package choice, the
 * download folder and the restart, and leaves the other operations as DefaultRuntimeDeps gives
 * them. The served script writes a marker file and the version lookup tests for that marker, so an
 * installation counts only when the script really ran. The last test drives ProgressReporter
 * alone, without a server.
 */
#include "velmira/startup/runtime.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/logging/memory_sink.h"
#include "platform/testing/temp_dir.h"
#include "velmira/logging/log.h"

namespace velmira::startup {
namespace {

// Lowercase hex with two digits for each byte, so a byte of 10 gives "0a" and a SHA-256 digest is
// 64 characters long.
std::string Sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// A file that cannot be opened reads as an empty string, so a missing marker shows up as a failed
// comparison.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Notices and statuses share one list so that their order can be compared. Progress goes to a list
// of its own, because the number of reports depends on how the body arrives in blocks.
class RuntimeRecordingUI final : public StartupUI {
 public:
  void Notice(const std::string& text) override { seen.push_back("notice: " + text); }
  void Progress(const std::string&, DownloadProgress p) override { progress.push_back(p); }
  platform::Result<PromptAnswer> PromptURL(const std::string&, bool, const std::string&) override {
    return PromptAnswer{};
  }
  void Status(const std::string& text) override { seen.push_back("status: " + text); }
  std::vector<std::string> seen;
  std::vector<DownloadProgress> progress;
};

// A loopback server with the installer, a redirect to it and a missing file.
class InstallerSite {
 public:
  // The port is bound before the thread starts, so URL() gives a usable address as soon as the
  // constructor returns. The first handler captures this, so the object must stay where it was
  // built.
  explicit InstallerSite(std::string body) : body_(std::move(body)) {
    server_.Get("/installer.sh", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/octet-stream");
    });
    server_.Get("/latest", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/installer.sh"); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The thread sits in listen_after_bind until stop() is called, so stopping has to come before
  // the join. Without the join, destroying a running std::thread would end the process.
  ~InstallerSite() {
    server_.stop();
    thread_.join();
  }
  std::string URL(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

 private:
  std::string body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class VelmiraWebRuntime : public ::testing::Test {
 protected:
  // Each test gets a fresh memory sink, so log lines stay out of the test output. TearDown puts
  // standard error back for whatever runs next.
  void SetUp() override { logging::RedirectForTesting(std::make_shared<platform::logging::MemorySink>(), false); }
  void TearDown() override { logging::RedirectForTesting(platform::logging::StderrSink(), false); }

  // The default operations over the test's directory, with an installed
  // version that appears once the script ran.
  RuntimeDeps Deps(const InstallerPackage& package) {
    RuntimeDeps deps = DefaultRuntimeDeps();
    // "Not installed" is an empty string in a successful result, not an error. The marker is
    // looked up at each call, so the answer changes from "" to "2.44.0" within one run of
    // EnsureWebRuntime.
    deps.installed_version = [this]() -> platform::Result<std::string> {
      return std::filesystem::exists(marker_) ? "2.44.0" : "";
    };
    // The package is captured by copy, so callers can pass a temporary to Deps. The other replaced
    // operations capture this and must not outlive the fixture.
    deps.select_package = [package]() -> platform::Result<InstallerPackage> { return package; };
    // The real download runs, only pointed at the test's own folder. Its path is remembered so
    // that a test can check later that the file is gone.
    deps.download = [this](const InstallerPackage& p, const ProgressFunc& progress) {
      auto path = DownloadInstaller(p, progress, {.temp_dir = downloads_});
      if (path) downloaded_ = *path;
      return path;
    };
    deps.restart = [this]() -> platform::Status {
      ++restarts_;
      return {};
    };
    return deps;
  }

  // Must stay the first member: the initializers of downloads_ and marker_ below use it, and
  // members are initialized in order of declaration.
  platform::testing::TempDir dir_;
  // A folder apart from the marker, so that is_empty() speaks of downloads alone even after the
  // script has written its marker.
  std::string downloads_ = [this] {
    std::filesystem::create_directory(dir_.Join("tmp"));
    return dir_.Join("tmp");
  }();
  std::string marker_ = dir_.Join("installed");
  // The script writes its arguments into the marker, which proves both that it ran and how it was
  // called. The path is in single quotes so that the shell keeps spaces in it.
  std::string script_ = "#!/bin/sh\necho \"$@\" > '" + marker_ + "'\n";
  std::string downloaded_;
  int restarts_ = 0;
};

TEST_F(VelmiraWebRuntime, AnInstalledRuntimeIsReportedAndAMissingOneNamesThePackage) {
  RuntimeRecordingUI ui;
  // The untouched default operations look up the real library, so this half depends on the machine
  // having WebKitGTK.
  RuntimeDeps deps = DefaultRuntimeDeps();
  auto found = EnsureWebRuntime(deps, ui);
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_FALSE(found->empty()) << "the test binary links WebKitGTK";
  EXPECT_EQ(ui.seen, std::vector<std::string>{"status: WebKitGTK runtime found: " + *found});

  // With only the lookup replaced, the default package choice still applies, and the error it
  // leads to names the package to install by hand.
  deps.installed_version = []() -> platform::Result<std::string> { return std::string(); };
  auto missing = EnsureWebRuntime(deps, ui);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "select WebKitGTK installer failed: the WebKitGTK runtime is not installed; install the Debian package "
            "\"libwebkit2gtk-4.1-0\"");
}

TEST_F(VelmiraWebRuntime, AMissingRuntimeIsDownloadedCheckedInstalledAndTheAppRestarted) {
  InstallerSite site(script_);
  RuntimeRecordingUI ui;
  // The address is the redirect and the digest is that of the script, so the check can pass only
  // if the redirect was followed to the real body.
  auto deps = Deps({.url = site.URL("/latest"), .file_name = "runtime-installer.sh", .label = "x64",
                    .sha256 = Sha256(script_)});
  auto result = EnsureWebRuntime(deps, ui);
  // Even a complete installation comes back as an error: the sentinel tells the caller to end this
  // process because a restart was requested.
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(kApplicationRestartRequested)) << result.error().Text();
  EXPECT_EQ(Read(marker_), "/silent /install\n");
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(ui.seen, (std::vector<std::string>{
                         "notice: WebKitGTK runtime is not installed. The app will download the full standalone "
                         "installer, install it, then restart.",
                         "status: Downloading WebKitGTK runtime standalone installer",
                         "status: Installing WebKitGTK runtime",
                         "notice: WebKitGTK runtime was installed. The app will restart now.",
                         "status: Restarting application"}));
  // Only the first and last reports are fixed, since the blocks between them can vary. Both carry
  // the full size as the total.
  ASSERT_GE(ui.progress.size(), 2u);
  int64_t size = static_cast<int64_t>(script_.size());
  EXPECT_EQ(ui.progress.front(), (DownloadProgress{0, size}));
  EXPECT_EQ(ui.progress.back(), (DownloadProgress{size, size}));
  EXPECT_TRUE(std::filesystem::is_empty(downloads_)) << "the installer and its directory are gone";
}

TEST_F(VelmiraWebRuntime, AnInstallerThatFailsItsCheckIsDeletedAndNeverRun) {
  InstallerSite site(script_);
  struct Case {
    std::string name;
    std::string sha256;
    std::string error;
  };
  // Only the start of the text is compared, because the digest that was computed follows "got ".
  for (const Case& c : std::vector<Case>{
           {"another file", Sha256("something else"), "install WebKitGTK runtime failed: installer digest mismatch: got "},
           {"no pinned digest", "", "install WebKitGTK runtime failed: installer has no pinned digest; it is not run"},
       }) {
    SCOPED_TRACE(c.name);
    RuntimeRecordingUI ui;
    auto result = EnsureWebRuntime(
        Deps({.url = site.URL("/installer.sh"), .file_name = "runtime-installer.sh", .sha256 = c.sha256}), ui);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Text().starts_with(c.error)) << result.error().Text();
    // The marker, the download folder and the restart count are shared by both cases, so a script
    // run in the first would also fail the second.
    EXPECT_FALSE(std::filesystem::exists(marker_)) << "never run";
    EXPECT_FALSE(std::filesystem::exists(downloaded_));
    EXPECT_TRUE(std::filesystem::is_empty(downloads_));
    EXPECT_EQ(restarts_, 0);
  }
}

TEST_F(VelmiraWebRuntime, AnInstallationThatLeavesNoRuntimeFails) {
  // Succeeds without writing the marker. Its digest matches, so the run gets past the check, and
  // the second version lookup decides: exit code 0 alone is not taken as an installed runtime.
  std::string quiet = "#!/bin/sh\nexit 0\n";
  InstallerSite site(quiet);
  RuntimeRecordingUI ui;
  auto result = EnsureWebRuntime(
      Deps({.url = site.URL("/installer.sh"), .file_name = "runtime-installer.sh", .sha256 = Sha256(quiet)}), ui);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "WebKitGTK runtime installation finished, but runtime is still not detected");
  EXPECT_TRUE(std::filesystem::is_empty(downloads_));
}

TEST_F(VelmiraWebRuntime, TheDownloadIsAPrivateFileAndAFailedOneLeavesNothing) {
  InstallerSite site(script_);
  // No digest is given and the download still succeeds, so checking it is left to the installation
  // step. A null progress function is accepted.
  auto path = DownloadInstaller({.url = site.URL("/installer.sh"), .file_name = "runtime-installer.sh"}, nullptr,
                                {.temp_dir = downloads_});
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(Read(*path), script_);
  struct stat file{}, dir{};
  ASSERT_EQ(::stat(path->c_str(), &file), 0);
  ASSERT_EQ(::stat(std::filesystem::path(*path).parent_path().c_str(), &dir), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
  // so 0600 means read and write for the owner and nothing else.
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  // Takes the path of the file but removes its private directory as well, which is why the folder
  // is empty afterwards.
  RemoveInstaller(*path);
  EXPECT_TRUE(std::filesystem::is_empty(downloads_));

  struct Case {
    std::string name;
    InstallerPackage package;
    std::string error;
  };
  // "../a.sh" would leave the private directory, so the name is refused. For the unreachable
  // server only the prefix is compared, as the rest of the text comes from the connection failure.
  for (const Case& c : std::vector<Case>{
           {"missing", {.url = site.URL("/nothing"), .file_name = "a.sh"}, "unexpected HTTP status: 404 Not Found"},
           {"a path as the name", {.url = site.URL("/installer.sh"), .file_name = "../a.sh"}, "is not a plain name"},
           {"no server", {.url = "http://127.0.0.1:1/a", .file_name = "a.sh"}, "get http://127.0.0.1:1/a: "},
       }) {
    SCOPED_TRACE(c.name);
    auto failed = DownloadInstaller(c.package, nullptr, {.temp_dir = downloads_});
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().Text().find(c.error), std::string::npos) << failed.error().Text();
    EXPECT_TRUE(std::filesystem::is_empty(downloads_));
  }
}

TEST_F(VelmiraWebRuntime, ProgressIsReportedByBlockOrByWholePercent) {
  std::vector<DownloadProgress> seen;
  auto record = [&](DownloadProgress p) { seen.push_back(p); };
  {
    // The inner scope ends the reporter before the list is compared, so a report made at its end
    // would count too. With a total of -1 there is no percentage, and each block is reported.
    ProgressReporter unknown(-1, record);
    unknown.Add(10);
    unknown.Add(10);
  }
  EXPECT_EQ(seen, (std::vector<DownloadProgress>{{0, -1}, {10, -1}, {20, -1}}));
  seen.clear();
  {
    ProgressReporter known(300, record);
    known.Add(300);
  }
  EXPECT_EQ(seen, (std::vector<DownloadProgress>{{0, 300}, {300, 300}}));
  seen.clear();
  {
    ProgressReporter known(1000, record);
    // The running sums are 3, 6, 9 and 12 of 1000, or 0, 0, 0 and 1 percent, so 6 and 9 are left
    // out. The last block brings the sum to 1000, or 100 percent.
    for (int i = 0; i < 4; ++i) known.Add(3);  // the first block is new, the next two stay at 0%
    known.Add(988);
  }
  EXPECT_EQ(seen, (std::vector<DownloadProgress>{{0, 1000}, {3, 1000}, {12, 1000}, {1000, 1000}}));
}

}  // namespace
}  // namespace velmira::startup
