/*
 * Tests the start-up flow with its system operations replaced by an in-memory configuration and
 * its UI by a recorder. Steps::Make builds the operations, and naming one in fail makes just that
 * one return an error. Tests then compare the recorded messages, the saved configuration and the
 * error text. The fixture catches log lines in memory, which is how the log-only UI and the
 * skipped update are checked.
 */
#include "velmira/startup/startup.h"

#include <gtest/gtest.h>

#include "platform/logging/memory_sink.h"
#include "velmira/logging/log.h"

namespace velmira::startup {
namespace {

// Records what the user would see.
class RecordingUI final : public StartupUI {
 public:
  void Notice(const std::string& text) override { seen.push_back("notice: " + text); }
  void Progress(const std::string& text, DownloadProgress p) override {
    seen.push_back(fmt::format("progress: {} {}/{}", text, p.downloaded, p.total));
  }
  platform::Result<PromptAnswer> PromptURL(const std::string& current, bool first_run,
                                           const std::string& version) override {
    // Recorded before the error or answer is returned, so a failing prompt leaves its trace too.
    seen.push_back(fmt::format("prompt: {} first={} runtime={}", current, first_run, version));
    if (prompt_error) return platform::Fail(*prompt_error);
    return answer;
  }
  void Status(const std::string& text) override { seen.push_back("status: " + text); }

  std::vector<std::string> seen;
  // Blank on purpose: accepting it keeps the address already in the configuration.
  PromptAnswer answer{.url = "  ", .use = true};
  std::optional<std::string> prompt_error;
};

// A configuration file in memory.
struct Steps {
  bool exists = true;
  // Stays empty until save_config succeeds, so a test can tell "not saved" from "saved unchanged".
  std::optional<config::AppConfig> saved;
  config::AppConfig current{.url = std::string(config::kDefaultURL)};
  std::optional<std::string> fail;  // which step fails: "exists", "create", "load", "save", "update", "runtime"
  bool restart_from_update = false;

  // The operations hold a pointer to this object, so it must outlive them and must not move. The
  // fields are read at call time, so a change made after Make() still takes effect.
  StartupSteps Make() {
    auto failing = [this](std::string_view step) { return fail && *fail == step; };
    return {
        .config_exists = [=, this]() -> platform::Result<bool> {
          if (failing("exists")) return platform::Fail("stat config.json: permission denied");
          return exists;
        },
        .create_first_config = [=, this]() -> platform::Status {
          if (failing("create")) return platform::Fail("no monitors found");
          // A later existence check would now say true. The flow asks only once, before creation,
          // and so still treats this as a first start.
          exists = true;
          return {};
        },
        .load_config = [=, this]() -> platform::Result<config::AppConfig> {
          if (failing("load")) return platform::Fail("unexpected end of JSON input");
          return current;
        },
        .save_config = [=, this](config::AppConfig& c) -> platform::Status {
          if (failing("save")) return platform::Fail("disk full");
          saved = c;
          return {};
        },
        .update = [=, this](StartupUI& ui) -> platform::Status {
          ui.Status("No application update");
          // Tested before the ordinary failure, so the restart wins if both are set.
          if (restart_from_update) return platform::Fail(kApplicationRestartRequested);
          if (failing("update")) return platform::Fail("release feed unreachable");
          return {};
        },
        .web_runtime = [=](StartupUI& ui) -> platform::Result<std::string> {
          if (failing("runtime")) return platform::Fail("check WebKitGTK runtime failed: broken");
          ui.Status("WebKitGTK runtime found: 2.44.0");
          return std::string("2.44.0");
        },
    };
  }
};

class VelmiraStartup : public ::testing::Test {
 protected:
  void SetUp() override { logging::RedirectForTesting(log_, false); }
  void TearDown() override { logging::RedirectForTesting(platform::logging::StderrSink(), false); }
  // Created with the fixture, before SetUp hands it to the logger, and new for each test, so
  // searches in its text see only lines from that test.
  std::shared_ptr<platform::logging::MemorySink> log_ = std::make_shared<platform::logging::MemorySink>();
};

TEST_F(VelmiraStartup, AnExistingConfigurationStartsWithoutADialog) {
  Steps steps;
  RecordingUI ui;
  auto existed = PrepareStartup(&ui, steps.Make());
  ASSERT_TRUE(existed);
  EXPECT_TRUE(*existed);
  // The whole list is compared, so an unexpected prompt or a "Creating initial config" status
  // would fail the test.
  EXPECT_EQ(ui.seen, (std::vector<std::string>{"status: Checking for application updates", "status: No application update",
                                               "status: Checking WebKitGTK runtime",
                                               "status: WebKitGTK runtime found: 2.44.0"}));
  EXPECT_FALSE(steps.saved);
}

TEST_F(VelmiraStartup, AFirstStartCreatesTheConfigurationAndAsksForTheAddress) {
  struct Case {
    std::string name;
    PromptAnswer answer;
    std::optional<std::string> saved_url;  // none: nothing saved
  };
  // The three outcomes of the prompt: a blank answer is accepted and the default is still saved, a
  // typed address loses its outer spaces, and a cancelled prompt saves nothing although an address
  // was typed.
  for (const Case& c : std::vector<Case>{
           {"blank keeps the default", {.url = " \t", .use = true}, std::string(config::kDefaultURL)},
           {"an answer is trimmed", {.url = " http://127.0.0.1:3100/k ", .use = true}, "http://127.0.0.1:3100/k"},
           {"cancelled", {.url = "http://127.0.0.1:3100/k", .use = false}, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    Steps steps{.exists = false};
    RecordingUI ui;
    ui.answer = c.answer;
    auto existed = PrepareStartup(&ui, steps.Make());
    ASSERT_TRUE(existed);
    EXPECT_FALSE(*existed);
    EXPECT_NE(std::find(ui.seen.begin(), ui.seen.end(), "status: Creating initial config"), ui.seen.end());
    // The prompt is the last thing the user sees, so nothing is announced after the answer.
    EXPECT_EQ(ui.seen.back(), fmt::format("prompt: {} first=true runtime=2.44.0", config::kDefaultURL));
    // Stops the case before the saved address is read from an empty optional.
    ASSERT_EQ(steps.saved.has_value(), c.saved_url.has_value());
    if (c.saved_url) EXPECT_EQ(steps.saved->url, *c.saved_url);
  }
}

TEST_F(VelmiraStartup, FailuresEndTheFlowWithWhatFailed) {
  struct Case {
    std::string step;
    bool exists;
    std::string error;
  };
  // The exists value is chosen so that the flow reaches the failing step: "create" and "save" run
  // only on a first start. The runtime error is expected without a prefix, because the flow passes
  // it on unchanged.
  for (const Case& c : std::vector<Case>{
           {"runtime", true, "check WebKitGTK runtime failed: broken"},
           {"exists", true, "config check failed: stat config.json: permission denied"},
           {"create", false, "diagnostic run failed: no monitors found"},
           {"load", true, "load config failed: unexpected end of JSON input"},
           {"save", false, "save config failed: disk full"},
       }) {
    SCOPED_TRACE(c.step);
    Steps steps{.exists = c.exists, .fail = c.step};
    RecordingUI ui;
    auto existed = PrepareStartup(&ui, steps.Make());
    ASSERT_FALSE(existed);
    EXPECT_EQ(existed.error().Text(), c.error);
  }
  // Also a first start, since an existing configuration would return before the prompt.
  Steps steps{.exists = false};
  RecordingUI ui;
  ui.prompt_error = "dialog closed";
  EXPECT_EQ(PrepareStartup(&ui, steps.Make()).error().Text(), "startup URL prompt failed: dialog closed");
}

TEST_F(VelmiraStartup, TheUpdateStepOnlyEndsTheFlowToRestart) {
  // The configuration exists, so the flow can run to its end after the failed update, and the
  // result is a success.
  Steps failing{.fail = "update"};
  RecordingUI ui;
  ASSERT_TRUE(PrepareStartup(&ui, failing.Make()));
  EXPECT_NE(log_->Text().find("startup update check skipped: release feed unreachable"), std::string::npos);
  EXPECT_NE(std::find(ui.seen.begin(), ui.seen.end(), "status: Application update check skipped"), ui.seen.end());

  Steps restarting{.restart_from_update = true};
  // A null UI selects the log-only one, so the first status is looked for in the log.
  auto ended = PrepareStartup(nullptr, restarting.Make());
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().Is(kApplicationRestartRequested));
  EXPECT_NE(log_->Text().find("startup: Checking for application updates"), std::string::npos) << "the log-only UI";
}

TEST_F(VelmiraStartup, TheLogOnlyUIWritesLinesAndKeepsTheAddress) {
  LogOnlyStartupUI ui;
  // A total of 0 means unknown, so the line has only the byte count. With 300 the same call writes
  // "10/300".
  ui.Progress("Downloading", {.downloaded = 10, .total = 0});
  ui.Progress("Downloading", {.downloaded = 10, .total = 300});
  ui.Notice("restart now");
  auto answer = ui.PromptURL("http://127.0.0.1:1/", true, "2.44.0");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->url, "http://127.0.0.1:1/");
  EXPECT_TRUE(answer->use);
  EXPECT_NE(log_->Text().find("startup: Downloading (10 bytes)\n"), std::string::npos) << log_->Text();
  EXPECT_NE(log_->Text().find("startup: Downloading (10/300 bytes)\n"), std::string::npos);
  EXPECT_NE(log_->Text().find("startup notice: restart now\n"), std::string::npos);
}

}  // namespace
}  // namespace velmira::startup
