// A month's archive apply on a grown node while a till sells: the oldest
// month of a year that year_db built is exported, then applied (its rows
// deleted in one transaction, the file compacted in steps) while one
// terminal runs a whole sale every 200 ms over HTTP.
//
//   build/bench/archive_apply --year build/year [--days 30] [--sale-every-ms 200] [--in-place]
//       [--statements]
//
// The apply deletes, so the run works on a copy of the year's file in a
// scratch directory beside it (--in-place uses the year itself). Opening the
// copy converts a file made before incremental vacuum once; the start-up
// time includes that rebuild. Prints the sales' longest time before the
// apply (the baseline), during its delete transaction and during its
// compaction, the apply's phases, the file's size before and after and the
// log's largest size; exits 1 when a sale failed or the apply did.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_cafe.h"
#include "platform/context/context.h"
#include "tarvos/internal/platform/logging/logger.h"

namespace {

using bench::Clock;
using bench::Json;
using bench::Series;
using bench::Terminal;
namespace fs = std::filesystem;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// When the apply's statements start on the writer, from its trace: its
// delete transaction (the BEGIN before the list of eligible orders, the
// COMMIT after it) and its first compaction step.
struct ApplyMarks {
  std::mutex mu;
  Clock::time_point last_begin{}, delete_begin{}, delete_commit{}, compaction_start{}, last_step{};
  bool listing = false;
  int steps = 0;

  // With --statements: the writer's statements that took 20 ms or more.
  std::vector<std::pair<double, std::string>> slow;

  static int OnStatement(unsigned type, void* self, void* stmt, void* extra) {
    auto* marks = static_cast<ApplyMarks*>(self);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql == nullptr) return 0;
    const std::string_view text(sql);
    const auto now = Clock::now();
    std::lock_guard lock(marks->mu);
    if (type == SQLITE_TRACE_PROFILE) {
      const double ms = static_cast<double>(*static_cast<sqlite3_int64*>(extra)) / 1e6;
      if (ms >= 20) marks->slow.emplace_back(ms, std::string(text.substr(0, 160)));
      return 0;
    }
    if (text == "BEGIN IMMEDIATE") marks->last_begin = now;
    if (text.find("_tmp_eligible_order_ids") != std::string_view::npos && !marks->listing &&
        marks->delete_begin == Clock::time_point{}) {
      marks->listing = true;
      marks->delete_begin = marks->last_begin;
    }
    if (text == "COMMIT" && marks->listing) {
      marks->listing = false;
      marks->delete_commit = now;
    }
    if (text.starts_with("PRAGMA incremental_vacuum")) {
      if (marks->compaction_start == Clock::time_point{}) marks->compaction_start = now;
      marks->last_step = now;
      ++marks->steps;
    }
    return 0;
  }
};

struct SaleTime {
  Clock::time_point start, end;
  bool ok = false;
};

// The longest sale that overlapped [from, to], in milliseconds; with started_within, only the
// sales that began inside it (a sale that began while the delete held the writer waited on the
// delete, not on the compaction after it).
double LongestDuring(const std::vector<SaleTime>& sales, Clock::time_point from, Clock::time_point to, int* count,
                     bool started_within = false) {
  double longest = 0;
  *count = 0;
  for (const auto& s : sales) {
    if (s.end < from || s.start > to) continue;
    if (started_within && s.start < from) continue;
    ++*count;
    longest = std::max(longest, std::chrono::duration<double, std::milli>(s.end - s.start).count());
  }
  return longest;
}

double MiB(uintmax_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

uintmax_t SizeOf(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::string AddDays(const std::string& date, int days) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (std::sscanf(date.c_str(), "%d-%u-%u", &y, &m, &d) != 3) return "";
  const std::chrono::sys_days day = std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m),
                                                                 std::chrono::day(d));
  const std::chrono::year_month_day next(day + std::chrono::days(days));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(next.year()),
                static_cast<unsigned>(next.month()), static_cast<unsigned>(next.day()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path year;
  int days = 30;
  int every_ms = 200;
  bool in_place = false;
  bool statements = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--year" && has_value) {
      year = argv[++i];
    } else if (arg == "--days" && has_value) {
      days = std::stoi(argv[++i]);
    } else if (arg == "--sale-every-ms" && has_value) {
      every_ms = std::stoi(argv[++i]);
    } else if (arg == "--in-place") {
      in_place = true;
    } else if (arg == "--statements") {
      statements = true;
    } else {
      return bench::Fail("usage: archive_apply --year DIR [--days N] [--sale-every-ms MS] [--in-place] [--statements]");
    }
  }
  if (year.empty() || !fs::exists(year / "pos/corvane.db")) {
    return bench::Fail("archive_apply: --year must name a directory built by year_db");
  }
  namespace logging = tarvos::platform::logging;
  logging::SetDefault(logging::NewConsoleLogger(::platform::logging::StderrSink(), logging::Level::kError));

  fs::path node = year;
  if (!in_place) {
    node = year.string() + "-apply";
    fs::remove_all(node);
    fs::create_directories(node / "pos");
    for (const char* name : {"corvane.db", "corvane.db-wal"}) {
      if (fs::exists(year / "pos" / name)) fs::copy_file(year / "pos" / name, node / "pos" / name);
    }
    if (fs::exists(year / "secrets")) fs::copy(year / "secrets", node / "secrets", fs::copy_options::recursive);
  }
  const fs::path file = node / "pos/corvane.db";
  const uintmax_t size_made = SizeOf(file);

  auto start = Clock::now();
  auto corvane = bench::Corvane::Start(node, {.reuse = true});
  if (!corvane) return 1;
  const double startup = Seconds(start, Clock::now());
  auto ctx = ::platform::Context::Background();
  auto& db = corvane->db();
  bench::SettleLog(db);
  const uintmax_t size_before = SizeOf(file);

  std::string oldest;
  int64_t orders_before = 0;
  if (!db.QueryRow(ctx, "SELECT COALESCE(MIN(business_date_local), '') FROM checks", {}).Scan(oldest) ||
      !db.QueryRow(ctx, "SELECT COUNT(1) FROM orders", {}).Scan(orders_before) || oldest.empty()) {
    return bench::Fail("archive_apply: the year holds no checks");
  }
  const std::string cutoff = AddDays(oldest, days);

  if (!corvane->AddTables({"bench-table-1", "bench-table-1000"})) return 1;
  Terminal manager(corvane->port(), 1000);
  Terminal till(corvane->port(), 1);
  if (!manager.Login() || !till.Login()) return 1;
  // The till's own shift and cash session (the year's print routes exist).
  if (!till.Created("/api/v1/employee-shifts/open", R"({"restaurant_id":"rest-demo","opened_by_employee_id":"emp-mira"})") ||
      !till.Created("/api/v1/cash-shifts/open", R"({"restaurant_id":"rest-demo","sales_point_id":"sp-counter",)"
                                                R"("opened_by_employee_id":"emp-mira","opening_cash_amount":5000})")) {
    return 1;
  }

  manager.http().set_read_timeout(std::chrono::minutes(30));
  start = Clock::now();
  auto exported = manager.http().Post("/api/v1/storage/archive/export", manager.headers(),
                                      Json{{"cutoff_business_date_local", cutoff}, {"reason", "bench"}}.dump(),
                                      "application/json");
  const double export_seconds = Seconds(start, Clock::now());
  if (!exported || exported->status != 201) {
    bench::Complain("archive export", exported);
    return 1;
  }
  const Json manifest = Json::parse(exported->body, nullptr, false);
  const std::string archive_id = manifest.value("archive_id", "");
  const double archived_orders = manifest["counts"].value("closed_orders", 0.0);
  const double archived_rows = manifest["counts"].value("archived_rows", 0.0);
  bench::SettleLog(db);

  ApplyMarks marks;
  sqlite3* raw = nullptr;
  {
    auto conn = db.Acquire(ctx);
    if (!conn) return bench::Fail(conn.error().Text());
    raw = conn->Raw();
    conn->Release();
  }
  sqlite3_trace_v2(raw, SQLITE_TRACE_STMT | (statements ? SQLITE_TRACE_PROFILE : 0), &ApplyMarks::OnStatement,
                   &marks);

  // One whole sale every every_ms, started on the beat (a late one starts at
  // once); the log's size sampled meanwhile.
  std::atomic<bool> stop{false};
  std::vector<SaleTime> sales;
  std::atomic<uintmax_t> largest_log{0};
  std::thread selling([&] {
    Series create, line, precheck, payment;
    auto next = Clock::now();
    while (!stop) {
      SaleTime s;
      s.start = Clock::now();
      s.ok = till.Sale(create, line, precheck, payment);
      s.end = Clock::now();
      sales.push_back(s);
      next += std::chrono::milliseconds(every_ms);
      while (!stop && Clock::now() < next) {
        largest_log = std::max<uintmax_t>(largest_log, SizeOf(node / "pos/corvane.db-wal"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (Clock::now() > next) next = Clock::now();
    }
  });
  // A baseline of the same till before the apply.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto apply_start = Clock::now();
  auto applied = manager.http().Post("/api/v1/storage/archive/apply-plan", manager.headers(),
                                     Json{{"archive_id", archive_id}, {"cutoff_business_date_local", cutoff}}.dump(),
                                     "application/json");
  const auto apply_end = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  stop = true;
  selling.join();
  sqlite3_trace_v2(raw, 0, nullptr, nullptr);
  bool failed = false;
  if (!applied || applied->status != 200) {
    bench::Complain("archive apply", applied);
    failed = true;
  } else if (!Json::parse(applied->body, nullptr, false).value("runtime_rows_deleted", false)) {
    std::fprintf(stderr, "archive apply deleted nothing: %.400s\n", applied->body.c_str());
    failed = true;
  }
  bench::SettleLog(db);
  const uintmax_t size_after = SizeOf(file);
  int64_t page_size = 0, pages_after = 0, free_after = 0;
  (void)db.QueryRow(ctx, "PRAGMA page_size", {}).Scan(page_size);       // figures only
  (void)db.QueryRow(ctx, "PRAGMA page_count", {}).Scan(pages_after);    // figures only
  (void)db.QueryRow(ctx, "PRAGMA freelist_count", {}).Scan(free_after);  // figures only

  int failed_sales = 0;
  for (const auto& s : sales) failed_sales += s.ok ? 0 : 1;
  std::lock_guard lock(marks.mu);
  int n_base = 0, n_delete = 0, n_compaction = 0;
  const double base = LongestDuring(sales, sales.empty() ? apply_start : sales.front().start, apply_start, &n_base);
  const bool have_delete = marks.delete_begin != Clock::time_point{} && marks.delete_commit != Clock::time_point{};
  const bool have_compaction = marks.compaction_start != Clock::time_point{};
  const double during_delete =
      have_delete ? LongestDuring(sales, marks.delete_begin, marks.delete_commit, &n_delete) : -1;
  const double during_compaction =
      have_compaction ? LongestDuring(sales, have_delete ? marks.delete_commit : marks.compaction_start,
                                      marks.last_step, &n_compaction, true)
                      : -1;

  std::printf("%-52s %14s\n", "figure", "value");
  auto row = [](const std::string& name, double value, const char* unit) {
    std::printf("%-52s %14.2f %s\n", name.c_str(), value, unit);
  };
  row("orders in the year", static_cast<double>(orders_before), "");
  row("start-up (a file made before: rebuilt once)", startup, "s");
  row("file as made", MiB(size_made), "MiB");
  row("archive export, " + oldest + " to " + cutoff + ": orders", archived_orders, "");
  row("archive export: rows", archived_rows, "");
  row("archive export", export_seconds, "s");
  row("apply, whole call", Seconds(apply_start, apply_end), "s");
  row("apply: delete transaction", have_delete ? Seconds(marks.delete_begin, marks.delete_commit) : -1, "s");
  row("apply: compaction", have_compaction ? Seconds(marks.compaction_start, apply_end) : -1, "s");
  row("apply: compaction steps", marks.steps, "");
  row("file before the apply", MiB(size_before), "MiB");
  row("file after the apply", MiB(size_after), "MiB");
  row("pages after (of them free)", static_cast<double>(pages_after), "");
  row("  free pages after", static_cast<double>(free_after), "");
  row("  page size", static_cast<double>(page_size), "B");
  row("largest log during the apply", MiB(largest_log), "MiB");
  row("sales, one every " + std::to_string(every_ms) + " ms", static_cast<double>(sales.size()), "");
  row("sales failed", failed_sales, "");
  row("longest sale before the apply (" + std::to_string(n_base) + " sales)", base, "ms");
  row("longest sale during the delete (" + std::to_string(n_delete) + " sales)", during_delete, "ms");
  row("longest sale begun after the delete (" + std::to_string(n_compaction) + " sales)", during_compaction, "ms");
  if (statements) {
    std::printf("\nwriter statements of 20 ms or more, in order:\n");
    for (const auto& [ms, sql] : marks.slow) std::printf("%10.1f ms  %s\n", ms, sql.c_str());
  }
  std::fflush(stdout);
  corvane.reset();
  if (!in_place) fs::remove_all(node);
  return failed || failed_sales > 0 ? 1 : 0;
}
