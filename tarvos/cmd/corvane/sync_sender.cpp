/*
 * Connects the settings to the cloud sync code: it builds the HTTP client, warns about unencrypted
 * URLs and runs the sender on a thread of its own. NewCloudSyncClient yields null when no URL is
 * set, and StartSyncSender accepts a missing sender by declining to start. Otherwise it builds the
 * configuration and the worker and hands the worker to a SyncSenderTask. That task's lifetime is
 * the thread's lifetime: constructing it starts the loop, destroying it cancels and waits.
 */
#include "tarvos/cmd/corvane/sync_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/text/text.h"

namespace tarvos::cmd::corvane {

namespace {

// The host of an absolute URL, lower-cased, without user information, port
// or IPv6 brackets.
std::string HostOf(std::string_view url) {
  // Text without "://" has no host that can be told apart from a path, so the result is empty.
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view authority = url.substr(scheme_end + 3);
  // The authority is cut off before looking for "@", so an "@" in the path or query is not
  // mistaken for the end of user information.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // Brackets are handled separately because an IPv6 address contains colons itself. In
    // "[::1]:8443" the "]" is at index 4, so 3 characters from index 1 give "::1"; cutting at the
    // first colon would leave only "[".
    host = host.substr(1, host.find(']') - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return ::platform::text::AsciiLower(host);
}

// Loopback by address (127.0.0.0/8, ::1, also as a mapped IPv4 address), or
// the names reserved for it; a host name that merely starts like an address
// is a remote host.
bool IsLoopbackHost(const std::string& host) {
  // Expects a lower-cased name, which HostOf supplies. Names are compared, never resolved, so no
  // lookup happens here.
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // A mapped address keeps its IPv4 part in bytes 12 to 15, so byte 12 is the first octet.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace

// Null means that no cloud is configured, and callers must check for it. The timeout is the same
// setting that SyncSenderConfig gives the worker as send_timeout.
std::unique_ptr<::tarvos::pos::infra::cloudsync::Client> NewCloudSyncClient(const Settings& settings,
                                                                           std::string_view cloud_url) {
  std::string endpoint = SyncEndpoint(cloud_url);
  if (endpoint.empty()) return nullptr;
  return std::make_unique<::tarvos::pos::infra::cloudsync::Client>(
      endpoint, ::platform::httpclient::Client({.timeout = settings.sync_sender_send_timeout, .keep_alive = true}));
}

bool CloudURLInClear(std::string_view cloud_url) {
  std::string lowered = ::platform::text::AsciiLower(::platform::text::TrimSpace(cloud_url));
  return lowered.starts_with("http://") && !IsLoopbackHost(HostOf(lowered));
}

void WarnIfCloudURLInClear(std::string_view cloud_url, ::tarvos::platform::logging::Logger& log) {
  if (!CloudURLInClear(cloud_url)) return;
  // Only the host is logged, not the URL, because a URL may carry user information or a token in
  // its query. Startup is not stopped.
  log.Warn("POS cloud sync URL is plain http to a remote host; node credentials travel unencrypted",
           {{"operation", "pos.startup"},
            {"action", "cloud_sync.configure"},
            {"result", "insecure"},
            {"error_code", "CLOUD_SYNC_PLAIN_HTTP"},
            {"cloud_host", HostOf(cloud_url)}});
}

// Leaves on_cloud_app_version unset, as it is not a setting; StartSyncSender adds it. Designated
// initialisers must follow the member order of Config, so a new field goes in at its declared
// position.
syncsender::Config SyncSenderConfig(const Settings& s) {
  return syncsender::Config{.worker_id = s.sync_sender_id,
                            .batch_size = s.sync_sender_batch_size,
                            .poll_interval = s.sync_sender_poll_interval,
                            .poll_jitter = s.sync_sender_poll_jitter,
                            .cloud_pull_interval = s.sync_sender_cloud_pull_interval,
                            .reclaim_after = s.sync_sender_reclaim_after,
                            .send_timeout = s.sync_sender_send_timeout,
                            .max_backoff = s.sync_sender_max_backoff,
                            .emergency_pending_threshold = s.sync_sender_emergency_pending_threshold,
                            .cloud_package_burst_threshold = s.sync_sender_cloud_package_burst_threshold,
                            .app_version = s.version};
}

SyncSenderTask::SyncSenderTask(std::unique_ptr<syncsender::Worker> worker, const ::platform::Context& shared_ctx)
    : worker_(std::move(worker)) {
  // The worker gets a context with its own cancel, so the destructor can stop this worker without
  // needing a way to cancel the shared one.
  auto [ctx, cancel] = ::platform::Context::WithCancel(shared_ctx);
  cancel_ = cancel;
  // The thread starts last, once worker_ and cancel_ are set. It uses a plain pointer to the
  // worker, valid because the destructor joins before worker_ is released, and its own copy of
  // ctx, since the local one ends with the constructor.
  thread_ = std::thread([w = worker_.get(), ctx = ctx] { w->Run(ctx); });
}

// Cancel must come before join, or the join would wait for a loop nobody told to stop. Without the
// join, destroying a running std::thread would terminate the process. The wait lasts until Run
// returns.
SyncSenderTask::~SyncSenderTask() {
  cancel_();
  if (thread_.joinable()) thread_.join();
}

// Returns null when the sender is not to run, so callers must accept that. It takes no ownership
// of outbox, exchange_state or sender, and passes exchange_state on unchecked. log must not be
// null, as every path that declines to start writes to it.
std::unique_ptr<SyncSenderTask> StartSyncSender(const Settings& settings, std::string_view cloud_url,
                                                syncsender::OutboxService& outbox,
                                                syncsender::ExchangeStateService* exchange_state,
                                                syncsender::Sender* sender,
                                                std::function<void(const std::string&)> on_cloud_version,
                                                const ::platform::Context& shared_ctx,
                                                std::shared_ptr<::tarvos::platform::logging::Logger> log) {
  // Being switched off or lacking a URL is a normal setup and is logged as information. An enabled
  // sender without a client, below, is unexpected and gets a warning.
  if (!settings.sync_sender_enabled || cloud_url.empty()) {
    log->Info("POS sync sender disabled");
    return nullptr;
  }
  if (!sender) {
    // A sender that cannot send would only churn the outbox's attempts.
    log->Warn("POS sync sender not started: no cloud sync client", {{"operation", "sync.sender"},
                                                                     {"action", "worker.start"},
                                                                     {"result", "skipped"},
                                                                     {"error_code", "SYNC_CLIENT_UNAVAILABLE"}});
    return nullptr;
  }
  syncsender::Config config = SyncSenderConfig(settings);
  config.on_cloud_app_version = std::move(on_cloud_version);
  auto worker = std::make_unique<syncsender::Worker>(outbox, exchange_state, *sender, std::move(config), log);
  return std::make_unique<SyncSenderTask>(std::move(worker), shared_ctx);
}

}  // namespace tarvos::cmd::corvane
