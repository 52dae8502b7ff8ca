/*
 * Drives the real TrayApplication through a fake tray, a fake display and injected functions, with
 * a real configuration file in a temp directory. The fixture's Start runs the application's loop
 * on its own thread and returns when the menu is built. Tests then click items through their
 * queues and check marks, titles, recorded display calls and log text. A click returns after its
 * handler has finished, so its effects can be checked at once; work that starts by itself is
 * polled for with Eventually or LogHas. TearDown quits the tray and destroys the application
 * before the fakes it uses.
 */
#include "velmira/tray/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "platform/logging/memory_sink.h"
#include "platform/testing/temp_dir.h"
#include "velmira/logging/log.h"
#include "velmira/tray/icon.h"

namespace velmira::tray {
namespace {

using std::chrono::milliseconds;

// A menu item held in memory. The mutex guards its marks because the application's tasks change
// them while the test's thread reads them.
class FakeItem final : public MenuItem {
 public:
  FakeItem(std::string title, std::string tooltip, bool checkable, bool checked)
      : title(std::move(title)), tooltip(std::move(tooltip)), checkable(checkable), checked_(checked) {}
  ClickQueue& Clicks() override { return clicks_; }
  bool Checked() const override {
    std::lock_guard lock(mu_);
    return checked_;
  }
  void Check() override { Set(checked_, true); }
  void Uncheck() override { Set(checked_, false); }
  void Enable() override { Set(enabled_, true); }
  void Disable() override { Set(enabled_, false); }
  void Hide() override { Set(hidden_, true); }
  MenuItem* AddSubMenuItemCheckbox(const std::string& t, const std::string& tip, bool checked) override {
    std::lock_guard lock(mu_);
    // The item is held by unique_ptr, so the returned pointer stays valid when the vector grows.
    sub.push_back(std::make_unique<FakeItem>(t, tip, true, checked));
    return sub.back().get();
  }
  bool Enabled() const {
    std::lock_guard lock(mu_);
    return enabled_;
  }
  bool Hidden() const {
    std::lock_guard lock(mu_);
    return hidden_;
  }
  FakeItem* Sub(size_t i) {
    std::lock_guard lock(mu_);
    return sub.at(i).get();
  }
  std::vector<std::string> SubTitles() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    // Packs the state into the text: a checked item gets " *" and a disabled one " (off)", in that
    // order. One comparison then covers titles, order, marks and enabling.
    for (const auto& s : sub) out.push_back(s->title + (s->Checked() ? " *" : "") + (s->Enabled() ? "" : " (off)"));
    return out;
  }
  void CloseAll() {
    // Ending the clicks makes Wait return false, which lets the application's click tasks leave
    // their loops. Children are closed as well, since monitors and audio devices are sub items
    // with tasks of their own.
    clicks_.Close();
    std::lock_guard lock(mu_);
    for (auto& s : sub) s->CloseAll();
  }

  const std::string title, tooltip;
  const bool checkable;
  std::vector<std::unique_ptr<FakeItem>> sub;

 private:
  // The field is passed by reference and written under the lock, so the one-line overrides above
  // share the same locking.
  void Set(bool& field, bool value) {
    std::lock_guard lock(mu_);
    field = value;
  }
  mutable std::mutex mu_;
  ClickQueue clicks_;
  bool checked_, enabled_ = true, hidden_ = false;
};

// A tray without a desktop: the menu as a list of items that a test clicks.
class FakeTray final : public Tray {
 public:
  void Run(std::function<void()> on_ready, std::function<void()> on_exit) override {
    // The ready callback runs on a second thread while Run waits for the quit, so building the
    // menu and quitting can overlap. ready_ is set after the callback returns, which means
    // WaitReady sees a complete menu.
    std::thread ready([&] {
      on_ready();
      std::lock_guard lock(mu_);
      ready_ = true;
      cv_.notify_all();
    });
    {
      std::unique_lock lock(mu_);
      // The condition is tested before waiting, so a Quit that came earlier is not lost.
      cv_.wait(lock, [&] { return quit_; });
    }
    // Joined before on_exit, so the exit callback never runs while the menu is still being built.
    // The join also keeps the captured references valid for the thread.
    ready.join();
    on_exit();
  }
  void SetIcon(const std::string& icon_file) override {
    std::lock_guard lock(mu_);
    icon = icon_file;
  }
  void SetTooltip(const std::string& text) override {
    std::lock_guard lock(mu_);
    tooltip = text;
  }
  MenuItem* AddMenuItem(const std::string& title, const std::string& tip) override { return Add(title, tip, false, false); }
  MenuItem* AddMenuItemCheckbox(const std::string& title, const std::string& tip, bool checked) override {
    return Add(title, tip, true, checked);
  }
  // A separator is stored as an item titled "-", so that its position shows up in Menu().
  void AddSeparator() override { Add("-", "", false, false); }
  void Quit() override {
    std::lock_guard lock(mu_);
    ++quits;
    quit_ = true;
    // Without this the click tasks would wait for ever and the application's Finish could not join
    // them.
    for (auto& item : items_) item->CloseAll();
    cv_.notify_all();
  }

  void WaitReady() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready_; });
  }
  FakeItem* Item(const std::string& title) {
    std::lock_guard lock(mu_);
    // Returns the first item with that title. An unknown title is recorded as a failure and gives
    // null.
    for (auto& item : items_) {
      if (item->title == title) return item.get();
    }
    ADD_FAILURE() << "no item " << title;
    return nullptr;
  }
  std::vector<std::string> Menu() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    // Gives lines such as "Start [check]|Start or stop the topmost web window", with the checkbox
    // mark between title and tooltip.
    for (auto& item : items_) out.push_back(item->title + (item->checkable ? " [check]" : "") + "|" + item->tooltip);
    return out;
  }
  // One click, handed over when the item's task waits; returns once the task
  // waits again (it handled the click).
  static void Click(FakeItem* item) {
    // A failed assertion here leaves Click but not the test that called it, so the test goes on
    // with its own checks.
    ASSERT_TRUE(item->Clicks().AwaitWaiter());
    ASSERT_TRUE(item->Clicks().Offer());
    (void)item->Clicks().AwaitWaiter();  // false after Exit: the tray quit
  }

  std::string icon, tooltip;
  int quits = 0;

 private:
  MenuItem* Add(const std::string& title, const std::string& tip, bool checkable, bool checked) {
    std::lock_guard lock(mu_);
    items_.push_back(std::make_unique<FakeItem>(title, tip, checkable, checked));
    return items_.back().get();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<FakeItem>> items_;
  bool ready_ = false, quit_ = false;
};

// Records the calls it receives, in order and with their arguments, and changes no real window.
// Errors are switched on by the test through its public fields.
class FakeDisplay final : public Display {
 public:
  bool IsRunning() const override { return running; }
  platform::Status Start() override {
    // Noted before the error is returned, so failed starts appear in the list of calls too.
    Note("Start");
    if (start_error) return platform::Fail(*start_error);
    running = true;
    return {};
  }
  void Stop() override {
    Note("Stop");
    running = false;
  }
  void Close() override {
    Note("Close");
    running = false;
  }
  platform::Status SetURL(const std::string& url) override {
    Note("SetURL " + url);
    if (fail_setters) return platform::Fail("save config failed: disk full");
    return {};
  }
  platform::Status SetMonitor(const std::string& name) override {
    Note("SetMonitor " + name);
    if (fail_setters) return platform::Fail("monitor not connected: " + name);
    return {};
  }
  platform::Status SetAudio(const audio::AudioDevice& d) override {
    // Written as id|name, so the system default, which has neither, appears as "SetAudio |".
    Note("SetAudio " + d.id + "|" + d.name);
    return {};
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Atomic because the test sets it while the application's tasks may be reading it.
  std::atomic<bool> running = false;
  std::optional<std::string> start_error;
  std::atomic<bool> fail_setters = false;

 private:
  void Note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class FixedMonitors final : public monitor::MonitorSource {
 public:
  platform::Result<std::vector<monitor::MonitorConfig>> GetMonitors() override { return list; }
  std::vector<monitor::MonitorConfig> list;
};

const monitor::MonitorConfig kHdmi{.name = "HDMI-1", .is_primary = true, .width = 1920, .height = 1080};
// Placed to the right of the first monitor: its x position of 1920 equals the width of kHdmi.
const monitor::MonitorConfig kDp{.name = "DP-1", .position_x = 1920, .width = 1280, .height = 1024};

template <class Pred>
bool Eventually(Pred pred) {
  // Tries 1000 times with 10 ms between, so about 10 s at most, and then once more. A condition
  // that holds early returns without the rest of the wait.
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return pred();
}

// Owns the fakes and the switches that make the injected functions fail or block. A test writes
// its configuration and sets its switches first, then calls Start.
class TrayMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::RedirectForTesting(log_, false);
    monitors_.list = {kHdmi, kDp};
  }
  void TearDown() override {
    // Tests that end the loop themselves have already joined it, and then the tray is not quit a
    // second time.
    if (loop_.joinable()) {
      tray_.Quit();
      loop_.join();
    }
    // The destructor joins the menu tasks, which still use members of this fixture. It must come
    // after the quit, which ends their clicks, and before the log is redirected away from the
    // memory sink.
    app_.reset();
    logging::RedirectForTesting(platform::logging::StderrSink(), false);
  }
  void WriteConfig(const std::string& json) { dir_.Write("config.json", json); }
  config::AppConfig Saved() {
    // Reads the file again, so tests see what was really saved.
    auto loaded = file_.Load();
    EXPECT_TRUE(loaded) << loaded.error().Text();
    return loaded ? *loaded : config::AppConfig{};
  }
  void Start(bool auto_start) {
    app_ = std::make_unique<TrayApplication>(TrayDeps{
        .tray = &tray_,
        .new_display =
            [this] {
              auto d = std::make_unique<FakeDisplay>();
              // The application owns the display; this plain pointer is for inspection and is
              // valid until app_ is reset.
              display_ = d.get();
              // Handed over at creation, because an auto start may run before the test could reach
              // the display.
              if (start_error_) d->start_error = start_error_;
              return d;
            },
        .file = &file_,
        .monitors = &monitors_,
        .list_audio = [] { return std::vector<audio::AudioDevice>{{.id = "hdmi.sink", .name = "HDMI"}, {.id = "usb.sink"}}; },
        .autostart_enabled = [this]() -> platform::Result<bool> {
          if (autostart_read_fails_) return platform::Fail("read autostart entry: permission denied");
          return autostart_.load();
        },
        .enable_autostart = [this]() -> platform::Status {
          if (autostart_write_fails_) return platform::Fail("write autostart Run value failed: read-only file system");
          // Reached only when the write did not fail, so a failed enable leaves the stored state
          // as it was.
          autostart_ = true;
          return {};
        },
        .disable_autostart = [this]() -> platform::Status {
          autostart_ = false;
          return {};
        },
        .prompt_url = [this](const platform::Context& ctx,
                             const std::string& current) -> platform::Result<std::string> {
          prompted_ = current;
          // Set after prompted_ is written, and before any blocking, so a test that sees it knows
          // the dialog is open.
          prompt_entered_ = true;
          if (prompt_blocks_) {
            while (!ctx.Done()) ctx.Sleep(std::chrono::seconds(1));
            return platform::Fail("velmira-ui: canceled");
          }
          if (prompt_error_) return platform::Fail(*prompt_error_);
          return answer_;
        },
        .exit_process = [this] { exited_ = true; },
    });
    loop_ = std::thread([this, auto_start] { app_->Run(auto_start); });
    // When this returns, the menu exists and display_ is set. The tasks may still be at work, for
    // example on the first autostart reading.
    tray_.WaitReady();
  }
  bool LogHas(const std::string& text) {
    // Polls because a task may write its line after the test gets here.
    return Eventually([&] { return log_->Text().find(text) != std::string::npos; });
  }

  platform::testing::TempDir dir_;
  // Uses dir_ to build its path, so it must be declared after it. Names other than VELMIRA_CONFIG
  // are reported as unset, which keeps the real environment out of the test.
  config::ConfigFile file_{{.env = [path = dir_.Join("config.json")](const std::string& name) -> std::optional<std::string> {
                              if (name == "VELMIRA_CONFIG") return path;
                              return std::nullopt;
                            },
                            .executable = [] { return platform::Result<std::string>("/opt/velmira/velmira"); }}};
  std::shared_ptr<platform::logging::MemorySink> log_ = std::make_shared<platform::logging::MemorySink>();
  FakeTray tray_;
  FixedMonitors monitors_;
  FakeDisplay* display_ = nullptr;
  std::optional<std::string> start_error_;
  std::atomic<bool> autostart_ = false, autostart_read_fails_ = false, autostart_write_fails_ = false;
  std::atomic<bool> prompt_blocks_ = false, prompt_entered_ = false, exited_ = false;
  std::optional<std::string> prompt_error_;
  std::string answer_ = "http://kitchen.local/board", prompted_;
  // Declared after the fakes it points to; members are destroyed in reverse order, so it would go
  // first even without TearDown.
  std::unique_ptr<TrayApplication> app_;
  std::thread loop_;
};

TEST_F(TrayMenu, BuildsTheMenuWithIconAndStartsTheDisplayWhenTheConfigurationExisted) {
  // The stored monitor matches the connected DP-1, so the application takes it as active and
  // rewrites the list.
  WriteConfig(R"({"URL":"http://kitchen/","Monitors":[{"Name":"DP-1","PositionX":1920,"Width":1280,"Height":1024,"Active":true}]})");
  autostart_ = true;
  Start(true);
  EXPECT_EQ(tray_.icon, TrayIconBytes());
  EXPECT_EQ(tray_.tooltip, "Velmira");
  EXPECT_EQ(tray_.Menu(), (std::vector<std::string>{
                              "Start [check]|Start or stop the topmost web window",
                              "URL|Set web page URL",
                              "-|",
                              "Monitor|Select target monitor",
                              "Audio output|Select audio output",
                              "Autostart [check]|Start Velmira when the desktop session starts",
                              "-|",
                              "Exit|Exit",
                          }));
  // The star is on DP-1, the configured monitor, although HDMI-1 is the primary one and comes
  // first.
  EXPECT_EQ(tray_.Item("Monitor")->SubTitles(),
            (std::vector<std::string>{"HDMI-1 (1920x1080 @ 0,0) [primary]", "DP-1 (1280x1024 @ 1920,0) *"}));
  EXPECT_EQ(tray_.Item("Monitor")->Sub(0)->tooltip, "Use this monitor");
  EXPECT_EQ(tray_.Item("Audio output")->SubTitles(), (std::vector<std::string>{"System default *", "HDMI", "usb.sink"}));
  // Auto start and the autostart reading run in their own tasks, so both marks are waited for.
  EXPECT_TRUE(Eventually([&] { return tray_.Item("Start")->Checked(); })) << log_->Text();
  EXPECT_TRUE(Eventually([&] { return tray_.Item("Autostart")->Checked(); }));
  EXPECT_EQ(display_->Calls(), std::vector<std::string>{"Start"});
  // The configuration now lists the monitors as connected, the matched one active.
  config::AppConfig saved = Saved();
  // The file had one monitor and now has two, because the connected list replaced the stored one.
  ASSERT_EQ(saved.monitors.size(), 2u);
  EXPECT_EQ(saved.monitors[0].name, "HDMI-1");
  EXPECT_FALSE(saved.monitors[0].active);
  EXPECT_TRUE(saved.monitors[1].active);
  std::string log = log_->Text();
  EXPECT_LT(log.find("tray ready"), log.find("building monitor menu: connected=2 active=DP-1"));
  // With no audio in the configuration the selection is inactive and its name is empty, and the
  // name is logged in quotes.
  EXPECT_NE(log.find("building audio menu: devices=2 active=false selected=\"\""), std::string::npos);
  EXPECT_NE(log.find("auto start requested"), std::string::npos);
}

TEST_F(TrayMenu, StartFollowsTheDisplayStateNotTheCheckMark) {
  WriteConfig(R"({"URL":"http://kitchen/"})");
  Start(false);
  FakeItem* start = tray_.Item("Start");
  EXPECT_FALSE(start->Checked()) << "no auto start on a first start";
  FakeTray::Click(start);
  EXPECT_TRUE(start->Checked());
  FakeTray::Click(start);
  EXPECT_FALSE(start->Checked());
  // Set while the item's task waits for a click. The next click must then stop the display even
  // though the box is unchecked.
  display_->running = true;  // running while the mark says otherwise
  FakeTray::Click(start);
  EXPECT_FALSE(start->Checked());
  display_->start_error = "no active monitor in config";
  FakeTray::Click(start);
  EXPECT_FALSE(start->Checked());
  // The four clicks in order: a start, a stop, the stop of a display that ran behind the mark's
  // back, and the start that failed.
  EXPECT_EQ(display_->Calls(), (std::vector<std::string>{"Start", "Stop", "Stop", "Start"}));
  std::string log = log_->Text();
  EXPECT_NE(log.find("tray start requested\n"), std::string::npos);
  EXPECT_NE(log.find("tray stop requested\n"), std::string::npos);
  EXPECT_NE(log.find("start failed: no active monitor in config\n"), std::string::npos) << log;
}

TEST_F(TrayMenu, AutoStartThatFailsLeavesStartUnchecked) {
  WriteConfig("{}");
  // Must be set before Start, since the display takes the error when it is created.
  start_error_ = "no active monitor in config";
  Start(true);
  EXPECT_TRUE(LogHas("start failed: no active monitor in config\n")) << log_->Text();
  EXPECT_FALSE(tray_.Item("Start")->Checked());
}

TEST_F(TrayMenu, URLAsksWithTheConfiguredURLAndSetsTheAnswer) {
  WriteConfig(R"({"URL":"http://kitchen/"})");
  Start(false);
  FakeItem* url = tray_.Item("URL");
  FakeTray::Click(url);
  EXPECT_EQ(prompted_, "http://kitchen/");
  EXPECT_EQ(display_->Calls(), std::vector<std::string>{"SetURL http://kitchen.local/board"});

  // From here on SetURL is still called and recorded but returns an error, which must end up in
  // the log.
  display_->fail_setters = true;
  FakeTray::Click(url);
  EXPECT_TRUE(LogHas("URL update failed: save config failed: disk full\n"));

  // A failing dialog must end the action before SetURL is reached.
  prompt_error_ = "velmira-ui: exit status 2: cannot open display \":9\"";
  FakeTray::Click(url);
  EXPECT_TRUE(LogHas("URL prompt failed: velmira-ui: exit status 2: cannot open display \":9\"\n"));

  // Cut-off JSON makes the load fail, so the dialog is not opened at all.
  WriteConfig(R"({"URL":)");
  FakeTray::Click(url);
  EXPECT_TRUE(LogHas("load config for URL prompt failed: ")) << log_->Text();
  // The two calls come from the first two clicks: one that succeeded and one whose save failed.
  EXPECT_EQ(display_->Calls().size(), 2u) << "no setter after a failed prompt or load";
}

TEST_F(TrayMenu, ADisconnectedMonitorIsListedUntilASwitchSucceeds) {
  // DP-7 is configured as active but is not among the two connected monitors.
  std::string config =
      R"({"URL":"http://kitchen/","Monitors":[{"Name":"DP-7","PositionX":4000,"Width":800,"Height":600,"Active":true}]})";
  WriteConfig(config);
  Start(false);
  FakeItem* menu = tray_.Item("Monitor");
  // The missing monitor is added after the connected ones and keeps its mark, but is disabled so
  // that it cannot be chosen.
  EXPECT_EQ(menu->SubTitles(), (std::vector<std::string>{"HDMI-1 (1920x1080 @ 0,0) [primary]",
                                                         "DP-1 (1280x1024 @ 1920,0)",
                                                         "DP-7 (800x600 @ 4000,0) [disconnected] * (off)"}));
  // With no connected match for the active monitor, the stored list keeps its single entry and the
  // user's choice is not lost.
  EXPECT_EQ(Saved().monitors.size(), 1u) << "the configuration is not rewritten";

  display_->fail_setters = true;
  FakeTray::Click(menu->Sub(1));
  EXPECT_TRUE(LogHas("monitor switch failed: monitor not connected: DP-1\n"));
  // A failed switch must leave the missing monitor visible, as it is still the configured one.
  EXPECT_FALSE(menu->Sub(2)->Hidden());
  EXPECT_EQ(menu->SubTitles()[1], "DP-1 (1280x1024 @ 1920,0) *") << "the check mark stays moved";

  display_->fail_setters = false;
  FakeTray::Click(menu->Sub(0));
  // The successful switch hides the entry. SubTitles ignores hiding, so DP-7 is still in the list
  // below.
  EXPECT_TRUE(menu->Sub(2)->Hidden());
  EXPECT_EQ(menu->SubTitles(), (std::vector<std::string>{"HDMI-1 (1920x1080 @ 0,0) [primary] *",
                                                         "DP-1 (1280x1024 @ 1920,0)",
                                                         "DP-7 (800x600 @ 4000,0) [disconnected] (off)"}));
  EXPECT_EQ(display_->Calls(), (std::vector<std::string>{"SetMonitor DP-1", "SetMonitor HDMI-1"}));
  EXPECT_NE(log_->Text().find("tray monitor selected: HDMI-1\n"), std::string::npos);
}

TEST_F(TrayMenu, AudioLinesSwitchTheOutputWithSystemDefaultAsTheEmptyDevice) {
  // The stored name is empty, so the saved device has to be recognised by its id.
  WriteConfig(R"({"URL":"http://kitchen/","Audio":{"ID":"usb.sink","Name":"","Active":true}})");
  Start(false);
  FakeItem* menu = tray_.Item("Audio output");
  EXPECT_EQ(menu->SubTitles(), (std::vector<std::string>{"System default", "HDMI", "usb.sink *"}));
  FakeTray::Click(menu->Sub(1));
  EXPECT_EQ(menu->SubTitles(), (std::vector<std::string>{"System default", "HDMI *", "usb.sink"}));
  FakeTray::Click(menu->Sub(0));
  EXPECT_EQ(menu->SubTitles(), (std::vector<std::string>{"System default *", "HDMI", "usb.sink"}));
  // The first call carries the device chosen from the list, the second the empty device that
  // stands for the system default.
  EXPECT_EQ(display_->Calls(), (std::vector<std::string>{"SetAudio hdmi.sink|HDMI", "SetAudio |"}));
  EXPECT_NE(log_->Text().find("tray audio selected: name=\"HDMI\" id=\"hdmi.sink\"\n"), std::string::npos);
}

TEST_F(TrayMenu, AutostartShowsTheStateReadAfterEachChange) {
  WriteConfig("{}");
  autostart_ = true;
  Start(false);
  FakeItem* item = tray_.Item("Autostart");
  // The first reading comes from a task, and the clicks below count on its result: the first one
  // must find the box checked and turn autostart off.
  ASSERT_TRUE(Eventually([&] { return item->Checked(); })) << "the first reading";
  FakeTray::Click(item);
  EXPECT_FALSE(item->Checked());
  EXPECT_TRUE(item->Enabled());
  FakeTray::Click(item);
  EXPECT_TRUE(item->Checked());
  FakeTray::Click(item);
  EXPECT_FALSE(item->Checked());

  // Autostart is off at this point, so the click asks to enable it. The write fails, the state is
  // read back as off and the item must be usable again.
  autostart_write_fails_ = true;
  FakeTray::Click(item);
  EXPECT_FALSE(item->Checked()) << "the mark shows the real state";
  EXPECT_TRUE(item->Enabled());
  EXPECT_TRUE(LogHas("autostart update failed: write autostart Run value failed: read-only file system\n"));

  // The stored state is on but cannot be read, so the mark has to fall back to unchecked.
  autostart_ = true;
  autostart_read_fails_ = true;
  FakeTray::Click(item);
  EXPECT_FALSE(item->Checked());
  EXPECT_TRUE(LogHas("autostart check failed: read autostart entry: permission denied\n"));
  std::string log = log_->Text();
  EXPECT_NE(log.find("autostart enable requested\n"), std::string::npos);
  EXPECT_NE(log.find("autostart disable requested\n"), std::string::npos);
}

TEST_F(TrayMenu, ExitStopsTheDisplayQuitsTheTrayAndEndsTheProcess) {
  WriteConfig("{}");
  Start(false);
  FakeTray::Click(tray_.Item("Exit"));
  // No quit from the test is needed: the click itself quits the tray, which ends the loop.
  loop_.join();
  app_->Finish();  // the exit task ends the process after the quit
  EXPECT_TRUE(exited_);
  EXPECT_EQ(tray_.quits, 1);
  // Stop comes from the menu action and Close from Finish.
  EXPECT_EQ(display_->Calls(), (std::vector<std::string>{"Stop", "Close"}));
  std::string log = log_->Text();
  // The request is logged before the tray quits, and the exit callback runs after the loop has
  // ended.
  EXPECT_LT(log.find("exit requested\n"), log.find("tray exit callback\n"));
}

TEST_F(TrayMenu, QuitClosesTheDisplayAndEndsAnOpenDialog) {
  WriteConfig(R"({"URL":"http://kitchen/"})");
  prompt_blocks_ = true;
  Start(false);
  FakeItem* url = tray_.Item("URL");
  // Click would wait until the handler is done, but this handler blocks in the dialog. The test
  // offers the click itself and waits for the dialog to open.
  ASSERT_TRUE(url->Clicks().AwaitWaiter());
  ASSERT_TRUE(url->Clicks().Offer());
  ASSERT_TRUE(Eventually([&] { return prompt_entered_.load(); }));
  // Cancels the context the dialog is waiting on, closes the display and quits the tray. If the
  // dialog did not end, Finish below would wait for its task for ever.
  app_->Quit();
  loop_.join();
  app_->Finish();
  EXPECT_TRUE(LogHas("URL prompt failed: velmira-ui: canceled\n"));
  // Just the first call is checked, since Finish closes the display once more after Quit.
  EXPECT_EQ(display_->Calls().front(), "Close");
  // Quit leaves the process running; ending it belongs to the Exit item.
  EXPECT_FALSE(exited_);
}

}  // namespace
}  // namespace velmira::tray
