#include "tarvos/cmd/corvane/run.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/config/source.h"
#include "platform/context/context.h"
#include "tarvos/cmd/corvane/agent_link.h"
#include "tarvos/cmd/corvane/backup_hook.h"
#include "tarvos/cmd/corvane/cloud_version.h"
#include "tarvos/cmd/corvane/logger_setup.h"
#include "tarvos/cmd/corvane/provisioning_loop.h"
#include "tarvos/cmd/corvane/settings.h"
#include "tarvos/cmd/corvane/static_ui.h"
#include "tarvos/cmd/corvane/sync_sender.h"
#include "tarvos/internal/platform/http/server.h"
#include "tarvos/internal/pos/api/router.h"
#include "tarvos/internal/platform/endpoint/endpoint.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/memory/memory.h"
#include "tarvos/internal/platform/sqlite/migrate.h"
#include "tarvos/internal/platform/sqlite/open.h"
#include "tarvos/internal/pos/infra/sqlite/required_schema.h"
#include "platform/clock/clock.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/facade/service.h"
#include "tarvos/internal/pos/app/mobileaccess/resolver.h"
#include "tarvos/internal/pos/app/print/worker.h"
#include "tarvos/internal/pos/infra/provisioninghttp/client.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/platform/secret/secret.h"

namespace tarvos::cmd::corvane {

using ::platform::Context;
using ::platform::Error;
using ::platform::Fail;
using ::platform::Status;
namespace logging = ::tarvos::platform::logging;
namespace psql = ::tarvos::platform::sqlite;

namespace {

// Runs fn on every way out of the scope that made it.
template <class F>
struct Defer {
  F fn;
  ~Defer() { fn(); }
};
template <class F>
Defer(F) -> Defer<F>;

// Descriptors kept back from connections: the database and its readers'
// files, the log file, the agent's link and child, the LAN scan's sockets,
// backups and archive exports.
constexpr rlim_t kReservedFiles = 512;

// Every connection is a descriptor: the usual soft limit (1,024) would turn
// connections away long before the server's own limit makes room. Raised up
// to the hard limit only; returns the limit obtained.
rlim_t RaiseOpenFileLimit(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur >= wanted) return limit.rlim_cur;
  rlimit raised = limit;
  raised.rlim_cur = std::min(wanted, limit.rlim_max);
  return ::setrlimit(RLIMIT_NOFILE, &raised) == 0 ? raised.rlim_cur : limit.rlim_cur;
}

// The connection cap the descriptors obtained allow: at the cap the server
// closes its longest-waiting idle or slow connections, so a crowd of slow
// devices never runs the process out of descriptors.
size_t ConnectionCap(size_t wanted) {
  const rlim_t files = RaiseOpenFileLimit(static_cast<rlim_t>(wanted) + kReservedFiles);
  const rlim_t room = files > 2 * kReservedFiles ? files - kReservedFiles : files / 2;
  return std::min(wanted, static_cast<size_t>(room));
}

}  // namespace

Status Run(std::string_view program_path, const StopRequest& stop) {
  auto source = ::platform::config::Source::Load(kConfigPathEnv, kDefaultConfigPath);
  if (!source) return Fail(source.error());
  Settings settings = ReadSettings(*source, program_path);

  auto logger = ConfigureLogger(settings);
  if (!logger) return Fail(logger.error());
  Defer close_log{[&] { logger->close(); }};
  auto log = logging::Default();

  if (!source->Path().empty()) log->Info("POS config file applied", {{"config_path", source->Path()}});
  if (!logger->log_file.empty()) {
    log->Info("Corvane file logging enabled", {{"operation", "pos.startup"},
                                               {"action", "logging.configure"},
                                               {"result", "success"},
                                               {"log_file", logger->log_file},
                                               {"log_level", settings.log_level}});
  }

  auto cloud_url = ::tarvos::platform::endpoint::NormalizeHTTPBase(settings.cloud_sync_url);
  if (!cloud_url) return Fail(Error::Wrap(cloud_url.error(), "POS_CLOUD_SYNC_URL is invalid: "));
  // The provisioning loop and the cloud device client take this base URL.
  std::string cloud_base_url = CloudBaseURL(*cloud_url);
  WarnIfCloudURLInClear(*cloud_url, *log);

  auto db = psql::Open(settings.sqlite_path);
  if (!db) return Fail(Error::Wrap(db.error(), "open sqlite and verify runtime gate: "));
  // Every thread that uses the database is joined before this runs.
  Defer close_db{[&] { (*db)->Close(); }};
  // After a peak the connections' page caches go back with the allocator's free pages.
  ::tarvos::platform::memory::CacheRelease release_caches{[&] { (*db)->ReleaseMemory(); }};

  psql::MigrationPolicy policy{"tarvos", settings.version, settings.backup_dir,
                               ::tarvos::pos::infra::sqlite::RequiredSchema()};
  if (auto migrated = psql::MigrateDirWithPolicy(Context::Background(), **db, settings.sqlite_path,
                                                 settings.migrations_dir, policy);
      !migrated) {
    return migrated;
  }
  auto secrets = ::tarvos::platform::secret::OpenKeyFileProtector(settings.secret_key_file);
  if (!secrets) return Fail(Error::Wrap(secrets.error(), "open POS_SECRET_KEY_FILE: "));
  ::tarvos::pos::infra::sqlite::Repository repository(**db, **secrets);

  if (!settings.printer_routing_json.empty()) {
    log->Warn("POS_PRINTER_ROUTING_JSON is ignored; printer routing is loaded from Cloud sync stream printers",
              {{"operation", "pos.startup"},
               {"action", "printer_routing_config"},
               {"result", "ignored"},
               {"error_code", "LEGACY_PRINTER_ROUTING_IGNORED"}});
  }
  if (settings.telegram_worker_enabled || settings.telegram_bot_token_set || settings.telegram_chat_id_set) {
    log->Warn("POS Telegram worker config ignored; Telegram reports are Cloud-side",
              {{"operation", "pos.startup"},
               {"action", "telegram_worker_config"},
               {"result", "ignored"},
               {"error_code", "POS_TELEGRAM_MOVED_TO_CLOUD"}});
  }

  // The agent session holder, only while the agent link is on; the facade
  // reaches USB printers through it, so it outlives the facade.
  std::shared_ptr<::tarvos::pos::app::print::adapterhost::ClientRef> agent_client;
  if (settings.AgentLinkOn()) agent_client = std::make_shared<::tarvos::pos::app::print::adapterhost::ClientRef>();

  CloudVersionHolder cloud_version;
  auto [shared_ctx, cancel] = Context::WithCancel(Context::Background());

  namespace mobileaccess = ::tarvos::pos::app::mobileaccess;
  mobileaccess::Resolver resolver(mobileaccess::Config{.listen_addr = settings.http_addr,
                                                       .deployment_override = settings.advertised_url,
                                                       .refresh_interval = settings.lan_refresh_interval,
                                                       .stale_after = settings.lan_stale_after,
                                                       .refresh_timeout = settings.lan_refresh_timeout,
                                                       .refresh_retry_delay = settings.lan_refresh_retry_delay},
                                  log);
  {
    auto [first_ctx, first_done] = Context::WithTimeout(shared_ctx, resolver.Settings().refresh_timeout);
    mobileaccess::Snapshot first = resolver.Refresh(first_ctx);
    first_done();
    if (first.status == mobileaccess::kStatusUnavailable) {
      log->Warn("Corvane LAN address is unavailable", {{"operation", "mobile_access.initial_refresh"},
                                                        {"action", "interfaces.scan"},
                                                        {"result", "unavailable"},
                                                        {"error_code", "MOBILE_ACCESS_LAN_UNAVAILABLE"},
                                                        {"reason_code", first.reason_code}});
    }
  }
  std::thread resolver_loop([&resolver, ctx = shared_ctx] { resolver.Run(ctx); });
  // Stopped and joined on every way out, before the database closes.
  Defer stop_resolver{[&] {
    cancel();
    if (resolver_loop.joinable()) resolver_loop.join();
  }};

  // The cloud's device API, each call bounded by 10 s; it outlives the facade.
  ::tarvos::pos::infra::provisioninghttp::CloudClient cloud_device_client(
      ::platform::httpclient::Client({.timeout = std::chrono::seconds(10)}));

  // Units run back to back on a writer thread of their own; joined before the
  // database closes.
  ::tarvos::platform::tx::TxManager tx(**db, ::tarvos::platform::tx::Threading::kWriterThread);
  ::platform::idgen::UUIDGenerator ids;
  ::platform::clock::SystemClock clock;
  ::tarvos::pos::app::facade::ServiceOptions options;
  options.module_version = settings.version;
  options.cloud_version = [&cloud_version] { return cloud_version.Load(); };
  options.pairing_verifier_key = settings.pairing_verifier_key;
  options.backup_before_full_snapshot = MasterDataBackupHook(**db, settings.sqlite_path, settings.backup_dir);
  options.master_data_ingest_token = settings.master_data_ingest_token;
  options.print_confirmation_wait = settings.PrintConfirmationWait();
  options.recipe_suggestion_max_time_delta_minutes = settings.recipe_suggestion_max_time_delta_minutes;
  options.mobile_access_resolver = &resolver;
  options.archive_dir = settings.archive_dir;
  options.print_agent_client = agent_client.get();
  options.cloud_base_url = cloud_base_url;
  options.cloud_device_client = &cloud_device_client;
  auto facade = ::tarvos::pos::app::facade::NewServiceWithOptions(
      ::tarvos::pos::app::facade::RepositoriesOf(repository), tx, ids, clock, std::move(options));

  // Stopped and joined (the agent killed) before the database closes.
  std::unique_ptr<AgentLinkTask> agent_link;
  if (agent_client) agent_link = std::make_unique<AgentLinkTask>(settings, agent_client, shared_ctx, log);

  auto router = ::tarvos::pos::api::NewRouter(*facade);
  ::tarvos::platform::http::ServerOptions server_options;
  // Requests end with the shared cancellation, so open event streams let the
  // shutdown finish instead of holding it for its whole bound.
  server_options.base_context = shared_ctx;
  server_options.header_read_timeout = std::chrono::seconds(5);
  // Only the cloud's master data comes in large bodies.
  server_options.large_body_path_prefixes = {"/api/v1/sync/master-data/"};
  // Bounded per device and in all, so streams cannot take every thread.
  server_options.stream_paths = {"/api/v1/system/events", "/api/v1/ui/events"};
  // Answered from memory: no worker needed.
  server_options.inline_paths = {"/health"};
  server_options.max_connections = ConnectionCap(server_options.max_connections);
  // Only a caller the master-data routes admit may take the one large-body slot.
  server_options.admit_large_body = ::tarvos::pos::api::AdmitMasterDataCaller(*facade);
  ::tarvos::platform::http::Server server(settings.http_addr,
                                          WithOptionalPOSUI(router->AsHandler(), settings.ui_dist_dir), server_options);

  // The facade is also the exchange state: once provisioning holds the node's
  // credentials the sender exchanges and applies the cloud's packages. The
  // client outlives the sender's task, which is destroyed before the
  // database closes.
  auto sync_client = NewCloudSyncClient(settings, *cloud_url);
  auto sync_sender = StartSyncSender(settings, *cloud_url, *facade, facade.get(), sync_client.get(),
                                     [&cloud_version](const std::string& v) { cloud_version.Store(v); }, shared_ctx,
                                     log);
  // The print worker reaches the database through the facade only; it is
  // joined below, before the database closes.
  std::optional<::tarvos::pos::app::print::Worker> print_worker;
  std::thread print_thread;
  if (settings.print_worker_enabled) {
    print_worker.emplace(*facade, ::tarvos::pos::app::print::WorkerConfig{settings.print_worker_id,
                                                                         settings.print_worker_poll_interval,
                                                                         settings.print_worker_send_timeout});
    print_thread = std::thread([&, ctx = shared_ctx] { print_worker->Run(ctx); });
  } else {
    log->Info("POS print worker disabled");
  }
  Defer join_print{[&] {
    cancel();
    if (print_thread.joinable()) print_thread.join();
  }};
  log->Info("POS telegram worker disabled; Cloud handles Telegram reports");
  // Its steps reach the database through the facade only, one statement at a
  // time, never across a cloud call; it is joined before the database closes.
  auto provisioning_loop = StartProvisioningLoop(
      cloud_base_url, MaintainProvisioningStep(*facade, *source, cloud_base_url, settings.version),
      settings.provisioning_poll_interval, shared_ctx);

  // Taken over before the server thread starts, so a client that saw corvane
  // listening can stop it cleanly.
  stop.take_over();
  std::thread http_thread([&] {
    // Bound first, so the line names the port a client can call (port 0 takes a
    // free one); 0 when the address could not be had.
    Status bound = server.Listen();
    log->Info("Corvane Backend listening",
              {{"addr", settings.http_addr}, {"port", server.BoundPort()}, {"sqlite", settings.sqlite_path}});
    auto served = bound ? server.ListenAndServe() : bound;
    if (!served && !served.error().Is(::tarvos::platform::http::kErrServerClosed)) {
      logging::Default()->Error("http server failed", {{"error", served.error().Text()}});
    }
  });

  stop.wait();

  cancel();
  Status shutdown = server.Shutdown(std::chrono::seconds(10));
  // The database is closed only after every thread that uses it has ended.
  http_thread.join();
  return shutdown;
}

}  // namespace tarvos::cmd::corvane
