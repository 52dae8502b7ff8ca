// quillon's settings, read once at start-up from the configuration source
// (the file named by QUILLON_CONFIG_PATH, default "config/quillon.json"; a key
// in the file wins over the environment variable of the same name).
#pragma once

#include <string>

#include "platform/config/source.h"
#include "platform/errors/error.h"

namespace quillon::cmd::quillon {

struct Settings {
  std::string store_path;  // untrimmed; relative to the working directory
  std::string pipe_name;   // corvane's socket; wins over core_addr
  std::string core_addr;   // host:port of corvane's TCP listener
  bool standalone = false;
  std::string core_token;
  std::string one_shot_token;  // from the process environment only
  std::string instance_id;     // empty: one is made at start-up
  // Where the device layer finds the printers: the sysfs tree and the device
  // nodes. Settings so that a test can lay trees of its own.
  std::string sysfs_root;   // "/sys"
  std::string device_root;  // "/dev"

  // The token the greeting presents: the one-shot token, else the core token.
  const std::string& Token() const { return one_shot_token.empty() ? core_token : one_shot_token; }
};

// The configuration source's error comes back unchanged.
::platform::Result<Settings> LoadSettings(const ::platform::config::Environment& env);

}  // namespace quillon::cmd::quillon
