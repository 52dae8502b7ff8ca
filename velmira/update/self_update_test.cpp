/*
 * Runs the update step against a release site of its own with its own signing keys, and looks at
 * what it reports, requests and leaves on disk. The fixture joins the real operations to temporary
 * directories and swaps in a recording install, so a run normally ends where the replace script
 * would start; one test starts the script and lets it replace a shell program. PublishRelease sets
 * what the site offers, Deps builds the operations and Run makes one attempt, in that order. A
 * separate test covers the checks a new program makes on its own start.
 */
#include "velmira/update/self_update.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/logging/memory_sink.h"
#include "platform/testing/temp_dir.h"
#include "velmira/logging/log.h"
#include "velmira/update/failed_downloads.h"
#include "velmira/update/release_site_testing.h"

extern char** environ;

namespace velmira::update {
namespace {

using startup::DownloadProgress;
using testing::ReleaseSite;
using testing::SigningKey;

// Notices and status lines share one list, so a test can check their order relative to each other.
// Progress is kept apart, because the tests fix particular reports and not how many there are.
class UpdateRecordingUI final : public startup::StartupUI {
 public:
  void Notice(const std::string& text) override { seen.push_back("notice: " + text); }
  void Progress(const std::string& text, DownloadProgress p) override {
    progress_text = text;
    progress.push_back(p);
  }
  platform::Result<startup::PromptAnswer> PromptURL(const std::string&, bool, const std::string&) override {
    return startup::PromptAnswer{};
  }
  void Status(const std::string& text) override { seen.push_back("status: " + text); }

  std::vector<std::string> seen;
  std::string progress_text;
  std::vector<DownloadProgress> progress;
};

// A file that does not exist reads as an empty string rather than an error, which lets Eventually
// poll for one that the script has yet to write.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using testing::AssetFor;
using testing::ManifestFile;
using testing::ProgramFile;
using testing::SignedUpdate;

// Waits for a condition the replace script brings about; the bound only
// ends a broken run.
bool Eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition is tried before the deadline is looked at, so one that already holds returns at
  // once, and a late one gets a last try after the final pause.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class VelmiraSelfUpdate : public ::testing::Test {
 protected:
  // A test starts with its own key configured and no version refused or held back, since those
  // records lie beside target_ in the temporary directory.
  void SetUp() override {
    logging::RedirectForTesting(std::make_shared<platform::logging::MemorySink>(), false);
    std::filesystem::create_directories(downloads());
    std::filesystem::create_directories(target_.parent_path());
    SaveKey(key_.PublicPEM());
  }
  void TearDown() override { logging::RedirectForTesting(platform::logging::StderrSink(), false); }

  std::filesystem::path downloads() const { return dir_.path() / "tmp"; }
  // Returns void because ASSERT_TRUE leaves the function with a plain return. An empty pem means
  // no configured key, so the built-in one applies.
  void SaveKey(const std::string& pem) {
    config::AppConfig config{.update_public_key = pem};
    ASSERT_TRUE(file_.Save(config).has_value());
  }

  // A signed 1.2.10, a 1.3.0 archive, and extra: usually 1.3.0's files.
  void PublishRelease(const std::vector<std::pair<std::string, std::string>>& extra) {
    // 1.2.10 is newer than 1.2.3 by number though it sorts before it as text, and it is the next
    // choice when 1.3.0 is skipped. The archive is named after the 1.3.0 program but is no
    // manifest, so it must not be chosen.
    auto files = SignedUpdate("1.2.10", key_);
    files.emplace_back(ProgramFile("1.3.0") + ".tar.gz", "archive");
    files.insert(files.end(), extra.begin(), extra.end());
    site_.Publish(files);
  }
  // Reads new_program_ at the time of the call, so a test that changes the program does it before
  // this.
  std::vector<std::pair<std::string, std::string>> NewRelease() {
    return SignedUpdate("1.3.0", key_, {{"velmira", new_program_}});
  }

  // The real operations with the test's site and directories; the
  // installation only recorded unless real_install.
  SelfUpdateDeps Deps(bool real_install = false) {
    // The key is copied here, so built_in_key_ must be set before Deps is called.
    SelfUpdateDeps deps = DefaultSelfUpdateDeps(
        file_, feed_, built_in_key_,
        {.args = {"--flag", "x y"}, .workdir = dir_.Join("work"), .config = dir_.Join("config.json")});
    // The lists of refused and failed versions are kept beside the executable, so this also moves
    // them from the test program's directory into the temporary one.
    deps.executable_path = [this]() -> platform::Result<std::string> { return target_.string(); };
    if (!real_install) {
      deps.install = [this](const ReplaceJob& job) -> platform::Status {
        // The staging directory is inspected during the call because EnsureSelfUpdate deletes it
        // as soon as the installation reports an error.
        jobs_.push_back(job);
        struct stat st {};
        EXPECT_EQ(::stat(job.staged.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "the private directory";
        // Compared with the program bytes of that moment, so a test that expects another version
        // to be installed must change new_program_ first.
        EXPECT_EQ(ReadAll(std::filesystem::path(job.staged) / "new" / "velmira"), new_program_);
        if (install_error) return platform::Fail(*install_error);
        return {};
      };
    }
    return deps;
  }

  platform::Status Run(const std::string& version, const SelfUpdateDeps& deps) {
    return EnsureSelfUpdate(ui_, {.version = version, .repository = "zr-pos/velmira"}, deps);
  }

  // Whether a download or its directory is still in the temporary folder.
  bool DownloadsLeft() const { return !std::filesystem::is_empty(downloads()); }

  // Members are built in the order they are declared, and some use earlier ones at once: target_
  // and feed_ take paths from dir_, and feed_ also needs site_ and client_. Moving one of those
  // below its user would read an object that does not exist yet.
  platform::testing::TempDir dir_;
  ReleaseSite site_;
  SigningKey key_;
  std::string built_in_key_;
  config::ConfigFile file_{{.env = [this](const std::string& name) -> std::optional<std::string> {
    if (name == "VELMIRA_CONFIG") return dir_.Join("config.json");
    return std::nullopt;
  }}};
  platform::httpclient::Client client_{{.timeout = std::chrono::seconds(10)}};
  Feed feed_{platform::Context::Background(), client_,
             {.api_base = site_.Base(), .user_agent = "velmira-self-update/1.2.3", .allow_loopback_http = true,
              .temp_dir = downloads().string()}};
  std::filesystem::path target_ = dir_.path() / "app" / "velmira";
  // 204,800 bytes, unlike the short texts of the other files, so a progress report with this total
  // can only be the program's.
  std::string new_program_ = std::string(200 * 1024, 'n');
  UpdateRecordingUI ui_;
  std::vector<ReplaceJob> jobs_;
  std::optional<std::string> install_error;
};

TEST_F(VelmiraSelfUpdate, ChoosesVerifiesAndInstallsTheNewestSignedRelease) {
  PublishRelease(NewRelease());
  auto st = Run("1.2.3", Deps());
  // A started replacement comes back as an error value, so a successful update is a failed status
  // that carries the restart error.
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(startup::kApplicationRestartRequested)) << st.error().Text();

  ASSERT_EQ(jobs_.size(), 1u);
  const ReplaceJob& job = jobs_[0];
  EXPECT_EQ(job.dir, target_.parent_path().string());
  EXPECT_EQ(job.program, "velmira");
  EXPECT_EQ(job.pid, ::getpid());
  EXPECT_EQ(job.version, "1.3.0");
  EXPECT_EQ(job.offered_by, "1.2.3");
  // Both programs and both modules, shipped and checked together.
  EXPECT_EQ(job.files, (std::vector<std::string>{"velmira", "velmira-ui", "velmira-web.so",
                                                 "web-process/velmira-web-process.so"}));
  // The staged files are still there after the run, because a started job keeps them for the
  // script. Files without bytes of their own contain their path and version, such as "velmira-ui
  // 1.3.0"; the program was compared inside the recording install.
  for (const std::string& path : job.files) {
    if (path == "velmira") continue;
    EXPECT_EQ(ReadAll(std::filesystem::path(job.staged) / "new" / path), path + " 1.3.0");
  }
  EXPECT_EQ(site_.Repository(), "zr-pos/velmira");
  EXPECT_EQ(site_.FeedAccept(), "application/vnd.github+json");
  EXPECT_EQ(site_.FeedUserAgent(), "velmira-self-update/1.2.3");
  EXPECT_EQ(ui_.seen, (std::vector<std::string>{
                          "notice: A new Velmira version is available. The app will download the update, replace "
                          "itself, and restart.",
                          "status: Downloading application update 1.3.0",
                          "status: Installing application update 1.3.0",
                      }));
  EXPECT_EQ(ui_.progress_text, "Downloading application update 1.3.0");
  const auto size = static_cast<int64_t>(new_program_.size());
  ASSERT_GE(ui_.progress.size(), 2u);
  EXPECT_EQ(ui_.progress.front(), (DownloadProgress{.downloaded = 0, .total = size})) << "the program comes first";
  EXPECT_NE(std::find(ui_.progress.begin(), ui_.progress.end(), DownloadProgress{.downloaded = size, .total = size}),
            ui_.progress.end());
}

TEST_F(VelmiraSelfUpdate, DevelopmentBuildsMakeNoRequest) {
  PublishRelease(NewRelease());
  for (const char* version : {"dev", "DEV", "Dev", ""}) {
    ui_.seen.clear();
    ASSERT_TRUE(Run(version, Deps()).has_value()) << version;
    EXPECT_EQ(ui_.seen, std::vector<std::string>{"status: Application update check disabled for development build"});
  }
  EXPECT_EQ(site_.Requests(), 0);
  EXPECT_TRUE(jobs_.empty());
}

TEST_F(VelmiraSelfUpdate, UpToDateWhenNothingNewerIsPublished) {
  // The tag claims 2.0.0 while the files are 1.2.3, so the result shows that the file names decide
  // and not the tag.
  site_.Publish(SignedUpdate("1.2.3", key_), "v2.0.0");
  ASSERT_TRUE(Run("1.2.3", Deps()).has_value());
  ASSERT_TRUE(Run("v1.2.3", Deps()).has_value());
  EXPECT_EQ(ui_.seen, (std::vector<std::string>{"status: Application is up to date", "status: Application is up to date"}));
  EXPECT_EQ(site_.Requests(), 2) << "only the release documents";
}

TEST_F(VelmiraSelfUpdate, OnlyAManifestSignedWithThePinnedKeyIsAccepted) {
  SigningKey other;
  const std::string manifest = ManifestFile("1.3.0"), sig = manifest + ".sig";
  auto release = NewRelease();
  auto without = [&](std::initializer_list<std::string> names) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& f : release) {
      if (std::find(names.begin(), names.end(), f.first) == names.end()) kept.push_back(f);
    }
    return kept;
  };
  const std::string text = [&] {
    for (const auto& f : release) {
      if (f.first == manifest) return f.second;
    }
    return std::string();
  }();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string want;
  };
  // The first three cases have no ".sig" beside the manifest and stop before a request for it. The
  // next three carry one that does not match, and the last one is empty.
  const std::vector<Case> cases{
      {"unsigned", without({sig}), "no signature is published for " + manifest},
      {"the program signed alone, as before",
       [&] {
         auto files = without({sig});
         files.emplace_back(ProgramFile("1.3.0") + ".sig", key_.Sign(new_program_));
         return files;
       }(),
       "no signature is published for " + manifest},
      {"a digest beside the manifest",
       [&] {
         auto files = without({sig});
         files.emplace_back(manifest + ".sha256", testing::SHA256Hex(text));
         return files;
       }(),
       "no signature is published for " + manifest},
      {"signed by another key",
       [&] {
         auto files = without({sig});
         files.emplace_back(sig, other.Sign(text));
         return files;
       }(),
       "does not verify"},
      {"the signature of other bytes",
       [&] {
         auto files = without({sig});
         files.emplace_back(sig, key_.Sign(text + " "));
         return files;
       }(),
       "does not verify"},
      {"not a signature",
       [&] {
         auto files = without({sig});
         files.emplace_back(sig, "garbage");
         return files;
       }(),
       "does not verify"},
      {"an empty signature",
       [&] {
         auto files = without({sig});
         files.emplace_back(sig, "");
         return files;
       }(),
       "signature is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 1.2.10 is published with a good signature in each case, yet the run fails instead of falling
    // back to it: one attempt deals with one version.
    PublishRelease(c.files);
    int before = site_.Requests();
    ui_.seen.clear();
    auto st = Run("1.2.3", Deps());
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Text().starts_with("verify application update failed: ")) << st.error().Text();
    EXPECT_NE(st.error().Text().find(c.want), std::string::npos) << st.error().Text();
    EXPECT_TRUE(jobs_.empty()) << "nothing installed";
    EXPECT_FALSE(DownloadsLeft()) << "nothing left behind";
    // Three is the most these runs may need: release document, manifest and signature. Without a
    // published signature it is one.
    EXPECT_LE(site_.Requests() - before, 3) << "no program downloaded for an unsigned manifest";
    // The streamed text is evaluated only if the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(ui_.seen.empty()) << "nothing is announced: " << ui_.seen.front();
  }
}

// A signature binds what the manifest says: a correctly signed manifest that
// names another version, the other processor, too few or foreign files, or
// files with other bytes is refused before anything is installed.
TEST_F(VelmiraSelfUpdate, TheSignedManifestMustMatchWhatItInstalls) {
  // edit changes the manifest before it is signed, while served swaps bytes afterwards. The first
  // gives a valid signature over wrong statements, the second a true statement about bytes that
  // the site no longer sends.
  struct Case {
    const char* name;
    std::function<void(Manifest&)> edit;
    std::map<std::string, std::string> served;  // bytes served instead of the signed ones
    std::string want;
    bool announced = false;  // the manifest held, a file did not
  };
  // The manifest lists velmira, velmira-ui, velmira-web.so and web-process/velmira-web-process.so
  // in this order, so begin() + 1 is the helper and files[2] the web module.
  const std::vector<Case> cases{
      {"an older build under a higher version", [](Manifest& m) { m.version = "1.2.0"; }, {},
       "manifest is for version \"1.2.0\", not \"1.3.0\" as its name says"},
      {"the other architecture", [](Manifest& m) { m.architecture = "riscv64"; }, {},
       "manifest is for architecture \"riscv64\", not \"" + std::string(Architecture()) + "\""},
      {"the helper left out", [](Manifest& m) { m.files.erase(m.files.begin() + 1); }, {},
       "manifest does not name \"velmira-ui\""},
      {"a file outside the installation",
       [](Manifest& m) { m.files.push_back({.path = "../bin/sh", .asset = "x", .sha256 = std::string(64, 'a')}); }, {},
       "manifest names \"../bin/sh\", which is not part of velmira"},
      {"a file the release lacks", [](Manifest& m) { m.files[2].asset = "velmira-web-gone.so"; }, {},
       "the release has no file \"velmira-web-gone.so\" for \"velmira-web.so\""},
      {"the helper's bytes changed", {}, {{AssetFor("velmira-ui", "1.3.0"), "other helper"}},
       AssetFor("velmira-ui", "1.3.0") + " does not match its SHA-256 in the signed manifest", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = SignedUpdate("1.3.0", key_, {{"velmira", new_program_}}, c.edit);
    for (auto& [name, bytes] : files) {
      if (auto it = c.served.find(name); it != c.served.end()) bytes = it->second;
    }
    PublishRelease(files);
    ui_.seen.clear();
    // These refusals come after complete transfers and set no hold, so the next case chooses 1.3.0
    // again.
    auto st = Run("1.2.3", Deps());
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "verify application update failed: " + c.want);
    // Comparing the two flags checks both directions: the notice has to appear for changed bytes,
    // which are found after the announcement, and must stay away when the manifest itself is
    // refused.
    EXPECT_EQ(!ui_.seen.empty() && ui_.seen.front().starts_with("notice: "), c.announced);
    EXPECT_TRUE(jobs_.empty()) << "nothing installed";
    EXPECT_FALSE(DownloadsLeft()) << "nothing left behind";
  }
}

TEST_F(VelmiraSelfUpdate, FailuresOfTheFeedAndTheKey) {
  PublishRelease(NewRelease());
  site_.SetRelease(404, R"({"message":"Not Found"})");
  auto st = Run("1.2.3", Deps());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "fetch latest GitHub release failed: unexpected HTTP status: 404 Not Found");

  site_.SetRelease(200, R"({"assets":{"name":1}})");
  st = Run("1.2.3", Deps());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "fetch latest GitHub release failed: decode release: assets is not a list");

  // The manifest vanished between the release and the download.
  site_.SetRelease(200, nlohmann::json{{"assets",
                                        {{{"name", ManifestFile("1.3.0")}, {"browser_download_url", site_.FileURL("missing")}},
                                         {{"name", ManifestFile("1.3.0") + ".sig"},
                                          {"browser_download_url", site_.FileURL("missing")}}}}}
                            .dump());
  // Both files are listed, so the look-up of the signature's address succeeds and the manifest is
  // the first request to fail. That counts as a failed transfer and holds 1.3.0 back, so a later
  // run in this test could not choose it.
  st = Run("1.2.3", Deps());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "download application update failed: unexpected HTTP status: 404 Not Found");
  EXPECT_FALSE(DownloadsLeft());

  EXPECT_FALSE(EnsureSelfUpdate(ui_, {.version = "1.2.3", .repository = "  "}, Deps()).has_value());
  int before = site_.Requests();
  // No key at all, text that is not PEM, and a well-formed public key of a type that is not
  // accepted. The built-in key is empty in this test, so the empty one has nothing to fall back
  // on.
  for (const std::string& pem : {std::string(), std::string("not a key"), std::string([] {
                                  EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
                                  BIO* bio = BIO_new(BIO_s_mem());
                                  PEM_write_bio_PUBKEY(bio, ed);
                                  char* data = nullptr;
                                  long length = BIO_get_mem_data(bio, &data);
                                  // Copies the text while the BIO still owns it; data points into
                                  // memory that BIO_free releases.
                                  std::string text(data, static_cast<size_t>(length));
                                  BIO_free(bio);
                                  EVP_PKEY_free(ed);
                                  return text;
                                }())}) {
    SaveKey(pem);
    st = Run("1.2.3", Deps());
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Text().starts_with("update public key ")) << st.error().Text();
  }
  std::filesystem::remove(dir_.Join("config.json"));
  EXPECT_FALSE(Run("1.2.3", Deps()).has_value());
  EXPECT_EQ(site_.Requests(), before) << "no request without a usable key";
}

// A default installation updates with the key built in; a screen's
// configured key overrides it.
TEST_F(VelmiraSelfUpdate, TheBuiltInKeyUnlessTheConfigurationNamesAnother) {
  SigningKey other;
  // 1.3.0 is signed with key_, so a run installs it exactly when key_ is the key that takes
  // effect.
  PublishRelease(NewRelease());
  struct Case {
    const char* name;
    std::string built_in, configured;
    bool installs;
  };
  const Case cases[] = {
      {"built in only", key_.PublicPEM(), "", true},
      {"configured over a wrong built-in key", other.PublicPEM(), key_.PublicPEM(), true},
      {"a wrong configured key wins over the right built-in one", key_.PublicPEM(), other.PublicPEM(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jobs_.clear();
    built_in_key_ = c.built_in;
    SaveKey(c.configured);
    auto st = Run("1.2.3", Deps());
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Is(startup::kApplicationRestartRequested), c.installs) << st.error().Text();
    EXPECT_EQ(jobs_.size(), c.installs ? 1u : 0u);
  }
}

// A release refused once (its program was not newer, or did not come up) is
// not downloaded again at the next start.
TEST_F(VelmiraSelfUpdate, ARefusedReleaseIsNotTriedAgain) {
  PublishRelease(NewRelease());
  // One version to a line. Both newer ones are listed, as 1.2.10 would otherwise be chosen in
  // place of 1.3.0. The temporary stream is closed at the end of the statement, so the run sees
  // the whole file.
  std::ofstream(target_.parent_path() / std::string(kRefusedFile)) << "1.3.0\n1.2.10\n";
  ASSERT_TRUE(Run("1.2.3", Deps()).has_value());
  EXPECT_EQ(ui_.seen, std::vector<std::string>{"status: Application is up to date"});
  EXPECT_EQ(site_.Requests(), 1) << "only the release document";
  EXPECT_TRUE(jobs_.empty());
}

// A version whose files could not be fetched is held back at the next start:
// the newest other release is taken, or none.
TEST_F(VelmiraSelfUpdate, AFailedDownloadIsNotTriedAgainForSomeHours) {
  PublishRelease(NewRelease());
  // The file stays in the release's list but its download answers 404. It is the third of four, so
  // two files are already staged when the run fails, and they must go too.
  site_.Withdraw(AssetFor("velmira-web.so", "1.3.0"));
  auto st = Run("1.2.3", Deps());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "download application update failed: unexpected HTTP status: 404 Not Found");
  EXPECT_FALSE(DownloadsLeft());
  EXPECT_EQ(HeldBackVersions(target_.parent_path().string(), std::chrono::system_clock::now()),
            std::vector<std::string>{"1.3.0"});

  ui_.seen.clear();
  int before = site_.Requests();
  // The bytes 1.2.10's program was published with, which the recording install compares.
  new_program_ = "velmira 1.2.10";
  st = Run("1.2.3", Deps());
  ASSERT_FALSE(st.has_value());
  ASSERT_TRUE(st.error().Is(startup::kApplicationRestartRequested)) << st.error().Text();
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(jobs_[0].version, "1.2.10");
  ASSERT_FALSE(ui_.seen.empty());
  EXPECT_EQ(ui_.seen.front(), "status: Application update 1.3.0 held back: its download failed less than 6 hours ago");
  EXPECT_EQ(site_.Requests() - before, 1 + 2 + 4) << "the release, then 1.2.10's manifest, signature and files";

  // With nothing else to take, the start goes on without a request for files.
  site_.Publish(NewRelease());
  // The site now offers 1.3.0 alone, still held back, so the second choice finds nothing.
  jobs_.clear();
  ui_.seen.clear();
  before = site_.Requests();
  ASSERT_TRUE(Run("1.2.3", Deps()).has_value());
  EXPECT_EQ(ui_.seen, std::vector<std::string>{
                          "status: Application update 1.3.0 held back: its download failed less than 6 hours ago"});
  EXPECT_EQ(site_.Requests() - before, 1);
  EXPECT_TRUE(jobs_.empty());
}

TEST_F(VelmiraSelfUpdate, AFailedInstallationLeavesNothingBehind) {
  PublishRelease(NewRelease());
  install_error = "start update script: no such file or directory";
  auto st = Run("1.2.3", Deps());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "install application update failed: start update script: no such file or directory");
  EXPECT_FALSE(DownloadsLeft());

  // The real installation refuses a target it could not replace: the
  // script would find out only after this process ended.
  target_ = dir_.path() / "gone" / "velmira";
  // The directory "gone" is not created, so the installation's own check refuses the job and the
  // staged files are removed by this process.
  st = Run("1.2.3", Deps(true));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "install application update failed: cannot replace " + target_.string() + ": no such file or directory");
  EXPECT_FALSE(DownloadsLeft());
}

// The whole way: the signed files from the feed replace the installation
// once the old process ends, and the new program starts as the old one was
// started: its arguments, its working directory, the configuration by its
// absolute path.
TEST_F(VelmiraSelfUpdate, ReplacesTheInstallationAfterTheOldProcessEnded) {
  // The new program is a script that writes down how it was started and then creates the
  // confirmation file, as ConfirmGoodStart does. That file tells the replace script that the
  // program came up.
  new_program_ = "#!/bin/sh\necho \"new $* in $PWD config=$VELMIRA_CONFIG\" > \"" + dir_.Join("started") +
                 "\"\n: > \"$VELMIRA_UPDATE_CONFIRM\"\n";
  std::ofstream(target_) << "#!/bin/sh\necho old > started\n";
  std::filesystem::permissions(target_, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir_.Join("work"));
  PublishRelease(NewRelease());

  char sleep_word[] = "sleep", seconds[] = "600";
  char* argv[] = {sleep_word, seconds, nullptr};
  pid_t old_process = 0;
  // Plays the running program. Ten minutes outlast the bounded waits, so it ends when the test
  // kills it and not by itself.
  ASSERT_EQ(::posix_spawnp(&old_process, "sleep", nullptr, nullptr, argv, environ), 0);
  SelfUpdateDeps deps = Deps(true);
  // The script has to watch the sleeping process; with the test's own id it would wait for the
  // test to end.
  deps.process_id = [old_process] { return old_process; };

  auto st = Run("1.2.3", deps);
  ASSERT_FALSE(st.has_value());
  ASSERT_TRUE(st.error().Is(startup::kApplicationRestartRequested)) << st.error().Text();
  EXPECT_EQ(ReadAll(target_), "#!/bin/sh\necho old > started\n") << "nothing replaced while the old process runs";

  ::kill(old_process, SIGTERM);
  // A killed child keeps its process id until it is reaped, so without waitpid the script could
  // still see the old process.
  ASSERT_EQ(::waitpid(old_process, nullptr, 0), old_process);
  const auto started = dir_.path() / "started";
  const std::string want = "new --flag x y in " + dir_.Join("work") + " config=" + dir_.Join("config.json") + "\n";
  // Compares the full line, since the file can exist for a moment before its text is written.
  ASSERT_TRUE(Eventually([&] { return ReadAll(started) == want; })) << ReadAll(started);
  EXPECT_EQ(ReadAll(target_), new_program_);
  EXPECT_EQ(ReadAll(target_.parent_path() / "velmira-ui"), "velmira-ui 1.3.0");
  EXPECT_EQ(ReadAll(target_.parent_path() / "web-process" / "velmira-web-process.so"),
            "web-process/velmira-web-process.so 1.3.0");
  auto mode = std::filesystem::status(target_).permissions();
  EXPECT_NE(mode & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  // The script tidies up on its own time, so the files may still be there for a moment after the
  // new program has written its line.
  EXPECT_TRUE(Eventually([&] { return !DownloadsLeft(); })) << "the script removes itself and the files";
  EXPECT_EQ(ReadAll(target_.string() + ".previous"), "#!/bin/sh\necho old > started\n") << "the old program is kept";
  // The version would be listed here if its start had counted as failed.
  EXPECT_FALSE(std::filesystem::exists(target_.parent_path() / std::string(kRefusedFile)));
}

// The new program's own check, and its confirmation.
TEST(VelmiraSelfUpdateStart, ANewProgramNotNewerThanItsInstallerRefusesToRun) {
  // The inner lambda owns a copy of the map, because the returned environment outlives the call's
  // argument.
  auto env = [](std::map<std::string, std::string> values) -> platform::config::Environment {
    return [values](const std::string& name) -> std::optional<std::string> {
      auto it = values.find(name);
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
  };
  struct Case {
    std::string offered_by, version;
    bool runs;
  };
  // Only a strictly newer version runs. An empty offering version counts as not started by the
  // script; "dev" cannot be compared and is refused like an equal or older one.
  const Case cases[] = {{"", "1.2.3", true},        {"1.2.3", "1.3.0", true}, {"1.2.3", "1.2.3", false},
                        {"1.2.3", "1.2.0", false},  {"1.2.3", "dev", false},  {"9.9.9", "1.2.3", false}};
  for (const auto& c : cases) {
    auto st = CheckOfferedVersion(env({{std::string(kOfferedByEnv), c.offered_by}}), c.version);
    EXPECT_EQ(st.has_value(), c.runs) << c.offered_by << " -> " << c.version;
  }
  EXPECT_EQ(CheckOfferedVersion(env({{std::string(kOfferedByEnv), "1.2.3"}}), "1.2.0").error().Text(),
            "update refused: this program's version \"1.2.0\" is not newer than \"1.2.3\", which installed it");

  platform::testing::TempDir dir;
  std::string confirm = dir.Join("confirmed");
  EXPECT_FALSE(ConfirmationPending(env({})));
  ASSERT_TRUE(ConfirmGoodStart(env({})));
  EXPECT_TRUE(ConfirmationPending(env({{std::string(kConfirmEnv), confirm}})));
  ASSERT_TRUE(ConfirmGoodStart(env({{std::string(kConfirmEnv), confirm}})));
  EXPECT_TRUE(std::filesystem::exists(confirm));
}

}  // namespace
}  // namespace velmira::update
