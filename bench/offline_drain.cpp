// A week offline: terminals sell until the outbox holds N pending events
// (through corvane's own routes, as sales write them), then the cloud comes
// back as a loopback fake that acknowledges at once. A bare libcurl client
// posts the same batches of the same rows to the same fake, then corvane's
// sync sender (built as start-up builds it, with the configuration defaults)
// drains the outbox, both while 20 terminals sell at a steady pace. Prints the
// two drain rates and their ratio, and the sales' p99 during the catch-up
// against the same load without it, right after.
//
//   build/bench/offline_drain [--events N] [--terminals T] [--sale-every-ms M] [--path exchange|batch]
//
// The sender's rate is taken until the backlog is down to the emergency
// threshold: the last rows below it go with the next poll, as the loop waits
// its interval then.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_cafe.h"
#include "platform/config/source.h"
#include "platform/context/context.h"
#include "tarvos/cmd/corvane/settings.h"
#include "tarvos/cmd/corvane/sync_sender.h"
#include "platform/clock/clock.h"
#include "tarvos/internal/platform/endpoint/endpoint.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/pos/app/facade/service.h"
#include "tarvos/internal/pos/domain/device/provisioning.h"
#include "tarvos/internal/pos/infra/cloudsync/client.h"
#include "tarvos/internal/pos/infra/cloudsync/fake_cloud.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"

namespace {

using bench::Clock;
using bench::Corvane;
using bench::Fail;
using bench::Series;
using bench::Terminal;
namespace corvane = ::tarvos::cmd::corvane;
namespace cloudsync = ::tarvos::pos::infra::cloudsync;
namespace sync = ::tarvos::pos::domain::sync;

constexpr const char* kNodeToken = "bench-node-token";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Terminals that sell whole sales, each starting one every period (at once
// when a sale took longer). Latencies go to the phase that is current when
// the sale ends; phase 0 records nothing.
class Sellers {
 public:
  static constexpr int kPhases = 4;

  Sellers(std::vector<std::unique_ptr<Terminal>>& terminals, std::chrono::milliseconds period)
      : per_(terminals.size()) {
    for (size_t i = 0; i < terminals.size(); ++i) {
      threads_.emplace_back([this, &terminal = *terminals[i], period, i, n = terminals.size()] {
        // Spread the terminals over the first period.
        std::this_thread::sleep_for(period * i / n);
        while (!stop_) {
          const auto started = Clock::now();
          std::array<Series, 4> commands{};
          auto& [create, line, precheck, payment] = commands;
          const bool sold = terminal.Sale(create, line, precheck, payment);
          const int phase = phase_.load();
          if (phase > 0) {
            Recorded& r = per_[i][phase];
            if (sold) {
              r.sale.Add(started);
              for (auto& c : commands) r.command.Merge(c);
            } else {
              ++r.failed;
            }
          }
          if (!flat_out_) std::this_thread::sleep_until(started + period);
        }
      });
    }
  }
  ~Sellers() { Stop(); }

  void SetPhase(int phase) { phase_ = phase; }
  // Every terminal sells as fast as it can (to fill the outbox).
  void FlatOut(bool on) { flat_out_ = on; }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  struct Recorded {
    Series sale, command;
    size_t failed = 0;
  };
  Recorded Of(int phase) {
    Recorded all;
    for (auto& p : per_) {
      all.sale.Merge(p[phase].sale);
      all.command.Merge(p[phase].command);
      all.failed += p[phase].failed;
    }
    return all;
  }

 private:
  std::vector<std::array<Recorded, kPhases>> per_;
  std::vector<std::thread> threads_;
  std::atomic<int> phase_{0};
  std::atomic<bool> flat_out_{false};
  std::atomic<bool> stop_{false};
};

int64_t Count(::platform::sqlite::Database& db, const std::string& sql, std::initializer_list<platform::sqlite::Arg> args = {}) {
  int64_t n = -1;
  if (!db.QueryRow(platform::Context::Background(), sql, args).Scan(n)) return -1;
  return n;
}

struct PendingRow {
  std::string id, payload;
};

std::vector<PendingRow> PendingRows(::platform::sqlite::Database& db) {
  std::vector<PendingRow> out;
  auto rows = db.Query(platform::Context::Background(),
                       "SELECT id, payload_json FROM pos_sync_outbox WHERE status = 'pending' ORDER BY sequence_no", {});
  if (!rows) return out;
  while (rows->Next()) {
    PendingRow row;
    if (rows->Scan(row.id, row.payload)) out.push_back(std::move(row));
  }
  return out;
}

// The request bodies of the sender's path for the rows, batch by batch.
std::vector<std::string> Bodies(const std::vector<PendingRow>& rows, size_t batch, bool exchange,
                                const sync::SyncExchangeState& state, const std::string& version) {
  std::vector<std::string> bodies;
  for (size_t at = 0; at < rows.size(); at += batch) {
    const size_t end = std::min(rows.size(), at + batch);
    if (exchange) {
      sync::SyncExchangeRequest request;
      request.protocol_version = std::string(sync::kSyncExchangeProtocolVersion);
      request.node_device_id = state.node_device_id;
      request.restaurant_id = state.restaurant_id;
      request.streams = state.streams;
      request.edge_app_version = version;
      for (size_t i = at; i < end; ++i) request.edge_events.push_back({rows[i].id, {rows[i].payload}});
      bodies.push_back(::tarvos::pos::domain::wire::Marshal(request.ToJSON()));
    } else {
      std::string body = R"({"items":[)";
      for (size_t i = at; i < end; ++i) body += (i > at ? "," : "") + rows[i].payload;
      bodies.push_back(body + "]}");
    }
  }
  return bodies;
}

size_t Collect(char* data, size_t size, size_t n, void* into) {
  static_cast<std::string*>(into)->append(data, size * n);
  return size * n;
}

// One keep-alive libcurl handle posting every body in turn; false when an
// answer was not 200.
bool PostAll(const std::string& url, const std::vector<std::string>& bodies, bool bearer) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // No "Expect: 100-continue" round trip before each larger body.
  headers = curl_slist_append(headers, "Expect:");
  if (bearer) headers = curl_slist_append(headers, (std::string("Authorization: Bearer ") + kNodeToken).c_str());
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  bool ok = true;
  for (const auto& body : bodies) {
    answer.clear();
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      ok = false;
      break;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return ok;
}

// A node that finished provisioning: the sender takes the exchange path.
bool Provision(Corvane& corvane, const std::string& cloud_url) {
  namespace device = ::tarvos::pos::domain::device;
  device::EdgeProvisioningState row;
  row.id = std::string(device::kProvisioningStateID);
  row.node_device_id = bench::kNode;
  row.cloud_url = cloud_url;
  row.restaurant_id = "rest-demo";
  row.status = std::string(device::kProvisioningPaired);
  row.credentials_token = kNodeToken;
  row.created_at = row.updated_at = ::platform::clock::SystemClock().Now();
  auto st = corvane.repo().UpsertEdgeProvisioningState(platform::Context::Background(), row);
  if (!st) Fail("provision: " + st.error().Text());
  return st.has_value();
}

void PrintSales(const char* name, Sellers::Recorded& r) {
  std::printf("  %-26s p99 sale %7.2f ms, p99 command %6.2f ms (%zu sales%s)\n", name, r.sale.Percentile(0.99),
              r.command.Percentile(0.99), r.sale.ms.size(), r.failed ? ", some failed" : "");
}

}  // namespace

int main(int argc, char** argv) {
  size_t events = 50'000;
  size_t terminal_count = 20;
  int sale_every_ms = 2000;
  std::string path = "exchange";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--events") events = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
    if (flag == "--terminals") terminal_count = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
    if (flag == "--sale-every-ms") sale_every_ms = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--path") path = argv[i + 1];
  }
  const bool exchange = path == "exchange";
  namespace logging = tarvos::platform::logging;
  logging::SetDefault(logging::NewConsoleLogger(::platform::logging::StderrSink(), logging::Level::kError));
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const auto dir = std::filesystem::temp_directory_path() / ("corvane-offline-bench-" + std::to_string(::getpid()));
  auto corvane = Corvane::Start(dir);
  if (!corvane) return 1;
  std::vector<std::unique_ptr<Terminal>> terminals;
  {
    std::vector<std::string> tables;
    for (size_t i = 0; i < terminal_count; ++i) tables.push_back("bench-table-" + std::to_string(i));
    if (!corvane->AddTables(tables)) return 1;
  }
  for (size_t i = 0; i < terminal_count; ++i) {
    terminals.push_back(std::make_unique<Terminal>(corvane->port(), static_cast<int>(i)));
    if (!terminals.back()->Login()) return 1;
  }
  if (!Corvane::OpenDay(*terminals.front())) return 1;

  cloudsync::testing::FakeCloud cloud;
  auto settings = corvane::ReadSettings(platform::config::Source::FromValues({{"POS_CLOUD_SYNC_URL", cloud.BaseURL()}}),
                                        argv[0]);
  auto cloud_url = tarvos::platform::endpoint::NormalizeHTTPBase(settings.cloud_sync_url);
  if (!cloud_url) return Fail(cloud_url.error().Text());
  if (exchange && !Provision(*corvane, *cloud_url)) return 1;
  auto& db = corvane->db();

  // The week offline: sales as fast as the terminals go, until the backlog is there.
  const auto filling = Clock::now();
  Sellers sellers(terminals, std::chrono::milliseconds(sale_every_ms));
  sellers.FlatOut(true);
  while (Count(db, "SELECT count(*) FROM pos_sync_outbox WHERE status = 'pending'") < static_cast<int64_t>(events)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  sellers.FlatOut(false);
  // Rows a sale wrote after this are not part of the backlog.
  const std::vector<PendingRow> backlog = PendingRows(db);
  const double fill_seconds = Seconds(Clock::now() - filling);

  const auto config = corvane::SyncSenderConfig(settings);
  const auto batch = static_cast<size_t>(std::clamp<int64_t>(config.batch_size, 1, 500));
  const int64_t threshold = config.emergency_pending_threshold;
  auto state = corvane->facade().GetSyncExchangeState(platform::Context::Background());
  if (!state) return Fail(state.error().Text());
  auto bodies = Bodies(backlog, batch, exchange, *state, settings.version);
  const std::string endpoint = corvane::SyncEndpoint(*cloud_url);
  const std::string url = exchange ? cloudsync::ExchangeEndpoint(endpoint) : cloudsync::BatchEndpoint(endpoint);
  // The row whose delivery ends the sender's catch-up.
  const int64_t last = Count(db, "SELECT sequence_no FROM pos_sync_outbox WHERE id = ?",
                             {backlog[backlog.size() - std::min<size_t>(backlog.size(), threshold + 1)].id});
  std::printf("offline_drain: %zu events waiting (filled by %zu terminals in %.1f s), %s path, batches of %zu, "
              "%zu terminals selling a sale every %d ms each; %u cores\n",
              backlog.size(), terminal_count, fill_seconds, path.c_str(), batch, terminal_count, sale_every_ms,
              std::thread::hardware_concurrency());

  // Let the paced load settle before anything is timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(sale_every_ms));
  sellers.SetPhase(1);
  const auto bare_began = Clock::now();
  if (!PostAll(url, bodies, exchange)) return Fail("the bare client got a refusal from the fake cloud");
  const double bare_seconds = Seconds(Clock::now() - bare_began);
  bodies.clear();

  sellers.SetPhase(2);
  const auto sender_began = Clock::now();
  double sender_seconds = 0;
  {
    auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
    auto client = corvane::NewCloudSyncClient(settings, *cloud_url);
    auto task = corvane::StartSyncSender(settings, *cloud_url, corvane->facade(), &corvane->facade(), client.get(), {},
                                         ctx, logging::Default());
    if (!task) return Fail("the sync sender did not start");
    const auto give_up = sender_began + std::chrono::minutes(10);
    while (Count(db, "SELECT count(*) FROM pos_sync_outbox WHERE sequence_no = ? AND status IN ('pending', 'processing')",
                 {last}) != 0) {
      if (Clock::now() > give_up) return Fail("the sync sender did not catch up within 10 minutes");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sender_seconds = Seconds(Clock::now() - sender_began);
    sellers.SetPhase(3);
    cancel();
  }
  // The same load without the catch-up, as long as the catch-up took.
  std::this_thread::sleep_for(
      std::max(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sender_seconds)),
               std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(2 * sale_every_ms))));
  sellers.Stop();

  const double sent = static_cast<double>(backlog.size() - std::min<size_t>(backlog.size(), threshold));
  const double bare_rate = static_cast<double>(backlog.size()) / bare_seconds;
  const double sender_rate = sent / sender_seconds;
  std::printf("drain: bare client %.0f events/s (%.2f s for %zu), sync sender %.0f events/s (%.2f s for %.0f): "
              "ratio %.3f\n",
              bare_rate, bare_seconds, backlog.size(), sender_rate, sender_seconds, sent, sender_rate / bare_rate);
  auto bare = sellers.Of(1), catching_up = sellers.Of(2), without = sellers.Of(3);
  std::printf("sales at %zu terminals:\n", terminal_count);
  PrintSales("while the bare client ran", bare);
  PrintSales("during the catch-up", catching_up);
  PrintSales("without it, right after", without);
  const double base = without.sale.Percentile(0.99);
  std::printf("sale p99 during the catch-up / without: %.2f\n", base > 0 ? catching_up.sale.Percentile(0.99) / base : 0.0);

  terminals.clear();
  corvane.reset();
  std::filesystem::remove_all(dir);
  curl_global_cleanup();
  return 0;
}
