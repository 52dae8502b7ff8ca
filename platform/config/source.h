// The configuration source: flat key/value pairs from one JSON file, falling
// back to the process environment and then to the caller's default. Built once
// at start-up; a Source is a value, safe to copy and to read from any thread
// (the environment is read at each call, never cached).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace platform::config {

// Looks a variable up; nullopt when it is unset. Tests pass a map-backed one
// instead of mutating the process environment.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// Reads the real process environment at each call.
Environment ProcessEnvironment();

class Source {
 public:
  // An empty source over the process environment.
  Source();
  // A source with the given file values, for callers' tests.
  static Source FromValues(std::map<std::string, std::string> values, Environment env = ProcessEnvironment());

  // The file path comes from env_var (trimmed) when set, else default_path as
  // given. A missing file at the default path is no error; every other failure
  // is "load config file <path>: <cause>".
  static Result<Source> Load(std::string_view env_var, std::string_view default_path);
  static Result<Source> Load(std::string_view env_var, std::string_view default_path, Environment env);

  // The file value when the key is in the file (even when empty), else a
  // non-empty environment value (untrimmed), else fallback.
  std::string Get(std::string_view key, std::string_view fallback) const;
  // "1", "on", "yes", "true" / "0", "no", "off", "false", trimmed, any case.
  bool Bool(std::string_view key, bool fallback) const;
  // A trimmed decimal integer greater than 0, else fallback.
  int64_t Int(std::string_view key, int64_t fallback) const;
  // The file that was read; empty when none.
  const std::string& Path() const { return path_; }

 private:
  Source(std::map<std::string, std::string, std::less<>> values, std::string path, Environment env);
  // The text and whether it was found: a file key always counts, an
  // environment value only when not empty.
  std::optional<std::string> Lookup(std::string_view key) const;

  std::map<std::string, std::string, std::less<>> values_;
  std::string path_;
  Environment env_;
};

}  // namespace platform::config
