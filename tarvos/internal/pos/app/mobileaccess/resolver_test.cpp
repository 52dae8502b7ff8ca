/*
 * Drives the resolver with a fake provider, a fake clock and an in-memory log, then checks scan
 * counts, returned snapshots and logged records. Snapshot age moves only when a test advances the
 * clock, so staleness limits are hit exactly; context time-outs and the loop still run in real
 * time. Threaded tests hold the provider and poll Waiting until a scan is inside it before they
 * release or cancel. The last test uses the host's real interfaces instead.
 */
#include "tarvos/internal/pos/app/mobileaccess/resolver.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "platform/clock/fake_clock.h"
#include "platform/logging/memory_sink.h"
#include "tarvos/internal/pos/app/mobileaccess/fake_provider_test.h"

// Configs name only the settings a test changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tarvos::pos::app::mobileaccess {
namespace {

using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::Iface;
using testing::kLAN;
namespace logging = ::tarvos::platform::logging;

class ResolverTest : public ::testing::Test {
 protected:
  std::unique_ptr<Resolver> Make(Config config = {}) {
    // Logs at trace level, so records of every severity reach the sink. Provider and clock are
    // shared with the fixture, which lets a test change them after the resolver exists.
    return std::make_unique<Resolver>(std::move(config), logging::NewConsoleLogger(sink_, logging::Level::kTrace),
                                      provider_, clock_);
  }
  // Returns matching records oldest first and never empties the sink, so counts in a test add up
  // over all its scans.
  std::vector<nlohmann::json> Logged(std::string_view msg) const {
    std::vector<nlohmann::json> out;
    for (const auto& line : sink_->Lines()) {
      auto j = nlohmann::json::parse(line);
      if (j.value("msg", "") == msg) out.push_back(j);
    }
    return out;
  }

  std::shared_ptr<::platform::logging::MemorySink> sink_ = std::make_shared<::platform::logging::MemorySink>();
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  // A fixed start time; it stays there until a test calls Advance.
  std::shared_ptr<::platform::clock::FakeClock> clock_ =
      std::make_shared<::platform::clock::FakeClock>(*::platform::clock::ParseRFC3339("2026-03-01T10:00:00Z"));
};

TEST_F(ResolverTest, ReadsScanOnlyWhenStale) {
  provider_->Set({Iface(3, "Wi-Fi", kLAN, {"192.168.1.20/24"})});
  auto resolver = Make();
  // Nothing has been observed yet, so the first read has to scan.
  Snapshot first = resolver->SnapshotFor(Context::Background(), std::nullopt);
  EXPECT_EQ(provider_->Scans(), 1);
  EXPECT_EQ(first.status, "ready");
  EXPECT_EQ(first.observed_at, clock_->Now());
  EXPECT_EQ(first.stale_after, clock_->Now() + 45s);

  // One second short of the default 45 s: still fresh, no scan.
  clock_->Advance(44s);
  (void)resolver->SnapshotFor(Context::Background(), std::nullopt);
  EXPECT_EQ(provider_->Scans(), 1);
  // Exactly 45 s old, which already counts as stale.
  clock_->Advance(1s);
  (void)resolver->SnapshotFor(Context::Background(), std::nullopt);
  EXPECT_EQ(provider_->Scans(), 2);
  // The same addresses again: one "added" record from the first scan only.
  EXPECT_EQ(Logged("LAN endpoint changed").size(), 1u);
  // Going from no recommendation to the first one is the single change; the second scan picks the
  // same endpoint.
  EXPECT_EQ(Logged("recommended LAN endpoint changed").size(), 1u);
}

TEST_F(ResolverTest, AddressChangeInSubnetKeepsIDAndIsLogged) {
  provider_->Set({Iface(3, "Wi-Fi", kLAN, {"192.168.1.20/24"})});
  auto resolver = Make();
  Snapshot before = resolver->Refresh(Context::Background());
  provider_->Set({Iface(3, "Wi-Fi", kLAN, {"192.168.1.44/24"})});
  // Refresh ignores staleness, so the clock need not move between the two scans.
  Snapshot after = resolver->Refresh(Context::Background());
  ASSERT_EQ(after.endpoints.size(), 1u);
  // The id has to survive the new address, or the change would be logged as one endpoint removed
  // and another added.
  EXPECT_EQ(after.endpoints[0].id, before.endpoints[0].id);
  auto changes = Logged("LAN endpoint changed");
  ASSERT_EQ(changes.size(), 2u);
  // Record 0 is the "endpoint_added" of the first scan.
  EXPECT_EQ(changes[1]["reason_code"], "dhcp_address_changed");
  EXPECT_EQ(changes[1]["old_ip"], "192.168.1.20");
  EXPECT_EQ(changes[1]["new_ip"], "192.168.1.44");
  EXPECT_EQ(changes[1]["interface"], "Wi-Fi");
  EXPECT_EQ(changes[1]["operation"], "mobile_access.address_refresh");

  // An empty list without an error is a successful scan, so the endpoint is really dropped and not
  // kept as after a failure.
  provider_->Set({});
  (void)resolver->Refresh(Context::Background());
  changes = Logged("LAN endpoint changed");
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[2]["reason_code"], "endpoint_removed");
  EXPECT_EQ(changes[2]["new_ip"], "");
}

TEST_F(ResolverTest, FailedScanKeepsWorkingAddressesAndWaitsBeforeRetrying) {
  provider_->Set({Iface(3, "Wi-Fi", kLAN, {"192.168.1.20/24"})});
  auto resolver = Make();
  Snapshot good = resolver->Refresh(Context::Background());

  // An error with no interfaces: the case in which the earlier endpoints must survive.
  provider_->Set({}, ::platform::Error("netlink: permission denied"));
  // Past the 45 s limit, so the next read scans and meets the error.
  clock_->Advance(50s);
  Snapshot kept = resolver->SnapshotFor(Context::Background(), std::nullopt);
  EXPECT_EQ(provider_->Scans(), 2);
  // The old time shows that the snapshot was kept as it was, not stored again with a new date.
  EXPECT_EQ(kept.observed_at, good.observed_at);
  ASSERT_EQ(kept.endpoints.size(), 1u);
  auto failures = Logged("LAN interface scan failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["result"], "failed");
  EXPECT_EQ(failures[0]["error_code"], "INTERFACE_SCAN_FAILED");
  EXPECT_EQ(failures[0]["error"], "netlink: permission denied");

  // Stale, but within the retry delay of the failure: no scan.
  clock_->Advance(1s);
  (void)resolver->SnapshotFor(Context::Background(), std::nullopt);
  EXPECT_EQ(provider_->Scans(), 2);
  // Two seconds after the failure, the default retry delay is over and the still stale snapshot is
  // scanned for again.
  clock_->Advance(1s);
  (void)resolver->SnapshotFor(Context::Background(), std::nullopt);
  EXPECT_EQ(provider_->Scans(), 3);

  // A partial scan is stored and logged as partial.
  provider_->Set({Iface(3, "Wi-Fi", kLAN, {"192.168.1.20/24"})}, ::platform::Error("interface 9 addresses: gone"));
  // Refresh skips the retry delay too; the scan just before failed at this same clock time.
  Snapshot partial = resolver->Refresh(Context::Background());
  EXPECT_EQ(partial.reason_code, "interface_scan_partial");
  // The two failed scans above logged under the same message, so only the last record belongs to
  // this one.
  EXPECT_EQ(Logged("LAN interface scan failed").back()["result"], "partial");
}

TEST_F(ResolverTest, TwoStaleReadersShareOneScan) {
  provider_->Set({Iface(3, "Wi-Fi", kLAN, {"192.168.1.20/24"})});
  // Long enough that the held scan ends by Release and not by its time-out.
  auto resolver = Make(Config{.refresh_timeout = 30s});
  provider_->Hold();
  std::vector<std::thread> readers;
  // Sized before the threads start, so each writes its own element and the vector never moves.
  std::vector<Snapshot> results(2);
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&, i] { results[i] = resolver->SnapshotFor(Context::Background(), std::nullopt); });
  }
  while (provider_->Waiting() == 0) std::this_thread::sleep_for(1ms);
  // The second reader may be waiting at the gate or may not have started yet. Either way it finds
  // the first one's snapshot fresh, because the fake clock stands still.
  provider_->Release();
  for (auto& t : readers) t.join();
  EXPECT_EQ(provider_->Scans(), 1);
  EXPECT_EQ(results[0].status, "ready");
  EXPECT_EQ(results[1].status, "ready");
}

TEST_F(ResolverTest, SlowScanReturnsStoredSnapshotAndEndsAsFailed) {
  provider_->Set({Iface(3, "Wi-Fi", kLAN, {"192.168.1.20/24"})});
  auto resolver = Make(Config{.refresh_timeout = 30s});
  Snapshot good = resolver->Refresh(Context::Background());
  // Makes the stored snapshot stale, so the reader has to start a scan.
  clock_->Advance(50s);
  provider_->Hold();
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Snapshot read;
  std::thread reader([&, ctx = ctx] { read = resolver->SnapshotFor(ctx, std::nullopt); });
  while (provider_->Waiting() == 0) std::this_thread::sleep_for(1ms);
  cancel();  // the caller gives up while the scan still runs
  reader.join();
  EXPECT_EQ(read.status, "ready");
  // The observation time of the first scan proves that the reader got the stored snapshot.
  EXPECT_EQ(read.observed_at, good.observed_at);
  // The scan saw the caller's context end and failed; the working addresses stay.
  resolver.reset();
  // Destroying the resolver waited for the scan task, so its failure record is in the sink by now.
  auto failures = Logged("LAN interface scan failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["result"], "failed");
}

TEST_F(ResolverTest, ReadWaitsNoLongerThanTheRefreshTimeout) {
  // Never released: the 20 ms time-out ends both the read and the scan, so the resolver's
  // destructor does not hang either.
  provider_->Hold();
  auto resolver = Make(Config{.refresh_timeout = 20ms});
  Snapshot read = resolver->SnapshotFor(Context::Background(), std::nullopt);
  // The stored snapshot of that moment: the initial one, or the failed scan's
  // if it ended first.
  EXPECT_EQ(read.status, "unavailable");
  EXPECT_TRUE(read.reason_code == "not_refreshed" || read.reason_code == "interface_scan_failed") << read.reason_code;
}

TEST_F(ResolverTest, OverrideIsCheckedOnceAtConstruction) {
  struct Case {
    std::string advertised;
    size_t records;
  };
  for (const Case& c : std::vector<Case>{{"", 0}, {"   ", 0}, {"http://10.1.2.3:8080", 0}, {"http://localhost:8080", 1}}) {
    // A new sink for each case, set before Make hands it to the logger, so records of earlier
    // cases are not counted.
    sink_ = std::make_shared<::platform::logging::MemorySink>();
    auto resolver = Make(Config{.deployment_override = c.advertised});
    (void)resolver->Refresh(Context::Background());
    (void)resolver->Refresh(Context::Background());
    // Both refreshes have run, so a count of one shows that scans do not repeat the warning.
    auto rejected = Logged("deployment mobile access override rejected");
    ASSERT_EQ(rejected.size(), c.records) << c.advertised;
    if (c.records == 0) continue;
    EXPECT_EQ(rejected[0]["level"], "WARN");
    EXPECT_EQ(rejected[0]["operation"], "mobile_access.override");
    EXPECT_EQ(rejected[0]["action"], "override.validate");
    EXPECT_EQ(rejected[0]["result"], "rejected");
    EXPECT_EQ(rejected[0]["reason_code"], "deployment_override_invalid");
    EXPECT_EQ(rejected[0]["error_code"], "DEPLOYMENT_OVERRIDE_INVALID");
  }
}

TEST_F(ResolverTest, SettingsTakeDefaults) {
  // Covers the three kinds of unset value: blank text, a negative duration and zero.
  auto resolver = Make(Config{.listen_addr = "  ", .refresh_interval = -5s, .stale_after = 0s});
  EXPECT_EQ(resolver->Settings().listen_addr, ":8080");
  EXPECT_EQ(resolver->Settings().refresh_interval, 20s);
  EXPECT_EQ(resolver->Settings().stale_after, 45s);
  EXPECT_EQ(resolver->Settings().refresh_timeout, 2s);
  EXPECT_EQ(resolver->Settings().refresh_retry_delay, 2s);
}

TEST_F(ResolverTest, LoopRescansUntilItsContextEnds) {
  provider_->Set({Iface(3, "Wi-Fi", kLAN, {"192.168.1.20/24"})});
  // The loop runs in real time, so a very short interval gets the test to three scans quickly.
  auto resolver = Make(Config{.refresh_interval = 1ms});
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread loop([&, ctx = ctx] { resolver->Run(ctx); });
  while (provider_->Scans() < 3) std::this_thread::sleep_for(1ms);
  cancel();
  // Shutdown: the loop returns, then the resolver joins a scan it may have started.
  loop.join();
  // Run uses the resolver's members, so the loop thread had to be joined before this.
  resolver.reset();
  EXPECT_GE(provider_->Scans(), 3);
}

TEST(SystemInterfaceProviderTest, ListsTheLoopbackInterface) {
  SystemInterfaceProvider provider;
  InterfaceScan scan = provider.Interfaces(Context::Background());
  // Needs a host that lets the process list its interfaces and has a loopback one.
  ASSERT_FALSE(scan.error) << scan.error->Text();
  auto lo = std::find_if(scan.interfaces.begin(), scan.interfaces.end(),
                         [](const ObservedInterface& i) { return i.flags.loopback; });
  ASSERT_NE(lo, scan.interfaces.end());
  // Index 0 would mean that the name could not be resolved.
  EXPECT_GT(lo->index, 0);
  EXPECT_TRUE(lo->flags.up);
  std::vector<std::string> addrs;
  for (const auto& a : lo->addrs) addrs.push_back(a.String());
  EXPECT_NE(std::find(addrs.begin(), addrs.end(), "127.0.0.1/8"), addrs.end());

  auto [ended, cancel] = Context::WithCancel(Context::Background());
  cancel();
  // With its context already ended, the provider reports that error without listing anything.
  EXPECT_TRUE(provider.Interfaces(ended).error);

  // On the host's real interfaces a loopback-only listener offers nothing.
  Resolver resolver(Config{.listen_addr = "127.0.0.1:8080"});
  Snapshot snap = resolver.Refresh(Context::Background());
  EXPECT_EQ(snap.status, "unavailable");
  EXPECT_EQ(snap.reason_code, "listener_local_only");
  EXPECT_TRUE(snap.endpoints.empty());
}

}  // namespace
}  // namespace tarvos::pos::app::mobileaccess
