/*
 * Runs the enforcement loop and the wait for the target monitor against a fake window, monitor
 * list, ticker and clock. A test sets monitors and bounds, gives EnforceLoop a list of steps that
 * change them between ticks, and after the loop returns reads the window, the gone signal and the
 * captured log. The wait tests swap in a sleep that moves a clock by hand, so two minutes of
 * polling cost no real time. Real threads and real time appear just where the real ticker and the
 * real sleep are tried.
 */
#include "velmira/window/enforce.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "platform/logging/memory_sink.h"
#include "velmira/logging/log.h"

namespace velmira::window {
namespace {

using monitor::MonitorConfig;

// A window whose thread is the test's: dispatched functions run at once.
class FakeWindow final : public Window {
 public:
  // Fails with the same text as the GTK window once closed, so the loop meets the same answer in
  // both.
  platform::Result<WindowBounds> ReadBounds() override {
    if (!open) return platform::Fail("window handle is no longer valid");
    return bounds;
  }
  platform::Status MakeBorderless() override {
    decorated = false;
    return {};
  }
  // Placement takes effect at once. A refused call is not counted, so placements tells a repaired
  // window from one left alone.
  platform::Status ForceTopmost(const WindowBounds& b) override {
    if (!open) return platform::Fail("window handle is no longer valid");
    bounds = b;
    ++placements;
    return {};
  }
  void Destroy() override { open = false; }
  // Returns after fn has finished, so a tick's repair is complete before the next step changes the
  // bounds, and no locking is needed.
  void Dispatch(std::function<void()> fn) override { fn(); }
  bool IsOpen() const override { return open; }
  std::string Handle() const override { return "42"; }

  WindowBounds bounds;
  bool decorated = true;
  bool open = true;
  int placements = 0;
};

class FakeMonitors final : public monitor::MonitorSource {
 public:
  // A failing listing counts as a call too.
  platform::Result<std::vector<MonitorConfig>> GetMonitors() override {
    ++calls;
    if (fail) return platform::Fail("list monitors: the GTK thread did not answer in time");
    return list;
  }
  std::vector<MonitorConfig> list;
  bool fail = false;
  int calls = 0;
};

// Each tick first runs its step (the world changing between ticks); after the
// last step the loop sees the end of its context.
class ScriptedTicker final : public Ticker {
 public:
  explicit ScriptedTicker(std::vector<std::function<void()>> steps) : steps_(steps.begin(), steps.end()) {}
  bool Next(const platform::Context&) override {
    if (steps_.empty()) return false;
    // Popping ends the life of the front element, so the step is moved out before it runs.
    auto step = std::move(steps_.front());
    steps_.pop_front();
    step();
    return true;
  }

 private:
  std::deque<std::function<void()>> steps_;
};

// The two monitors lie side by side: kRight starts at x=1920, where kLeft's width ends. Neither
// sets active, which is why the expected log text says active=false.
const MonitorConfig kLeft{.name = "DP-1", .is_primary = true, .width = 1920, .height = 1080};
const MonitorConfig kRight{.name = "HDMI-1", .position_x = 1920, .width = 1280, .height = 1024};

class VelmiraEnforce : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so log counts start from zero.
  void SetUp() override { logging::RedirectForTesting(log_, false); }
  // The redirect outlives the fixture, so it is pointed back at stderr here.
  void TearDown() override { logging::RedirectForTesting(platform::logging::StderrSink(), false); }
  std::shared_ptr<platform::logging::MemorySink> log_ = std::make_shared<platform::logging::MemorySink>();
  FakeWindow window_;
  FakeMonitors monitors_;
  MonitorGoneSignal gone_;
};

TEST_F(VelmiraEnforce, AMovedOrResizedWindowIsPutBackOnTheNextTick) {
  monitors_.list = {kLeft, kRight};
  window_.bounds = {1920, 0, 1280, 1024};
  window_.decorated = false;
  ScriptedTicker ticker({
      [] {},                                                            // in place: nothing to do
      [&] { window_.bounds = {1950, 40, 1280, 1024}; },                 // dragged
      [&] { window_.bounds = {1920, 0, 800, 600}, window_.decorated = true; },  // resized, frame back
      [&] { window_.decorated = true; },                                // frame back, bounds right: left alone
  });
  EnforceLoop(platform::Context::Background(), window_, gone_, kRight, monitors_, ticker);
  EXPECT_EQ(window_.bounds, (WindowBounds{1920, 0, 1280, 1024}));
  // Ticks two and three find wrong bounds and place the window once each; ticks one and four find
  // them right.
  EXPECT_EQ(window_.placements, 2);
  EXPECT_TRUE(window_.decorated) << "a right-sized window is not examined further";
  EXPECT_TRUE(window_.open);
  EXPECT_FALSE(gone_.TryTake());
  // Monitors are listed on each of the four ticks, whether or not a repair follows.
  EXPECT_EQ(monitors_.calls, 4);
  EXPECT_EQ(log_->Count("window repair needed: current={X:1950 Y:40 Width:1280 Height:1024} desired={X:1920 Y:0 Width:1280 Height:1024}\n"), 1u)
      << log_->Text();
  EXPECT_EQ(log_->Count("window repair needed: current={X:1920 Y:0 Width:800 Height:600}"), 1u);
}

TEST_F(VelmiraEnforce, ANewResolutionIsFollowedByName) {
  monitors_.list = {kLeft};
  window_.bounds = {0, 0, 1920, 1080};
  ScriptedTicker ticker({[&] { monitors_.list[0].width = 2560, monitors_.list[0].height = 1440; }});
  EnforceLoop(platform::Context::Background(), window_, gone_, kLeft, monitors_, ticker);
  // The target handed to the loop still says 1920x1080, so the new size can come only from the
  // matched entry in the current list.
  EXPECT_EQ(window_.bounds, (WindowBounds{0, 0, 2560, 1440}));
}

TEST_F(VelmiraEnforce, AVanishedMonitorDestroysTheWindowAndEndsTheLoop) {
  monitors_.list = {kLeft, kRight};
  window_.bounds = MonitorBounds(kRight);
  // The third step fails the test if the loop asks for another tick after the monitor has gone.
  ScriptedTicker ticker({[] {}, [&] { monitors_.list = {kLeft}; }, [] { FAIL() << "the loop went on"; }});
  EnforceLoop(platform::Context::Background(), window_, gone_, kRight, monitors_, ticker);
  EXPECT_FALSE(window_.open);
  EXPECT_TRUE(gone_.TryTake());
  EXPECT_EQ(log_->Count("target monitor disappeared: target=HDMI-1 1280x1024@1920,0 primary=false active=false "
                        "reason=no-candidate connected=[DP-1 1920x1080@0,0 primary=true active=false]\n"),
            1u)
      << log_->Text();
}

TEST_F(VelmiraEnforce, AFailedMonitorListIsNoVanishedMonitor) {
  monitors_.list = {kLeft};
  window_.bounds = {1, 1, 1, 1};
  // The first tick cannot list, so the bounds stay at {1,1,1,1}; the second lists and repairs.
  // Reading a failed listing as an empty one would close the window over a passing error.
  ScriptedTicker ticker({[&] { monitors_.fail = true; }, [&] { monitors_.fail = false; }});
  EnforceLoop(platform::Context::Background(), window_, gone_, kLeft, monitors_, ticker);
  EXPECT_TRUE(window_.open);
  EXPECT_FALSE(gone_.TryTake());
  EXPECT_EQ(window_.bounds, MonitorBounds(kLeft)) << "repaired on the tick that listed";
}

TEST_F(VelmiraEnforce, AClosedWindowEndsTheLoop) {
  monitors_.list = {kLeft};
  window_.bounds = MonitorBounds(kLeft);
  ScriptedTicker ticker({[] {}, [&] { window_.open = false; }, [] { FAIL() << "the loop went on"; }});
  EnforceLoop(platform::Context::Background(), window_, gone_, kLeft, monitors_, ticker);
  // The tick that finds the window closed ends the loop before listing monitors, so the first
  // tick's call is the only one.
  EXPECT_EQ(monitors_.calls, 1);
  EXPECT_FALSE(gone_.TryTake()) << "a closed window is not a vanished monitor";
}

TEST_F(VelmiraEnforce, TheRealTickerEndsWithItsContext) {
  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  monitors_.list = {kLeft};
  window_.bounds = {5, 5, 10, 10};
  auto ticker = NewTicker(std::chrono::milliseconds(10));
  std::thread stopper([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  // Blocks until stopper cancels after about 200 ms. How many 10 ms ticks fit in depends on
  // scheduling, so only a lower bound on the calls is checked.
  EnforceLoop(ctx, window_, gone_, kLeft, monitors_, *ticker);
  stopper.join();
  EXPECT_EQ(window_.bounds, MonitorBounds(kLeft));
  EXPECT_GE(monitors_.calls, 1);
}

// A clock the fake sleep moves.
struct FakeTime {
  // Starts at the clock's epoch and moves only in the fake sleep, so elapsed time equals the sum
  // of the pauses.
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::nanoseconds> pauses;
  // Both lambdas keep this, so the FakeTime must stay in place for as long as the options are
  // used.
  WaitOptions Options(std::chrono::nanoseconds poll, std::chrono::nanoseconds max_wait) {
    return {.poll_interval = poll,
            .max_wait = max_wait,
            .sleep =
                [this](const platform::Context& ctx, std::chrono::nanoseconds d) -> platform::Status {
              // Checked first, so a cancelled sleep records no pause and leaves the clock alone.
              if (auto err = ctx.Err()) return platform::Fail(*err);
              pauses.push_back(d);
              now += d;
              return {};
            },
            .now = [this] { return now; }};
  }
};

TEST_F(VelmiraEnforce, WaitMatchesOnceTheMonitorIsThere) {
  config::AppConfig config{.monitors = {{.name = "HDMI-1", .active = true, .width = 1280, .height = 1024}}};
  FakeTime time;
  WaitOptions options = time.Options(std::chrono::seconds(1), {});
  // Kept before the member is replaced, because the replacement calls it.
  auto sleep = options.sleep;
  options.sleep = [&](const platform::Context& ctx, std::chrono::nanoseconds d) {
    if (time.pauses.size() == 2) monitors_.list = {kLeft, kRight};  // plugged in during the third pause
    return sleep(ctx, d);
  };
  auto got = WaitForTargetMonitorWithOptions(platform::Context::Background(), config, monitors_, options);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The configuration gives no position, yet the result has x=1920: what comes back is the
  // connected monitor, not the configured entry.
  EXPECT_EQ(*got, kRight);
  // One search comes before the first pause and one after each of the three pauses.
  EXPECT_EQ(monitors_.calls, 4);
  EXPECT_EQ(log_->Count("monitor search attempt 1: no match target=HDMI-1"), 1u) << log_->Text();
  EXPECT_EQ(log_->Count("monitor search attempt 4: matched"), 0u) << "only attempt 1 and every 60th are logged";
}

TEST_F(VelmiraEnforce, WaitTimesOutWithAShortenedLastPause) {
  config::AppConfig config{.monitors = {kRight}};
  monitors_.list = {kLeft};
  FakeTime time;
  auto got = WaitForTargetMonitorWithOptions(platform::Context::Background(), config, monitors_,
                                             time.Options(std::chrono::seconds(2), std::chrono::seconds(5)));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "target monitor was not found");
  EXPECT_EQ(monitors_.calls, 4) << "searches at 0, 2, 4 and 5 s";
  using std::chrono::seconds;
  // After the searches at 0, 2 and 4 s only 1 s of the 5 s is left, so the last pause is cut from
  // 2 s to 1 s and one more search follows before giving up.
  EXPECT_EQ(time.pauses, (std::vector<std::chrono::nanoseconds>{seconds(2), seconds(2), seconds(1)}));
  EXPECT_EQ(log_->Count("monitor search timed out after 4 attempts\n"), 1u);
}

TEST_F(VelmiraEnforce, WaitWithoutATargetRunsUntilCancelled) {
  // With no monitors configured there is nothing to match, even though one is connected; the wait
  // goes on polling instead of failing.
  config::AppConfig config;
  monitors_.list = {kLeft};
  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  FakeTime time;
  WaitOptions options = time.Options(std::chrono::seconds(1), {});
  auto sleep = options.sleep;
  options.sleep = [&, cancel = cancel](const platform::Context& c, std::chrono::nanoseconds d) {
    // 120 recorded pauses mean search 121 has just been made. Cancelling here makes the wrapped
    // sleep return the context's error, hence 121 attempts in the log.
    if (time.pauses.size() == 120) cancel();
    return sleep(c, d);
  };
  auto got = WaitForTargetMonitorWithOptions(ctx, config, monitors_, options);
  ASSERT_FALSE(got.has_value());
  // The caller can tell cancellation from a timeout, because the context's own error comes
  // through.
  EXPECT_TRUE(got.error().Is(platform::kCanceled));
  EXPECT_EQ(log_->Count("no active monitor in config; connected=[DP-1"), 3u) << "attempts 1, 60 and 120";
  EXPECT_EQ(log_->Count("monitor search cancelled after 121 attempts\n"), 1u) << log_->Text();

  // The real sleep ends as soon as the context does.
  auto [quick, stop] = platform::Context::WithCancel(platform::Context::Background());
  std::thread stopper([stop = stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop();
  });
  auto started = std::chrono::steady_clock::now();
  got = WaitForTargetMonitor(quick, config, monitors_);
  stopper.join();
  EXPECT_FALSE(got.has_value());
  // The default poll interval is 1 s, so returning sooner shows that the cancel at 50 ms cut the
  // pause short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

}  // namespace
}  // namespace velmira::window
