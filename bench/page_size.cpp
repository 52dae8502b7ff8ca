// The database's page size, 4 KiB against 16 KiB, on the same sales in one
// run, side by side:
//   - the file a stretch of generated days leaves (year_db's generator),
//     bytes per sale, beside the payload its rows and index keys hold;
//   - whole sales live at N terminals on each file: what a sale adds to the
//     file and to its payload, the bytes it appends to the write-ahead log,
//     the bytes the checkpoints write back into the file, the syncs, the
//     bytes that reached the storage layer, and the sale's latency.
// The payload a sale adds is the floor: what any page size must write once.
//
//   build/bench/page_size [--orders 5000] [--days 30] [--seconds 20]
//       [--terminals 8] [--dir DIR] [--tables]
//
// The files are made under DIR (default build), on the disk a node would
// use rather than in memory, and removed after. --tables prints each file's
// size per table and index as well.
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_cafe.h"
#include "bench/write_counter.h"
#include "bench/year_generator.h"
#include "platform/clock/fake_clock.h"
#include "platform/context/context.h"
#include "tarvos/internal/platform/logging/logger.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr std::array<int, 2> kPageSizes = {4096, 16384};

// Set when a figure could not be taken: the rest is printed, then the run
// fails.
bool g_missed = false;

void Row(const std::string& figure, double small, double large, const char* unit) {
  if (small < 0 || large < 0) g_missed = true;
  std::printf("%-48s %14.1f %14.1f %-6s %7.2f\n", figure.c_str(), small, large, unit, small > 0 ? large / small : 0.0);
  std::fflush(stdout);
}

// A new file with this page size. The engine fixes the size when it writes
// the file's first page, which switching to WAL already does, so the size
// goes first, then the settings the node's own open makes before that.
bool MakeFile(const fs::path& dir, int page_size) {
  fs::create_directories(dir / "pos");
  sqlite3* db = nullptr;
  const std::string path = (dir / "pos/corvane.db").string();
  int rc = sqlite3_open(path.c_str(), &db);
  const std::string sql = "PRAGMA page_size = " + std::to_string(page_size) +
                          "; PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL;";
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) bench::Fail(path + ": " + sqlite3_errmsg(db));
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

struct FileFigures {
  int64_t page_size = 0;
  double bytes = 0;    // pages in the file
  double payload = 0;  // what its rows and index keys hold
};

FileFigures Measure(::platform::sqlite::Database& db) {
  const auto ctx = ::platform::Context::Background();
  bench::SettleLog(db);
  FileFigures out;
  int64_t pages = 0, payload = 0;
  if (!db.QueryRow(ctx, "PRAGMA page_size", {}).Scan(out.page_size) ||
      !db.QueryRow(ctx, "PRAGMA page_count", {}).Scan(pages) ||
      !db.QueryRow(ctx, "SELECT SUM(payload) FROM dbstat('main', 1)", {}).Scan(payload)) {
    g_missed = true;
    return {-1, -1, -1};
  }
  out.bytes = static_cast<double>(pages * out.page_size);
  out.payload = static_cast<double>(payload);
  return out;
}

// What the generated days leave: the file per sale, and how fast it was built.
struct Built {
  FileFigures file;
  int64_t sales = 0;
  double seconds = 0;
};

bool Build(const fs::path& dir, int page_size, const bench::YearSize& size, bool tables, Built& out) {
  if (!MakeFile(dir, page_size)) return false;
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  ::platform::clock::FakeClock clock(::platform::clock::TimePoint(today - std::chrono::days(size.days)));
  auto corvane = bench::Corvane::Start(dir, {.clock = &clock});
  if (!corvane) return false;
  const auto start = Clock::now();
  auto built = bench::BuildYear(*corvane, clock, size, {});
  if (!built) return bench::Fail("build: " + built.error().Text()) == 0;
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.sales = built->orders;
  out.file = Measure(corvane->db());
  if (tables) {
    std::printf("\n%d-byte pages, as built:\n", page_size);
    bench::PrintStorage(corvane->db(), built->orders);
  }
  return true;
}

// The live sales on one file, pooled over its runs.
struct Live {
  bench::SaleFigures sales;
  bench::WriteCounts writes;
  int64_t storage_bytes = 0;
  double file_growth = 0, payload_growth = 0;
};

// One run: the log emptied first and checkpointed after, so the run's
// pages are both appended and written back within it.
void SellOnce(bench::LiveNode& node, int terminals, double seconds, Live& live) {
  auto& db = node.corvane->db();
  const FileFigures before = Measure(db);
  const bench::WriteCounts writes = bench::SqliteWritesSoFar();
  const int64_t storage = bench::StorageWriteBytes();
  auto run = bench::SellAtTerminals(*node.corvane, terminals, seconds);
  bench::SettleLog(db);
  const bench::WriteCounts after = bench::SqliteWritesSoFar();
  live.storage_bytes += bench::StorageWriteBytes() - storage;
  const FileFigures grown = Measure(db);
  if (run.sales <= 0) g_missed = true;
  live.sales.Add(run);
  live.writes.database_bytes += after.database_bytes - writes.database_bytes;
  live.writes.log_bytes += after.log_bytes - writes.log_bytes;
  live.writes.other_bytes += after.other_bytes - writes.other_bytes;
  live.writes.syncs += after.syncs - writes.syncs;
  live.file_growth += grown.bytes - before.bytes;
  live.payload_growth += grown.payload - before.payload;
}

}  // namespace

int main(int argc, char** argv) {
  bench::YearSize size;
  size.orders = 5000;
  size.days = 30;
  double seconds = 20;
  int terminals = 8;
  bool tables = false;
  fs::path dir = "build";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--orders" && has_value) {
      size.orders = std::stoll(argv[++i]);
    } else if (arg == "--days" && has_value) {
      size.days = std::stoi(argv[++i]);
    } else if (arg == "--seconds" && has_value) {
      seconds = std::stod(argv[++i]);
    } else if (arg == "--terminals" && has_value) {
      terminals = std::stoi(argv[++i]);
    } else if (arg == "--dir" && has_value) {
      dir = argv[++i];
    } else if (arg == "--tables") {
      tables = true;
    } else {
      return bench::Fail(
          "usage: page_size [--orders N] [--days D] [--seconds S] [--terminals T] [--dir DIR] [--tables]");
    }
  }
  if (size.days < 1 || size.orders < size.days) return bench::Fail("page_size: need at least one order a day");
  // Before the first database opens: every file of the process is counted.
  if (!bench::CountSqliteWrites()) return bench::Fail("page_size: no file layer to count writes on");
  namespace logging = tarvos::platform::logging;
  logging::SetDefault(logging::NewConsoleLogger(::platform::logging::StderrSink(), logging::Level::kError));
  const fs::path root = dir / ("page-size-" + std::to_string(::getpid()));

  std::array<Built, 2> built;
  for (size_t k = 0; k < kPageSizes.size(); ++k) {
    if (!Build(root / std::to_string(kPageSizes[k]), kPageSizes[k], size, tables, built[k])) return 1;
  }
  std::printf("\n%-48s %14s %14s %-6s %7s\n", "figure", "4 KiB pages", "16 KiB pages", "", "ratio");
  const auto per = [](double value, int64_t sales) { return sales > 0 ? value / static_cast<double>(sales) : -1; };
  Row("page size", static_cast<double>(built[0].file.page_size), static_cast<double>(built[1].file.page_size), "B");
  Row("generated sales", static_cast<double>(built[0].sales), static_cast<double>(built[1].sales), "");
  Row("generated: sales per second", static_cast<double>(built[0].sales) / built[0].seconds,
      static_cast<double>(built[1].sales) / built[1].seconds, "/s");
  Row("generated: file per sale", per(built[0].file.bytes, built[0].sales), per(built[1].file.bytes, built[1].sales),
      "B");
  Row("generated: payload per sale (floor)", per(built[0].file.payload, built[0].sales),
      per(built[1].file.payload, built[1].sales), "B");

  std::array<bench::LiveNode, 2> nodes;
  for (size_t k = 0; k < nodes.size(); ++k) {
    if (!bench::OpenLive(nodes[k], root / std::to_string(kPageSizes[k]), false, std::to_string(kPageSizes[k]))) {
      return 1;
    }
  }
  // 4, 16, 16, 4: the machine's drift over the runs falls on both alike.
  std::array<Live, 2> live;
  for (size_t k : {0, 1, 1, 0}) SellOnce(nodes[k], terminals, seconds / 2, live[k]);
  const auto sold = [&](size_t k) { return live[k].sales.sales; };
  const auto live_row = [&](const std::string& figure, auto value, const char* unit) {
    Row(figure, per(value(live[0]), sold(0)), per(value(live[1]), sold(1)), unit);
  };
  const std::string at = std::to_string(terminals) + " terminals";
  Row("live sales, " + at, live[0].sales.sales_per_second, live[1].sales.sales_per_second, "/s");
  for (const char* name : {"whole sale", "order create", "line add", "precheck", "payment"}) {
    Row(std::string(name) + " p50", live[0].sales.series[name].Percentile(0.5),
        live[1].sales.series[name].Percentile(0.5), "ms");
    Row(std::string(name) + " p99", live[0].sales.series[name].Percentile(0.99),
        live[1].sales.series[name].Percentile(0.99), "ms");
  }
  live_row("live: payload added per sale (floor)", [](const Live& l) { return l.payload_growth; }, "B");
  live_row("live: file growth per sale", [](const Live& l) { return l.file_growth; }, "B");
  live_row("live: log bytes appended per sale", [](const Live& l) { return double(l.writes.log_bytes); }, "B");
  live_row("live: bytes checkpointed into the file per sale",
           [](const Live& l) { return double(l.writes.database_bytes); }, "B");
  live_row("live: other files' bytes per sale", [](const Live& l) { return double(l.writes.other_bytes); }, "B");
  live_row("live: syncs per sale", [](const Live& l) { return double(l.writes.syncs); }, "");
  live_row("live: bytes to the storage layer per sale", [](const Live& l) { return double(l.storage_bytes); }, "B");
  const auto amplification = [&](size_t k) {
    const double written = static_cast<double>(live[k].writes.log_bytes + live[k].writes.database_bytes);
    return live[k].payload_growth > 0 ? written / live[k].payload_growth : -1;
  };
  Row("live: log + checkpoint bytes / payload added", amplification(0), amplification(1), "x");

  for (auto& node : nodes) {
    node.till.reset();
    node.manager.reset();
    node.corvane.reset();
  }
  fs::remove_all(root);
  return g_missed ? 1 : 0;
}
