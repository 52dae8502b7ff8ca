/*
 * Checks how configuration files are decoded, saved, located and first created, using real files
 * in temporary directories. Load and Save normalise as well as convert, so the expected values of
 * the file tests show both steps together. Most tests pin a ConfigFile to one path through the
 * VELMIRA_CONFIG lookup, while the path tests change the working directory, which is shared by the
 * whole process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "velmira/config/app_config.h"
#include "velmira/config/file.h"

namespace velmira::config {
namespace {

using monitor::MonitorConfig;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened reads as an
// empty string.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The returned function owns the map. It tells an unset variable (nullopt) from one set to an
// empty string, a difference the path tests depend on.
platform::config::Environment Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// VELMIRA_CONFIG is consulted first and is not empty here, so the locator needs neither arguments
// nor an executable.
Locator At(const std::string& path) { return {.env = Env({{"VELMIRA_CONFIG", path}})}; }

MonitorConfig M(std::string name, bool active = false, bool primary = false) {
  return {.name = std::move(name), .is_primary = primary, .active = active, .width = 1920, .height = 1080};
}

TEST(VelmiraConfigLoad, FilesToLoadedValues) {
  struct Case {
    const char* name;
    std::string file;
    // Compared as a whole, so a field that a row leaves out must load as its default.
    AppConfig want;
  };
  // NormalizeConfig fills this in, so rows without a URL in the file still expect it.
  const std::string url = std::string(kDefaultURL);
  // Decoding and normalising both show in these rows. In the three-monitor row the decoder yields
  // three active entries and normalising leaves only "a"; in the blank URL row "  " survives,
  // because only an empty string gets the default.
  const Case cases[] = {
      {"empty object gets the defaults", "{}", {.url = url}},
      {"null reads as empty", "null", {.url = url}},
      {"keys in any case, log trimmed and lowered",
       R"({"url":"http://a/","LOG":" Debug ","audio":{"id":"x","NAME":"Speakers","active":true}})",
       {.url = "http://a/", .audio = {"x", "Speakers", true}, .log = "debug"}},
      {"keys apply in document order", R"({"URL":"http://a/","url":"http://b/"})",
       {.url = "http://b/"}},
      {"other log values are cleared", R"({"log":"info"})", {.url = url}},
      {"blank URL is kept", R"({"URL":"  "})", {.url = "  "}},
      {"three active monitors keep only the first",
       R"({"Monitors":[{"Name":"a","Active":true},{"Name":"b","Active":true},{"Name":"c","Active":true}]})",
       {.url = url,
        .monitors = {{.name = "a", .active = true}, {.name = "b"}, {.name = "c"}}}},
      {"no active monitor: the first", R"({"Monitors":[{"Name":"a"},{"Name":"b","IsPrimary":true}]})",
       {.url = url, .monitors = {{.name = "a", .active = true}, {.name = "b", .is_primary = true}}}},
      {"bounds and unknown keys",
       R"({"Monitors":[{"Name":"HDMI-1","PositionX":-1920,"PositionY":0,"Width":1920,"Height":1080,"Extra":[1]}],"theme":1})",
       {.url = url,
        .monitors = {{.name = "HDMI-1", .active = true, .position_x = -1920, .width = 1920, .height = 1080}}}},
      {"empty audio ids are inactive", R"({"Audio":{"ID":"","Name":"","Active":true}})", {.url = url}},
      {"audio with only a name stays active", R"({"Audio":{"Name":"USB","Active":true}})",
       {.url = url, .audio = {"", "USB", true}}},
      {"null values leave fields empty", R"({"URL":null,"Monitors":null,"Audio":null,"log":null})", {.url = url}},
      {"the update key is kept as written", R"({"updatepublickey":" PEM\n"})",
       {.url = url, .update_public_key = " PEM\n"}},
      {"the notice's time limit", R"({"noticetimeoutseconds":2})", {.url = url, .notice_timeout_seconds = 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempDir dir;
    std::string path = dir.Write("config.json", c.file);
    auto got = ConfigFile(At(path)).Load();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(Read(path), c.file) << "a load never writes";
  }
}

// A file that cannot be decoded must fail both Load and Update and keep its bytes, so that a
// user's typing error is not replaced by defaults.
TEST(VelmiraConfigLoad, BadFilesFailAndAreLeftUntouched) {
  // 18446744073709551615 is the largest uint64_t: it parses as an unsigned integer but does not
  // fit the int64_t field. The limits of the notice time are tested just outside 1 and 3600, with
  // 0 and 3601.
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "{\"URL\": "},
      {"not an object", "[1,2]"},
      {"URL a number", R"({"URL":3})"},
      {"width a text", R"({"Monitors":[{"Width":"1920"}]})"},
      {"width with a fraction", R"({"Monitors":[{"Width":1920.5}]})"},
      {"width beyond 64 bits", R"({"Monitors":[{"Width":18446744073709551615}]})"},
      {"active a text, folded key", R"({"audio":{"active":"yes"}})"},
      {"monitors an object", R"({"Monitors":{"Name":"a"}})"},
      {"a monitor a text", R"({"Monitors":["DP-1"]})"},
      {"a notice that closes at once", R"({"NoticeTimeoutSeconds":0})"},
      {"a notice that waits for hours", R"({"NoticeTimeoutSeconds":3601})"},
      {"a notice time limit as text", R"({"NoticeTimeoutSeconds":"30"})"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    platform::testing::TempDir dir;
    std::string path = dir.Write("config.json", text);
    ConfigFile file(At(path));
    EXPECT_FALSE(file.Load().has_value());
    // The change itself succeeds, so a failure comes from the load before it, and the unchanged
    // bytes below show that nothing was saved.
    auto st = file.Update([](AppConfig& c) {
      c.url = "http://changed/";
      return platform::Status{};
    });
    EXPECT_FALSE(st.has_value());
    EXPECT_EQ(Read(path), text);
  }
  // The empty first monitor is valid, so the error must carry index 1 and the nested key.
  auto wrong = DecodeConfig(R"({"Monitors":[{},{"Height":true}]})");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Text(), "config value Monitors[1].Height: want an integer, got bool");
  EXPECT_EQ(DecodeConfig(R"({"NoticeTimeoutSeconds":-5})").error().Text(),
            "config value NoticeTimeoutSeconds: want 1 to 3600 seconds, got -5");
  // A 0 in the struct means the default, although a 0 written in a file is refused above.
  EXPECT_EQ(NoticeTimeout(AppConfig{}), std::chrono::seconds(30));
  EXPECT_EQ(NoticeTimeout(AppConfig{.notice_timeout_seconds = 2}), std::chrono::seconds(2));

  platform::testing::TempDir dir;
  auto missing = ConfigFile(At(dir.Join("none.json"))).Load();
  ASSERT_FALSE(missing.has_value());
  // The error is wrapped with the path yet still answers to kNotExist, so a caller can tell a
  // missing file from a broken one.
  EXPECT_TRUE(missing.error().Is(platform::kNotExist));
}

// Pins the exact text written to disk: key order, indentation, escapes and left-out keys. A change
// to the expected text is a change to the file format.
TEST(VelmiraConfigSave, WrittenForm) {
  AppConfig config{.url = "http://x/?a=<b>&c",
                   .monitors = {{.name = "DP-1", .is_primary = true, .position_x = -5, .width = 1920, .height = 1080},
                                {.name = "HDMI-1", .active = true}},
                   .audio = {"alsa_output.usb", "USB <Speakers>", true},
                   .log = " DEBUG",
                   .update_public_key = "-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----\n",
                   .notice_timeout_seconds = 45};
  // Runs before Save, on a value not yet normalised, so it tests the escaping of EncodeConfig
  // alone.
  EXPECT_EQ(EncodeConfig(config).find('<'), std::string::npos);
  platform::testing::TempDir dir;
  // Neither sub nor dir exists yet, so Save has to create both.
  std::string path = dir.Join("sub/dir/config.json");
  ConfigFile file(At(path));
  ASSERT_TRUE(file.Save(config).has_value());
  EXPECT_EQ(config.log, "debug") << "saving normalises in place";
  EXPECT_EQ(Read(path), R"({
  "URL": "http://x/?a=\u003cb\u003e\u0026c",
  "Monitors": [
    {
      "Name": "DP-1",
      "IsPrimary": true,
      "Active": false,
      "PositionX": -5,
      "PositionY": 0,
      "Width": 1920,
      "Height": 1080
    },
    {
      "Name": "HDMI-1",
      "IsPrimary": false,
      "Active": true,
      "PositionX": 0,
      "PositionY": 0,
      "Width": 0,
      "Height": 0
    }
  ],
  "Audio": {
    "ID": "alsa_output.usb",
    "Name": "USB \u003cSpeakers\u003e",
    "Active": true
  },
  "log": "debug",
  "UpdatePublicKey": "-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----\n",
  "NoticeTimeoutSeconds": 45
})");
  auto back = file.Load();
  ASSERT_TRUE(back.has_value());
  // Equality holds because Save normalised config in place; the original " DEBUG" would not equal
  // the "debug" read back.
  EXPECT_EQ(*back, config);

  // Overwrites the longer file with a nearly empty configuration. "info" is cleared by
  // normalising, so "log" is left out along with the unset key and notice time.
  AppConfig bare{.log = "info"};
  ASSERT_TRUE(file.Save(bare).has_value());
  EXPECT_EQ(Read(path), R"({
  "URL": "http://localhost:3100/#/columns-fullscreen",
  "Monitors": null,
  "Audio": {
    "ID": "",
    "Name": "",
    "Active": false
  }
})");
}

// Each update appends to the list it has just loaded. If the lock did not span both load and save,
// two threads could start from the same list and one entry would vanish from the final count of 4
// * 10 = 40.
TEST(VelmiraConfigSave, ConcurrentUpdatesLoseNoChange) {
  platform::testing::TempDir dir;
  std::string path = dir.Join("config.json");
  ConfigFile file(At(path));
  AppConfig start;
  ASSERT_TRUE(file.Save(start).has_value());
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop variable changes, and then ends, while the threads
    // still run.
    threads.emplace_back([&file, t] {
      for (int i = 0; i < kEach; ++i) {
        auto st = file.Update([t](AppConfig& c) {
          c.monitors.push_back({.name = std::to_string(t)});
          return platform::Status{};
        });
        // A failed ASSERT returns from the lambda only, so it ends this thread's loop and not the
        // test.
        ASSERT_TRUE(st.has_value()) << st.error().Text();
      }
    });
  }
  // All threads must be joined before the file is read and counted, and before they are destroyed,
  // which would otherwise terminate the program.
  for (auto& th : threads) th.join();
  auto got = file.Load();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->monitors.size(), size_t{kThreads * kEach});
  // Only config.json may remain, so whatever the atomic write creates on the way must be gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
}

TEST(VelmiraConfigEdit, ReplaceMonitorsMarksTheChosenOne) {
  struct Case {
    const char* name;
    std::vector<MonitorConfig> current;
    std::string chosen;
    // A list rather than one name, so that two marked monitors, or none, would also fail.
    std::vector<std::string> want_active;  // names, in order
  };
  const std::vector<MonitorConfig> fresh = {M("DP-1"), M("HDMI-1"), M("HDMI-2")};
  // In the row with no active monitor the expected HDMI-2 is last in the new list, which shows
  // that the name came from the first entry of the current list and not from the fallback to the
  // first new one.
  const Case cases[] = {
      {"by name", {M("DP-1", true)}, "HDMI-2", {"HDMI-2"}},
      {"empty name keeps the current active", {M("DP-1"), M("HDMI-1", true)}, "", {"HDMI-1"}},
      {"empty name, none active: the current first", {M("HDMI-2"), M("DP-1")}, "", {"HDMI-2"}},
      {"no match: the first new one", {M("DP-1", true)}, "VGA-1", {"DP-1"}},
      {"names compared with case", {}, "hdmi-1", {"DP-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig config{.monitors = c.current};
    ReplaceConfigMonitors(config, fresh, c.chosen);
    ASSERT_EQ(config.monitors.size(), fresh.size());
    std::vector<std::string> active;
    for (const auto& m : config.monitors) {
      if (m.active) active.push_back(m.name);
    }
    EXPECT_EQ(active, c.want_active);
  }
  AppConfig config{.monitors = {M("DP-1", true)}};
  // An empty new list must not reach the fallback, which would call front() on an empty vector.
  ReplaceConfigMonitors(config, {}, "");
  EXPECT_TRUE(config.monitors.empty());
}

TEST(VelmiraConfigEdit, SetURL) {
  AppConfig config{.url = "http://a/"};
  EXPECT_FALSE(SetConfigURL(config, "   "));
  // Equal to the stored URL once trimmed, so it counts as unchanged.
  EXPECT_FALSE(SetConfigURL(config, " http://a/\n"));
  EXPECT_EQ(config.url, "http://a/");
  EXPECT_TRUE(SetConfigURL(config, "  http://b/ "));
  EXPECT_EQ(config.url, "http://b/");
}

// Runs each path test inside an empty temporary directory, because GetConfigPath looks for
// config.json relative to the working directory.
class VelmiraConfigPath : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // Called before the fixture is destroyed, so the process has left the directory by the time dir_
  // goes away.
  void TearDown() override { std::filesystem::current_path(old_); }
  platform::testing::TempDir dir_;
  std::filesystem::path old_;
};

TEST_F(VelmiraConfigPath, FirstMatchWins) {
  auto exe = [] { return platform::Result<std::string>("/opt/velmira/velmira"); };
  // The executable lookup succeeds in this helper, so value() is not expected to meet an error;
  // the failing lookup is tested separately below.
  auto path = [&](std::map<std::string, std::string> env, std::vector<std::string> args) {
    return GetConfigPath({.env = Env(std::move(env)), .args = std::move(args), .executable = exe}).value();
  };
  EXPECT_EQ(path({{"VELMIRA_CONFIG", "/etc/v.json"}}, {"/arg.json"}), "/etc/v.json");
  // An empty variable counts as unset, and the argument is trimmed.
  EXPECT_EQ(path({{"VELMIRA_CONFIG", ""}}, {" /arg.json "}), "/arg.json");
  // The first argument is an option, so the second is not considered, and with no config.json in
  // the working directory the executable's directory is used.
  EXPECT_EQ(path({}, {"--debug", "/second.json"}), "/opt/velmira/config.json") << "only the first argument counts";
  EXPECT_EQ(path({}, {"  "}), "/opt/velmira/config.json");
  std::filesystem::create_directory(dir_.Join("config.json"));  // any kind of entry
  // The result stays relative and comes before the executable's directory.
  EXPECT_EQ(path({}, {"-x", "/second.json"}), "config.json");

  // The executable lookup would fail, but it is not reached while config.json exists; once that
  // entry is removed, its error comes back unchanged.
  auto unknown = GetConfigPath({.env = Env({}), .executable = [] { return platform::Result<std::string>(platform::Fail("no exe")); }});
  ASSERT_TRUE(unknown.has_value()) << "the working directory's file is found first";
  std::filesystem::remove(dir_.Join("config.json"));
  unknown = GetConfigPath({.env = Env({}), .executable = [] { return platform::Result<std::string>(platform::Fail("no exe")); }});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), "no exe");
}

// Hands out the same list on every call, so the tests need no connected display.
class FixedMonitors final : public monitor::MonitorSource {
 public:
  explicit FixedMonitors(std::vector<MonitorConfig> list) : list_(std::move(list)) {}
  platform::Result<std::vector<MonitorConfig>> GetMonitors() override { return list_; }

 private:
  std::vector<MonitorConfig> list_;
};

TEST(VelmiraConfigDiagnostic, FirstConfigurationFromTheConnectedMonitors) {
  platform::testing::TempDir dir;
  std::string path = dir.Join("new/dir/config.json");
  ConfigFile file(At(path));
  EXPECT_FALSE(file.Exists().value());

  // With no monitors the run must fail before saving, so the file still does not exist afterwards.
  FixedMonitors none({});
  auto st = PerformDiagnosticRun(file, none);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "no monitors found");
  EXPECT_FALSE(file.Exists().value());

  // The primary monitor is second on purpose: the fallback to the first would mark the other one.
  FixedMonitors two({M("DP-1"), M("HDMI-1", false, true)});
  ASSERT_TRUE(PerformDiagnosticRun(file, two).has_value());
  EXPECT_TRUE(file.Exists().value());
  auto got = file.Load().value();
  EXPECT_EQ(got.url, kDefaultURL);
  ASSERT_EQ(got.monitors.size(), 2u);
  EXPECT_FALSE(got.monitors[0].active);
  EXPECT_TRUE(got.monitors[1].active) << "the primary one";

  // Runs over the file written above and replaces it. With no primary, the first monitor becomes
  // active through the normalising in Save.
  FixedMonitors no_primary({M("DP-1"), M("HDMI-1")});
  ASSERT_TRUE(PerformDiagnosticRun(file, no_primary).has_value());
  EXPECT_TRUE(file.Load().value().monitors[0].active);
}

}  // namespace
}  // namespace velmira::config
