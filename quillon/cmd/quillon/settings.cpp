/*
 * Fills Settings from the configuration source and puts defaults in place of blank values where
 * the device layer needs a root.
 */
#include "quillon/cmd/quillon/settings.h"

#include "platform/text/text.h"

namespace quillon::cmd::quillon {

using ::platform::text::TrimSpace;

::platform::Result<Settings> LoadSettings(const ::platform::config::Environment& env) {
  auto source = ::platform::config::Source::Load("QUILLON_CONFIG_PATH", "config/quillon.json", env);
  if (!source) return ::platform::Fail(source.error());
  auto trimmed = [&](const char* key) { return std::string(TrimSpace(source->Get(key, ""))); };
  Settings s;
  s.store_path = source->Get("QUILLON_STORE_PATH", "data/quillon.db");
  s.pipe_name = trimmed("QUILLON_PIPE_NAME");
  s.core_addr = trimmed("QUILLON_CORE_ADDR");
  s.standalone = source->Bool("QUILLON_STANDALONE", false);
  s.core_token = trimmed("QUILLON_CORE_TOKEN");
  s.instance_id = trimmed("QUILLON_INSTANCE_ID");
  s.sysfs_root = trimmed("QUILLON_SYSFS_ROOT");
  // Tested after trimming, so a value of nothing but blanks also gets the default.
  if (s.sysfs_root.empty()) s.sysfs_root = "/sys";
  s.device_root = trimmed("QUILLON_DEVICE_ROOT");
  if (s.device_root.empty()) s.device_root = "/dev";
  // Asks the environment directly instead of the source, so the same key in the file has no
  // effect; an unset variable gives an empty token.
  s.one_shot_token = std::string(TrimSpace(env("QUILLON_ONE_SHOT_TOKEN").value_or("")));
  return s;
}

}  // namespace quillon::cmd::quillon
