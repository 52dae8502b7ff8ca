/*
 * Tests the autostart rules against FakeEntry, which keeps the command in memory and fails on
 * demand, and then against the XDG entry file in a temporary directory. Both supply the same
 * AutostartDeps functions, so the same rules run over either. Env stands in for the process
 * environment and points the file tests at that directory.
 */
#include "velmira/autostart/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/testing/temp_dir.h"
#include "velmira/autostart/xdg_entry.h"

namespace velmira::autostart {
namespace {

constexpr const char* kExe = "/opt/velmira/velmira";
// A sentinel of the test's own. Finding it with Is() shows that a wrapped error keeps its cause
// and not just its text.
inline constexpr platform::Sentinel kBoom{"boom"};

// An in-memory entry; failures on demand.
struct FakeEntry {
  std::optional<std::string> command;
  std::optional<platform::Error> read_error, write_error, remove_error;
  std::optional<std::string> store_instead;  // what a lying write stores

  // The lambdas for the entry hold this, so the FakeEntry must outlive the deps and stay where it
  // is; exe is copied. A set error is returned before the command is touched, so a failed write or
  // remove leaves it unchanged.
  AutostartDeps Deps(std::string exe = kExe) {
    return {
        .executable = [exe] { return platform::Result<std::string>(exe); },
        .read = [this]() -> platform::Result<std::string> {
          if (read_error) return platform::Fail(*read_error);
          if (!command) return platform::Fail(platform::kNotExist);
          return *command;
        },
        .write = [this](std::string_view c) -> platform::Status {
          if (write_error) return platform::Fail(*write_error);
          // With store_instead set, the write reports success but stores another command, which
          // only reading back can reveal.
          command = store_instead.value_or(std::string(c));
          return {};
        },
        .remove = [this]() -> platform::Status {
          if (remove_error) return platform::Fail(*remove_error);
          if (!command) return platform::Fail(platform::kNotExist);
          command.reset();
          return {};
        },
    };
  }
};

TEST(VelmiraAutostart, WhichCommandsCountAsOn) {
  // In the last form that counts as on, the quotes go, "x/.." cancels out and /opt/velmira/velmira
  // is left. With --kiosk the argument stays in the compared text, so it differs.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false},
      {"\"/opt/velmira/velmira\"", true},
      {"/opt/velmira/velmira", true},                // unquoted
      {" \"/opt/velmira/velmira\" ", true},          // blanks around
      {"\"/OPT/Velmira/VELMIRA\"", false},         // another letter case: another file
      {"/opt/velmira/Velmira", false},
      {"\"/opt//velmira/./velmira\"", true},         // a doubled separator
      {"\"/opt/x/../velmira/velmira\"", true},
      {"\"/opt/velmira/velmira\" --kiosk", false},  // with arguments
      {"\"/usr/bin/other\"", false},
      {"\"\"", false},
      {"", false},
  };
  for (const auto& [command, want] : cases) {
    FakeEntry entry{.command = command};
    auto got = AutostartEnabled(entry.Deps());
    // Off is an answer and not a failure: even a missing or empty command must give a value.
    ASSERT_TRUE(got.has_value()) << command.value_or("(none)");
    EXPECT_EQ(*got, want) << command.value_or("(none)");
  }
  // A read error other than kNotExist has to come through with its text unchanged.
  FakeEntry broken{.read_error = platform::Error("not a text value")};
  auto got = AutostartEnabled(broken.Deps());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "not a text value");
}

TEST(VelmiraAutostart, EnableWritesTheQuotedPathAndVerifies) {
  // The old command carries an argument, so it would not count as on; the write must replace it
  // whole.
  FakeEntry entry{.command = "\"/opt/velmira/velmira\" --old"};
  ASSERT_TRUE(EnsureAutostartEnabled(entry.Deps()).has_value());
  EXPECT_EQ(entry.command, "\"/opt/velmira/velmira\"");

  FakeEntry failing{.write_error = platform::Error::Of(kBoom, "disk full")};
  auto st = EnsureAutostartEnabled(failing.Deps());
  ASSERT_FALSE(st.has_value());
  // The prefix is added by EnsureAutostartEnabled, and the rest is the text of the error made from
  // kBoom.
  EXPECT_EQ(st.error().Text(), "write autostart Run value failed: boom: disk full");
  EXPECT_TRUE(st.error().Is(kBoom));

  FakeEntry lying{.store_instead = "/usr/bin/other"};
  st = EnsureAutostartEnabled(lying.Deps());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "autostart Run value was written but verification failed");

  // The quote is refused before anything is written, so the command is still unset at the end.
  FakeEntry quoted;
  st = EnsureAutostartEnabled(quoted.Deps("/opt/a\"b/velmira"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "executable path contains an unsupported quote: /opt/a\"b/velmira");
  EXPECT_FALSE(quoted.command.has_value());
}

TEST(VelmiraAutostart, DisableRemovesWhateverIsThere) {
  FakeEntry other{.command = "/usr/bin/other"};
  ASSERT_TRUE(DisableAutostart(other.Deps()).has_value());
  EXPECT_FALSE(other.command.has_value());
  // The first call emptied the entry, so this remove reports kNotExist, which DisableAutostart
  // turns into success.
  ASSERT_TRUE(DisableAutostart(other.Deps()).has_value()) << "missing counts as done";
  FakeEntry failing{.command = "x", .remove_error = platform::Error::Of(kBoom, "read-only")};
  auto st = DisableAutostart(failing.Deps());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "delete autostart Run value failed: boom: read-only");
  EXPECT_TRUE(st.error().Is(kBoom));
}

// Binary mode keeps the bytes as they are in the file. A file that cannot be opened gives an empty
// text.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The variables move into the returned function, which therefore does not depend on the caller's
// map. An absent name gives nullopt, which differs from a variable set to "".
platform::config::Environment Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(VelmiraAutostartXdg, EntryFileRoundTrip) {
  platform::testing::TempDir dir;
  // Characters the desktop entry's Exec must escape.
  const std::string exe = "/opt/my apps/v$1 100%/velmira\\x";
  // HOME names a directory that should not exist, so the entry has to come from XDG_CONFIG_HOME.
  auto deps = XdgAutostartDeps(Env({{"XDG_CONFIG_HOME", dir.Join("cfg")}, {"HOME", "/nonexistent"}}),
                               [exe] { return platform::Result<std::string>(exe); });
  const std::string path = dir.Join("cfg/autostart/velmira.desktop");
  EXPECT_FALSE(AutostartEnabled(deps).value()) << "no directory, no entry";
  // Disabling must succeed as well while the autostart directory does not exist.
  ASSERT_TRUE(DisableAutostart(deps).has_value());

  auto st = EnsureAutostartEnabled(deps);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  // Two layers of escaping meet in Exec. Quoting puts a backslash before "$" and before a
  // backslash, then the string value doubles each backslash. In the file "$" therefore has two
  // backslashes ahead of it, and the single backslash of the path has become four. "%" is doubled,
  // since a single one starts a field code.
  EXPECT_EQ(Read(path),
            "[Desktop Entry]\nType=Application\nName=Velmira\nComment=Full-monitor web display\n"
            "Exec=\"/opt/my apps/v\\\\$1 100%%/velmira\\\\\\\\x\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask cuts off the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Reading has to undo both layers of escaping, or the command would not equal exe.
  EXPECT_TRUE(AutostartEnabled(deps).value());

  ASSERT_TRUE(DisableAutostart(deps).has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(AutostartEnabled(deps).value());
}

// Reads entries that EnsureAutostartEnabled did not write. A usable entry gives true or false,
// while one without a plain Exec key in its [Desktop Entry] group is an error.
TEST(VelmiraAutostartXdg, HandWrittenEntries) {
  struct Case {
    const char* name;
    std::string entry;
    std::optional<bool> want;  // nullopt: an error
  };
  // The field code %U counts as an argument, so that entry is off. Hidden=true switches an entry
  // off although its Exec names this executable. Exec[de] does not stand in for Exec, nor does an
  // Exec under [Desktop Action x].
  const Case cases[] = {
      {"unquoted", "[Desktop Entry]\nType=Application\nExec=/opt/velmira/velmira\n", true},
      {"blanks around =", "[Desktop Entry]\nExec = /opt/velmira/velmira\r\n", true},
      {"another letter case", "[Desktop Entry]\nExec=/OPT/Velmira/velmira\n", false},
      {"doubled separator", "# made by hand\n[Desktop Entry]\nExec=\"/opt//velmira/velmira\"\n", true},
      {"with arguments", "[Desktop Entry]\nExec=\"/opt/velmira/velmira\" --kiosk\n", false},
      {"field code", "[Desktop Entry]\nExec=/opt/velmira/velmira %U\n", false},
      {"hidden", "[Desktop Entry]\nExec=/opt/velmira/velmira\nHidden=true\n", false},
      {"localised key only", "[Desktop Entry]\nExec[de]=/opt/velmira/velmira\n", std::nullopt},
      {"Exec in another group", "[Desktop Entry]\nName=V\n[Desktop Action x]\nExec=/opt/velmira/velmira\n",
       std::nullopt},
      {"not an entry", "garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so no entry is left over from the one before.
    platform::testing::TempDir dir;
    dir.Write(".config/autostart/velmira.desktop", c.entry);
    // XDG_CONFIG_HOME relative: ignored, HOME/.config is used.
    auto deps = XdgAutostartDeps(Env({{"XDG_CONFIG_HOME", "relative"}, {"HOME", dir.path().string()}}),
                                 [] { return platform::Result<std::string>(kExe); });
    auto got = AutostartEnabled(deps);
    // Asks whether the optional is empty, not whether it holds false: an expected false goes on to
    // the comparison below.
    if (!c.want) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, *c.want);
  }
  // With neither XDG_CONFIG_HOME nor HOME set there is nothing to build a path from, and this must
  // be an error.
  EXPECT_FALSE(AutostartEntryPath(Env({})).has_value());
}

}  // namespace
}  // namespace velmira::autostart
