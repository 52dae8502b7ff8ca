/*
 * Checks how a configuration source picks its file, turns JSON values into text and reads them
 * back as strings, booleans and integers. The fixture writes files into a temporary directory and
 * names them through a variable in a fake environment, whose map the loaded source goes on
 * reading. The accessor tests at the end build sources straight from values and need no file.
 */
#include "platform/config/source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/testing/temp_dir.h"

namespace platform::config {
namespace {

namespace fs = std::filesystem;

// A map-backed environment; the process environment stays untouched.
struct FakeEnv {
  // Shared so that the function from Lookup sees later Set calls and keeps the map alive after the
  // FakeEnv is gone.
  std::shared_ptr<std::map<std::string, std::string>> vars = std::make_shared<std::map<std::string, std::string>>();
  Environment Lookup() const {
    return [vars = vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars->find(name);
      if (it == vars->end()) return std::nullopt;
      return it->second;
    };
  }
  void Set(const std::string& name, const std::string& value) const { (*vars)[name] = value; }
};

class SourceTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, std::string_view content) const {
    return temp_.Write(name, std::string(content));
  }
  // A failed load is recorded and an empty Source returned, so the calling test runs on. The
  // message is evaluated only on failure, when error() may be called.
  Source MustLoad(std::string_view content) {
    env_.Set("TEST_CONFIG_PATH", Write("config.json", content));
    auto source = Source::Load("TEST_CONFIG_PATH", "unused.json", env_.Lookup());
    EXPECT_TRUE(source.has_value()) << source.error().Text();
    return source.value_or(Source());
  }

  platform::testing::TempDir temp_;
  // Bound to temp_, so it has to be declared after it.
  const fs::path& dir_ = temp_.path();
  FakeEnv env_;
};

// The variable is unset here, so the default path decides; a blank path counts as no file, and
// Path() stays empty.
TEST_F(SourceTest, MissingDefaultFileOrBlankDefaultIsAnEmptySource) {
  for (std::string default_path : {(dir_ / "absent.json").string(), std::string(""), std::string("   ")}) {
    auto source = Source::Load("TEST_CONFIG_PATH", default_path, env_.Lookup());
    ASSERT_TRUE(source.has_value()) << default_path << ": " << source.error().Text();
    EXPECT_EQ(source->Path(), "");
    EXPECT_EQ(source->Get("ANY", "fallback"), "fallback");
  }
}

TEST_F(SourceTest, ExplicitMissingFileFails) {
  std::string path = (dir_ / "absent.json").string();
  // Naming the file in the variable makes its absence an error. The message shows the path without
  // the blanks and the tab.
  env_.Set("TEST_CONFIG_PATH", "  " + path + "\t");
  auto source = Source::Load("TEST_CONFIG_PATH", "other.json", env_.Lookup());
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(source.error().Text(), "load config file " + path + ": open " + path + ": file does not exist");
  EXPECT_TRUE(source.error().Is(kNotExist));
}

TEST_F(SourceTest, VariablePathIsTrimmedAndDefaultPathIsTakenAsGiven) {
  std::string path = Write("config.json", R"({"A":"from file"})");
  env_.Set("TEST_CONFIG_PATH", " " + path + " ");
  auto source = Source::Load("TEST_CONFIG_PATH", "unused.json", env_.Lookup());
  ASSERT_TRUE(source.has_value()) << source.error().Text();
  EXPECT_EQ(source->Path(), path);
  EXPECT_EQ(source->Get("A", ""), "from file");

  // A trailing blank in the default path is part of the file name.
  std::string odd = Write("odd.json ", R"({"A":"odd"})");
  // A variable holding only blanks trims to nothing and counts as unset, so the default path is
  // used.
  env_.Set("TEST_CONFIG_PATH", "   ");
  source = Source::Load("TEST_CONFIG_PATH", odd, env_.Lookup());
  ASSERT_TRUE(source.has_value()) << source.error().Text();
  EXPECT_EQ(source->Path(), odd);
  EXPECT_EQ(source->Get("A", ""), "odd");
}

TEST_F(SourceTest, BadFilesFailTheLoad) {
  struct Case {
    std::string name;
    std::string content;
    std::string cause;  // a part of the message after the path; empty: any
  };
  // One bad value rejects the whole file: the valid key a beside nested does not save the load.
  const Case cases[] = {
      {"empty file", "", ""},
      {"top-level array", "[1]", "array"},
      {"top-level string", R"("x")", "string"},
      {"top-level number", "3", "number"},
      {"syntax error", R"({"a":)", ""},
      {"trailing garbage", R"({"a":1} x)", ""},
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark"},
      {"nested object", R"({"a":"x","nested":{"b":1}})", "unsupported config value for nested"},
      {"array value", R"({"list":[1,2]})", "unsupported config value for list"},
  };
  for (const Case& c : cases) {
    std::string path = Write("bad.json", c.content);
    env_.Set("TEST_CONFIG_PATH", path);
    auto source = Source::Load("TEST_CONFIG_PATH", "unused.json", env_.Lookup());
    ASSERT_FALSE(source.has_value()) << c.name;
    const std::string& text = source.error().Text();
    EXPECT_TRUE(text.starts_with("load config file " + path + ": ")) << c.name << ": " << text;
    // Searching for an empty cause finds it at position 0, so those cases check only the prefix.
    EXPECT_NE(text.find(c.cause), std::string::npos) << c.name << ": " << text;
  }
}

// A missing default file is forgiven, but a path that exists and cannot be read as a file still
// fails.
TEST_F(SourceTest, DirectoryAtDefaultPathIsAReadError) {
  auto source = Source::Load("TEST_CONFIG_PATH", dir_.string(), env_.Lookup());
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(source.error().Text(), "load config file " + dir_.string() + ": read " + dir_.string() + ": is a directory");
}

TEST_F(SourceTest, NullDocumentIsAnEmptyConfiguration) {
  Source source = MustLoad(" null ");
  // Unlike a missing file, a null document counts as read, so its path is kept.
  EXPECT_EQ(source.Path(), (dir_ / "config.json").string());
  EXPECT_EQ(source.Get("A", "fallback"), "fallback");
}

TEST_F(SourceTest, FileValuesBecomeTexts) {
  Source source = MustLoad(R"({
    "text": " padded ", "yes": true, "no": false, "nothing": null, "upper": "TRUE",
    "int": 250, "float_int": 250.0, "half": 0.5, "neg": -2.5, "huge": 1e21, "tiny": 1e-7,
    "beyond_int64": 12345678901234567891, "dup": "first", "dup": "second"
  })");
  // Numbers come out in plain decimal without an exponent: 250.0 gives 250 and 1e-7 gives
  // 0.0000001. The integer beyond int64 keeps 17 digits and ends in zeros. A null becomes an empty
  // text that still hides the fallback, and the last duplicate wins.
  const std::pair<std::string, std::string> cases[] = {
      {"text", " padded "}, {"yes", "true"}, {"no", "false"}, {"nothing", ""}, {"upper", "TRUE"},
      {"int", "250"}, {"float_int", "250"}, {"half", "0.5"}, {"neg", "-2.5"},
      {"huge", "1000000000000000000000"}, {"tiny", "0.0000001"},
      {"beyond_int64", "12345678901234567000"}, {"dup", "second"},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(source.Get(key, "fallback"), want) << key;
  EXPECT_TRUE(source.Bool("yes", false));
  EXPECT_TRUE(source.Bool("upper", false));
  EXPECT_EQ(source.Int("int", 1), 250);
}

TEST_F(SourceTest, FileKeyWinsOverEnvironmentEvenWhenEmpty) {
  env_.Set("EMPTY", "from env");
  env_.Set("ONLY_ENV", " 7 ");
  Source source = MustLoad(R"({"EMPTY": "", "empty": "lower"})");
  EXPECT_EQ(source.Get("EMPTY", "fallback"), "");
  EXPECT_FALSE(source.Bool("EMPTY", false));
  // Empty text is neither true nor false, so the fallback decides although the key was found.
  EXPECT_TRUE(source.Bool("EMPTY", true));
  EXPECT_EQ(source.Int("EMPTY", 42), 42);
  // Keys match with case; the environment is the next place to look.
  EXPECT_EQ(source.Get("Empty", "fallback"), "fallback");
  EXPECT_EQ(source.Get("ONLY_ENV", "fallback"), " 7 ");
  // Int trims the blanks that Get hands back.
  EXPECT_EQ(source.Int("ONLY_ENV", 1), 7);
}

TEST_F(SourceTest, EnvironmentIsReadAtEachCall) {
  Source source = MustLoad("{}");
  EXPECT_EQ(source.Get("LATER", "fallback"), "fallback");
  env_.Set("LATER", "now set");
  EXPECT_EQ(source.Get("LATER", "fallback"), "now set");
  env_.Set("LATER", "");  // empty counts as unset
  EXPECT_EQ(source.Get("LATER", "fallback"), "fallback");
}

TEST(SourceAccessorTest, BoolRule) {
  const std::pair<std::string, std::optional<bool>> cases[] = {
      {"1", true}, {"on", true}, {"yes", true}, {"true", true}, {" Yes ", true}, {"TRUE", true},
      {"0", false}, {"no", false}, {"off", false}, {"false", false}, {"\tOFF\n", false},
      {"y", std::nullopt}, {"enabled", std::nullopt}, {"   ", std::nullopt}, {"2", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    FakeEnv env;
    env.Set("K", text);
    Source source = Source::FromValues({}, env.Lookup());
    // Both fallbacks are tried, since one alone could match a parsed value by chance: the text 2
    // gives true, then false.
    EXPECT_EQ(source.Bool("K", true), want.value_or(true)) << "'" << text << "'";
    EXPECT_EQ(source.Bool("K", false), want.value_or(false)) << "'" << text << "'";
  }
}

TEST(SourceAccessorTest, IntRule) {
  // Parsed results must be above 0, so -1 can only be the fallback. INT64_MAX is accepted and the
  // next integer overflows into the fallback; a single leading plus is allowed.
  const std::pair<std::string, int64_t> cases[] = {
      {"15", 15}, {" 15 ", 15}, {"+15", 15}, {"9223372036854775807", INT64_MAX},
      {"0", -1}, {"-3", -1}, {"1.5", -1}, {"abc", -1}, {"15abc", -1}, {"+", -1}, {"+-3", -1},
      {"9223372036854775808", -1}, {"   ", -1}, {"1 5", -1},
  };
  for (const auto& [text, want] : cases) {
    Source source = Source::FromValues({{"K", text}});
    EXPECT_EQ(source.Int("K", -1), want) << "'" << text << "'";
  }
  // The default environment is that of the process, so this key must not be set there.
  EXPECT_EQ(Source::FromValues({}).Int("UNSET_KEY_FOR_TEST", 5), 5);
}

}  // namespace
}  // namespace platform::config
