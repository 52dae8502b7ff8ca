// Day 365 against day 1: the same loads on the year's database (built by
// year_db) and on a fresh one with the café, in one run, side by side with
// the ratio year / fresh:
//   - whole sales at N terminals (p99 per command, sales per second);
//   - every list and read route a terminal, kitchen screen or manager uses,
//     at M connections (p99 per route);
//   - the storage status and the retention dry run;
//   - the archive export of the year's first month (rows per second, and the
//     growth of the peak resident memory while it runs);
//   - start-up, migrations checked, to the first "/health": in-process, then
//     the corvane program itself, warm and with the database cold;
//   - the cash-session summary and close of a session of K sales;
//   - the database's size per sale, per table.
//
//   build/bench/year_load --year build/year [--seconds 5] [--terminals 50]
//       [--connections 8] [--session-sales 5000] [--no-sizes] [--cold]
//       [--lists-only] [--route TEXT] [--live-orders N] [--sales-only]
//       [--storage-only] [--statements] [--startup-only] [--corvane PATH]
//
// --cold drops the year's database file from the page cache before each
// storage call, as a file larger than the memory would be (a year smaller
// than the memory is otherwise read from the cache).
// Each list route is also timed alone (one connection, one call at a time),
// its own work without the wait for the connection. --lists-only stops after
// the list routes; --route keeps the list routes whose name holds TEXT (for
// profiling one of them). --sales-only stops after the sales; --statements
// prints the writer's statements during the sales, fresh and year side by
// side (calls, time and engine steps per call). --storage-only runs the
// storage calls alone (for profiling the export). --startup-only stops after
// the start-up figures; --corvane times another build's program.
//
// After the sales the kitchen serves its backlog down to the newest N live
// orders (100 unless --live-orders says otherwise: two screens of a busy
// kitchen), so the queue and the year's kitchen hold what a served day
// leaves, not every run's unserved sales.
//
// The year's database keeps what the run sells, as a node does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_cafe.h"
#include "bench/statement_profile.h"
#include "bench/year_generator.h"
#include "platform/context/context.h"
#include "platform/process/process.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/tx/tx.h"

namespace {

using bench::Clock;
using bench::Corvane;
using bench::Json;
using bench::Series;
using bench::Terminal;
namespace fs = std::filesystem;

struct Flags {
  fs::path year;
  double seconds = 5;
  int terminals = 50;
  int connections = 8;
  int64_t session_sales = 5000;
  // The per-table sizes read every page: minutes on a year's file.
  bool sizes = true;
  bool cold = false;
  bool lists_only = false;
  bool sales_only = false;
  bool storage_only = false;
  bool statements = false;
  bool startup_only = false;
  // The corvane program whose start is timed (another build's, to compare).
  std::string corvane = CORVANE_BIN;
  std::string route;
  int64_t live_orders = 100;
};

// Set when a figure could not be taken: the run still prints the rest, then
// fails.
bool g_missed = false;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One row of the side-by-side table; the ratio is year / fresh. A negative
// figure is one that could not be taken.
void Row(const std::string& figure, double fresh, double year, const char* unit) {
  if (fresh < 0 || year < 0) g_missed = true;
  std::printf("%-44s %12.2f %12.2f %-6s %7.2f\n", figure.c_str(), fresh, year, unit, fresh > 0 ? year / fresh : 0.0);
  std::fflush(stdout);
}

int64_t ResidentKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
  }
  return 0;
}

// One database under test: its server, a manager terminal and the day's till.
struct Node : bench::LiveNode {
  std::string name;
  fs::path dir;
  bench::YearTotals sold;
  std::string business_date;  // of the load's sales
};

// routes: the node is new and its counter has no print routes yet.
bool OpenNode(Node& node, bool routes) { return bench::OpenLive(node, node.dir, routes, node.name); }

bench::SaleFigures SellAtTerminals(Node& node, const Flags& flags) {
  auto out = bench::SellAtTerminals(*node.corvane, flags.terminals, flags.seconds);
  node.sold.orders += out.sales;
  return out;
}

std::string Date(std::chrono::sys_days day) {
  const std::chrono::year_month_day d(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return text;
}

// The business date days before date ("YYYY-MM-DD").
std::string DaysBefore(const std::string& date, int days) {
  const std::chrono::year_month_day d{std::chrono::year(std::stoi(date.substr(0, 4))),
                                      std::chrono::month(static_cast<unsigned>(std::stoi(date.substr(5, 2)))),
                                      std::chrono::day(static_cast<unsigned>(std::stoi(date.substr(8, 2))))};
  return Date(std::chrono::sys_days(d) - std::chrono::days(days));
}

// The reads of terminals, kitchen screens and the manager, each with the
// query a screen sends.
std::vector<std::pair<std::string, std::string>> ListRoutes(Node& node, const Flags& flags) {
  const std::string date = node.business_date;
  std::vector<std::pair<std::string, std::string>> routes = {
      {"open orders of the hall", "/api/v1/orders/active?hall_id=hall-main"},
      {"open orders of the sales point", "/api/v1/orders/active"},
      {"kitchen order queue", "/api/v1/kitchen/order-queue"},
      {"kitchen tickets, new", "/api/v1/kitchen/tickets?status=new"},
      {"closed orders of today", "/api/v1/orders/closed?business_date_local=" + date},
      {"closed orders", "/api/v1/orders/closed"},
      {"closed orders, page 20", "/api/v1/orders/closed?limit=50&offset=1000"},
      {"financial operations", "/api/v1/financial-operations"},
      {"checker history", "/api/v1/checker/history?limit=50"},
      {"cash-session summary", "/api/v1/cash-shifts/" + node.till->cash_session_id() + "/summary"},
      {"sync outbox", "/api/v1/sync/outbox?limit=50"},
      {"sync status", "/api/v1/sync/status"},
      {"local events", "/api/v1/sync/local-events?limit=50"},
      {"local events of a type", "/api/v1/sync/local-events?limit=50&event_type=OrderCreated"},
  };
  for (auto [name, days] : {std::pair{"week", 7}, std::pair{"month", 30}, std::pair{"year", 365}}) {
    const std::string range = "/api/v1/orders/closed?from_business_date_local=" + DaysBefore(date, days - 1) +
                              "&to_business_date_local=" + date + "&limit=50";
    routes.push_back({std::string("closed orders of the ") + name, range});
    routes.push_back({std::string("closed orders of the ") + name + ", page 20", range + "&offset=950"});
  }
  std::erase_if(routes, [&](const auto& route) { return route.first.find(flags.route) == std::string::npos; });
  return routes;
}

// Each route alone, one call at a time for its share of the seconds (at least
// 20 calls): what the route holds the connection for.
std::map<std::string, Series> ReadListsAlone(Node& node, const Flags& flags) {
  const auto routes = ListRoutes(node, flags);
  std::map<std::string, Series> out;
  Terminal& reader = *node.manager;
  const double share = flags.seconds / static_cast<double>(std::max<size_t>(routes.size(), 1));
  for (const auto& [name, path] : routes) {
    Series& series = out[name];
    const auto begin = Clock::now();
    while (series.ms.size() < 20 || Seconds(begin) < share) {
      auto start = Clock::now();
      auto res = reader.http().Get(path, reader.headers());
      if (!res || res->status != 200) {
        bench::Complain(path.c_str(), res);
        g_missed = true;
        break;
      }
      series.Add(start);
    }
  }
  return out;
}

std::map<std::string, Series> ReadLists(Node& node, const Flags& flags) {
  const auto routes = ListRoutes(node, flags);
  std::vector<std::unique_ptr<Terminal>> readers;
  for (int i = 0; i < flags.connections; ++i) {
    readers.push_back(std::make_unique<Terminal>(node.corvane->port(), 500 + i));
    if (!readers.back()->Login()) return {};
  }
  std::vector<std::vector<Series>> per(readers.size(), std::vector<Series>(routes.size()));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < readers.size(); ++i) {
    threads.emplace_back([&, i] {
      for (size_t k = i % routes.size(); !stop.load(); k = (k + 1) % routes.size()) {
        auto start = Clock::now();
        auto res = readers[i]->http().Get(routes[k].second, readers[i]->headers());
        if (!res || res->status != 200) {
          bench::Complain(routes[k].second.c_str(), res);
          g_missed = true;
          return;
        }
        per[i][k].Add(start);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(flags.seconds));
  stop = true;
  for (auto& t : threads) t.join();
  std::map<std::string, Series> out;
  for (size_t k = 0; k < routes.size(); ++k) {
    for (auto& reader : per) out[routes[k].first].Merge(reader[k]);
  }
  return out;
}

// One POST at the given number of connections for the run's seconds (at
// least 20 calls in all): what a manager's screens asking together wait.
Series PostAtConnections(Node& node, const Flags& flags, const std::string& path, const std::string& body) {
  std::vector<std::unique_ptr<Terminal>> readers;
  for (int i = 0; i < flags.connections; ++i) {
    readers.push_back(std::make_unique<Terminal>(node.corvane->port(), 600 + i));
    if (!readers.back()->Login()) return {};
  }
  std::vector<Series> per(readers.size());
  std::atomic<bool> stop{false};
  std::atomic<int64_t> calls{0};
  std::vector<std::thread> threads;
  const auto begin = Clock::now();
  for (size_t i = 0; i < readers.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!stop.load()) {
        auto start = Clock::now();
        auto res = readers[i]->http().Post(path, readers[i]->headers(), body, "application/json");
        if (!res || res->status != 200) {
          bench::Complain(path.c_str(), res);
          g_missed = true;
          stop = true;
          return;
        }
        per[i].Add(start);
        if (++calls >= 20 && Seconds(begin) >= flags.seconds) stop = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  Series out;
  for (auto& reader : per) out.Merge(reader);
  return out;
}

// Drops the node's database and log from the page cache (their written
// pages first reach the disk).
void Evict(const fs::path& dir) {
  for (const char* name : {"pos/corvane.db", "pos/corvane.db-wal"}) {
    const int fd = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::fdatasync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// The longest of three calls, in milliseconds; -1 when one is refused.
// before runs ahead of each call, outside the time.
double SlowestOfThree(Terminal& manager, const char* method, const std::string& path, const std::string& body,
                      const std::function<void()>& before = {}) {
  double worst = 0;
  for (int i = 0; i < 3; ++i) {
    if (before) before();
    auto start = Clock::now();
    auto res = std::string(method) == "GET" ? manager.http().Get(path, manager.headers())
                                            : manager.http().Post(path, manager.headers(), body, "application/json");
    if (!res || res->status != 200) {
      bench::Complain(path.c_str(), res);
      return -1;
    }
    worst = std::max(worst, Seconds(start) * 1000);
  }
  return worst;
}

struct ExportFigures {
  double rows = 0;
  double seconds = 0;
  double peak_growth_mib = 0;
};

ExportFigures ExportMonth(Node& node, const std::string& cutoff, bool cold) {
  if (cold) Evict(node.dir);
  // Zero the peak, so the mark after the export is the export's own.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const int64_t before = ResidentKiB("VmRSS:");
  // A month of a busy year is millions of rows: more than a terminal waits.
  node.manager->http().set_read_timeout(std::chrono::minutes(10));
  auto start = Clock::now();
  auto res = node.manager->http().Post("/api/v1/storage/archive/export", node.manager->headers(),
                                       Json{{"cutoff_business_date_local", cutoff}, {"reason", "bench"}}.dump(),
                                       "application/json");
  ExportFigures out;
  out.seconds = Seconds(start);
  out.peak_growth_mib = static_cast<double>(ResidentKiB("VmHWM:") - before) / 1024.0;
  if (!res || res->status != 201) {
    bench::Complain("archive export", res);
    out.rows = -1;
    return out;
  }
  Json body = Json::parse(res->body, nullptr, false);
  const Json* counts = nullptr;
  for (const char* key : {"counts", "row_counts", "eligible_counts"}) {
    if (body.contains(key) && body[key].is_object()) counts = &body[key];
  }
  if (counts && counts->contains("archived_rows") && (*counts)["archived_rows"].is_number()) {
    // The lines written; the per-table counts add up to it, and the blocking
    // count is not a line.
    out.rows = (*counts)["archived_rows"].get<double>();
  } else if (counts) {
    for (const auto& [table, n] : counts->items()) {
      if (n.is_number() && table != "blocking_outbox_messages") out.rows += n.get<double>();
    }
  } else {
    std::fprintf(stderr, "archive export answered without counts: %.300s\n", res->body.c_str());
  }
  return out;
}

// Start-up of the node in dir as corvane starts: open, migrations checked,
// serving, until the first "/health" answers.
double StartUp(const fs::path& dir) {
  auto start = Clock::now();
  auto corvane = Corvane::Start(dir, {.reuse = true});
  if (!corvane) return -1;
  httplib::Client probe("127.0.0.1", corvane->port());
  for (;;) {
    auto res = probe.Get("/health");
    if (res && res->status == 200) break;
  }
  return Seconds(start) * 1000;
}

// A loopback port that was free a moment ago.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// The program itself, as a node starts it: its own process with settings
// from the environment, the database opened and checked, the LAN scanned,
// the agent and workers started, until the first "/health". cold drops the
// database and its log from the page cache first, as a copied file or a
// reboot leaves them. -1 when it does not answer within a minute.
double ProgramStartUp(const std::string& program, const fs::path& dir, bool cold) {
  const int port = FreePort();
  if (cold) Evict(dir);
  platform::process::SpawnLauncher launcher;
  auto start = Clock::now();
  auto child = launcher.Start({.path = program,
                               .env = {"POS_CONFIG_PATH=",
                                       "POS_HTTP_ADDR=127.0.0.1:" + std::to_string(port),
                                       "POS_SQLITE_PATH=" + (dir / "pos/corvane.db").string(),
                                       "POS_SQLITE_MIGRATIONS_DIR=" + bench::SourceRoot() + "/migrations/sqlite",
                                       "POS_SQLITE_BACKUP_DIR=" + (dir / "backups").string(),
                                       "POS_LOG_FILE=" + (dir / "pos/logs/corvane.log").string()}});
  if (!child) {
    bench::Fail(std::string("start corvane: ") + child.error().Text());
    return -1;
  }
  double took = -1;
  httplib::Client probe("127.0.0.1", port);
  probe.set_connection_timeout(std::chrono::milliseconds(100));
  while (Seconds(start) < 60) {
    auto res = probe.Get("/health");
    if (res && res->status == 200) {
      took = Seconds(start) * 1000;
      break;
    }
    if (!res) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill((*child)->Pid(), SIGTERM);
  auto ended = (*child)->Wait();
  if (took < 0 || !ended || *ended != 0) {
    bench::Fail("corvane at " + dir.string() + ": no /health within a minute or an unclean stop (see " +
                (dir / "pos/logs/corvane.log").string() + ")");
    return -1;
  }
  return took;
}

// Tops the open session up to the given number of sales, then times its
// summary and its close.
std::pair<double, double> SummaryAndClose(Node& node, int64_t sales, const bench::YearSize& shape) {
  auto ctx = platform::Context::Background();
  auto& tx = node.corvane->tx();
  for (int64_t index = node.sold.orders; node.sold.orders < sales;) {
    const int64_t batch = std::min<int64_t>(shape.sales_per_tx, sales - node.sold.orders);
    auto st = tx.WithinTx(ctx, [&](const platform::Context& tx_ctx) -> platform::Status {
      for (int64_t i = 0; i < batch; ++i) {
        if (auto sale = node.till->Sale(tx_ctx, index++, shape, node.sold); !sale) return sale;
      }
      return {};
    });
    if (!st) {
      bench::Fail(node.name + ": top-up: " + st.error().Text());
      return {-1, -1};
    }
  }
  const std::string session = node.till->cash_session_id();
  const double summary = SlowestOfThree(*node.manager, "GET", "/api/v1/cash-shifts/" + session + "/summary", "");
  auto start = Clock::now();
  auto res = node.manager->http().Post(
      "/api/v1/cash-shifts/" + session + "/close", node.manager->headers(),
      Json{{"closed_by_employee_id", "emp-mira"}, {"closing_cash_amount", 5000}, {"cashier_confirmed", true}}.dump(),
      "application/json");
  const double close = Seconds(start) * 1000;
  if (!res || res->status != 200) {
    bench::Complain("cash-session close", res);
    return {summary, -1};
  }
  if (auto done = node.till->CloseShift(ctx); !done) {
    bench::Fail(node.name + ": shift not closed: " + done.error().Text());
    return {summary, -1};
  }
  return {summary, close};
}

// Stops both nodes, removes the fresh one; the exit status of the run.
int Finish(Node& fresh, Node& year, const fs::path& scratch) {
  for (Node* node : {&fresh, &year}) {
    node->till.reset();
    node->manager.reset();
    node->corvane.reset();
  }
  fs::remove_all(scratch);
  return g_missed ? 1 : 0;
}

std::string Today() { return Date(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())); }

// The log the load before left is copied back and every written page reaches
// the disk, so a storage call does not share the disk with that write-back.
void Settle(Node& node) {
  bench::SettleLog(node.corvane->db());
  ::sync();
}

// The storage status, the retention dry run and the export of the year's
// first month, each node settled first.
void Storage(Node& fresh, Node& year, const Flags& flags) {
  Settle(fresh);
  Settle(year);
  const std::string cutoff = [&] {
    auto oldest = year.corvane->db().QueryRow(platform::Context::Background(),
                                              "SELECT MIN(business_date_local) FROM checks", {});
    std::string first;
    if (!oldest.Scan(first) || first.size() != 10) return Today();
    const std::chrono::year_month_day d{std::chrono::year(std::stoi(first.substr(0, 4))),
                                        std::chrono::month(std::stoul(first.substr(5, 2))),
                                        std::chrono::day(std::stoul(first.substr(8, 2)))};
    // A short year (the CI's) may end before its first month does.
    const auto month = std::chrono::sys_days(d) + std::chrono::days(31);
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    return Date(std::min(month, today));
  }();
  const std::string dry_run = Json{{"cutoff_business_date_local", cutoff}}.dump();
  std::function<void()> evict_year;
  if (flags.cold) evict_year = [&] { Evict(year.dir); };
  Row("storage status", SlowestOfThree(*fresh.manager, "GET", "/api/v1/storage/status", ""),
      SlowestOfThree(*year.manager, "GET", "/api/v1/storage/status", "", evict_year), "ms");
  Row("retention dry run, a month", SlowestOfThree(*fresh.manager, "POST", "/api/v1/storage/retention/dry-run", dry_run),
      SlowestOfThree(*year.manager, "POST", "/api/v1/storage/retention/dry-run", dry_run, evict_year), "ms");
  Row("export plan, a month", SlowestOfThree(*fresh.manager, "POST", "/api/v1/storage/archive/export-plan", dry_run),
      SlowestOfThree(*year.manager, "POST", "/api/v1/storage/archive/export-plan", dry_run, evict_year), "ms");
  const std::string conn = std::to_string(flags.connections) + " conn";
  for (const auto& [name, path] : {std::pair{"retention dry run", "/api/v1/storage/retention/dry-run"},
                                   std::pair{"export plan", "/api/v1/storage/archive/export-plan"}}) {
    auto at_fresh = PostAtConnections(fresh, flags, path, dry_run);
    auto at_year = PostAtConnections(year, flags, path, dry_run);
    Row(std::string(name) + " p99, " + conn, at_fresh.Percentile(0.99), at_year.Percentile(0.99), "ms");
  }
  auto export_fresh = ExportMonth(fresh, cutoff, false);
  auto export_year = ExportMonth(year, cutoff, flags.cold);
  Row("archive export, first month: rows", export_fresh.rows, export_year.rows, "rows");
  Row("archive export: seconds", export_fresh.seconds, export_year.seconds, "s");
  Row("archive export: rows per second", export_fresh.seconds > 0 ? export_fresh.rows / export_fresh.seconds : 0,
      export_year.seconds > 0 ? export_year.rows / export_year.seconds : 0, "/s");
  Row("archive export: peak resident growth", export_fresh.peak_growth_mib, export_year.peak_growth_mib, "MiB");
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--year" && has_value) {
      flags.year = argv[++i];
    } else if (arg == "--seconds" && has_value) {
      flags.seconds = std::stod(argv[++i]);
    } else if (arg == "--terminals" && has_value) {
      flags.terminals = std::stoi(argv[++i]);
    } else if (arg == "--connections" && has_value) {
      flags.connections = std::stoi(argv[++i]);
    } else if (arg == "--session-sales" && has_value) {
      flags.session_sales = std::stoll(argv[++i]);
    } else if (arg == "--no-sizes") {
      flags.sizes = false;
    } else if (arg == "--cold") {
      flags.cold = true;
    } else if (arg == "--lists-only") {
      flags.lists_only = true;
    } else if (arg == "--sales-only") {
      flags.sales_only = true;
    } else if (arg == "--storage-only") {
      flags.storage_only = true;
    } else if (arg == "--statements") {
      flags.statements = true;
    } else if (arg == "--startup-only") {
      flags.startup_only = true;
    } else if (arg == "--corvane" && has_value) {
      flags.corvane = argv[++i];
    } else if (arg == "--route" && has_value) {
      flags.route = argv[++i];
    } else if (arg == "--live-orders" && has_value) {
      flags.live_orders = std::stoll(argv[++i]);
    } else {
      return bench::Fail(
          "usage: year_load --year DIR [--seconds S] [--terminals N] [--connections M] [--session-sales K] "
          "[--no-sizes] [--cold] [--lists-only] [--route TEXT] [--live-orders N] [--sales-only] [--storage-only] "
          "[--statements] [--startup-only] [--corvane PATH]");
    }
  }
  if (flags.year.empty() || !fs::exists(flags.year / "pos/corvane.db")) {
    return bench::Fail("year_load: --year must name a directory built by year_db");
  }
  namespace logging = tarvos::platform::logging;
  logging::SetDefault(logging::NewConsoleLogger(::platform::logging::StderrSink(), logging::Level::kError));

  char tmpl[] = "/tmp/year-load-XXXXXX";
  if (!mkdtemp(tmpl)) return bench::Fail("mkdtemp failed");
  const fs::path scratch = tmpl;
  Node fresh, year;
  fresh.name = "fresh";
  fresh.dir = scratch / "fresh";
  year.name = "year";
  year.dir = flags.year;
  // The fresh node gets its café now, then starts again like the year's.
  { auto first = Corvane::Start(fresh.dir); if (!first) return 1; }

  std::printf("%-44s %12s %12s %-6s %7s\n", "figure", "fresh", "year", "", "ratio");
  const double startup_fresh = StartUp(fresh.dir);
  const double startup_year = StartUp(year.dir);
  Row("start-up to first /health", startup_fresh, startup_year, "ms");
  // The program's own start, warm then with the database out of the cache.
  const double program_fresh = ProgramStartUp(flags.corvane, fresh.dir, false);
  const double program_year = ProgramStartUp(flags.corvane, year.dir, false);
  Row("corvane program to first /health, warm", program_fresh, program_year, "ms");
  const double cold_fresh = ProgramStartUp(flags.corvane, fresh.dir, true);
  const double cold_year = ProgramStartUp(flags.corvane, year.dir, true);
  Row("corvane program to first /health, cold", cold_fresh, cold_year, "ms");
  if (flags.startup_only) return Finish(fresh, year, scratch);

  if (!OpenNode(fresh, true) || !OpenNode(year, false)) return 1;
  fresh.business_date = year.business_date = Today();
  // The session and shift close as a day ends, so the year's next run opens
  // its own.
  auto close_day_and_finish = [&] {
    for (Node* node : {&fresh, &year}) {
      if (auto closed = node->till->CloseDay(platform::Context::Background()); !closed) {
        bench::Fail(node->name + ": day not closed: " + closed.error().Text());
        g_missed = true;
      }
    }
    return Finish(fresh, year, scratch);
  };

  if (flags.storage_only) {
    Storage(fresh, year, flags);
    return close_day_and_finish();
  }

  bench::StatementProfile profile_fresh, profile_year;
  // Fresh, year, year, fresh: the machine's drift over the four runs falls on
  // both sides alike.
  bench::SaleFigures sales_fresh, sales_year;
  for (Node* node : {&fresh, &year, &year, &fresh}) {
    const bool is_fresh = node == &fresh;
    bench::StatementProfile& profile = is_fresh ? profile_fresh : profile_year;
    if (flags.statements) profile.Start(node->corvane->db());
    auto run = SellAtTerminals(*node, flags);
    profile.Stop();
    if (run.sales_per_second <= 0) g_missed = true;
    (is_fresh ? sales_fresh : sales_year).Add(run);
  }
  if (sales_fresh.sales_per_second <= 0 || sales_year.sales_per_second <= 0) g_missed = true;
  Row("whole sales, " + std::to_string(flags.terminals) + " terminals", sales_fresh.sales_per_second,
      sales_year.sales_per_second, "/s");
  for (auto& [name, series] : sales_fresh.series) {
    Row(name + " p99", series.Percentile(0.99), sales_year.series[name].Percentile(0.99), "ms");
  }
  if (flags.statements) {
    std::printf("writer statements during the sales: a = fresh, b = year\n");
    bench::StatementProfile::PrintSideBySide(profile_fresh.Take(), profile_year.Take(), 30);
  }

  auto served_fresh = fresh.till->ServeKitchenBacklog(platform::Context::Background(), flags.live_orders, fresh.sold);
  auto served_year = year.till->ServeKitchenBacklog(platform::Context::Background(), flags.live_orders, year.sold);
  for (const auto* served : {&served_fresh, &served_year}) {
    if (!*served) bench::Fail("kitchen backlog: " + served->error().Text());
  }
  Row("kitchen backlog served, orders", served_fresh ? static_cast<double>(*served_fresh) : -1,
      served_year ? static_cast<double>(*served_year) : -1, "");
  if (flags.sales_only) return close_day_and_finish();

  auto alone_fresh = ReadListsAlone(fresh, flags);
  auto alone_year = ReadListsAlone(year, flags);
  for (auto& [name, series] : alone_fresh) {
    Row(name + " alone p50", series.Percentile(0.5), alone_year[name].Percentile(0.5), "ms");
    Row(name + " alone p99", series.Percentile(0.99), alone_year[name].Percentile(0.99), "ms");
  }
  auto lists_fresh = ReadLists(fresh, flags);
  auto lists_year = ReadLists(year, flags);
  for (auto& [name, series] : lists_fresh) {
    Row(name + " p99, " + std::to_string(flags.connections) + " conn", series.Percentile(0.99),
        lists_year[name].Percentile(0.99), "ms");
  }
  if (flags.lists_only) return close_day_and_finish();

  Storage(fresh, year, flags);

  bench::YearSize shape;
  auto [summary_fresh, close_fresh] = SummaryAndClose(fresh, flags.session_sales, shape);
  auto [summary_year, close_year] = SummaryAndClose(year, flags.session_sales, shape);
  const std::string held = std::to_string(flags.session_sales) + "-sale session";
  Row("cash-session summary, " + held, summary_fresh, summary_year, "ms");
  Row("cash-session close, " + held, close_fresh, close_year, "ms");

  if (flags.sizes) {
    std::printf("\nfresh database:\n");
    bench::PrintStorage(fresh.corvane->db(), fresh.sold.orders);
    int64_t closed = 0;
    (void)year.corvane->db().QueryRow(platform::Context::Background(), "SELECT COUNT(1) FROM checks", {}).Scan(closed);
    std::printf("\nyear database:\n");
    bench::PrintStorage(year.corvane->db(), closed);
  }
  return Finish(fresh, year, scratch);
}
