/*
 * Checks ReadSettings and the cloud URL functions against in-memory configuration, without
 * touching real files or the process environment. WithEnv builds a Source from a map of file
 * values and a map standing for the environment; each settings test then reads a full record and
 * compares selected fields. The expectations also pin down rules of Source and DurationOr that the
 * settings depend on, such as precedence and the treatment of zero.
 */
#include "tarvos/cmd/corvane/settings.h"

#include <gtest/gtest.h>

namespace tarvos::cmd::corvane {
namespace {

using namespace std::chrono_literals;
using ::platform::config::Source;

// The lambda copies env, since Source may call it after this function's parameters are gone. It
// returns nullopt for an absent name, which keeps "not set" distinct from "set to an empty
// string".
Source WithEnv(std::map<std::string, std::string> file, std::map<std::string, std::string> env) {
  return Source::FromValues(std::move(file), [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(SettingsTest, DefaultsWithNoFileAndNoEnvironment) {
  Settings s = ReadSettings(WithEnv({}, {}), "/opt/pos/bin/corvane");
  EXPECT_EQ(s.http_addr, ":8080");
  EXPECT_EQ(s.sqlite_path, "data/corvane.db");
  // Derived from the default database directory "data", as are the archive directory and key file
  // below.
  EXPECT_EQ(s.log_file, "data/logs/corvane.log");
  EXPECT_EQ(s.log_level, "INFO");
  EXPECT_EQ(s.migrations_dir, "migrations/sqlite");
  EXPECT_EQ(s.backup_dir, "data/backups");
  EXPECT_EQ(s.archive_dir, "data/archives");
  EXPECT_EQ(s.secret_key_file, "data/secrets/credentials.key");
  EXPECT_EQ(s.version, "0.1.26");
  EXPECT_EQ(s.quillon_exe, "/opt/pos/bin/quillon");
  // On although no listen address is set, because the agent is enabled by default.
  EXPECT_TRUE(s.AgentLinkOn());
  EXPECT_FALSE(s.sync_sender_enabled);
  EXPECT_FALSE(s.print_worker_enabled);
  EXPECT_EQ(s.sync_sender_poll_jitter, 3s);
  EXPECT_EQ(s.print_confirmation_wait_seconds, 3);
  EXPECT_EQ(s.PrintConfirmationWait(), 0s) << "no print worker: nothing can confirm the print";
  EXPECT_EQ(s.provisioning_poll_interval, 3s);
  EXPECT_EQ(s.sync_sender_max_backoff, 5min);
}

// One record covers many rules, each key carrying a value that would give a different result if
// its rule changed. The database path and an empty log file come from the file map, the rest from
// the environment map.
TEST(SettingsTest, ValueRules) {
  Settings s = ReadSettings(WithEnv({{"POS_LOG_FILE", ""}, {"POS_SQLITE_PATH", "/var/pos/db.sqlite"}},
                                    {{"POS_LOG_FILE", "other.log"},
                                     {"POS_LOG_LEVEL", " warning "},
                                     {"POS_SYNC_SENDER_POLL_JITTER", "0s"},
                                     {"POS_SYNC_SENDER_POLL_INTERVAL", " 5s"},
                                     {"POS_PRINT_WORKER_POLL_INTERVAL", "1m30s"},
                                     {"POS_PRINT_CONFIRMATION_WAIT_SECONDS", "0"},
                                     {"POS_CLOUD_SYNC_URL", " cloud:8443 "},
                                     {"POS_QUILLON_ADAPTER_ENABLED", "off"},
                                     {"POS_TELEGRAM_BOT_TOKEN", "  "},
                                     {"POS_TELEGRAM_CHAT_ID", "42"}}),
                            "corvane");
  // Neither "other.log" from the environment nor the default derived from the database path
  // replaces the empty file value.
  EXPECT_EQ(s.log_file, "") << "a key in the file wins even when empty";
  EXPECT_EQ(s.log_level, "WARNING");
  // Follows the directory of the configured "/var/pos/db.sqlite", not the default "data".
  EXPECT_EQ(s.archive_dir, "/var/pos/archives");
  EXPECT_EQ(s.sync_sender_poll_jitter, 3s) << "zero cannot switch a setting off";
  EXPECT_EQ(s.sync_sender_poll_interval, 30s) << "surrounding blanks give the default";
  // Compound durations add up: 1m30s is 60 + 30 seconds.
  EXPECT_EQ(s.print_worker_poll_interval, 90s);
  // An integer of zero gives the default as well, so "0" does not turn the wait off.
  EXPECT_EQ(s.print_confirmation_wait_seconds, 3);
  EXPECT_EQ(s.cloud_sync_url, "cloud:8443");
  EXPECT_TRUE(s.sync_sender_enabled) << "on by default once a cloud URL is set";
  // "off" is read as false, and with no listen address either, nothing is left to keep the link
  // on.
  EXPECT_FALSE(s.AgentLinkOn());
  // Two blanks are trimmed to nothing and count as no token, while "42" below counts as a chat id.
  EXPECT_FALSE(s.telegram_bot_token_set);
  EXPECT_TRUE(s.telegram_chat_id_set);
  // The program path here has no directory, so the "." from DirOf disappears when the joined path
  // is normalised.
  EXPECT_EQ(s.quillon_exe, "quillon");
}

// Crosses the worker switch with the wait setting. The second case matters most: a configured 7
// seconds still yields 0 while the worker is off.
TEST(SettingsTest, APaymentWaitsForItsPrintOnlyWhileTheWorkerRuns) {
  struct Case {
    std::map<std::string, std::string> env;
    std::chrono::seconds want;
  } cases[] = {
      {{}, 0s},
      {{{"POS_PRINT_CONFIRMATION_WAIT_SECONDS", "7"}}, 0s},
      {{{"POS_PRINT_WORKER_ENABLED", "true"}}, 3s},
      {{{"POS_PRINT_WORKER_ENABLED", "true"}, {"POS_PRINT_CONFIRMATION_WAIT_SECONDS", "7"}}, 7s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadSettings(WithEnv({}, c.env), "corvane").PrintConfirmationWait(), c.want) << c.env.size();
  }
}

// The two conditions in AgentLinkOn are alternatives, so an address overrides an explicit "false".
// The blanks around ":9090" must go before the address is used.
TEST(SettingsTest, ListenAddressTurnsTheAgentLinkOnEvenWhenDisabled) {
  Settings s = ReadSettings(WithEnv({}, {{"POS_QUILLON_ADAPTER_ENABLED", "false"}, {"POS_ADAPTER_LISTEN_ADDR", " :9090 "}}),
                            "corvane");
  EXPECT_EQ(s.adapter_listen_addr, ":9090");
  EXPECT_TRUE(s.AgentLinkOn());
}

// Each row gives one input with both derived forms. The empty row guards against a bare path as
// endpoint, the exchange row against a second path being appended, and the tenant row against
// losing a prefix or doubling the slash.
TEST(CloudURLTest, BaseURLAndSyncEndpoint) {
  struct Case {
    std::string in, base, endpoint;
  } cases[] = {
      {"", "", ""},
      {"http://cloud:8443", "http://cloud:8443", "http://cloud:8443/api/v1/sync/edge-events"},
      {"https://cloud/api/v1/sync/exchange", "https://cloud", "https://cloud/api/v1/sync/exchange"},
      {"https://cloud/api/v1/sync/edge-events", "https://cloud", "https://cloud/api/v1/sync/edge-events"},
      {"https://cloud/tenant/", "https://cloud/tenant", "https://cloud/tenant/api/v1/sync/edge-events"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CloudBaseURL(c.in), c.base) << c.in;
    EXPECT_EQ(SyncEndpoint(c.in), c.endpoint) << c.in;
  }
}

}  // namespace
}  // namespace tarvos::cmd::corvane
