// Lays out a data folder that the built corvane can serve to the shared
// floor's load scripts: the example café paired, the manager logged in on
// one terminal with an employee shift and an open till, and a table for
// each order the load may open, named as its order body names them
// ("t-RUN-THREAD-N": a table holds one open order). Prints shell
// assignments of the folder's files and of the ids the load sends.
//
//   build/bench/floor_cafe DIR RUN:THREADS:PER_THREAD ...
//
// Each plan item seeds t-RUN-T-N for T in 1..THREADS and N in 1..PER_THREAD.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_cafe.h"
#include "tarvos/internal/platform/logging/logger.h"

int main(int argc, char** argv) {
  if (argc < 2) return bench::Fail("usage: floor_cafe DIR RUN:THREADS:PER_THREAD ...");
  namespace logging = tarvos::platform::logging;
  logging::SetDefault(logging::NewConsoleLogger(::platform::logging::StderrSink(), logging::Level::kError));

  std::vector<std::string> tables;
  for (int i = 2; i < argc; ++i) {
    long run = 0, threads = 0, per_thread = 0;
    if (std::sscanf(argv[i], "%ld:%ld:%ld", &run, &threads, &per_thread) != 3 || run < 0 || threads < 1 ||
        per_thread < 0 || threads * per_thread > 2'000'000) {
      return bench::Fail(std::string("not a plan item: ") + argv[i]);
    }
    for (long t = 1; t <= threads; ++t) {
      for (long n = 1; n <= per_thread; ++n) {
        tables.push_back("t-" + std::to_string(run) + "-" + std::to_string(t) + "-" + std::to_string(n));
      }
    }
  }

  const std::filesystem::path dir = argv[1];
  auto corvane = bench::Corvane::Start(dir);
  if (!corvane || !corvane->AddTables(tables)) return 1;
  bench::Terminal manager(corvane->port(), 0);
  if (!manager.Login() || !bench::Corvane::OpenDay(manager)) return 1;
  auto shift = manager.http().Get("/api/v1/employee-shifts/current", manager.headers());
  if (!shift || shift->status != 200) return bench::Fail("no current shift");
  const std::string shift_id = bench::Json::parse(shift->body, nullptr, false).value("id", "");
  if (shift_id.empty()) return bench::Fail("no current shift: " + shift->body);

  auto header = [&](const char* name) {
    for (const auto& [k, v] : manager.headers()) {
      if (k == name) return v;
    }
    return std::string();
  };
  // Ids are uuids and fixed names: nothing here needs shell quoting.
  std::printf("DB=%s\nKEY=%s\nPORT=%d\nSESSION=%s\nEMPLOYEE=%s\nNODE=%s\nCLIENT=%s\nREST=rest-demo\nSHIFT=%s\n"
              "ITEM=menu-espresso\nTABLES=%zu\n",
              (dir / "pos" / "corvane.db").c_str(), (dir / "secrets" / "key").c_str(), corvane->port(),
              header("X-Session-ID").c_str(), header("X-Actor-Employee-ID").c_str(), header("X-Node-Device-ID").c_str(),
              header("X-Client-Device-ID").c_str(), shift_id.c_str(), tables.size());
  return 0;
}
