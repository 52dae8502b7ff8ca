// The built velmira from a copy of the binary in a temp directory (its log
// lives beside the executable), on a private Xvfb: under the debug supervisor
// and without it, and showing a page served from a temp directory over the
// whole screen, kept in place.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "tests/process.h"
#include "tests/x_screen.h"
#include "velmira/testing/xvfb.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class Pred>
bool Eventually(Pred pred, milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return true;
}

class VelmiraBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    xvfb_ = velmira::testing::Xvfb::Start(1280, 720, &why);
    if (!xvfb_) {
      if (velmira::testing::XvfbRequired()) FAIL() << why;
      GTEST_SKIP() << "no X server for velmira: " << why;
    }
    std::filesystem::create_directories(dir_.Join("app"));
    exe_ = dir_.Join("app/velmira");
    std::filesystem::copy_file(VELMIRA_BIN, exe_);
    log_ = dir_.Join("app/velmira.log");
  }
  std::unique_ptr<tests::Process> Start(const std::string& config, std::map<std::string, std::string> env = {}) {
    env["VELMIRA_CONFIG"] = dir_.Write("config.json", config);
    env["DISPLAY"] = xvfb_->Display();
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";  // no GPU under Xvfb
    for (const char* key : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) env[key] = dir_.Join(key);
    return std::make_unique<tests::Process>(exe_, std::vector<std::string>{"--ignored"}, env, dir_.path().string());
  }
  bool LogHas(const std::string& text, milliseconds limit = seconds(20)) {
    return Eventually([&] { return Read(log_).find(text) != std::string::npos; }, limit);
  }
  size_t Find(const std::string& log, const std::string& text) {
    size_t at = log.find(text);
    EXPECT_NE(at, std::string::npos) << "no \"" << text << "\" in:\n" << log;
    return at;
  }
  platform::testing::TempDir dir_;
  std::unique_ptr<velmira::testing::Xvfb> xvfb_;
  std::string exe_, log_;
};

TEST_F(VelmiraBinaryTest, StartsAndExitsUnderTheDebugSupervisor) {
  auto process = Start(R"({"log":"DEBUG"})");
  ASSERT_TRUE(LogHas("no active monitor in config")) << Read(log_);
  process->Signal(SIGTERM);  // the supervisor passes it on to its child
  ASSERT_EQ(process->Wait(seconds(20)), 0);
  std::string log = Read(log_);
  size_t starting = Find(log, "supervisor starting child: parentPid=");
  size_t started = Find(log, "supervisor child started: childPid=");
  size_t app = Find(log, "application starting: pid=");
  size_t debug = Find(log, "debug logging enabled=true");
  size_t signal = Find(log, "process signal received: terminated");
  size_t exited = Find(log, "supervisor child exited: childPid=");
  EXPECT_LT(starting, started);
  EXPECT_LT(started, app);
  EXPECT_LT(app, debug);
  EXPECT_LT(debug, signal);
  EXPECT_LT(signal, exited);
  Find(log, "args=[\"--ignored\"]");
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(exitCode=0 duration=\d+s error=<nil>\n$)"))) << log;
  EXPECT_EQ(log.find("supervisor starting"), log.rfind("supervisor starting")) << "the child never supervises";
}

TEST_F(VelmiraBinaryTest, RunsAloneWithoutDebugOrWhenTheSupervisorIsDisabled) {
  auto process = Start(R"({"log":"info"})");
  ASSERT_TRUE(LogHas("no active monitor in config")) << Read(log_);
  process->Signal(SIGTERM);
  ASSERT_EQ(process->Wait(seconds(20)), 0);
  std::string log = Read(log_);
  Find(log, "logging initialized: " + log_);
  Find(log, "wallpaper start failed: no active monitor in config");
  Find(log, "application exiting");
  EXPECT_EQ(log.find("supervisor"), std::string::npos) << log;
  EXPECT_EQ(log.find("debug"), std::string::npos) << log;

  std::filesystem::remove(log_);
  process = Start(R"({"log":"debug"})", {{"VELMIRA_DISABLE_SUPERVISOR", "1"}});
  ASSERT_TRUE(LogHas("no active monitor in config")) << Read(log_);
  process->Signal(SIGINT);
  ASSERT_EQ(process->Wait(seconds(20)), 0);
  log = Read(log_);
  EXPECT_EQ(log.find("supervisor"), std::string::npos) << log;
  Find(log, "debug: debug logging config preload output log=\"debug\"");
  Find(log, "process signal received: interrupt");
}

TEST_F(VelmiraBinaryTest, AnUnreadableConfigurationStopsWithoutSupervisor) {
  auto process = Start(R"({"log":)");
  ASSERT_EQ(process->Wait(seconds(20)), 1);
  std::string log = Read(log_);
  Find(log, "debug logging config preload skipped: load config ");
  Find(log, "startup flow failed: load config failed: load config ");
  EXPECT_EQ(log.find("supervisor"), std::string::npos) << log;
}

TEST_F(VelmiraBinaryTest, ShowsThePageOverTheWholeScreenAndKeepsItThere) {
  dir_.Write("site/index.html",
             "<!doctype html><html><body style=\"margin:0;background:#12ab34\">kitchen</body></html>");
  httplib::Server site;
  ASSERT_TRUE(site.set_mount_point("/", dir_.Join("site")));
  int port = site.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { site.listen_after_bind(); });
  auto stop_site = [&] {
    site.stop();
    serving.join();
  };

  auto process = Start(R"({"URL":"http://127.0.0.1:)" + std::to_string(port) +
                       R"(/index.html","Monitors":[{"Name":"renamed","PositionX":0,"PositionY":0,"Width":1280,"Height":720,"Active":true}],"log":"debug"})",
                       {{"VELMIRA_DISABLE_SUPERVISOR", "1"}});
  auto screen = tests::XScreen::Open(xvfb_->Display());
  ASSERT_NE(screen, nullptr);
  const unsigned long kPage = 0x12ab34;
  auto covered = [&] {
    return screen->Pixel(2, 2) == kPage && screen->Pixel(640, 360) == kPage && screen->Pixel(1277, 717) == kPage;
  };
  EXPECT_TRUE(Eventually(covered, seconds(40))) << "screen pixel " << std::hex << screen->Pixel(640, 360) << "\n"
                                                << Read(log_);
  Find(Read(log_), "reason=exact-bounds");
  // The probe script ran at the document's start and reached the host.
  EXPECT_TRUE(LogHas(R"(debug: receiveAudioStatus input payload={"event":"probe-ready","routingActive":false,"selectedName":""})",
                     seconds(10)))
      << Read(log_);

  ASSERT_TRUE(screen->MoveResizeWindow("Velmira", 400, 300, 320, 200));
  EXPECT_TRUE(LogHas("window repair needed: current={X:400 Y:300 Width:320 Height:200} desired={X:0 Y:0 Width:1280 Height:720}",
                     seconds(5)))
      << Read(log_);
  EXPECT_TRUE(Eventually(covered, seconds(5))) << "the window is back over the whole screen\n" << Read(log_);

  process->Signal(SIGTERM);
  EXPECT_EQ(process->Wait(seconds(20)), 0);
  std::string log = Read(log_);
  // A development build checks for no update, before anything else.
  size_t update = Find(log, "startup: Application update check disabled for development build");
  size_t runtime = Find(log, "startup: WebKitGTK runtime found: ");
  EXPECT_LT(update, runtime);
  size_t started = Find(log, "wallpaper started");
  size_t stopping = Find(log, "stopping wallpaper: hadWindow=true");
  EXPECT_LT(runtime, started);
  EXPECT_LT(started, stopping);
  Find(log, "application exiting");
  stop_site();
}

}  // namespace
