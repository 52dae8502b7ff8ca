// Builds the database of a busy restaurant after a year (see
// year_generator.h) and keeps it as a file for the load runs:
//
//   build/bench/year_db --dir build/year [--orders 120000] [--days 365]
//   build/bench/year_db --sizes build/year
//
// The year ends yesterday, so the load that follows sells on the next day.
// Prints the rows written, the time taken and the size per table, index and
// sale. --sizes prints only the sizes of a file already built (one a load
// run has sold on too), counting its orders as the sales. It opens the file
// immutable and writes nothing, so it needs no copy, but nothing may write
// the file meanwhile and its log must be empty (a node's clean stop or
// year_db's own end leaves it so).
#include <malloc.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_cafe.h"
#include "bench/year_generator.h"
#include "platform/clock/fake_clock.h"
#include "tarvos/internal/platform/logging/logger.h"

namespace {

int PrintSizesOf(const std::filesystem::path& dir) {
  const auto path = dir / "pos/corvane.db";
  if (!std::filesystem::exists(path)) return bench::Fail("year_db: no database at " + path.string());
  std::error_code ec;
  if (std::filesystem::file_size(path.string() + "-wal", ec) > 0 && !ec) {
    return bench::Fail("year_db: " + path.string() + " has a log an immutable read would miss: stop its node first");
  }
  // Before the engine starts: the name below is a URI.
  if (sqlite3_config(SQLITE_CONFIG_URI, 1) != SQLITE_OK) return bench::Fail("year_db: no URI file names");
  auto db = ::platform::sqlite::Database::OpenRaw("file:" + path.string() + "?immutable=1");
  if (!db) return bench::Fail("year_db: " + db.error().Text());
  int64_t orders = 0;
  if (auto st = (*db)->QueryRow(::platform::Context::Background(), "SELECT COUNT(*) FROM orders", {}).Scan(orders); !st) {
    return bench::Fail("year_db: " + st.error().Text());
  }
  bench::PrintStorage(**db, orders);
  (*db)->Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir = "build/year";
  bench::YearSize size;
  bool force = false;
  std::filesystem::path sizes_of;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--dir" && has_value) {
      dir = argv[++i];
    } else if (arg == "--orders" && has_value) {
      size.orders = std::stoll(argv[++i]);
    } else if (arg == "--days" && has_value) {
      size.days = std::stoi(argv[++i]);
    } else if (arg == "--sales-per-tx" && has_value) {
      size.sales_per_tx = std::stoi(argv[++i]);
    } else if (arg == "--sizes" && has_value) {
      sizes_of = argv[++i];
    } else if (arg == "--force") {
      force = true;
    } else {
      return bench::Fail(
          "usage: year_db --dir DIR [--orders N] [--days D] [--sales-per-tx K] [--force] | year_db --sizes DIR");
    }
  }
  if (!sizes_of.empty()) return PrintSizesOf(sizes_of);
  if (size.days < 1 || size.orders < size.days) return bench::Fail("year_db: need at least one order a day");
  if (std::filesystem::exists(dir / "pos/corvane.db")) {
    if (!force) return bench::Fail("year_db: " + dir.string() + " already holds a year (--force rebuilds it)");
    std::filesystem::remove_all(dir);
  }
  // Building is one long stream of statements: glibc would give the heap's
  // top back after each one and take it again for the next (a TLB shootdown
  // every time), and SQLite's default page cache would read most pages back
  // from the kernel.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  namespace logging = tarvos::platform::logging;
  logging::SetDefault(logging::NewConsoleLogger(::platform::logging::StderrSink(), logging::Level::kError));

  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  ::platform::clock::FakeClock clock(::platform::clock::TimePoint(today - std::chrono::days(size.days)));
  auto corvane = bench::Corvane::Start(dir, {.clock = &clock});
  if (!corvane) return 1;

  const auto start = bench::Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(bench::Clock::now() - start).count(); };
  auto built = bench::BuildYear(*corvane, clock, size, [&](const bench::YearTotals& t) {
    if (t.days % 30 == 0 || t.days == size.days) {
      std::printf("day %3d: %lld orders, %.0f s\n", t.days, static_cast<long long>(t.orders), elapsed());
      std::fflush(stdout);
    }
  });
  if (!built) return bench::Fail("year_db: " + built.error().Text());
  const double seconds = elapsed();
  std::printf("built in %.1f s: %lld orders (%.0f /s), %lld lines, %lld payments, %lld refunds, %lld kitchen moves, "
              "%lld outbox rows delivered, %d days\n",
              seconds, static_cast<long long>(built->orders), static_cast<double>(built->orders) / seconds,
              static_cast<long long>(built->lines), static_cast<long long>(built->payments),
              static_cast<long long>(built->refunds), static_cast<long long>(built->kitchen_moves),
              static_cast<long long>(built->outbox_sent), built->days);
  bench::PrintStorage(corvane->db(), built->orders);
  return 0;
}
