// Every setting corvane reads, read once at start-up into one record that the
// start-up code and the services it builds consume. Nothing else reads the
// configuration file or the environment (the display name aside, which the
// provisioning loop reads on each tick).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/config/source.h"

namespace tarvos::cmd::corvane {

using std::chrono::nanoseconds;

inline constexpr std::string_view kConfigPathEnv = "POS_CONFIG_PATH";
inline constexpr std::string_view kDefaultConfigPath = "config/corvane.json";
inline constexpr std::string_view kDisplayNameKey = "CORVANE_DISPLAY_NAME";
inline constexpr std::string_view kDefaultDisplayName = "POS Terminal";
// The agent program beside corvane; this build's platform names it without ".exe".
inline constexpr std::string_view kQuillonProgramName = "quillon";

struct Settings {
  std::string http_addr;
  std::string sqlite_path;
  std::string log_level;  // trimmed and upper-cased; "INFO" when unset
  std::string log_file;   // empty: file logging off
  std::string migrations_dir;
  std::string backup_dir;
  std::string archive_dir;
  std::string secret_key_file;  // key that protects secrets at rest, outside the database
  std::string pairing_verifier_key;  // blank: the built-in key
  std::string master_data_ingest_token;  // trimmed; blank: no token path; never logged
  std::string version;
  std::string cloud_sync_url;  // trimmed, not yet normalised

  std::string printer_routing_json;
  std::string adapter_listen_addr;
  bool quillon_adapter_enabled = true;
  bool telegram_worker_enabled = false;
  bool telegram_bot_token_set = false;  // the token itself is never kept
  bool telegram_chat_id_set = false;

  std::string advertised_url;
  nanoseconds lan_refresh_interval{};
  nanoseconds lan_stale_after{};
  nanoseconds lan_refresh_timeout{};
  nanoseconds lan_refresh_retry_delay{};

  int64_t recipe_suggestion_max_time_delta_minutes = 0;
  int64_t print_confirmation_wait_seconds = 0;

  nanoseconds adapter_heartbeat_interval{};
  nanoseconds adapter_pong_timeout{};
  nanoseconds adapter_shutdown_timeout{};
  int64_t adapter_max_missed_pongs = 0;
  std::string adapter_listen_token;
  std::string quillon_exe;
  nanoseconds adapter_restart_min_backoff{};
  nanoseconds adapter_restart_max_backoff{};
  nanoseconds adapter_restart_reset_after{};

  std::string ui_dist_dir;

  bool sync_sender_enabled = false;
  nanoseconds sync_sender_send_timeout{};
  std::string sync_sender_id;
  int64_t sync_sender_batch_size = 0;
  nanoseconds sync_sender_poll_interval{};
  nanoseconds sync_sender_poll_jitter{};
  nanoseconds sync_sender_max_backoff{};
  nanoseconds sync_sender_cloud_pull_interval{};
  nanoseconds sync_sender_reclaim_after{};
  int64_t sync_sender_emergency_pending_threshold = 0;
  int64_t sync_sender_cloud_package_burst_threshold = 0;

  bool print_worker_enabled = false;
  std::string print_worker_id;
  nanoseconds print_worker_poll_interval{};
  nanoseconds print_worker_send_timeout{};

  nanoseconds provisioning_poll_interval{};

  // The agent link runs when a listen address is set or the agent is enabled.
  bool AgentLinkOn() const { return !adapter_listen_addr.empty() || quillon_adapter_enabled; }
  // How long a closing payment waits for its print confirmation. Without the
  // print worker nothing prints the job, so waiting would only delay the till.
  std::chrono::seconds PrintConfirmationWait() const {
    return print_worker_enabled ? std::chrono::seconds(print_confirmation_wait_seconds) : std::chrono::seconds(0);
  }
};

// program_path is the first command-line argument as the program was started.
Settings ReadSettings(const ::platform::config::Source& source, std::string_view program_path);

// The cloud URL without a trailing sync path.
std::string CloudBaseURL(std::string_view normalized_cloud_url);
// The cloud URL with the edge-events path unless it already names a sync path.
std::string SyncEndpoint(std::string_view normalized_cloud_url);

}  // namespace tarvos::cmd::corvane
