// Load driver for whole sales over HTTP: corvane's store, facade and router
// over a fresh temp-file database with the example café, one shift and one
// cash session for the node, then N terminals (each with its own keep-alive
// connection, client device, PIN session and table) run sales in a loop:
// order, three lines, precheck, cash then card. Prints sales per second and
// latency per command. Then a bare cpp-httplib server whose one handler
// commits as many rows as a sale adds, in one transaction on a fresh database
// of the same schema, is driven the same way as a floor to compare.
//
//   build/bench/sale_load [--clients N] [--seconds S]
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_cafe.h"
#include "platform/context/context.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/tx/tx.h"

namespace {

using bench::Clock;
using bench::Corvane;
using bench::Fail;
using bench::Json;
using bench::Series;
using bench::Terminal;

constexpr std::array<const char*, 4> kCommands = {"create", "add line", "precheck", "payment"};

// Rows in every table of the schema, to learn what one sale writes.
int64_t CountAllRows(::platform::sqlite::Database& db) {
  auto ctx = platform::Context::Background();
  std::vector<std::string> tables;
  if (auto rows = db.Query(ctx, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", {})) {
    while (rows->Next()) {
      std::string name;
      if (rows->Scan(name)) tables.push_back(name);
    }
  }
  int64_t total = 0;
  for (const auto& name : tables) {
    int64_t n = 0;
    if (db.QueryRow(ctx, "SELECT count(*) FROM \"" + name + "\"", {}).Scan(n)) total += n;
  }
  return total;
}

struct ClientStats {
  size_t done = 0;
  size_t failed = 0;
  std::array<Series, kCommands.size()> per_command;
};

bool SaleOn(Terminal& terminal, ClientStats& stats) {
  auto& [create, line, precheck, payment] = stats.per_command;
  return terminal.Sale(create, line, precheck, payment);
}

// Runs step on every client's own thread until the time is up.
template <class Client, class Step>
ClientStats DriveAll(std::vector<std::unique_ptr<Client>>& clients, int seconds, Step step) {
  std::vector<ClientStats> per(clients.size());
  std::vector<std::thread> threads;
  auto until = Clock::now() + std::chrono::seconds(seconds);
  for (size_t i = 0; i < clients.size(); ++i) {
    threads.emplace_back([&, i] {
      while (Clock::now() < until) ++(step(*clients[i], per[i]) ? per[i].done : per[i].failed);
    });
  }
  for (auto& t : threads) t.join();
  ClientStats all;
  for (auto& s : per) {
    all.done += s.done;
    all.failed += s.failed;
    for (size_t c = 0; c < kCommands.size(); ++c) all.per_command[c].Merge(s.per_command[c]);
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 16;
  int seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--clients") clients = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  namespace logging = tarvos::platform::logging;
  logging::SetDefault(logging::NewConsoleLogger(::platform::logging::StderrSink(), logging::Level::kError));
  auto ctx = platform::Context::Background();
  auto dir = std::filesystem::temp_directory_path() / ("corvane-sale-bench-" + std::to_string(::getpid()));

  // The system under load.
  auto corvane = Corvane::Start(dir);
  if (!corvane) return 1;
  const int port = corvane->port();
  // Each terminal sells on its own table, so the open-order limit per table
  // never makes one terminal refuse another.
  std::vector<std::unique_ptr<Terminal>> terminals;
  std::vector<std::string> tables;
  for (int i = 0; i < clients; ++i) {
    terminals.push_back(std::make_unique<Terminal>(port, i));
    tables.push_back(terminals.back()->table_id());
  }
  if (!corvane->AddTables(tables)) return 1;
  for (auto& terminal : terminals) {
    if (!terminal->Login()) return 1;
  }
  Terminal& first = *terminals.front();
  if (!Corvane::OpenDay(first)) return 1;

  // One sale before the clock starts tells how many rows a sale adds.
  ClientStats warm_up;
  const int64_t rows_before = CountAllRows(corvane->db());
  if (!SaleOn(first, warm_up)) return 1;
  const int64_t rows_per_sale = CountAllRows(corvane->db()) - rows_before;

  std::printf("%d clients, %d s, loopback; one sale adds %lld rows\n", clients, seconds,
              static_cast<long long>(rows_per_sale));
  ClientStats sales = DriveAll(terminals, seconds, SaleOn);
  const double sales_per_second = static_cast<double>(sales.done) / seconds;
  std::printf("sales          %9.1f /s  (%zu done, %zu failed)\n", sales_per_second, sales.done, sales.failed);
  for (size_t c = 0; c < kCommands.size(); ++c) {
    Series& s = sales.per_command[c];
    std::printf("  %-12s p50 %7.3f ms  p99 %7.3f ms  (%zu)\n", kCommands[c], s.Percentile(0.50), s.Percentile(0.99),
                s.ms.size());
  }
  corvane.reset();

  // The floor: the same rows in one transaction behind a bare handler.
  auto bare_db = bench::FreshDatabase(dir / "bare");
  if (!bare_db) return Fail(bare_db.error().Text());
  tarvos::platform::tx::TxManager bare_tx(**bare_db);
  std::atomic<int64_t> next_id{0};
  httplib::Server bare;
  bare.set_tcp_nodelay(true);
  bare.new_task_queue = [clients] { return new httplib::ThreadPool(static_cast<size_t>(clients) + 4); };
  bare.Post("/sale", [&](const httplib::Request& req, httplib::Response& res) {
    auto st = bare_tx.WithinTx(ctx, [&](const platform::Context& tx_ctx) -> platform::Status {
      auto& runner = tarvos::platform::tx::RunnerFor(tx_ctx, **bare_db);
      for (int64_t r = 0; r < rows_per_sale; ++r) {
        const std::string id = "row-" + std::to_string(next_id++);
        auto put = runner.Exec(tx_ctx,
                               "INSERT INTO local_event_log (id, event_id, command_id, event_type, aggregate_type, "
                               "aggregate_id, restaurant_id, device_id, node_device_id, payload_json, occurred_at, "
                               "created_at) VALUES (?, ?, ?, 'BenchRow', 'Order', ?, 'rest-demo', ?, ?, ?, "
                               "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
                               {id, id, id, id, bench::kNode, bench::kNode, req.body});
        if (!put) return std::unexpected(put.error());
      }
      return {};
    });
    res.status = st ? 201 : 500;
    res.set_content(st ? "{}" : st.error().Text(), "application/json");
  });
  const int bare_port = bare.bind_to_any_port("127.0.0.1");
  std::thread bare_serving([&] { bare.listen_after_bind(); });
  while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  struct BareClient {
    explicit BareClient(int port) : http("127.0.0.1", port) {
      http.set_keep_alive(true);
      http.set_tcp_nodelay(true);
    }
    httplib::Client http;
  };
  std::vector<std::unique_ptr<BareClient>> bare_clients;
  for (int i = 0; i < clients; ++i) bare_clients.push_back(std::make_unique<BareClient>(bare_port));
  // A payload about the size of an order event's.
  const std::string payload = Json{{"id", "order"}, {"lines", std::string(300, 'x')}}.dump();
  ClientStats floor = DriveAll(bare_clients, seconds, [&](BareClient& c, ClientStats& s) {
    auto start = Clock::now();
    auto res = c.http.Post("/sale", payload, "application/json");
    if (!res || res->status != 201) return false;
    s.per_command[0].Add(start);
    return true;
  });
  const double bare_per_second = static_cast<double>(floor.done) / seconds;
  std::printf("bare commit    %9.1f /s  p50 %7.3f ms  p99 %7.3f ms  (%zu done, %zu failed, %lld rows each)\n",
              bare_per_second, floor.per_command[0].Percentile(0.50), floor.per_command[0].Percentile(0.99), floor.done,
              floor.failed, static_cast<long long>(rows_per_sale));
  std::printf("sales / bare   %9.3f\n", bare_per_second > 0 ? sales_per_second / bare_per_second : 0.0);

  bare.stop();
  bare_serving.join();
  (*bare_db)->Close();
  std::filesystem::remove_all(dir);
  return 0;
}
