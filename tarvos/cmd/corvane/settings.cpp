/*
 * Turns configuration values into one Settings record, giving each key its default, and derives
 * the two forms of the cloud URL that the sync code needs. ReadSettings runs top to bottom, and
 * some later defaults are built from fields already read: the database path fixes where logs,
 * archives and the key file go, and the cloud URL decides whether the sync sender starts enabled.
 * CloudBaseURL and SyncEndpoint work on the URL afterwards, because ReadSettings only trims it.
 * Both normalise first, so their suffix checks see one consistent form.
 */
#include "tarvos/cmd/corvane/settings.h"

#include <algorithm>
#include <filesystem>

#include "platform/config/duration.h"
#include "platform/text/text.h"
#include "tarvos/internal/platform/endpoint/endpoint.h"
#include "tarvos/internal/platform/version/version.h"

namespace tarvos::cmd::corvane {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::platform::config::DurationOr;

namespace {

// The two paths a configured cloud URL may already end in. CloudBaseURL strips either one and
// SyncEndpoint accepts either one, so a further sync path has to be handled in both functions.
constexpr std::string_view kEdgeEventsPath = "/api/v1/sync/edge-events";
constexpr std::string_view kExchangePath = "/api/v1/sync/exchange";

std::string Trim(std::string_view text) { return std::string(::platform::text::TrimSpace(text)); }

std::string Upper(std::string text) {
  // The lambda takes unsigned char because std::toupper is undefined for negative values, which a
  // plain char holds for bytes above 127.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The directory part of a path as the platform writes it ("." when none).
std::string DirOf(std::string_view path) {
  // A bare file name such as "corvane.db" has an empty parent. Returning "." keeps the result a
  // usable directory.
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// Normalising drops a leading "./", so Join(".", "quillon") gives "quillon". An absolute name
// would replace dir altogether, so callers pass relative names.
std::string Join(std::string_view dir, std::string_view name) { return (fs::path(dir) / name).lexically_normal().string(); }

}  // namespace

// Reads each key once, with no validation beyond what Source and DurationOr do. Keep the order
// where a default depends on an earlier field: sqlite_path before db_dir and the paths built on
// it, cloud_sync_url before sync_sender_enabled.
Settings ReadSettings(const ::platform::config::Source& source, std::string_view program_path) {
  Settings s;
  s.http_addr = source.Get("POS_HTTP_ADDR", ":8080");
  s.sqlite_path = source.Get("POS_SQLITE_PATH", "data/corvane.db");
  std::string level = Upper(Trim(source.Get("POS_LOG_LEVEL", "")));
  // The default is applied after trimming, so a level made only of blanks also becomes "INFO".
  s.log_level = level.empty() ? "INFO" : level;
  // With the default "data/corvane.db" this is "data", which puts the log at
  // "data/logs/corvane.log" and the key at "data/secrets/credentials.key". Moving the database
  // moves these defaults with it.
  std::string db_dir = DirOf(s.sqlite_path);
  // Unlike the level, an empty result is kept: an explicitly blank value is how file logging is
  // turned off.
  s.log_file = Trim(source.Get("POS_LOG_FILE", Join(Join(db_dir, "logs"), "corvane.log")));
  s.migrations_dir = source.Get("POS_SQLITE_MIGRATIONS_DIR", "migrations/sqlite");
  s.backup_dir = source.Get("POS_SQLITE_BACKUP_DIR", "data/backups");
  s.archive_dir = source.Get("POS_SQLITE_ARCHIVE_DIR", Join(db_dir, "archives"));
  s.secret_key_file = source.Get("POS_SECRET_KEY_FILE", Join(Join(db_dir, "secrets"), "credentials.key"));
  s.pairing_verifier_key = source.Get("POS_PAIRING_VERIFIER_KEY", "");
  s.master_data_ingest_token = Trim(source.Get("POS_MASTER_DATA_INGEST_TOKEN", ""));
  // A configured version takes precedence over the one Resolve finds. Resolve is called either
  // way, as it is an ordinary argument.
  s.version = source.Get("ZR_POS_VERSION", ::tarvos::platform::version::Resolve("ZR_POS_VERSION"));
  s.cloud_sync_url = Trim(source.Get("POS_CLOUD_SYNC_URL", ""));

  s.printer_routing_json = Trim(source.Get("POS_PRINTER_ROUTING_JSON", ""));
  s.adapter_listen_addr = Trim(source.Get("POS_ADAPTER_LISTEN_ADDR", ""));
  s.quillon_adapter_enabled = source.Bool("POS_QUILLON_ADAPTER_ENABLED", true);
  s.telegram_worker_enabled = source.Bool("POS_TELEGRAM_WORKER_ENABLED", false);
  // Only whether a non-blank value exists is stored, so the record can be passed around without
  // carrying the bot token or chat id.
  s.telegram_bot_token_set = !Trim(source.Get("POS_TELEGRAM_BOT_TOKEN", "")).empty();
  s.telegram_chat_id_set = !Trim(source.Get("POS_TELEGRAM_CHAT_ID", "")).empty();

  s.advertised_url = source.Get("POS_ADVERTISED_URL", "");
  // DurationOr falls back to the default for zero too, so "0s" yields 20s here and cannot be used
  // to switch the refresh off.
  s.lan_refresh_interval = DurationOr(source, "POS_LAN_ADDRESS_REFRESH_INTERVAL", 20s);
  s.lan_stale_after = DurationOr(source, "POS_LAN_ADDRESS_STALE_AFTER", 45s);
  s.lan_refresh_timeout = DurationOr(source, "POS_LAN_ADDRESS_REFRESH_TIMEOUT", 2s);
  s.lan_refresh_retry_delay = DurationOr(source, "POS_LAN_ADDRESS_REFRESH_RETRY_DELAY", 2s);

  s.recipe_suggestion_max_time_delta_minutes = source.Int("POS_RECIPE_SUGGESTION_MAX_TIME_DELTA_MINUTES", 120);
  s.print_confirmation_wait_seconds = source.Int("POS_PRINT_CONFIRMATION_WAIT_SECONDS", 3);

  s.adapter_heartbeat_interval = DurationOr(source, "POS_ADAPTER_HEARTBEAT_INTERVAL", 5s);
  s.adapter_pong_timeout = DurationOr(source, "POS_ADAPTER_PONG_TIMEOUT", 3s);
  s.adapter_shutdown_timeout = DurationOr(source, "POS_ADAPTER_SHUTDOWN_TIMEOUT", 5s);
  s.adapter_max_missed_pongs = source.Int("POS_ADAPTER_MAX_MISSED_PONGS", 3);
  s.adapter_listen_token = Trim(source.Get("POS_ADAPTER_LISTEN_TOKEN", ""));
  // The agent is looked up beside corvane: "/opt/pos/bin/corvane" gives "/opt/pos/bin/quillon". A
  // program path without a directory gives just "quillon".
  s.quillon_exe = source.Get("POS_QUILLON_EXE", Join(DirOf(program_path), kQuillonProgramName));
  s.adapter_restart_min_backoff = DurationOr(source, "POS_ADAPTER_RESTART_MIN_BACKOFF", 1s);
  s.adapter_restart_max_backoff = DurationOr(source, "POS_ADAPTER_RESTART_MAX_BACKOFF", 30s);
  s.adapter_restart_reset_after = DurationOr(source, "POS_ADAPTER_RESTART_RESET_AFTER", 1min);

  s.ui_dist_dir = Trim(source.Get("POS_UI_DIST_DIR", ""));

  // Setting a cloud URL is enough to enable the sender; an explicit value overrides that in either
  // direction. StartSyncSender still refuses to run without a URL.
  s.sync_sender_enabled = source.Bool("POS_SYNC_SENDER_ENABLED", !s.cloud_sync_url.empty());
  s.sync_sender_send_timeout = DurationOr(source, "POS_SYNC_SENDER_SEND_TIMEOUT", 10s);
  s.sync_sender_id = source.Get("POS_SYNC_SENDER_ID", "pos-sync-sender-main");
  s.sync_sender_batch_size = source.Int("POS_SYNC_SENDER_BATCH_SIZE", 25);
  s.sync_sender_poll_interval = DurationOr(source, "POS_SYNC_SENDER_POLL_INTERVAL", 30s);
  s.sync_sender_poll_jitter = DurationOr(source, "POS_SYNC_SENDER_POLL_JITTER", 3s);
  s.sync_sender_max_backoff = DurationOr(source, "POS_SYNC_SENDER_MAX_BACKOFF", 5min);
  s.sync_sender_cloud_pull_interval = DurationOr(source, "POS_SYNC_SENDER_CLOUD_PULL_INTERVAL", 30s);
  s.sync_sender_reclaim_after = DurationOr(source, "POS_SYNC_SENDER_RECLAIM_AFTER", 5min);
  s.sync_sender_emergency_pending_threshold = source.Int("POS_SYNC_SENDER_EMERGENCY_PENDING_THRESHOLD", 100);
  s.sync_sender_cloud_package_burst_threshold = source.Int("POS_SYNC_SENDER_CLOUD_PACKAGE_BURST_THRESHOLD", 2);

  s.print_worker_enabled = source.Bool("POS_PRINT_WORKER_ENABLED", false);
  s.print_worker_id = source.Get("POS_PRINT_WORKER_ID", "pos-print-worker-main");
  s.print_worker_poll_interval = DurationOr(source, "POS_PRINT_WORKER_POLL_INTERVAL", 2s);
  s.print_worker_send_timeout = DurationOr(source, "POS_PRINT_WORKER_SEND_TIMEOUT", 10s);

  s.provisioning_poll_interval = DurationOr(source, "POS_PROVISIONING_POLL_INTERVAL", 3s);
  return s;
}

namespace {

// Shared first step of both URL functions. It also removes a trailing slash, without which
// "/tenant/" plus a sync path would contain a double slash.
std::string NormalizeOrTrimmed(std::string_view url) {
  return ::tarvos::platform::endpoint::NormalizeHTTPBaseOrRaw(url);
}

}  // namespace

// Removes at most one sync path, so a tenant prefix before it survives. A URL ending in the
// 21-character exchange path loses exactly those characters, and a URL with neither suffix comes
// back merely normalised.
std::string CloudBaseURL(std::string_view normalized_cloud_url) {
  std::string text = NormalizeOrTrimmed(normalized_cloud_url);
  if (text.ends_with(kEdgeEventsPath)) {
    text.resize(text.size() - kEdgeEventsPath.size());
  } else if (text.ends_with(kExchangePath)) {
    text.resize(text.size() - kExchangePath.size());
  }
  return text;
}

std::string SyncEndpoint(std::string_view normalized_cloud_url) {
  std::string text = NormalizeOrTrimmed(normalized_cloud_url);
  // An empty URL must stay empty: NewCloudSyncClient reads that as "no cloud configured", while a
  // lone path would look like an endpoint.
  if (text.empty()) return text;
  if (text.ends_with(kEdgeEventsPath) || text.ends_with(kExchangePath)) return text;
  return text + std::string(kEdgeEventsPath);
}

}  // namespace tarvos::cmd::corvane
