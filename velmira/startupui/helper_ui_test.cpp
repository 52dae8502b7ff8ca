/*
 * Drives the start-up UI against a generated shell script and checks both sides of the exchange:
 * what the script was given and what the UI made of its answers. The script leaves its records as
 * files in the test's directory, while the UI's own temporary files go to a "tmp" folder below it
 * and its log lines to a memory sink. A test writes the script, builds the UI with MakeUI, calls
 * it, then compares records, log and leftover files. The status script runs in parallel with the
 * test, so a record it makes is waited for unless Close has already ended the window.
 */
#include "velmira/startupui/helper_ui.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/logging/memory_sink.h"
#include "platform/testing/temp_dir.h"
#include "velmira/logging/log.h"

namespace velmira::startupui {
namespace {

// A file that cannot be opened reads as an empty string, so a missing record shows up as a failed
// comparison.
std::string ReadHelperFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A stand-in for velmira-ui: a shell script that records what it was given in
// files of the test's directory and answers as told.
class FakeHelper : public ::testing::Test {
 protected:
  void SetUp() override { logging::RedirectForTesting(log_, false); }
  // Points the log back at stderr, so that nothing logged after this test lands in its sink.
  void TearDown() override { logging::RedirectForTesting(platform::logging::StderrSink(), false); }

  // status_loop: the shell loop of the status mode; url: what the url mode
  // does; message: how the message box ends once it noted what it was given.
  std::string Write(const std::string& status_loop, const std::string& url,
                    const std::string& message = "  printf ok\n") {
    std::string d = dir_.path().string();
    // The first argument picks the branch. A message call appends "$2|$3|", then its standard
    // input and a line feed, so a title, a limit of 30 and a text "Hi" become "Velmira|30|Hi".
    // Because it appends, several boxes in one test add up in call order. The directory is put
    // between single quotes, so its path must not contain one.
    std::string script = "#!/bin/sh\n"
                         "case \"$1\" in\n"
                         "status)\n"
                         // Written beside and renamed, so the test never sees half a file.
                         "  echo $$ > '" + d + "/.pid' && mv '" + d + "/.pid' '" + d + "/status.pid'\n"
                         "  cp \"$2\" '" + d + "/.first' && mv '" + d + "/.first' '" + d + "/first-status'\n" +
                         status_loop +
                         "  ;;\n"
                         "url)\n" + url + "\n  ;;\n"
                         "message)\n"
                         "  printf '%s|%s|' \"$2\" \"$3\" >> '" + d + "/messages'\n"
                         "  cat >> '" + d + "/messages'\n"
                         "  echo >> '" + d + "/messages'\n" +
                         message +
                         "  ;;\n"
                         "esac\n";
    std::string path = dir_.Write("velmira-ui", script);
    // Without the execute bit the script could not be started as a program.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  // Follows the status file until the close marker, then notes it.
  std::string Obedient() {
    // Command substitution strips trailing line feeds, so the marker matches with or without one.
    // While the status file cannot be read, cat yields nothing, which differs from the marker, and
    // the loop goes on. The "closed" record is renamed into place, so once it exists it is
    // complete.
    return "  while [ \"$(cat \"$2\")\" != __CLOSE__ ]; do sleep 0.02; done\n"
           "  echo closed > '" + dir_.path().string() + "/.closed' && mv '" + dir_.path().string() + "/.closed' '" +
           dir_.path().string() + "/closed'\n";
  }
  HelperStartupUI MakeUI(const std::string& helper, std::chrono::milliseconds grace = std::chrono::milliseconds(1000),
                         std::chrono::seconds notice = config::kDefaultNoticeTimeout) {
    // A directory that is already there is no error, so one test can build several UIs. Keeping it
    // apart from the script and its records lets TempFiles count just what the UI leaves behind.
    std::filesystem::create_directory(dir_.Join("tmp"));
    return HelperStartupUI(
        {.helper = helper, .temp_dir = dir_.Join("tmp"), .notice_timeout = notice, .close_grace = grace});
  }
  bool WaitForFile(const std::string& name) {
    // At most 500 rounds of 20 ms, about 10 seconds, before the caller gets false.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir_.Join(name)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::filesystem::exists(dir_.Join(name));
  }
  // Counts entries by walking to the default-constructed end iterator. It throws when "tmp" does
  // not exist, so MakeUI has to come first.
  size_t TempFiles() { return std::distance(std::filesystem::directory_iterator(dir_.Join("tmp")), {}); }

  platform::testing::TempDir dir_;
  // Held by shared pointer, so a test can swap in a fresh sink and redirect the log again.
  std::shared_ptr<platform::logging::MemorySink> log_ = std::make_shared<platform::logging::MemorySink>();
};

TEST_F(FakeHelper, TheWindowFollowsTheStatusFileAndClosesOnTheMarker) {
  auto ui = MakeUI(Write(Obedient(), ""));
  ui.Status("Checking\nfor updates");
  std::string path = ui.StatusPath();
  EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("velmira-status-"));
  EXPECT_TRUE(path.ends_with(".txt")) << path;
  // The script copies the status file once it is running. Calling Progress before that copy exists
  // could put the download status into "first-status" instead of this one.
  ASSERT_TRUE(WaitForFile("first-status"));
  EXPECT_EQ(ReadHelperFile(dir_.Join("first-status")), "Checking for updates\n-1\n-1\n");

  ui.Progress("Downloading", {.downloaded = 150, .total = 300});
  EXPECT_EQ(ReadHelperFile(path), "Downloading\n150\n300\n");
  // Looks at the file after it was rewritten: the permission bits must still be readable for
  // everyone and writable for the owner.
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // With a total of -1 there is nothing to take a percentage of, so the log line expected below
  // has the byte count alone.
  ui.Progress("Downloading", {.downloaded = 7, .total = -1});
  EXPECT_EQ(ReadHelperFile(path), "Downloading\n7\n-1\n");

  ui.Close();
  EXPECT_EQ(ReadHelperFile(dir_.Join("closed")), "closed\n") << "the window saw the marker and ended by itself";
  EXPECT_EQ(TempFiles(), 0u);
  // A second Close must be harmless, and a status after it must not bring the file back.
  ui.Close();
  ui.Status("After the end");
  EXPECT_EQ(TempFiles(), 0u) << "nothing is written after Close";

  std::string log = log_->Text();
  // The log keeps the text's line feed, while the status file shows a blank in its place.
  EXPECT_NE(log.find("startup: Checking\nfor updates\n"), std::string::npos) << log;
  EXPECT_NE(log.find("startup: Downloading: 50% (150/300 bytes)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("startup: Downloading: 7 bytes\n"), std::string::npos) << log;
  EXPECT_NE(log.find("startup: After the end\n"), std::string::npos) << "statuses are still logged";
}

TEST_F(FakeHelper, AWindowThatIgnoresTheMarkerIsKilled) {
  // The empty trap makes the shell ignore SIGTERM, and the loop never reads the status file, so
  // neither the marker nor a polite stop ends it. The 100 ms grace keeps the test short.
  auto ui = MakeUI(Write("  trap '' TERM\n  while true; do sleep 0.02; done\n", ""), std::chrono::milliseconds(100));
  ui.Status("Starting");
  ASSERT_TRUE(WaitForFile("status.pid"));
  pid_t pid = std::stoi(ReadHelperFile(dir_.Join("status.pid")));
  ui.Close();
  // Signal 0 only asks whether the process exists. A killed child that nobody waited for would
  // still be found, so -1 shows that it was reaped too.
  EXPECT_EQ(::kill(pid, 0), -1) << "killed and reaped";
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(FakeHelper, NoWindowProgramKeepsTheStatusFileAndStartUpGoesOn) {
  // The path names a file that is never created, so starting the window fails. Both statuses must
  // still reach the status file, the second replacing the first, and Close must still remove it.
  auto ui = MakeUI(dir_.Join("missing-helper"));
  ui.Status("Checking WebKitGTK runtime");
  ui.Status("Creating initial config");
  EXPECT_EQ(ReadHelperFile(ui.StatusPath()), "Creating initial config\n-1\n-1\n");
  std::string log = log_->Text();
  EXPECT_NE(log.find("startup progress window unavailable: run " + dir_.Join("missing-helper") +
                     ": No such file or directory\n"),
            std::string::npos)
      << log;
  ui.Close();
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(FakeHelper, TheDialogGetsTheURLOnItsInputAndTheFlagsInItsEnvironment) {
  // The script reads the URL from its standard input and prints it between extra blanks together
  // with both variables, so one answer proves the input, the environment and the trimming.
  std::string helper = Write(Obedient(),
                             "  read current\n"
                             "  printf '  %s first=%s runtime=%s \\n' \"$current\" \"$VELMIRA_FIRST_RUN\" "
                             "\"$VELMIRA_WEBKIT_VERSION\"");
  auto ui = MakeUI(helper);
  ui.Status("Starting");
  ASSERT_TRUE(WaitForFile("first-status"));
  auto answer = ui.PromptURL("http://localhost:3100/#/columns-fullscreen", true, "2.44.0");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->use);
  EXPECT_EQ(answer->url, "http://localhost:3100/#/columns-fullscreen first=1 runtime=2.44.0") << "trimmed";
  EXPECT_TRUE(std::filesystem::exists(dir_.Join("closed"))) << "the progress window is closed before the dialog";
  EXPECT_EQ(TempFiles(), 0u);

  // Calls the dialog directly, without a UI object or progress window. False arrives as "0" and
  // the empty version as nothing, so the blank after "runtime=" is trimmed away.
  auto tray = RunURLDialog(platform::Context::Background(), helper, "http://kitchen/", false, "");
  ASSERT_TRUE(tray);
  EXPECT_EQ(*tray, "http://kitchen/ first=0 runtime=");
}

TEST_F(FakeHelper, ADialogThatCannotRunKeepsTheURLAfterAMessageBox) {
  // The message goes to stderr with blanks around it and the exit status is 2; the error text must
  // carry both, with the blanks gone.
  std::string helper = Write(Obedient(), "  echo ' cannot open display \":9\" ' >&2\n  exit 2");
  auto failed = RunURLDialog(platform::Context::Background(), helper, "http://kitchen/", false, "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "run " + helper + ": exit status 2: cannot open display \":9\"");

  auto ui = MakeUI(helper);
  // The same failure through the UI is not an error for the caller: the given URL comes back as
  // the one to use, and the reason is shown in a message box.
  auto answer = ui.PromptURL("http://kitchen/", true, "");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->url, "http://kitchen/");
  EXPECT_TRUE(answer->use);
  ui.Notice("WebKitGTK runtime was installed.");
  // Two boxes in the order they were shown: the failure first, then the notice. The 30 is the
  // limit in seconds that MakeUI's default hands over.
  EXPECT_EQ(ReadHelperFile(dir_.Join("messages")),
            "Velmira|30|Unable to show startup URL dialog. The existing URL will be used.\n\nrun " + helper +
                ": exit status 2: cannot open display \":9\"\n"
                "Velmira|30|WebKitGTK runtime was installed.\n");
  EXPECT_NE(log_->Text().find("startup notice: WebKitGTK runtime was installed.\n"), std::string::npos);
  EXPECT_NE(log_->Text().find("startup notice answered\n"), std::string::npos);
}

// A notice never holds the start for longer than its time limit: the box
// closes by itself, and one that hangs is killed once its grace is over.
TEST_F(FakeHelper, ANoticeNobodyAnswersEndsAfterItsTimeLimit) {
  struct Case {
    const char* name;
    std::string message;  // the fake box's end
  };
  const Case cases[] = {
      {"closes by itself", "  printf timeout\n"},
      {"hangs", "  exec sleep 600\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script appends to "messages", so the first case's line would otherwise still be there in
    // the second. Removing a file that does not exist is no error.
    std::filesystem::remove(dir_.Join("messages"));
    // A fresh sink keeps the first case's log line from satisfying the second case's check.
    log_ = std::make_shared<platform::logging::MemorySink>();
    logging::RedirectForTesting(log_, false);
    auto ui = MakeUI(Write(Obedient(), "", c.message), std::chrono::milliseconds(200), std::chrono::seconds(1));
    auto started = std::chrono::steady_clock::now();
    ui.Notice("A new Velmira version is available.");
    // One second of limit plus 200 ms of grace is expected. The 60 second bound leaves room for a
    // slow machine and is still far below the 600 seconds of the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "a hung box is ended";
    EXPECT_EQ(ReadHelperFile(dir_.Join("messages")), "Velmira|1|A new Velmira version is available.\n");
    EXPECT_NE(log_->Text().find("startup notice closed by itself after 1s without an answer\n"), std::string::npos)
        << log_->Text();
  }
}

TEST_F(FakeHelper, ADialogLeftOpenEndsWithItsContext) {
  std::string helper = Write(Obedient(), "  exec sleep 600");
  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  // Cancels from a second thread because RunURLDialog blocks this one. The cancel may come before
  // or after the script starts, and the expected error is the same either way.
  std::thread closing([cancel = cancel] { cancel(); });
  auto answer = RunURLDialog(ctx, helper, "http://kitchen/", false, "");
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would end the whole program.
  closing.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Text(), "run " + helper + ": context canceled");
  EXPECT_TRUE(answer.error().Is(platform::kCanceled));
}

}  // namespace
}  // namespace velmira::startupui
