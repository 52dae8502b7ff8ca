// Load driver for the HTTP API: builds corvane's store, facade and router over
// a fresh temp-file database with one paired node and one employee, serves it
// on a loopback port, logs in by PIN, then drives "/health" and the session
// read with many keep-alive connections for a fixed time and prints requests
// per second and latency percentiles for each.
//
//   build/bench/http_load [--connections N] [--seconds S]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/context/context.h"
#include "platform/clock/clock.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/http/server.h"
#include "tarvos/internal/platform/secret/secret.h"
#include "tarvos/internal/platform/sqlite/migrate.h"
#include "tarvos/internal/platform/sqlite/open.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/api/router.h"
#include "tarvos/internal/pos/app/facade/service.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/required_schema.h"

namespace {

using Clock = std::chrono::steady_clock;
// The one seeded employee gets this hash, and the login further down posts PIN 1234 against it, so
// the two must change together.
constexpr const char* kPin1234 = "pin.pbkdf2.sha256:v1:1000:Y29ydmFuZS1zYWx0:T3cioC8IlnaUuzZ3YewLLWubRKKiPa9A8E0WUXH5DLs";

// Serves both as one connection's own tally and as the merged total. Only requests answered 200
// leave a latency, so latencies_ms holds as many entries as requests counts.
struct Stats {
  size_t requests = 0;
  size_t failures = 0;
  std::vector<double> latencies_ms;
};

// Runs a closed loop: each connection sends its next request only once the last one has been
// answered or has failed, so slower answers also lower the request rate.
Stats Drive(int port, int connections, int seconds, const std::string& path, const httplib::Headers& headers) {
  // Sized before any thread starts and never resized, so each thread can write its own slot
  // without a lock.
  std::vector<Stats> per(connections);
  std::vector<std::thread> threads;
  auto until = Clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; i < connections; ++i) {
    // The index is copied because the loop goes on changing it; the rest is held by reference,
    // which lasts because the threads are joined before this function returns.
    threads.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_read_timeout(std::chrono::seconds(10));
      // The deadline is tested only between requests, so one begun just before it still runs to
      // its end and is counted.
      while (Clock::now() < until) {
        auto start = Clock::now();
        auto res = client.Get(path, headers);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // A transport error leaves no response to read a status from, so that is tested first.
        // Failures are counted but not timed, and the loop tries again at once.
        if (!res || res->status != 200) {
          ++per[i].failures;
          continue;
        }
        ++per[i].requests;
        per[i].latencies_ms.push_back(ms);
      }
    });
  }
  // The slots may be read only after every thread has ended.
  for (auto& t : threads) t.join();
  Stats all;
  for (auto& s : per) {
    all.requests += s.requests;
    all.failures += s.failures;
    all.latencies_ms.insert(all.latencies_ms.end(), s.latencies_ms.begin(), s.latencies_ms.end());
  }
  // Percentile picks by position, so the merged latencies must be in ascending order.
  std::sort(all.latencies_ms.begin(), all.latencies_ms.end());
  return all;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // With 5 samples, p = 0.5 gives index 2, the median; p = 1.0 gives 5, which the clamp brings
  // back to 4, the last one.
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

// The rate counts only requests answered 200, over the requested duration: 320000 of them with
// seconds = 5 print as 64000 req/s.
void Report(const char* name, const Stats& s, int seconds) {
  std::printf("%-14s %9.0f req/s  p50 %7.3f ms  p99 %7.3f ms  (%zu ok, %zu failed)\n", name,
              static_cast<double>(s.requests) / seconds, Percentile(s.latencies_ms, 0.50),
              Percentile(s.latencies_ms, 0.99), s.requests, s.failures);
}

}  // namespace

int main(int argc, char** argv) {
  int connections = 64;
  int seconds = 5;
  // Flags are read in pairs, so a last flag without a value is ignored, and an unknown flag is
  // skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--connections") connections = std::atoi(argv[i + 1]);
    if (flag == "--seconds") seconds = std::atoi(argv[i + 1]);
  }
  namespace logging = tarvos::platform::logging;
  logging::SetDefault(logging::NewConsoleLogger(::platform::logging::StderrSink(), logging::Level::kError));

  // The process id keeps runs going on at the same time in separate directories.
  auto dir = std::filesystem::temp_directory_path() / ("corvane-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string db_path = (dir / "corvane.db").string();
  auto ctx = platform::Context::Background();
  auto db = tarvos::platform::sqlite::Open(db_path);
  if (!db) return std::fprintf(stderr, "%s\n", db.error().Text().c_str()), 1;
  // The environment variable, when set, wins over the compiled-in macro of the same name.
  const char* root = std::getenv("POS_SOURCE_DIR");
  tarvos::platform::sqlite::MigrationPolicy policy{"tarvos", "0.1.26", "", tarvos::pos::infra::sqlite::RequiredSchema()};
  auto migrated = tarvos::platform::sqlite::MigrateDirWithPolicy(
      ctx, **db, db_path, std::string(root ? root : POS_SOURCE_DIR) + "/migrations/sqlite", policy);
  if (!migrated) return std::fprintf(stderr, "%s\n", migrated.error().Text().c_str()), 1;
  // Carries its own SQL quotes because it is spliced straight into the statement text.
  const std::string t = "'2026-01-01T00:00:00Z'";
  auto seeded = (*db)->Exec(
      ctx,
      "INSERT INTO edge_node_identity (id, node_device_id, restaurant_id, status, paired_at, created_at, updated_at) "
      "VALUES ('local', 'node-1', 'r1', 'paired', " + t + ", " + t + ", " + t + ");"
      "INSERT INTO devices (id, restaurant_id, device_code, name, type, active, registered_at, created_at, "
      "updated_at) VALUES ('node-1', 'r1', 'N1', 'Node', 'edge', 1, " + t + ", " + t + ", " + t + ");"
      "INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES ('admin', 'Admin', "
      "'{\"pos.sync.view\":true}', 1, " + t + ", " + t + ");"
      "INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
      "('anna', 'r1', 'admin', 'Anna', '" + std::string(kPin1234) + "', 1, " + t + ", " + t + ");",
      {});
  if (!seeded) return std::fprintf(stderr, "%s\n", seeded.error().Text().c_str()), 1;

  auto secrets = tarvos::platform::secret::OpenKeyFileProtector((dir / "secrets/key").string());
  tarvos::pos::infra::sqlite::Repository repo(**db, **secrets);
  tarvos::platform::tx::TxManager tx(**db);
  ::platform::idgen::UUIDGenerator ids;
  ::platform::clock::SystemClock clock;
  auto facade = tarvos::pos::app::facade::NewServiceWithOptions(tarvos::pos::app::facade::RepositoriesOf(repo), tx, ids, clock, {"0.1.26", {}, ""});
  auto router = tarvos::pos::api::NewRouter(*facade);
  // Every simulated terminal connects from the one loopback address.
  tarvos::platform::http::ServerOptions server_options;
  server_options.max_connections_per_peer = 0;
  // Port 0 lets the system choose a free port, which is why the clients ask BoundPort for the
  // number.
  tarvos::platform::http::Server server("127.0.0.1:0", router->AsHandler(), server_options);
  // Listening happens on this thread, before the serving one starts, so a failure can end the run
  // here and the port is known below.
  if (auto listening = server.Listen(); !listening) return std::fprintf(stderr, "%s\n", listening.error().Text().c_str()), 1;
  std::thread serving([&] { (void)server.Serve(); });
  int port = server.BoundPort();

  httplib::Client login_client("127.0.0.1", port);
  // The node id must be the one seeded above as the paired node.
  httplib::Headers identity{{"X-Node-Device-ID", "node-1"}, {"X-Client-Device-ID", "bench-1"}};
  auto login = login_client.Post("/api/v1/auth/pin-login", identity, R"({"pin":"1234"})", "application/json");
  // The login answers 201, unlike the measured routes, where only 200 counts as success.
  if (!login || login->status != 201) return std::fprintf(stderr, "login failed\n"), 1;
  std::string session = nlohmann::json::parse(login->body)["session"]["id"];

  std::printf("%d connections, %d s per route, loopback\n", connections, seconds);
  // The routes are driven one after the other, so neither takes load from the other's figures.
  Report("/health", Drive(port, connections, seconds, "/health", {}), seconds);
  // All connections read the one session made by the login above.
  Report("session read", Drive(port, connections, seconds, "/api/v1/auth/session?session_id=" + session, identity),
         seconds);

  (void)server.Shutdown(std::chrono::seconds(10));
  // Shutdown comes first so that Serve can return; the thread must be joined before the server it
  // uses is destroyed.
  serving.join();
  (*db)->Close();
  // Runs after the database is closed, and takes the key file's directory along with it.
  std::filesystem::remove_all(dir);
  return 0;
}
