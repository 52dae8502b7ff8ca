// What the load drivers share: corvane's store, facade, router and HTTP
// server in this process over a fresh database with the example café loaded
// and the node paired, terminals that log in and sell over keep-alive
// connections, and latency series.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/errors/error.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/platform/memory/memory.h"

namespace tarvos::pos::app::facade {
class Service;
}
namespace tarvos::pos::infra::sqlite {
class Repository;
}
namespace tarvos::platform::tx {
class TxManager;
}

namespace bench {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

inline constexpr const char* kNode = "edge-demo-01";

// The checkout the benchmark was built from (POS_SOURCE_DIR overrides).
std::string SourceRoot();

// The example café's master-data package, as the cloud sends it.
std::string CafePackageText();

// A fresh migrated corvane database in its own directory.
::platform::Result<std::unique_ptr<::platform::sqlite::Database>> FreshDatabase(const std::filesystem::path& dir);
// The corvane database in dir, opened and migrated as at start-up.
::platform::Result<std::unique_ptr<::platform::sqlite::Database>> MigratedDatabase(const std::filesystem::path& dir);

// Prints what to stderr and returns the exit code 1.
int Fail(const std::string& what);

// A number of a process's status, such as "VmRSS:" in KiB or "Threads:"; 0
// when the process or the field is gone.
double StatusOf(pid_t pid, const std::string& field);
double ResidentMiB(pid_t pid);
// The database's log copied back and started over (tried for about a second
// while others hold it), so a timed step does not pay for the pages the step
// before it wrote.
void SettleLog(::platform::sqlite::Database& db);

// Latencies of one kind of request, in milliseconds.
struct Series {
  std::vector<double> ms;
  void Add(Clock::time_point start) {
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  void Merge(const Series& other) { ms.insert(ms.end(), other.ms.begin(), other.ms.end()); }
  double Percentile(double p);
};

// One terminal: its connection, identity headers and table.
class Terminal {
 public:
  Terminal(int port, int index);

  bool Login();
  // A POST that must answer 201; its body, or nothing after complaining.
  std::optional<Json> Created(const std::string& path, const std::string& body, Series* series = nullptr);
  // A whole sale on the terminal's table: order, three lines, precheck, cash
  // then card; per command series in that order.
  bool Sale(Series& create, Series& line, Series& precheck, Series& payment);

  const std::string& table_id() const { return table_id_; }
  const httplib::Headers& headers() const { return headers_; }
  httplib::Client& http() { return http_; }

 private:
  httplib::Client http_;
  std::string client_id_;
  std::string table_id_;
  httplib::Headers headers_;
};

// Only the first few refusals are printed: one is enough to see the cause.
bool Complain(const char* what, const httplib::Result& res);

// The system under load, serving on a loopback port until destroyed.
class Corvane {
 public:
  struct Options {
    // The services' time; the system clock when null. Must outlive the server.
    const ::platform::clock::Clock* clock = nullptr;
    // Opens the database a run before left in dir (checking its migrations)
    // instead of a fresh one with the café.
    bool reuse = false;
  };
  // nullptr after printing why when a step fails.
  static std::unique_ptr<Corvane> Start(const std::filesystem::path& dir) { return Start(dir, Options{}); }
  static std::unique_ptr<Corvane> Start(const std::filesystem::path& dir, const Options& options);
  ~Corvane();

  int port() const { return port_; }
  ::platform::sqlite::Database& db() { return *db_; }
  // The services and store behind the routes, for driving them in-process.
  tarvos::pos::app::facade::Service& facade();
  tarvos::pos::infra::sqlite::Repository& repo();
  tarvos::platform::tx::TxManager& tx();
  // Adds tables with these ids to the café's room, in one transaction (ids
  // it has already are kept).
  bool AddTables(const std::vector<std::string>& ids);
  // Print routes of the counter, an employee shift and an open till.
  static bool OpenDay(Terminal& manager);
  // The counter's print routes alone (a new node has none).
  static bool AddPrintRoutes(Terminal& manager);

 private:
  struct Parts;
  Corvane() = default;

  std::unique_ptr<::platform::sqlite::Database> db_;
  std::unique_ptr<tarvos::platform::memory::CacheRelease> caches_;  // as start-up registers it
  std::unique_ptr<Parts> parts_;
  std::thread serving_;
  int port_ = 0;
};

}  // namespace bench
