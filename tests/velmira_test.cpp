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
#include "velmira/update/release_site_testing.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// How long velmira may take to come up, show a window or end on a machine
// that runs many tests and builds at once (starting GTK and WebKit alone took
// 10 s there); only a broken run waits this long.
constexpr seconds kUp{90};
constexpr seconds kEnd{60};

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

// A page of one colour served from the test's directory.
struct ServedPage {
  static constexpr unsigned long kColour = 0x12ab34;
  explicit ServedPage(const platform::testing::TempDir& dir) {
    dir.Write("site/index.html",
              "<!doctype html><html><body style=\"margin:0;background:#12ab34\">kitchen</body></html>");
    EXPECT_TRUE(server.set_mount_point("/", dir.Join("site")));
    int port = server.bind_to_any_port("127.0.0.1");
    url = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
    serving = std::thread([this] { server.listen_after_bind(); });
  }
  ~ServedPage() {
    server.stop();
    serving.join();
  }
  httplib::Server server;
  std::thread serving;
  std::string url;
};

// The page over the whole 1280x720 screen.
bool Covered(const tests::XScreen& screen) {
  return screen.Pixel(2, 2) == ServedPage::kColour && screen.Pixel(640, 360) == ServedPage::kColour &&
         screen.Pixel(1277, 717) == ServedPage::kColour;
}

// A private session bus, where velmira's tray publishes its menu (there is no
// panel to show it), and the menu read and clicked over it with gdbus.
class SessionBus {
 public:
  explicit SessionBus(const std::string& workdir)
      : daemon_("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"}, {}, workdir),
        workdir_(workdir) {
    if (daemon_.WaitForOutput("\n", seconds(10))) address_ = daemon_.Stdout().substr(0, daemon_.Stdout().find('\n'));
  }
  const std::string& Address() const { return address_; }

  // The menu's layout as gdbus prints it, from the first bus client that has
  // velmira's menu; empty when none has it yet.
  std::string MenuLayout() {
    if (!owner_.empty()) return Layout(owner_);
    std::string names = Gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                               "org.freedesktop.DBus.ListNames"});
    std::smatch m;
    for (std::string rest = names; std::regex_search(rest, m, std::regex(R"('(:[0-9.]+)')")); rest = m.suffix()) {
      std::string layout = Layout(m[1]);
      if (!layout.empty()) {
        owner_ = m[1];
        return layout;
      }
    }
    return "";
  }
  // Clicks the item with this label; false when the menu has none.
  bool Click(const std::string& label) {
    std::smatch m;
    std::string layout = MenuLayout();
    if (!std::regex_search(layout, m, std::regex(R"(\((\d+), \{[^}]*'label': <')" + label + "'>"))) return false;
    Gdbus({"--dest", owner_, "--object-path", kMenuPath, "--method", "com.canonical.dbusmenu.Event", m[1], "clicked",
           "<0>", "0"});
    return true;
  }

 private:
  static constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/velmira/Menu";
  std::string Layout(const std::string& name) {
    std::string layout = Gdbus({"--dest", name, "--object-path", kMenuPath, "--method",
                                "com.canonical.dbusmenu.GetLayout", "0", "--", "-1", "['label','toggle-state']"});
    return layout.starts_with("(uint32") ? layout : "";
  }
  std::string Gdbus(std::vector<std::string> args) {
    // A short time-out: one of the names listed is the caller itself.
    args.insert(args.begin(), {"call", "--address", address_, "--timeout", "2"});
    tests::Process call("/usr/bin/gdbus", args, {}, workdir_);
    (void)call.Wait(seconds(10));  // a failed call prints nothing useful
    return call.Stdout();
  }
  tests::Process daemon_;
  std::string workdir_, address_, owner_;
};

// Whether the layout holds the label with the check mark on or off.
bool MenuShows(const std::string& layout, const std::string& label, bool checked) {
  return std::regex_search(layout, std::regex("\\{[^}]*'label': <'" + label + "'>[^}]*'toggle-state': <" +
                                              (checked ? "1" : "0") + ">"));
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
    exe_ = dir_.Join("app/velmira");
    Install(VELMIRA_BIN, dir_.Join("app"));
    log_ = dir_.Join("app/velmira.log");
  }
  // An installation as a release ships it: the given velmira, its helper,
  // the web window module and the web process extension.
  static void Install(const std::string& program, const std::string& dir) {
    std::filesystem::path built = std::filesystem::path(VELMIRA_BIN).parent_path();
    std::filesystem::create_directories(std::filesystem::path(dir) / "web-process");
    std::filesystem::copy_file(program, std::filesystem::path(dir) / "velmira");
    for (const char* file : {"velmira-ui", "velmira-web.so", "web-process/velmira-web-process.so"}) {
      std::filesystem::copy_file(built / file, std::filesystem::path(dir) / file);
    }
  }
  std::unique_ptr<tests::Process> Start(const std::string& config, std::map<std::string, std::string> env = {}) {
    return Launch(dir_.Write("config.json", config), std::move(env));
  }
  // velmira with its configuration at config_path, which may not exist yet.
  std::unique_ptr<tests::Process> Launch(const std::string& config_path, std::map<std::string, std::string> env = {}) {
    env["VELMIRA_CONFIG"] = config_path;
    env["DISPLAY"] = xvfb_->Display();
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";  // no GPU under Xvfb
    for (const char* key : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) env[key] = dir_.Join(key);
    return std::make_unique<tests::Process>(exe_, std::vector<std::string>{"--ignored"}, env, dir_.path().string());
  }
  // The tests' release build (1.2.3, its feed from the environment) in place
  // of the development build.
  void InstallReleaseBuild() {
    std::filesystem::remove_all(dir_.Join("app"));
    Install(VELMIRA_RELEASE_TEST_BIN, dir_.Join("app"));
  }
  // A screen that shows page on its one monitor and trusts key's releases.
  static std::string UpdatingConfig(const std::string& page, const velmira::update::testing::SigningKey& key,
                                    const nlohmann::json& more = nlohmann::json::object()) {
    nlohmann::json config{{"URL", page},
                          {"Monitors", {{{"Name", "screen"}, {"Width", 1280}, {"Height", 720}, {"Active", true}}}},
                          {"UpdatePublicKey", key.PublicPEM()}};
    config.update(more);
    return config.dump();
  }
  static std::map<std::string, std::string> UpdatingEnv(const velmira::update::testing::ReleaseSite& site) {
    return {{"VELMIRA_TEST_RELEASE_FEED", site.Base()}, {"VELMIRA_DISABLE_SUPERVISOR", "1"}};
  }
  bool LogHas(const std::string& text, milliseconds limit = kUp) {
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
  ASSERT_TRUE(LogHas("wallpaper started")) << Read(log_);
  process->Signal(SIGTERM);  // the supervisor passes it on to its child
  ASSERT_EQ(process->Wait(kEnd), 0);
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
  ASSERT_TRUE(LogHas("wallpaper started")) << Read(log_);
  process->Signal(SIGTERM);
  ASSERT_EQ(process->Wait(kEnd), 0);
  std::string log = Read(log_);
  Find(log, "logging initialized: " + log_);
  // No monitor configured: the menu takes the primary one and saves it.
  Find(log, "building monitor menu: connected=1 active=screen");
  Find(log, "tray application returned");
  EXPECT_EQ(log.find("supervisor"), std::string::npos) << log;
  EXPECT_EQ(log.find("debug"), std::string::npos) << log;

  std::filesystem::remove(log_);
  process = Start(R"({"log":"debug"})", {{"VELMIRA_DISABLE_SUPERVISOR", "1"}});
  ASSERT_TRUE(LogHas("wallpaper started")) << Read(log_);
  process->Signal(SIGINT);
  ASSERT_EQ(process->Wait(kEnd), 0);
  log = Read(log_);
  EXPECT_EQ(log.find("supervisor"), std::string::npos) << log;
  Find(log, "debug: debug logging config preload output log=\"debug\"");
  Find(log, "process signal received: interrupt");
}

TEST_F(VelmiraBinaryTest, AnUnreadableConfigurationStopsWithoutSupervisor) {
  auto process = Start(R"({"log":)");
  ASSERT_EQ(process->Wait(kEnd), 1);
  std::string log = Read(log_);
  Find(log, "debug logging config preload skipped: load config ");
  Find(log, "startup flow failed: load config failed: load config ");
  EXPECT_EQ(log.find("supervisor"), std::string::npos) << log;
}

TEST_F(VelmiraBinaryTest, ShowsThePageOverTheWholeScreenAndKeepsItThere) {
  ServedPage site(dir_);
  auto process = Start(R"({"URL":")" + site.url +
                       R"(","Monitors":[{"Name":"renamed","PositionX":0,"PositionY":0,"Width":1280,"Height":720,"Active":true}],"log":"debug"})",
                       {{"VELMIRA_DISABLE_SUPERVISOR", "1"}});
  auto screen = tests::XScreen::Open(xvfb_->Display());
  ASSERT_NE(screen, nullptr);
  auto covered = [&] { return Covered(*screen); };
  EXPECT_TRUE(Eventually(covered, kUp)) << "screen pixel " << std::hex << screen->Pixel(640, 360) << "\n"
                                                << Read(log_);
  // The menu found the configured monitor by its bounds and saved it under
  // its own name, which the display then matches.
  Find(Read(log_), "building monitor menu: connected=1 active=screen");
  Find(Read(log_), "reason=exact-name");
  EXPECT_NE(Read(dir_.Join("config.json")).find("\"Name\": \"screen\""), std::string::npos);
  // The probe script ran at the document's start and reached the host.
  EXPECT_TRUE(LogHas(R"(debug: receiveAudioStatus input payload={"event":"probe-ready","routingActive":false,"selectedName":""})",
                     seconds(30)))
      << Read(log_);

  ASSERT_TRUE(screen->MoveResizeWindow("Velmira", 400, 300, 320, 200));
  EXPECT_TRUE(LogHas("window repair needed: current={X:400 Y:300 Width:320 Height:200} desired={X:0 Y:0 Width:1280 Height:720}",
                     seconds(20)))
      << Read(log_);
  EXPECT_TRUE(Eventually(covered, seconds(20))) << "the window is back over the whole screen\n" << Read(log_);

  process->Signal(SIGTERM);
  EXPECT_EQ(process->Wait(kEnd), 0);
  std::string log = Read(log_);
  // A development build checks for no update, before anything else.
  size_t update = Find(log, "startup: Application update check disabled for development build");
  size_t runtime = Find(log, "startup: WebKitGTK runtime found: ");
  EXPECT_LT(update, runtime);
  size_t started = Find(log, "wallpaper started");
  size_t stopping = Find(log, "stopping wallpaper: hadWindow=true");
  EXPECT_LT(runtime, started);
  EXPECT_LT(started, stopping);
  Find(log, "tray application returned");
}

TEST_F(VelmiraBinaryTest, AFirstStartAsksForTheURLThenTheTrayMenuStartsThePage) {
  ServedPage site(dir_);
  SessionBus bus(dir_.path().string());
  ASSERT_FALSE(bus.Address().empty()) << "no session bus";
  std::string config_path = dir_.Join("first/config.json");
  auto process = Launch(config_path, {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
  auto screen = tests::XScreen::Open(xvfb_->Display());
  ASSERT_NE(screen, nullptr);

  // The dialog, centred on the screen, drawn over the empty root window.
  std::optional<tests::XScreen::Rect> dialog;
  ASSERT_TRUE(Eventually([&] { return (dialog = screen->WindowGeometry("Velmira")) && dialog->width >= 560; },
                         kUp))
      << Read(log_);
  EXPECT_NEAR(dialog->x + dialog->width / 2, 640, 2);
  EXPECT_NEAR(dialog->y + dialog->height / 2, 360, 2);
  unsigned long root = screen->Pixel(5, 5);
  EXPECT_TRUE(Eventually([&] { return screen->Pixel(dialog->x + 8, dialog->y + 8) != root; }, seconds(30)))
      << "the dialog is drawn";
  EXPECT_TRUE(std::filesystem::exists(config_path)) << "the first configuration is written before the question";

  // Typed over the selected default, with blanks around it.
  ASSERT_TRUE(screen->Type("Velmira", "  " + site.url + "  ", "Return"));
  ASSERT_TRUE(LogHas("tray ready")) << Read(log_);
  EXPECT_NE(Read(config_path).find("\"URL\": \"" + site.url + "\""), std::string::npos) << Read(config_path);

  // The menu as the panel would show it; a first start waits for Start.
  std::string layout;
  ASSERT_TRUE(Eventually([&] { return (layout = bus.MenuLayout()).find("'Exit'") != std::string::npos; },
                         kUp))
      << Read(log_);
  EXPECT_TRUE(MenuShows(layout, "Start", false)) << layout;
  EXPECT_TRUE(MenuShows(layout, R"(screen \(1280x720 @ 0,0\) \[primary\])", true)) << layout;
  EXPECT_TRUE(MenuShows(layout, "System default", true)) << layout;
  EXPECT_TRUE(MenuShows(layout, "Autostart", false)) << layout;
  for (const char* label : {"'URL'", "'Monitor'", "'Audio output'"}) EXPECT_NE(layout.find(label), std::string::npos);
  EXPECT_NE(screen->Pixel(640, 360), ServedPage::kColour);

  ASSERT_TRUE(bus.Click("Start"));
  EXPECT_TRUE(Eventually([&] { return Covered(*screen); }, kUp)) << Read(log_);
  EXPECT_TRUE(Eventually([&] { return MenuShows(bus.MenuLayout(), "Start", true); }, seconds(30)));
  ASSERT_TRUE(bus.Click("Exit"));
  ASSERT_EQ(process->Wait(kEnd), 0);
  std::string log = Read(log_);
  size_t creating = Find(log, "startup: Creating initial config");
  size_t ready = Find(log, "tray ready");
  size_t start = Find(log, "tray start requested");
  size_t exit = Find(log, "exit requested");
  EXPECT_LT(creating, ready);
  EXPECT_LT(ready, start);
  EXPECT_LT(start, exit);
  EXPECT_EQ(log.find("auto start requested"), std::string::npos) << log;

  // The configuration exists now: no question, and the page comes up by itself.
  std::filesystem::remove(log_);
  process = Launch(config_path);
  EXPECT_TRUE(LogHas("auto start requested")) << Read(log_);
  EXPECT_TRUE(Eventually([&] { return Covered(*screen); }, kUp)) << Read(log_);
  process->Signal(SIGTERM);
  EXPECT_EQ(process->Wait(kEnd), 0);
  log = Read(log_);
  EXPECT_LT(Find(log, "tray exit callback"), Find(log, "tray application returned"));
}

// On a Wayland session without XWayland neither program can place a window:
// both end saying what is missing instead of opening Wayland windows.
TEST_F(VelmiraBinaryTest, WithoutAnXDisplayBothProgramsSayWhatIsMissing) {
  const std::string need = "velmira needs an X server (on a Wayland session: XWayland)";
  const std::map<std::string, std::string> wayland{{"WAYLAND_DISPLAY", "wayland-0"},
                                                   {"XDG_SESSION_TYPE", "wayland"},
                                                   {"XDG_RUNTIME_DIR", dir_.path().string()}};
  auto env = wayland;
  env["VELMIRA_CONFIG"] = dir_.Write("config.json", R"({"log":"info"})");
  tests::Process display(exe_, {}, env, dir_.path().string());
  ASSERT_EQ(display.Wait(kEnd), 1);
  Find(Read(log_), "startup flow failed: no X display: DISPLAY is not set; " + need);

  env = wayland;
  env["DISPLAY"] = ":65000";
  tests::Process helper(dir_.Join("app/velmira-ui"), {"url"}, env, dir_.path().string());
  ASSERT_EQ(helper.Wait(kEnd), 2);
  EXPECT_EQ(helper.Stderr(), "cannot open X display \":65000\"; " + need + "\n");
}

// Without the WebKitGTK library velmira still starts, and its check names the
// Debian package to install; a velmira linked against WebKitGTK was stopped
// by the loader before anything was logged. The library is hidden behind an
// empty file in a mount namespace of velmira's own.
TEST_F(VelmiraBinaryTest, WithoutWebKitTheStartUpCheckNamesThePackage) {
  std::string library;
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib", "/lib"}) {
    std::string path = std::string(dir) + "/libwebkit2gtk-4.1.so.0";
    if (std::filesystem::exists(path)) library = std::filesystem::canonical(path).string();
  }
  ASSERT_FALSE(library.empty()) << "no WebKitGTK library to hide";
  tests::Process probe("/usr/bin/unshare", {"-rm", "true"}, {}, dir_.path().string());
  if (probe.Wait(seconds(10)) != 0) GTEST_SKIP() << "no user and mount namespaces here: " << probe.Stderr();

  std::map<std::string, std::string> env{{"VELMIRA_CONFIG", dir_.Write("config.json", R"({"log":"info"})")},
                                         {"DISPLAY", xvfb_->Display()}};
  tests::Process hidden("/usr/bin/unshare",
                        {"-rm", "sh", "-c", "mount --bind /dev/null \"$0\" && exec \"$1\"", library, exe_}, env,
                        dir_.path().string());
  ASSERT_EQ(hidden.Wait(kEnd), 1) << hidden.Stderr();
  std::string log = Read(log_);
  Find(log, "startup: Checking WebKitGTK runtime");
  Find(log, "startup flow failed: select WebKitGTK installer failed: the WebKitGTK runtime is not installed; "
            "install the Debian package \"libwebkit2gtk-4.1-0\"");
}

// Whoever controls the release feed publishes a correctly signed build whose
// real version (1.2.3) is not newer than the running one under a higher
// version (9.9.9). It is downloaded and started once, refuses to run, and the
// old installation comes back, remembers the release and shows the page;
// the next start does not download it again.
TEST_F(VelmiraBinaryTest, ASignedOlderBuildUnderAHigherVersionIsRefusedAndThePageShown) {
  InstallReleaseBuild();
  std::string installed = Read(exe_);
  velmira::update::testing::SigningKey key;
  velmira::update::testing::ReleaseSite site;
  std::filesystem::path built = std::filesystem::path(VELMIRA_BIN).parent_path();
  std::map<std::string, std::string> contents{{"velmira", installed + "\n# served as 9.9.9\n"}};
  for (const char* file : {"velmira-ui", "velmira-web.so", "web-process/velmira-web-process.so"}) {
    contents[file] = Read((built / file).string());
  }
  site.Publish(velmira::update::testing::SignedUpdate("9.9.9", key, contents));

  ServedPage page(dir_);
  // A notice that would wait an hour: only its OK lets the start go on.
  const std::string config = UpdatingConfig(page.url, key, {{"NoticeTimeoutSeconds", 3600}});
  auto screen = tests::XScreen::Open(xvfb_->Display());
  ASSERT_NE(screen, nullptr);
  auto process = Start(config, UpdatingEnv(site));
  ASSERT_TRUE(LogHas("startup notice: A new Velmira version is available.")) << Read(log_);
  ASSERT_TRUE(Eventually(
      [&] {
        // The box and the progress window share the title; Return closes the box.
        (void)screen->TypeIntoEach("Velmira", "", "Return");  // none while the box is not up yet: tried again
        return Read(log_).find("startup: Downloading application update 9.9.9") != std::string::npos;
      },
      kUp))
      << Read(log_);
  ASSERT_EQ(process->Wait(kUp), 0) << "the old program ends for the update\n" << Read(log_);
  EXPECT_TRUE(Eventually([&] { return Covered(*screen); }, kUp)) << Read(log_);
  std::string log = Read(log_);
  EXPECT_LT(Find(log, "startup notice answered"), Find(log, "startup: Downloading application update 9.9.9"));
  size_t refused = Find(log, "startup flow failed: update refused: this program's version \"1.2.3\" is not newer "
                             "than \"1.2.3\", which installed it");
  size_t again = Find(log, "startup: Application is up to date");
  EXPECT_LT(refused, again);
  EXPECT_EQ(Read(exe_), installed) << "nothing of the release stays installed";
  EXPECT_EQ(Read(dir_.Join("app/velmira-update-refused")), "9.9.9\n");
  int downloads = site.Requests();

  // The running program is the script's child, not ours: it is ended by the
  // process id it logged.
  std::smatch m;
  std::string last = log.substr(log.rfind("application starting: pid="));
  ASSERT_TRUE(std::regex_search(last, m, std::regex(R"(pid=(\d+))")));
  pid_t pid = std::stoi(m[1]);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(Eventually([&] { return ::kill(pid, 0) != 0; }, kEnd));

  std::filesystem::remove(log_);
  process = Start(config, UpdatingEnv(site));
  EXPECT_TRUE(LogHas("startup: Application is up to date")) << Read(log_);
  EXPECT_EQ(site.Requests(), downloads + 1) << "only the release document";
  process->Signal(SIGTERM);
  EXPECT_EQ(process->Wait(kEnd), 0);
}

// Anyone who can serve a release document but holds no signing key gets
// nothing onto the screen: no notice, the page as on any start, the reason
// in the log.
TEST_F(VelmiraBinaryTest, AnUnsignedReleaseShowsNothingAndThePageComesUp) {
  InstallReleaseBuild();
  velmira::update::testing::SigningKey key;
  velmira::update::testing::ReleaseSite site;
  auto files = velmira::update::testing::SignedUpdate("9.9.9", key);
  ASSERT_TRUE(files.back().first.ends_with(".sig"));
  files.pop_back();
  site.Publish(files);
  ServedPage page(dir_);
  auto screen = tests::XScreen::Open(xvfb_->Display());
  ASSERT_NE(screen, nullptr);
  auto process = Start(UpdatingConfig(page.url, key), UpdatingEnv(site));
  EXPECT_TRUE(Eventually([&] { return Covered(*screen); }, kUp)) << Read(log_);
  std::string log = Read(log_);
  Find(log, "startup update check skipped: verify application update failed: no signature is published for " +
                velmira::update::testing::ManifestFile("9.9.9"));
  EXPECT_EQ(log.find("startup notice"), std::string::npos) << log;
  process->Signal(SIGTERM);
  EXPECT_EQ(process->Wait(kEnd), 0);
}

// On a screen nobody touches the notice of a good release closes by itself
// after its time limit (set short here) and the start goes on: to the
// download, which fails, and the page.
TEST_F(VelmiraBinaryTest, ANoticeNobodyAnswersClosesByItselfAndTheStartGoesOn) {
  InstallReleaseBuild();
  velmira::update::testing::SigningKey key;
  velmira::update::testing::ReleaseSite site;
  site.Publish(velmira::update::testing::SignedUpdate("9.9.9", key));
  site.Withdraw(velmira::update::testing::AssetFor("velmira", "9.9.9"));
  ServedPage page(dir_);
  auto screen = tests::XScreen::Open(xvfb_->Display());
  ASSERT_NE(screen, nullptr);
  auto process = Start(UpdatingConfig(page.url, key, {{"NoticeTimeoutSeconds", 2}}), UpdatingEnv(site));
  EXPECT_TRUE(Eventually([&] { return Covered(*screen); }, kUp)) << Read(log_);
  std::string log = Read(log_);
  size_t notice = Find(log, "startup notice: A new Velmira version is available.");
  size_t closed = Find(log, "startup notice closed by itself after 2s without an answer");
  size_t failed = Find(log, "startup update check skipped: download application update failed: ");
  EXPECT_LT(notice, closed);
  EXPECT_LT(closed, failed);
  Find(log.substr(failed), "unexpected HTTP status: 404 Not Found");
  process->Signal(SIGTERM);
  EXPECT_EQ(process->Wait(kEnd), 0);
}

// A release whose program file stops coming after its first kilobyte: the
// transfer is given up once nothing came for 15 s, the page comes up, and
// the next start does not try that version again and shows the page at once.
TEST_F(VelmiraBinaryTest, AStalledDownloadIsGivenUpAndNotTriedAgainAtTheNextStart) {
  InstallReleaseBuild();
  velmira::update::testing::SigningKey key;
  velmira::update::testing::ReleaseSite site;
  // Larger than the kilobyte the site sends of it.
  site.Publish(velmira::update::testing::SignedUpdate("9.9.9", key, {{"velmira", std::string(64 * 1024, 'v')}}));
  site.Stall(velmira::update::testing::AssetFor("velmira", "9.9.9"));
  ServedPage page(dir_);
  auto screen = tests::XScreen::Open(xvfb_->Display());
  ASSERT_NE(screen, nullptr);
  const std::string config = UpdatingConfig(page.url, key, {{"NoticeTimeoutSeconds", 1}});
  auto process = Start(config, UpdatingEnv(site));
  // Sooner than the client's 120 s time-out.
  EXPECT_TRUE(Eventually([&] { return Covered(*screen); }, kUp)) << Read(log_);
  std::string log = Read(log_);
  size_t failed = Find(log, "startup update check skipped: download application update failed: ");
  ASSERT_NE(failed, std::string::npos);
  Find(log.substr(failed), "Operation too slow");
  EXPECT_TRUE(Read(dir_.Join("app/velmira-update-failed")).starts_with("9.9.9 ")) << Read(dir_.Join("app/velmira-update-failed"));
  process->Signal(SIGTERM);
  ASSERT_EQ(process->Wait(kEnd), 0);

  std::filesystem::remove(log_);
  int requests = site.Requests();
  process = Start(config, UpdatingEnv(site));
  EXPECT_TRUE(LogHas("wallpaper started")) << Read(log_);
  EXPECT_TRUE(Eventually([&] { return Covered(*screen); }, kUp)) << Read(log_);
  log = Read(log_);
  Find(log, "startup: Application update 9.9.9 held back: its download failed less than 6 hours ago");
  EXPECT_EQ(log.find("startup notice"), std::string::npos) << log;
  EXPECT_EQ(site.Requests(), requests + 1) << "only the release document";
  process->Signal(SIGTERM);
  EXPECT_EQ(process->Wait(kEnd), 0);
}

// A good update (1.2.3 to 1.2.4) whose new program waits at its first
// start for a person who does not come: its configuration went while the
// update was fetched, so it asks for the page's URL. It confirmed its start
// once it ran, so the update stays and is not refused.
TEST_F(VelmiraBinaryTest, AGoodUpdateStaysWhileItsNewProgramWaitsForAPerson) {
  InstallReleaseBuild();
  velmira::update::testing::SigningKey key;
  velmira::update::testing::ReleaseSite site;
  std::filesystem::path built = std::filesystem::path(VELMIRA_BIN).parent_path();
  std::map<std::string, std::string> contents{{"velmira", Read(VELMIRA_RELEASE_NEXT_BIN)}};
  for (const char* file : {"velmira-ui", "velmira-web.so", "web-process/velmira-web-process.so"}) {
    contents[file] = Read((built / file).string());
  }
  site.Publish(velmira::update::testing::SignedUpdate("1.2.4", key, contents));
  ServedPage page(dir_);
  auto screen = tests::XScreen::Open(xvfb_->Display());
  ASSERT_NE(screen, nullptr);
  // The update's private directory goes where the test sees it.
  std::filesystem::create_directories(dir_.Join("tmp"));
  auto env = UpdatingEnv(site);
  env["TMPDIR"] = dir_.Join("tmp");
  auto process = Start(UpdatingConfig(page.url, key, {{"NoticeTimeoutSeconds", 3600}}), env);
  ASSERT_TRUE(LogHas("startup notice: A new Velmira version is available.")) << Read(log_);
  std::filesystem::remove(dir_.Join("config.json"));  // read already: the key, the notice's time
  ASSERT_TRUE(Eventually(
      [&] {
        (void)screen->TypeIntoEach("Velmira", "", "Return");  // none while the box is not up yet: tried again
        return Read(log_).find("startup: Downloading application update 1.2.4") != std::string::npos;
      },
      kUp))
      << Read(log_);
  ASSERT_EQ(process->Wait(kUp), 0) << "the old program ends for the update\n" << Read(log_);

  // The new program asks, and nobody answers.
  std::optional<tests::XScreen::Rect> dialog;
  ASSERT_TRUE(Eventually([&] { return (dialog = screen->WindowGeometry("Velmira")) && dialog->width >= 560; }, kUp))
      << Read(log_);
  auto staged = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Join("tmp"))) {
      if (entry.path().filename().string().starts_with("velmira-update-")) return true;
    }
    return false;
  };
  // The replace script ends once it has its answer: at once when confirmed,
  // after its whole wait (120 s) when not.
  EXPECT_TRUE(Eventually([&] { return !staged(); }, seconds(120) + kUp)) << Read(log_);
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("app/velmira-update-refused")))
      << Read(dir_.Join("app/velmira-update-refused"));
  EXPECT_EQ(Read(exe_), contents["velmira"]) << "the update stays installed";
  std::string log = Read(log_);
  size_t confirmed = Find(log, "application update confirmed: version 1.2.4");
  EXPECT_LT(confirmed, Find(log, "startup: Creating initial config"));
  EXPECT_TRUE(screen->WindowGeometry("Velmira").has_value()) << "the question is still up";

  // Answered at last, the new program goes on to its tray and is ended by
  // the process id it logged (it is the script's child, not ours).
  ASSERT_TRUE(screen->Type("Velmira", "", "Escape"));
  ASSERT_TRUE(LogHas("tray ready")) << Read(log_);
  std::smatch m;
  std::string last = Read(log_);
  last = last.substr(last.rfind("application starting: pid="));
  ASSERT_TRUE(std::regex_search(last, m, std::regex(R"(pid=(\d+) version=1\.2\.4)"))) << last;
  pid_t pid = std::stoi(m[1]);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(Eventually([&] { return ::kill(pid, 0) != 0; }, kEnd));
}

TEST_F(VelmiraBinaryTest, TheWindowHelperKeepsTheURLOnEscapeAndClosesOnTheMarker) {
  auto screen = tests::XScreen::Open(xvfb_->Display());
  ASSERT_NE(screen, nullptr);
  std::map<std::string, std::string> env{{"DISPLAY", xvfb_->Display()}, {"VELMIRA_FIRST_RUN", "0"},
                                         {"VELMIRA_WEBKIT_VERSION", ""}};
  std::string helper = dir_.Join("app/velmira-ui");
  tests::Process dialog("/bin/sh", {"-c", "printf ' http://kitchen/board ' | exec '" + helper + "' url"}, env,
                        dir_.path().string());
  ASSERT_TRUE(Eventually([&] { return screen->WindowGeometry("Velmira").has_value(); }, kUp));
  ASSERT_TRUE(screen->Type("Velmira", "typed but cancelled", "Escape"));
  ASSERT_EQ(dialog.Wait(kEnd), 0) << dialog.Stderr();
  EXPECT_EQ(dialog.Stdout(), "http://kitchen/board") << "the current URL, trimmed, without a line break";

  std::string status = dir_.Write("status.txt", "Downloading\n1572864\n3145728\n");
  tests::Process window(helper, {"status", status}, env, dir_.path().string());
  std::optional<tests::XScreen::Rect> shown;
  ASSERT_TRUE(Eventually([&] { return (shown = screen->WindowGeometry("Velmira")).has_value(); }, kUp));
  EXPECT_GE(shown->width, 520);
  dir_.Write("status.txt", "__CLOSE__");
  EXPECT_EQ(window.Wait(kEnd), 0) << "the window closes by itself";
  EXPECT_FALSE(screen->WindowGeometry("Velmira").has_value());

  // A message box says how it ended: OK, or its time ran out.
  tests::Process ok("/bin/sh", {"-c", "echo Updated | exec '" + helper + "' message Velmira 3600"}, env,
                    dir_.path().string());
  ASSERT_TRUE(Eventually([&] { return screen->WindowGeometry("Velmira").has_value(); }, kUp));
  ASSERT_TRUE(Eventually(
      [&] {
        (void)screen->TypeIntoEach("Velmira", "", "Return");  // tried again until the box takes it
        return !ok.Running();
      },
      kUp));
  EXPECT_EQ(ok.Wait(kEnd), 0) << ok.Stderr();
  EXPECT_EQ(ok.Stdout(), "ok");
  tests::Process unanswered("/bin/sh", {"-c", "echo Updated | exec '" + helper + "' message Velmira 1"}, env,
                            dir_.path().string());
  EXPECT_EQ(unanswered.Wait(kEnd), 0) << unanswered.Stderr();
  EXPECT_EQ(unanswered.Stdout(), "timeout");
}

}  // namespace

namespace {

// The screen reader lists the windows, then asks about each: one that went
// in between (a closing dialog) is skipped instead of ending the test binary
// through Xlib's default error handler.
TEST(VelmiraXScreenTest, WindowsThatVanishDuringALookupAreSkipped) {
  std::string why;
  auto xvfb = velmira::testing::Xvfb::Start(640, 480, &why);
  if (!xvfb) {
    if (velmira::testing::XvfbRequired()) FAIL() << why;
    GTEST_SKIP() << "no X server: " << why;
  }
  auto screen = tests::XScreen::Open(xvfb->Display());
  ASSERT_NE(screen, nullptr);
  tests::WindowChurn churn(xvfb->Display());
  ASSERT_TRUE(churn.Running());
  ASSERT_TRUE(Eventually([&] { return churn.Cycles() > 0; }, seconds(10)));
  int start = churn.Cycles();
  auto deadline = std::chrono::steady_clock::now() + seconds(3);
  int lookups = 0;
  while (std::chrono::steady_clock::now() < deadline || churn.Cycles() - start < 200) {
    EXPECT_FALSE(screen->WindowGeometry("Velmira").has_value());
    ++lookups;
  }
  EXPECT_GT(lookups, 0);
}

}  // namespace
