// Load driver for whole sales over HTTP: builds corvane's store, facade and
// router over a fresh temp-file database, loads the example café, opens one
// shift and one cash session for the node, then lets N terminals (each with its
// own keep-alive connection, client device, PIN session and table) run sales
// in a loop: order, three lines, precheck, cash then card. Prints sales per
// second and latency per command. Then a bare cpp-httplib server whose one
// handler commits as many rows as a sale adds, in one transaction on a fresh
// database of the same schema, is driven the same way as a floor to compare.
//
//   build/bench/sale_load [--clients N] [--seconds S]
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/context/context.h"
#include "tarvos/internal/platform/clock/clock.h"
#include "tarvos/internal/platform/http/server.h"
#include "tarvos/internal/platform/idgen/uuid_generator.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/secret/secret.h"
#include "tarvos/internal/platform/sqlite/migrate.h"
#include "tarvos/internal/platform/sqlite/open.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/api/router.h"
#include "tarvos/internal/pos/app/facade/service.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/required_schema.h"

namespace {

namespace sqlite = tarvos::platform::sqlite;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr const char* kNode = "edge-demo-01";
constexpr const char* kIngestToken = "bench-ingest-token";
constexpr std::array<const char*, 4> kCommands = {"create", "add line", "precheck", "payment"};

std::string SourceRoot() {
  const char* root = std::getenv("POS_SOURCE_DIR");
  return root ? root : POS_SOURCE_DIR;
}

// A fresh migrated database in its own directory.
platform::Result<std::unique_ptr<sqlite::Database>> FreshDatabase(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::string path = (dir / "corvane.db").string();
  auto db = sqlite::Open(path);
  if (!db) return db;
  sqlite::MigrationPolicy policy{"tarvos", "0.1.26", "", tarvos::pos::infra::sqlite::RequiredSchema()};
  auto migrated = sqlite::MigrateDirWithPolicy(platform::Context::Background(), **db, path,
                                               SourceRoot() + "/migrations/sqlite", policy);
  if (!migrated) return std::unexpected(migrated.error());
  return db;
}

// Rows in every table of the schema, to learn what one sale writes.
int64_t CountAllRows(sqlite::Database& db) {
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

// Latencies of one kind of request, in milliseconds.
struct Series {
  std::vector<double> ms;
  void Add(Clock::time_point start) { ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count()); }
  void Merge(const Series& other) { ms.insert(ms.end(), other.ms.begin(), other.ms.end()); }
  double Percentile(double p) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<size_t>(p * static_cast<double>(ms.size())))];
  }
};

struct ClientStats {
  size_t done = 0;
  size_t failed = 0;
  std::array<Series, kCommands.size()> per_command;
};

// One terminal: its connection, identity headers and table.
class Terminal {
 public:
  Terminal(int port, int index) : http_("127.0.0.1", port), client_id_("bench-" + std::to_string(index)) {
    http_.set_keep_alive(true);
    // Headers and body go out in separate writes: without this each request
    // waits out the peer's delayed ACK.
    http_.set_tcp_nodelay(true);
    http_.set_read_timeout(std::chrono::seconds(30));
    table_id_ = "bench-table-" + std::to_string(index);
  }

  bool Login() {
    auto res = http_.Post("/api/v1/auth/pin-login",
                          Json{{"node_device_id", kNode}, {"client_device_id", client_id_}, {"pin", "1234"}}.dump(),
                          "application/json");
    if (!res || res->status != 201) return Complain("pin-login", res);
    headers_ = {{"X-Node-Device-ID", kNode},
                {"X-Client-Device-ID", client_id_},
                {"X-Actor-Employee-ID", "emp-mira"},
                {"X-Session-ID", Json::parse(res->body)["session"].value("id", "")}};
    return true;
  }

  // A POST that must answer 201; its body, or nothing after complaining.
  std::optional<Json> Created(const std::string& path, const std::string& body, Series* series = nullptr) {
    auto start = Clock::now();
    auto res = http_.Post(path, headers_, body, "application/json");
    if (!res || res->status != 201) {
      Complain(path.c_str(), res);
      return std::nullopt;
    }
    if (series) series->Add(start);
    return Json::parse(res->body, nullptr, false);
  }

  bool Sale(ClientStats& stats) {
    auto& [create, line, precheck, payment] = stats.per_command;
    auto order = Created("/api/v1/orders", Json{{"table_id", table_id_}, {"guest_count", 2}}.dump(), &create);
    if (!order) return false;
    const std::string base = "/api/v1/orders/" + order->value("id", "");
    for (const char* body : {R"({"menu_item_id":"menu-espresso","quantity":2})",
                             R"({"menu_item_id":"menu-cappuccino","quantity":1,"selected_modifiers":)"
                             R"([{"modifier_group_id":"mg-milk","modifier_option_id":"mo-oat-drink","quantity":1}]})",
                             R"({"menu_item_id":"menu-sparkling-water","quantity":1})"}) {
      if (!Created(base + "/lines", body, &line)) return false;
    }
    auto bill = Created(base + "/precheck", "{}", &precheck);
    if (!bill) return false;
    const std::string pay = "/api/v1/prechecks/" + bill->value("id", "") + "/payments";
    const int64_t total = bill->value("total", int64_t{0});
    if (!Created(pay, Json{{"method", "cash"}, {"amount", 500}, {"currency", "EUR"}}.dump(), &payment)) return false;
    return Created(pay, Json{{"method", "card"}, {"amount", total - 500}, {"currency", "EUR"}}.dump(), &payment)
        .has_value();
  }

  const std::string& table_id() const { return table_id_; }

 private:
  // Only the first few refusals are printed: one is enough to see the cause.
  static bool Complain(const char* what, const httplib::Result& res) {
    static std::atomic<int> printed{0};
    if (printed++ < 3) {
      std::fprintf(stderr, "%s: %s\n", what,
                   res ? (std::to_string(res->status) + " " + res->body).c_str() : httplib::to_string(res.error()).c_str());
    }
    return false;
  }

  httplib::Client http_;
  std::string client_id_;
  std::string table_id_;
  httplib::Headers headers_;
};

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

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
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
  logging::SetDefault(logging::NewConsoleLogger(logging::StderrSink(), logging::Level::kError));
  auto ctx = platform::Context::Background();
  auto dir = std::filesystem::temp_directory_path() / ("corvane-sale-bench-" + std::to_string(::getpid()));

  // The system under load.
  auto db = FreshDatabase(dir / "pos");
  if (!db) return Fail(db.error().Text());
  const std::string t = "'2026-01-01T00:00:00Z'";
  auto paired = (*db)->Exec(ctx,
                            "INSERT INTO edge_node_identity (id, node_device_id, restaurant_id, status, paired_at, "
                            "created_at, updated_at) VALUES ('local', 'edge-demo-01', 'rest-demo', 'paired', " +
                                t + ", " + t + ", " + t + ")",
                            {});
  if (!paired) return Fail(paired.error().Text());
  auto secrets = tarvos::platform::secret::OpenKeyFileProtector((dir / "secrets/key").string());
  if (!secrets) return Fail(secrets.error().Text());
  tarvos::pos::infra::sqlite::Repository repo(**db, **secrets);
  tarvos::platform::tx::TxManager tx(**db);
  tarvos::platform::idgen::UUIDGenerator ids;
  tarvos::platform::clock::SystemClock clock;
  tarvos::pos::app::facade::ServiceOptions options;
  options.module_version = "0.1.26";
  options.master_data_ingest_token = kIngestToken;
  // No printer ever answers here; a payment must not wait for one.
  options.print_confirmation_wait = std::chrono::nanoseconds(0);
  auto facade = tarvos::pos::app::facade::NewServiceWithOptions(tarvos::pos::app::facade::RepositoriesOf(repo), tx,
                                                                 ids, clock, std::move(options));
  auto router = tarvos::pos::api::NewRouter(*facade);
  // Every simulated terminal connects from the one loopback address.
  tarvos::platform::http::ServerOptions server_options;
  server_options.max_connections_per_peer = 0;
  tarvos::platform::http::Server server("127.0.0.1:0", router->AsHandler(), server_options);
  if (auto listening = server.Listen(); !listening) return Fail(listening.error().Text());
  std::thread serving([&] { (void)server.Serve(); });
  const int port = server.BoundPort();

  std::ifstream in(SourceRoot() + "/testdata/master-data/example-restaurant.json");
  std::stringstream package;
  package << in.rdbuf();
  httplib::Client setup("127.0.0.1", port);
  auto loaded = setup.Post("/api/v1/sync/master-data/snapshots",
                           {{"Authorization", std::string("Bearer ") + kIngestToken}, {"X-Node-Device-ID", kNode}},
                           package.str(), "application/json");
  if (!loaded || loaded->status != 200) return Fail("master data: " + (loaded ? loaded->body : "no answer"));

  // Each terminal sells on its own table, so the open-order limit per table
  // never makes one terminal refuse another.
  std::vector<std::unique_ptr<Terminal>> terminals;
  for (int i = 0; i < clients; ++i) {
    terminals.push_back(std::make_unique<Terminal>(port, i));
    auto table = (*db)->Exec(ctx,
                             "INSERT INTO tables (id, restaurant_id, hall_id, section_id, name, seats, created_at, "
                             "updated_at) VALUES (?, 'rest-demo', 'hall-main', 'sec-cafe-room', ?, 2, " + t + ", " + t + ")",
                             {terminals.back()->table_id(), terminals.back()->table_id()});
    if (!table) return Fail(table.error().Text());
    if (!terminals.back()->Login()) return 1;
  }
  Terminal& first = *terminals.front();
  for (const char* route : {R"({"scope_type":"sales_point","scope_id":"sp-counter","printer_id":"prn-counter"})",
                            R"({"scope_type":"section","scope_id":"sec-cafe-room","printer_id":"prn-counter"})"}) {
    if (!first.Created("/api/v1/print-routing/routes", route)) return 1;
  }
  if (!first.Created("/api/v1/employee-shifts/open", R"({"restaurant_id":"rest-demo","opened_by_employee_id":"emp-mira"})") ||
      !first.Created("/api/v1/cash-shifts/open", R"({"restaurant_id":"rest-demo","sales_point_id":"sp-counter",)"
                                                 R"("opened_by_employee_id":"emp-mira","opening_cash_amount":5000})")) {
    return 1;
  }

  // One sale before the clock starts tells how many rows a sale adds.
  ClientStats warm_up;
  const int64_t rows_before = CountAllRows(**db);
  if (!first.Sale(warm_up)) return 1;
  const int64_t rows_per_sale = CountAllRows(**db) - rows_before;

  std::printf("%d clients, %d s, loopback; one sale adds %lld rows\n", clients, seconds,
              static_cast<long long>(rows_per_sale));
  ClientStats sales = DriveAll(terminals, seconds, [](Terminal& c, ClientStats& s) { return c.Sale(s); });
  const double sales_per_second = static_cast<double>(sales.done) / seconds;
  std::printf("sales          %9.1f /s  (%zu done, %zu failed)\n", sales_per_second, sales.done, sales.failed);
  for (size_t c = 0; c < kCommands.size(); ++c) {
    Series& s = sales.per_command[c];
    std::printf("  %-12s p50 %7.3f ms  p99 %7.3f ms  (%zu)\n", kCommands[c], s.Percentile(0.50), s.Percentile(0.99),
                s.ms.size());
  }
  (void)server.Shutdown(std::chrono::seconds(10));
  serving.join();
  (*db)->Close();

  // The floor: the same rows in one transaction behind a bare handler.
  auto bare_db = FreshDatabase(dir / "bare");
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
                               {id, id, id, id, kNode, kNode, req.body});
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
