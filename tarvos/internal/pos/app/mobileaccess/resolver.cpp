/*
 * Keeps one stored snapshot of the reachable endpoints and replaces it by scanning the interfaces.
 * Run, Refresh and stale reads through SnapshotFor all go into RefreshIf, which takes the gate,
 * starts a scan task and waits for its result until the caller's context ends. The task stores and
 * logs the outcome, hands the result to the caller and gives the gate back itself. state_mu_
 * guards the snapshot and the last failure time; gate_mu_ guards the gate flag and the scan
 * thread. A scan that fails without finding endpoints leaves earlier ones in place.
 */
#include "tarvos/internal/pos/app/mobileaccess/resolver.h"

#include <map>
#include <utility>

#include "platform/text/text.h"

namespace tarvos::pos::app::mobileaccess {
namespace {

using namespace std::chrono_literals;
namespace logging = ::tarvos::platform::logging;

// Zero and negative durations both count as unset.
std::chrono::nanoseconds PositiveOr(std::chrono::nanoseconds d, std::chrono::nanoseconds fallback) {
  return d > 0ns ? d : fallback;
}

Config NormalizeConfig(Config c) {
  // Trimmed before the empty test, so a listen address of spaces also takes the default.
  c.listen_addr = std::string(::platform::text::TrimSpace(c.listen_addr));
  if (c.listen_addr.empty()) c.listen_addr = ":8080";
  c.refresh_interval = PositiveOr(c.refresh_interval, 20s);
  c.stale_after = PositiveOr(c.stale_after, 45s);
  c.refresh_timeout = PositiveOr(c.refresh_timeout, 2s);
  c.refresh_retry_delay = PositiveOr(c.refresh_retry_delay, 2s);
  return c;
}

std::string IPText(const std::optional<IP>& ip) { return ip ? ip->String() : std::string(); }

// The pointer refers into s and lasts only as long as s stays unchanged. An empty id means no
// recommendation and finds nothing.
const LANEndpoint* FindEndpoint(const Snapshot& s, std::string_view id) {
  if (id.empty()) return nullptr;
  for (const auto& e : s.endpoints) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// The result of one scan task; room for one, so the task never waits.
struct ResultSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Snapshot> value;
};

}  // namespace

Resolver::Resolver(Config config, std::shared_ptr<logging::Logger> logger, std::shared_ptr<InterfaceProvider> provider,
                   std::shared_ptr<const ::platform::clock::Clock> clock)
    : provider_(provider ? std::move(provider) : std::make_shared<SystemInterfaceProvider>()),
      clock_(clock ? std::move(clock) : std::make_shared<::platform::clock::SystemClock>()),
      logger_(std::move(logger)),
      config_(NormalizeConfig(std::move(config))) {
  // Read from config_, not from the parameter, which has been moved from and was never normalized.
  inputs_.stale_after = config_.stale_after;
  inputs_.listener = ParseListener(config_.listen_addr);
  inputs_.override_endpoint = ParseDeploymentOverride(config_.deployment_override);
  // A blank override also yields no endpoint but counts as not set, so only text that fails to
  // parse is flagged and logged.
  if (!inputs_.override_endpoint && !::platform::text::IsBlank(config_.deployment_override)) {
    inputs_.override_invalid = true;
    Log()->Warn("deployment mobile access override rejected", {{"operation", "mobile_access.override"},
                                                                 {"action", "override.validate"},
                                                                 {"result", "rejected"},
                                                                 {"reason_code", "deployment_override_invalid"},
                                                                 {"error_code", "DEPLOYMENT_OVERRIDE_INVALID"}});
  }
}

Resolver::~Resolver() {
  std::unique_lock lock(gate_mu_);
  // The background context never ends, so this waits however long the scan takes. The task uses
  // this object's members, and destroying a thread that is still joinable would terminate the
  // process.
  Context::Background().Wait(lock, gate_cv_, [&] { return !gate_held_; });
  if (scan_thread_.joinable()) scan_thread_.join();
}

std::shared_ptr<logging::Logger> Resolver::Log() const { return logger_ ? logger_ : logging::Default(); }

Snapshot Resolver::SnapshotFor(const Context& ctx, const std::optional<IP>& request_address) {
  auto [bounded, cancel] = Context::WithTimeout(ctx, config_.refresh_timeout);
  // A cheap check without the gate, so that readers of a fresh snapshot never queue. RefreshIf
  // repeats it once it holds the gate.
  if (NeedsRefresh(clock_->Now())) (void)RefreshIf(bounded, true);  // the stored snapshot is read below
  Snapshot current = CurrentSnapshot();
  cancel();
  // Ranks a private copy, so an order chosen for one request never reaches the stored snapshot.
  return Recommend(request_address, std::move(current));
}

Snapshot Resolver::Refresh(const Context& ctx) { return RefreshIf(ctx, false); }

void Resolver::Run(const Context& ctx) {
  using Steady = Context::Clock;
  // The first scan comes one full interval after the start. The loop is timed by Context::Clock,
  // not by clock_, which only dates and ages snapshots.
  auto next = Steady::now() + config_.refresh_interval;
  while (true) {
    auto wait = std::max<Steady::duration>(next - Steady::now(), Steady::duration::zero());
    if (!ctx.Sleep(wait)) return;
    auto [bounded, cancel] = Context::WithTimeout(ctx, config_.refresh_timeout);
    (void)Refresh(bounded);  // the loop only keeps the stored snapshot fresh
    cancel();
    // Counted from the planned time, not from now, so scan time does not add up: at 20 s intervals
    // a 1.5 s scan due at 20 is followed by one at 40. With a 1 s interval, a scan due at 1 that
    // ends at 2.5 is followed by one at 3.5.
    next += config_.refresh_interval;
    // A scan longer than a period drops the ticks it missed.
    if (next <= Steady::now()) next = Steady::now() + config_.refresh_interval;
  }
}

Snapshot Resolver::RefreshIf(const Context& ctx, bool only_if_needed) {
  if (!AcquireRefresh(ctx)) return CurrentSnapshot();
  // Another caller may have scanned while this one waited for the gate; its fresh snapshot, or its
  // failure within the retry delay, then serves here too. No task exists yet on this path, so the
  // gate must be released here.
  if (ctx.Done() || (only_if_needed && !NeedsRefresh(clock_->Now()))) {
    ReleaseRefresh();
    return CurrentSnapshot();
  }
  // Shared with the task, which may still write its result after the caller has left.
  auto slot = std::make_shared<ResultSlot>();
  {
    std::lock_guard lock(gate_mu_);
    // The previous task released the gate as its last step, so this join is short.
    if (scan_thread_.joinable()) scan_thread_.join();
    // The task takes its own copies of ctx and slot, and from here on it is the one to release the
    // gate. Its ReleaseRefresh needs gate_mu_, so even a very quick task cannot open the gate
    // before scan_thread_ has been assigned.
    scan_thread_ = std::thread([this, ctx, slot] {
      Snapshot result = ScanAndStore(ctx);
      {
        std::lock_guard result_lock(slot->mu);
        slot->value = std::move(result);
      }
      slot->cv.notify_all();
      // Comes after the snapshot is stored, so whoever takes the gate next judges staleness by
      // this scan.
      ReleaseRefresh();
    });
  }
  std::unique_lock lock(slot->mu);
  if (ctx.Wait(lock, slot->cv, [&] { return slot->value.has_value(); })) return *slot->value;
  lock.unlock();
  // The caller's context ended first. The scan task keeps the gate and finishes on its own.
  return CurrentSnapshot();
}

// The gate is a flag and not a locked mutex because the caller's thread takes it and the scan task
// gives it back, while a mutex must be unlocked by the thread that locked it. False means ctx
// ended and the gate is not held.
bool Resolver::AcquireRefresh(const Context& ctx) {
  std::unique_lock lock(gate_mu_);
  if (!ctx.Wait(lock, gate_cv_, [&] { return !gate_held_; })) return false;
  gate_held_ = true;
  return true;
}

void Resolver::ReleaseRefresh() {
  {
    std::lock_guard lock(gate_mu_);
    gate_held_ = false;
  }
  gate_cv_.notify_all();
}

bool Resolver::NeedsRefresh(TimePoint now) const {
  std::shared_lock lock(state_mu_);
  if (snapshot_.observed_at == kZeroTime || snapshot_.stale_after == kZeroTime) return true;
  // A snapshot is stale from stale_after itself onwards, not just past it.
  if (now < snapshot_.stale_after) return false;
  if (last_failure_ == kZeroTime) return true;
  // After a failure a stale snapshot waits out the retry delay: with the default 2 s, a failure at
  // second 50 allows no scan at 51 and one at 52.
  return now >= last_failure_ + config_.refresh_retry_delay;
}

Snapshot Resolver::CurrentSnapshot() const {
  std::shared_lock lock(state_mu_);
  return snapshot_;
}

// Runs on the scan task with the gate held. No other scan can store in between, so previous is
// still the stored snapshot when next replaces it.
Snapshot Resolver::ScanAndStore(const Context& ctx) {
  // Taken before the scan, so time spent scanning counts towards the snapshot's age.
  TimePoint scan_time = clock_->Now();
  InterfaceScan scan = provider_->Interfaces(ctx);
  Snapshot next = BuildSnapshot(inputs_, scan_time, scan.interfaces, scan.error.has_value());
  Snapshot previous = CurrentSnapshot();
  // All three conditions matter: a partial scan that found endpoints is stored, and a failed one
  // is stored too when there was nothing worth keeping, so its reason becomes visible.
  if (scan.error && next.endpoints.empty() && !previous.endpoints.empty()) {
    // A failed scan does not wipe addresses that worked; they age and turn stale.
    {
      std::unique_lock lock(state_mu_);
      last_failure_ = scan_time;
    }
    LogScanError(*scan.error, false);
    return previous;
  }
  {
    std::unique_lock lock(state_mu_);
    snapshot_ = next;
    // A clean scan clears the failure time, so the next staleness triggers a scan without delay; a
    // partial one sets it.
    last_failure_ = scan.error ? scan_time : kZeroTime;
  }
  // Logged after the lock is released, so readers do not wait for the logger.
  LogChanges(previous, next);
  if (scan.error) LogScanError(*scan.error, !next.endpoints.empty());
  return next;
}

void Resolver::LogScanError(const ::platform::Error& error, bool partial) const {
  std::string reason = partial ? "interface_scan_partial" : "interface_scan_failed";
  Log()->Warn("LAN interface scan failed", {{"operation", "mobile_access.address_refresh"},
                                            {"action", "interfaces.scan"},
                                            {"result", partial ? "partial" : "failed"},
                                            {"reason_code", reason},
                                            {"error_code", ::platform::text::AsciiUpper(reason)},
                                            {"error", error}});
}

void Resolver::LogChanges(const Snapshot& previous, const Snapshot& next) const {
  auto log = Log();
  auto change = [&](std::string_view msg, std::string_view action, std::string old_ip, std::string new_ip,
                    std::string interface, std::string reason) {
    log->Info(msg, {{"operation", "mobile_access.address_refresh"},
                    {"action", action},
                    {"result", "success"},
                    {"old_ip", std::move(old_ip)},
                    {"new_ip", std::move(new_ip)},
                    {"interface", std::move(interface)},
                    {"reason_code", std::move(reason)}});
  };
  std::map<std::string, const LANEndpoint*> next_by_id;
  // Pointers into next, which outlives this map.
  for (const auto& e : next.endpoints) next_by_id[e.id] = &e;
  for (const auto& e : next.endpoints) {
    const LANEndpoint* before = FindEndpoint(previous, e.id);
    // Endpoints are paired by id, and only these fields count as a change; a rescan that finds the
    // same values logs nothing.
    if (before && before->ip == e.ip && before->base_url == e.base_url && before->cidr == e.cidr &&
        before->subnet == e.subnet && before->reason_code == e.reason_code && before->score == e.score) {
      continue;
    }
    std::string reason = !before ? "endpoint_added" : before->ip == e.ip ? "endpoint_updated" : "dhcp_address_changed";
    change("LAN endpoint changed", "endpoint.change", before ? IPText(before->ip) : "", IPText(e.ip),
           e.interface_name, reason);
  }
  for (const auto& e : previous.endpoints) {
    if (!next_by_id.contains(e.id)) {
      change("LAN endpoint changed", "endpoint.change", IPText(e.ip), "", e.interface_name, "endpoint_removed");
    }
  }
  if (previous.recommended_endpoint_id != next.recommended_endpoint_id) {
    // Each id is looked up in its own snapshot, since the old endpoint may be gone from the new
    // one. Gaining or losing a recommendation leaves the missing side's address empty.
    const LANEndpoint* before = FindEndpoint(previous, previous.recommended_endpoint_id);
    const LANEndpoint* after = FindEndpoint(next, next.recommended_endpoint_id);
    change("recommended LAN endpoint changed", "recommendation.change", before ? IPText(before->ip) : "",
           after ? IPText(after->ip) : "", after ? after->interface_name : "", next.reason_code);
  }
}

}  // namespace tarvos::pos::app::mobileaccess
