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
#include "velmira/update/release_site_testing.h"

extern char** environ;

namespace velmira::update {
namespace {

using startup::DownloadProgress;
using testing::ReleaseSite;
using testing::SigningKey;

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

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using testing::ProgramFile;

// Waits for a condition the replace script brings about; the bound only
// ends a broken run.
bool Eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class VelmiraSelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::RedirectForTesting(std::make_shared<platform::logging::MemorySink>(), false);
    std::filesystem::create_directories(downloads());
    SaveKey(key_.PublicPEM());
  }
  void TearDown() override { logging::RedirectForTesting(platform::logging::StderrSink(), false); }

  std::filesystem::path downloads() const { return dir_.path() / "tmp"; }
  void SaveKey(const std::string& pem) {
    config::AppConfig config{.update_public_key = pem};
    ASSERT_TRUE(file_.Save(config).has_value());
  }

  // A release of 1.2.10, 1.3.0 and a 1.3.0 archive; the 1.3.0 program's
  // files come from extra.
  void PublishRelease(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<std::string, std::string>> files{
        {ProgramFile("1.2.10"), "old program"},
        {ProgramFile("1.2.10") + ".sig", key_.Sign("old program")},
        {ProgramFile("1.3.0") + ".tar.gz", "archive"},
    };
    files.insert(files.end(), extra.begin(), extra.end());
    site_.Publish(files);
  }

  // The real operations with the test's site and directories; the
  // installation only recorded unless real_install.
  SelfUpdateDeps Deps(bool real_install = false) {
    SelfUpdateDeps deps = DefaultSelfUpdateDeps(file_, feed_, {"--flag", "x y"});
    deps.executable_path = [this]() -> platform::Result<std::string> { return target_.string(); };
    if (!real_install) {
      deps.install = [this](const ReplaceJob& job) -> platform::Status {
        jobs_.push_back(job);
        struct stat st {};
        EXPECT_EQ(::stat(std::filesystem::path(job.source).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "the private directory";
        EXPECT_EQ(ReadAll(job.source), new_program_);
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

  platform::testing::TempDir dir_;
  ReleaseSite site_;
  SigningKey key_;
  config::ConfigFile file_{{.env = [this](const std::string& name) -> std::optional<std::string> {
    if (name == "VELMIRA_CONFIG") return dir_.Join("config.json");
    return std::nullopt;
  }}};
  platform::httpclient::Client client_{{.timeout = std::chrono::seconds(10)}};
  Feed feed_{platform::Context::Background(), client_,
             {.api_base = site_.Base(), .user_agent = "velmira-self-update/1.2.3", .allow_loopback_http = true,
              .temp_dir = downloads().string()}};
  std::filesystem::path target_ = dir_.path() / "app" / "velmira";
  std::string new_program_ = std::string(200 * 1024, 'n');
  UpdateRecordingUI ui_;
  std::vector<ReplaceJob> jobs_;
  std::optional<std::string> install_error;
};

TEST_F(VelmiraSelfUpdate, ChoosesVerifiesAndInstallsTheNewestSignedFile) {
  PublishRelease({{ProgramFile("1.3.0"), new_program_}, {ProgramFile("1.3.0") + ".sig", key_.Sign(new_program_)}});
  auto st = Run("1.2.3", Deps());
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(startup::kApplicationRestartRequested)) << st.error().Text();

  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(jobs_[0].target, target_.string());
  EXPECT_EQ(std::filesystem::path(jobs_[0].source).filename(), ProgramFile("1.3.0"));
  EXPECT_EQ(jobs_[0].pid, ::getpid());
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
  ASSERT_GE(ui_.progress.size(), 2u);
  const auto size = static_cast<int64_t>(new_program_.size());
  EXPECT_EQ(ui_.progress.front(), (DownloadProgress{.downloaded = 0, .total = size}));
  EXPECT_EQ(ui_.progress.back(), (DownloadProgress{.downloaded = size, .total = size}));
}

TEST_F(VelmiraSelfUpdate, DevelopmentBuildsMakeNoRequest) {
  PublishRelease({{ProgramFile("1.3.0"), new_program_}, {ProgramFile("1.3.0") + ".sig", key_.Sign(new_program_)}});
  for (const char* version : {"dev", "DEV", "Dev", ""}) {
    ui_.seen.clear();
    ASSERT_TRUE(Run(version, Deps()).has_value()) << version;
    EXPECT_EQ(ui_.seen, std::vector<std::string>{"status: Application update check disabled for development build"});
  }
  EXPECT_EQ(site_.Requests(), 0);
  EXPECT_TRUE(jobs_.empty());
}

TEST_F(VelmiraSelfUpdate, UpToDateWhenNothingNewerIsPublished) {
  site_.Publish({{ProgramFile("1.2.3"), "same"}, {ProgramFile("1.2.3") + ".sig", key_.Sign("same")}}, "v2.0.0");
  ASSERT_TRUE(Run("1.2.3", Deps()).has_value());
  ASSERT_TRUE(Run("v1.2.3", Deps()).has_value());
  EXPECT_EQ(ui_.seen, (std::vector<std::string>{"status: Application is up to date", "status: Application is up to date"}));
  EXPECT_EQ(site_.Requests(), 2) << "only the release documents";
}

TEST_F(VelmiraSelfUpdate, OnlyAValidSignatureUnderThePinnedKeyIsAccepted) {
  SigningKey other;
  std::string digest_only;
  {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(new_program_.data(), new_program_.size(), md, &length, EVP_sha256(), nullptr);
    for (unsigned int i = 0; i < length; ++i) digest_only += fmt::format("{:02x}", md[i]);
  }
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string want;
  };
  const std::string sig = ProgramFile("1.3.0") + ".sig";
  const std::vector<Case> cases{
      {"unsigned", {}, "no signature is published for " + ProgramFile("1.3.0")},
      {"a matching digest alone", {{ProgramFile("1.3.0") + ".sha256", digest_only + "  " + ProgramFile("1.3.0") + "\n"}},
       "no signature is published for " + ProgramFile("1.3.0")},
      {"signed by another key", {{sig, other.Sign(new_program_)}}, "does not verify"},
      {"the signature of other bytes", {{sig, key_.Sign(new_program_ + "x")}}, "does not verify"},
      {"not a signature", {{sig, "garbage"}}, "does not verify"},
      {"an empty signature", {{sig, ""}}, "signature is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = c.files;
    files.emplace_back(ProgramFile("1.3.0"), new_program_);
    PublishRelease(files);
    auto st = Run("1.2.3", Deps());
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Text().starts_with("verify application update failed: ")) << st.error().Text();
    EXPECT_NE(st.error().Text().find(c.want), std::string::npos) << st.error().Text();
    EXPECT_TRUE(jobs_.empty()) << "nothing installed";
    EXPECT_FALSE(DownloadsLeft()) << "the refused file is deleted";
  }
}

TEST_F(VelmiraSelfUpdate, FailuresOfTheFeedAndTheKey) {
  PublishRelease({{ProgramFile("1.3.0"), new_program_}, {ProgramFile("1.3.0") + ".sig", key_.Sign(new_program_)}});
  site_.SetRelease(404, R"({"message":"Not Found"})");
  auto st = Run("1.2.3", Deps());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "fetch latest GitHub release failed: unexpected HTTP status: 404 Not Found");

  site_.SetRelease(200, R"({"assets":{"name":1}})");
  st = Run("1.2.3", Deps());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "fetch latest GitHub release failed: decode release: assets is not a list");

  // The file vanished between the release and the download.
  site_.SetRelease(200, nlohmann::json{{"assets", {{{"name", ProgramFile("1.3.0")},
                                                    {"browser_download_url", site_.FileURL("missing")}}}}}.dump());
  st = Run("1.2.3", Deps());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "download application update failed: unexpected HTTP status: 404 Not Found");
  EXPECT_FALSE(DownloadsLeft());

  EXPECT_FALSE(EnsureSelfUpdate(ui_, {.version = "1.2.3", .repository = "  "}, Deps()).has_value());
  int before = site_.Requests();
  for (const std::string& pem : {std::string(), std::string("not a key"), std::string([] {
                                  EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
                                  BIO* bio = BIO_new(BIO_s_mem());
                                  PEM_write_bio_PUBKEY(bio, ed);
                                  char* data = nullptr;
                                  long length = BIO_get_mem_data(bio, &data);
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

TEST_F(VelmiraSelfUpdate, AFailedInstallationLeavesNothingBehind) {
  PublishRelease({{ProgramFile("1.3.0"), new_program_}, {ProgramFile("1.3.0") + ".sig", key_.Sign(new_program_)}});
  install_error = "start update script: no such file or directory";
  auto st = Run("1.2.3", Deps());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "install application update failed: start update script: no such file or directory");
  EXPECT_FALSE(DownloadsLeft());

  // The real installation refuses a target it could not replace: the
  // script would find out only after this process ended.
  target_ = dir_.path() / "gone" / "velmira";
  st = Run("1.2.3", Deps(true));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "install application update failed: cannot replace " + target_.string() + ": no such file or directory");
  EXPECT_FALSE(DownloadsLeft());
}

// The whole way: the signed file from the feed replaces the program once the
// old process ends, and the new one starts with the old one's arguments.
TEST_F(VelmiraSelfUpdate, ReplacesTheProgramAfterTheOldProcessEnded) {
  new_program_ = "#!/bin/sh\necho \"new $*\" > started\n";
  std::filesystem::create_directories(target_.parent_path());
  std::ofstream(target_) << "#!/bin/sh\necho old > started\n";
  std::filesystem::permissions(target_, std::filesystem::perms::owner_all);
  PublishRelease({{ProgramFile("1.3.0"), new_program_}, {ProgramFile("1.3.0") + ".sig", key_.Sign(new_program_)}});

  char sleep_word[] = "sleep", seconds[] = "600";
  char* argv[] = {sleep_word, seconds, nullptr};
  pid_t old_process = 0;
  ASSERT_EQ(::posix_spawnp(&old_process, "sleep", nullptr, nullptr, argv, environ), 0);
  SelfUpdateDeps deps = Deps(true);
  deps.process_id = [old_process] { return old_process; };

  auto st = Run("1.2.3", deps);
  ASSERT_FALSE(st.has_value());
  ASSERT_TRUE(st.error().Is(startup::kApplicationRestartRequested)) << st.error().Text();
  EXPECT_EQ(ReadAll(target_), "#!/bin/sh\necho old > started\n") << "nothing replaced while the old process runs";

  ::kill(old_process, SIGTERM);
  ASSERT_EQ(::waitpid(old_process, nullptr, 0), old_process);
  const auto started = target_.parent_path() / "started";
  ASSERT_TRUE(Eventually([&] { return ReadAll(started) == "new --flag x y\n"; })) << ReadAll(started);
  EXPECT_EQ(ReadAll(target_), new_program_);
  auto mode = std::filesystem::status(target_).permissions();
  EXPECT_NE(mode & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  EXPECT_TRUE(Eventually([&] { return !DownloadsLeft(); })) << "the script removes itself and the file";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target_.parent_path()), {}), 2)
      << "only the program and its marker";
}

}  // namespace
}  // namespace velmira::update
