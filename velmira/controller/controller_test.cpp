/*
 * Runs the real controller against fake windows, a settable monitor list and a real configuration
 * file in a temporary directory. The fixture makes time short: enforcement ticks come every 2 ms,
 * monitor polls every 1 ms, and the restart pause is recorded instead of slept. Display tasks run
 * on their own threads, so the tests poll for what a task does by itself and check directly what
 * Start or Close has already waited for.
 */
#include "velmira/controller/controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/logging/memory_sink.h"
#include "platform/testing/temp_dir.h"
#include "velmira/logging/log.h"

namespace velmira::controller {
namespace {

using monitor::MonitorConfig;
using namespace std::chrono_literals;

// A window whose thread is whoever calls it: dispatched functions run at once.
class FakeWindow final : public DisplayWindow {
 public:
  FakeWindow(MonitorConfig placement, config::AppConfig config, int number)
      : placement(std::move(placement)), config(std::move(config)), number(number) {}

  // Reports the exact placement while open and an error once destroyed.
  platform::Result<window::WindowBounds> ReadBounds() override {
    std::lock_guard lock(mu_);
    if (!open_) return platform::Fail("window handle is no longer valid");
    return window::MonitorBounds(placement);
  }
  platform::Status MakeBorderless() override { return {}; }
  platform::Status ForceTopmost(const window::WindowBounds&) override { return {}; }
  void Destroy() override {
    std::lock_guard lock(mu_);
    open_ = false;
    cv_.notify_all();
  }
  // Running fn at once means that Stop has closed the window by the time it returns.
  void Dispatch(std::function<void()> fn) override { fn(); }
  bool IsOpen() const override {
    std::lock_guard lock(mu_);
    return open_;
  }
  std::string Handle() const override { return std::to_string(number); }
  void Run() override {
    std::unique_lock lock(mu_);
    // The predicate makes Run return at once for a window destroyed before it, as when a Stop
    // lands during creation.
    cv_.wait(lock, [&] { return !open_; });
  }

  const MonitorConfig placement;
  const config::AppConfig config;
  const int number;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
};

// Set by the test while display tasks and enforcement loops read it, so the list is copied out
// under the lock.
class FakeMonitors final : public monitor::MonitorSource {
 public:
  platform::Result<std::vector<MonitorConfig>> GetMonitors() override {
    std::lock_guard lock(mu_);
    return list_;
  }
  void Set(std::vector<MonitorConfig> list) {
    std::lock_guard lock(mu_);
    list_ = std::move(list);
  }

 private:
  std::mutex mu_;
  std::vector<MonitorConfig> list_;
};

const MonitorConfig kLeft{.name = "DP-1", .is_primary = true, .width = 1920, .height = 1080};
const MonitorConfig kRight{.name = "HDMI-1", .position_x = 1920, .width = 1280, .height = 1024};

// Polls every millisecond for up to 10 seconds, then tries once more, so a condition met during
// the last sleep still counts.
bool Eventually(const std::function<bool()>& cond) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

class VelmiraController : public ::testing::Test {
 public:
  void SetUp() override { logging::RedirectForTesting(log_, false); }
  void TearDown() override {
    // Joins the display tasks while the log and the fakes are still there, before logging goes
    // back to stderr.
    controller_.reset();
    logging::RedirectForTesting(platform::logging::StderrSink(), false);
  }

  // The configuration with target the active one of monitors.
  void Configure(std::vector<MonitorConfig> monitors, std::string_view target, std::string url = "http://127.0.0.1:1/a") {
    config::AppConfig config{.url = std::move(url), .audio = {.id = "sink.kitchen", .name = "Kitchen", .active = true}};
    for (MonitorConfig m : monitors) {
      m.active = m.name == target;
      config.monitors.push_back(m);
    }
    ASSERT_TRUE(file_.Save(config));
  }

  // Built on first use and kept, so a test can arrange monitors and file beforehand and then works
  // with one controller throughout.
  WallpaperController& Controller() {
    if (!controller_) {
      controller_ = std::make_unique<WallpaperController>(Deps{
          .file = &file_,
          .monitors = &monitors_,
          .create_window = [this](const config::AppConfig& config, const MonitorConfig& placement,
                                  std::function<void(const std::string&)>)
              -> platform::Result<std::shared_ptr<DisplayWindow>> {
            std::lock_guard lock(mu_);
            if (fail_create_) return platform::Fail("create window: no display");
            // Numbered from 1 in order of creation. Closed windows stay in windows_, so its size
            // counts the windows ever made.
            auto win = std::make_shared<FakeWindow>(placement, config, static_cast<int>(windows_.size()) + 1);
            windows_.push_back(win);
            return win;
          },
          .new_ticker =
              [this] {
                // Each enforcement loop makes its ticker on its own thread and drops it when it
                // ends, so live_loops_ counts the loops that are running.
                struct Counted final : window::Ticker {
                  explicit Counted(std::atomic<int>& live) : live(live), inner(window::NewTicker(2ms)) { ++live; }
                  ~Counted() override { --live; }
                  bool Next(const platform::Context& ctx) override { return inner->Next(ctx); }
                  std::atomic<int>& live;
                  std::unique_ptr<window::Ticker> inner;
                };
                return std::make_unique<Counted>(live_loops_);
              },
          .sleep = [](const platform::Context& ctx, std::chrono::nanoseconds) { return window::SleepContext(ctx, 1ms); },
          // Restarts from two threads pause at once.
          .pause =
              [this](std::chrono::nanoseconds d) {
                std::lock_guard lock(mu_);
                pauses_.push_back(d);
              },
      });
    }
    return *controller_;
  }

  std::vector<std::shared_ptr<FakeWindow>> Windows() {
    std::lock_guard lock(mu_);
    return windows_;
  }
  int OpenWindows() {
    int n = 0;
    for (auto& w : Windows()) n += w->IsOpen();
    return n;
  }
  std::string Log() const { return log_->Text(); }
  bool LogHas(std::string_view text) {
    return Eventually([&] { return Log().find(text) != std::string::npos; });
  }

  std::shared_ptr<platform::logging::MemorySink> log_ = std::make_shared<platform::logging::MemorySink>();
  platform::testing::TempDir dir_;
  // Points VELMIRA_CONFIG, the first place looked at, into the temporary directory, so no real
  // configuration is touched. dir_ is declared earlier because the path is made from it.
  config::ConfigFile file_{{.env = [path = dir_.Join("config.json")](const std::string& name) -> std::optional<std::string> {
    if (name == "VELMIRA_CONFIG") return path;
    return std::nullopt;
  }}};
  FakeMonitors monitors_;
  std::mutex mu_;
  std::atomic<bool> fail_create_{false};
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::atomic<int> live_loops_{0};
  std::vector<std::chrono::nanoseconds> pauses_;
  // Declared last and so destroyed first, before the members it points to.
  std::unique_ptr<WallpaperController> controller_;
};

TEST_F(VelmiraController, StartShowsThePageOnTheConfiguredMonitorOnceAndStopEndsEverything) {
  monitors_.Set({kLeft, kRight});
  Configure({kLeft, kRight}, "HDMI-1");
  ASSERT_TRUE(Controller().Start());
  EXPECT_TRUE(Controller().IsRunning());
  ASSERT_EQ(Windows().size(), 1u);
  auto shown = Windows()[0];
  EXPECT_EQ(shown->placement, kRight);
  EXPECT_EQ(shown->config.url, "http://127.0.0.1:1/a");
  // Start waits for the window but not for the enforcement loop to make its ticker, hence the
  // poll.
  EXPECT_TRUE(Eventually([&] { return live_loops_ == 1; }));

  ASSERT_TRUE(Controller().Start());
  EXPECT_NE(Log().find("start ignored: wallpaper already running"), std::string::npos);
  EXPECT_EQ(Windows().size(), 1u) << "no second window";

  Controller().Stop();
  EXPECT_FALSE(Controller().IsRunning());
  EXPECT_NE(Log().find("stopping wallpaper: hadWindow=true"), std::string::npos);
  // Close joins the task, which joins its loop, so the count below is exact without polling.
  Controller().Close();
  EXPECT_FALSE(shown->IsOpen());
  EXPECT_EQ(live_loops_, 0) << "the enforcement loop ended with the activation";
}

// The cases share one controller, so each one after the first also starts it again after a
// failure.
TEST_F(VelmiraController, AFailedStartLeavesTheControllerStopped) {
  struct Case {
    std::string name;
    std::function<void(VelmiraController&)> arrange;
    std::string error;
  };
  std::vector<Case> cases = {
      {"no monitor configured", [](VelmiraController& t) { t.Configure({}, ""); }, "no active monitor in config"},
      {"unreadable configuration",
       [](VelmiraController& t) { std::ofstream(t.dir_.Join("config.json")) << R"({"URL":)"; }, "load config"},
      {"window creation fails",
       [](VelmiraController& t) {
         t.Configure({kLeft}, "DP-1");
         t.fail_create_ = true;
       },
       "create window: no display"},
  };
  monitors_.Set({kLeft});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fail_create_ = false;
    c.arrange(*this);
    auto st = Controller().Start();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Text().find(c.error), std::string::npos) << st.error().Text();
    EXPECT_FALSE(Controller().IsRunning());
    EXPECT_NE(Log().find("wallpaper start failed: "), std::string::npos);
  }
  EXPECT_EQ(OpenWindows(), 0);
  EXPECT_EQ(live_loops_, 0);
}

// Takes one activation through monitor missing, shown, unplugged and shown again, then stops it
// while it waits once more.
TEST_F(VelmiraController, AnUnpluggedMonitorIsWaitedForAndTheWaitEndsWithStop) {
  monitors_.Set({kLeft});
  Configure({kLeft, kRight}, "HDMI-1");
  ASSERT_TRUE(Controller().Start()) << "success at once while the monitor is missing";
  EXPECT_TRUE(Controller().IsRunning());
  EXPECT_TRUE(Windows().empty());
  EXPECT_NE(Log().find("target monitor is not connected yet; waiting without timeout: "), std::string::npos);

  monitors_.Set({kLeft, kRight});
  ASSERT_TRUE(Eventually([&] { return OpenWindows() == 1; })) << Log();
  EXPECT_EQ(Windows()[0]->placement, kRight);

  // Unplugged while showing: the window goes, the display waits, still running.
  monitors_.Set({kLeft});
  // This line is written after the window was closed and its loop joined, so no window is open
  // once it is found.
  ASSERT_TRUE(LogHas("waiting for target monitor to return: ")) << Log();
  EXPECT_EQ(OpenWindows(), 0);
  EXPECT_TRUE(Controller().IsRunning());
  EXPECT_TRUE(Eventually([&] { return live_loops_ == 0; }));

  // Plugged back: a new window with the same page and audio choice.
  monitors_.Set({kLeft, kRight});
  ASSERT_TRUE(Eventually([&] { return OpenWindows() == 1; })) << Log();
  ASSERT_EQ(Windows().size(), 2u);
  EXPECT_EQ(Windows()[1]->config.url, Windows()[0]->config.url);
  EXPECT_EQ(Windows()[1]->config.audio, (config::AudioConfig{.id = "sink.kitchen", .name = "Kitchen", .active = true}));

  // Stop while waiting ends the wait and leaves no window.
  monitors_.Set({kLeft});
  ASSERT_TRUE(LogHas("target monitor returned: ")) << Log();
  // The earlier wait left the same line in the log, so the last one must come after the return;
  // otherwise Stop could land while the window is still up.
  ASSERT_TRUE(Eventually([&] { return Log().rfind("waiting for target monitor to return") > Log().find("target monitor returned"); }));
  Controller().Stop();
  ASSERT_TRUE(LogHas("target monitor wait after disappearance stopped: context canceled")) << Log();
  Controller().Close();
  EXPECT_EQ(OpenWindows(), 0);
  EXPECT_FALSE(Controller().IsRunning());
}

// Start reports success because no monitor is connected, and Stop then finds no window: cancelling
// the context alone has to end the task.
TEST_F(VelmiraController, StopWhileWaitingAtTheStartCancelsTheSearch) {
  monitors_.Set({});
  Configure({kLeft}, "DP-1");
  ASSERT_TRUE(Controller().Start());
  Controller().Stop();
  ASSERT_TRUE(LogHas("target monitor wait failed: context canceled")) << Log();
  EXPECT_NE(Log().find("monitor search cancelled after "), std::string::npos);
  Controller().Close();
  EXPECT_TRUE(Windows().empty());
  EXPECT_FALSE(Controller().IsRunning());
}

TEST_F(VelmiraController, AWindowClosedByAnyoneElseEndsTheActivationAndItsLoop) {
  monitors_.Set({kLeft});
  Configure({kLeft}, "DP-1");
  ASSERT_TRUE(Controller().Start());
  ASSERT_TRUE(Eventually([&] { return live_loops_ == 1; }));
  // Destroyed without going through the controller and with the monitor still connected, so the
  // loop has no disappearance to signal.
  Windows()[0]->Destroy();
  ASSERT_TRUE(LogHas("webview exited without monitor disappearance; not restarting automatically")) << Log();
  // The state is cleared just after the log line, so it is polled for.
  EXPECT_TRUE(Eventually([&] { return !Controller().IsRunning(); }));
  EXPECT_TRUE(Eventually([&] { return live_loops_ == 0; })) << "the loop does not outlive its window";
  ASSERT_TRUE(Controller().Start()) << "a stopped controller starts again";
  EXPECT_EQ(OpenWindows(), 1);
}

// The first activation is number 1 and the restart makes number 2. When the first wait ends,
// ClearIdleCancel(1) finds activation_ at 2 and must leave running_ and cancel_ alone.
TEST_F(VelmiraController, AnOlderActivationsEndLeavesTheNewerOneRunning) {
  // Both activations wait for a missing monitor; the first one's wait ends
  // after the second started.
  monitors_.Set({});
  Configure({kLeft}, "DP-1");
  ASSERT_TRUE(Controller().Start());
  ASSERT_TRUE(Controller().Restart());
  EXPECT_EQ(pauses_, std::vector<std::chrono::nanoseconds>{kRestartPause});
  ASSERT_TRUE(LogHas("target monitor wait failed: context canceled")) << Log();
  // Gives the first task time to go from its log line through its clean-up.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(Controller().IsRunning()) << Log();
  monitors_.Set({kLeft});
  ASSERT_TRUE(Eventually([&] { return OpenWindows() == 1; })) << Log();
  EXPECT_TRUE(Controller().IsRunning());
}

// Two threads restart at once, so one may stop the activation the other has just begun, or find it
// already started. Whatever the order, the last Start leaves one running.
TEST_F(VelmiraController, RestartsBackToBackLeaveExactlyOneActivation) {
  monitors_.Set({kLeft});
  Configure({kLeft}, "DP-1");
  ASSERT_TRUE(Controller().Start());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The results are ignored, because a Restart cut short by the other thread's Stop may return a
    // cancellation error.
    std::thread other([&] { (void)Controller().Restart(); });
    (void)Controller().Restart();
    other.join();
    ASSERT_TRUE(Controller().IsRunning()) << Log();
    ASSERT_TRUE(Eventually([&] { return OpenWindows() == 1 && live_loops_ == 1; }))
        << "open=" << OpenWindows() << " loops=" << live_loops_;
    // Leaves time for a surplus window or a late clean-up to show before the checks are repeated.
    std::this_thread::sleep_for(5ms);
    ASSERT_EQ(OpenWindows(), 1);
    ASSERT_TRUE(Controller().IsRunning());
  }
  Controller().Close();
  EXPECT_EQ(OpenWindows(), 0);
  EXPECT_EQ(live_loops_, 0);
}

TEST_F(VelmiraController, SettersSaveAndRestartOnlyARunningDisplay) {
  monitors_.Set({kLeft, kRight});
  Configure({kLeft, kRight}, "DP-1");
  std::string before = file_.Load()->url;

  // The URL already saved and a blank one both count as no change: success, with no save.
  for (std::string url : {"http://127.0.0.1:1/a", "   "}) {
    ASSERT_TRUE(Controller().SetURL(url));
  }
  EXPECT_NE(Log().find("URL unchanged"), std::string::npos);

  ASSERT_TRUE(Controller().SetURL(" http://127.0.0.1:1/b "));
  EXPECT_EQ(file_.Load()->url, "http://127.0.0.1:1/b");
  // An empty device replaces the Kitchen choice from Configure with the default.
  ASSERT_TRUE(Controller().SetAudio({}));
  EXPECT_EQ(file_.Load()->audio, config::AudioConfig{});
  EXPECT_FALSE(Controller().IsRunning()) << "a stopped display is not started";
  EXPECT_TRUE(Windows().empty());
  EXPECT_NE(Log().find("URL saved while stopped"), std::string::npos);

  ASSERT_TRUE(Controller().Start());
  ASSERT_TRUE(Controller().SetMonitor("HDMI-1")) << Log();
  auto saved = file_.Load();
  ASSERT_EQ(saved->monitors.size(), 2u);
  EXPECT_TRUE(saved->monitors[1].active);
  // Two windows made, one open: the first was closed by the restart, and the second took its
  // place.
  ASSERT_TRUE(Eventually([&] { return OpenWindows() == 1 && Windows().size() == 2; }));
  EXPECT_EQ(Windows()[1]->placement, kRight) << "the restarted display uses the new monitor";

  ASSERT_TRUE(Controller().SetAudio({.id = "sink.bar", .name = "Bar"}));
  ASSERT_TRUE(Eventually([&] { return OpenWindows() == 1 && Windows().size() == 3; }));
  EXPECT_EQ(Windows()[2]->config.audio, (config::AudioConfig{.id = "sink.bar", .name = "Bar", .active = true}));
  // One pause each for SetMonitor and SetAudio on the running display; the setters used while it
  // was stopped added none.
  EXPECT_EQ(pauses_.size(), 2u);
}

TEST_F(VelmiraController, AudioStatusIsStoredAndOnlyTheImportantEventsLogged) {
  for (std::string payload : {R"({"event":"devices"})", R"({"event":"sink-applied","sink":"a"})"}) {
    ASSERT_TRUE(Controller().ReceiveAudioStatus(payload));
    EXPECT_EQ(Controller().LastAudioStatus(), payload);
  }
  // ReceiveAudioStatus also hands the payload to Debugf, so this holds while debug lines are kept
  // out of the log.
  EXPECT_EQ(Log().find("devices"), std::string::npos);
  EXPECT_NE(Log().find(R"(audio status: {"event":"sink-applied","sink":"a"})"), std::string::npos);
}

}  // namespace
}  // namespace velmira::controller
