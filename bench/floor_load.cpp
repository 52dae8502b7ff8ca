// corvane's order routes against a bare floor server, side by side in one
// run with the same requests: order create, line add and "/health" at 8 and
// 64 keep-alive connections, each figure as requests per second and p99 with
// the ratio to the floor. Then corvane alone: order create with N UI event
// streams open (the throughput against runs without them right before and after, and the longest
// gap between two frames of any stream), whole sales at 50 terminals that each
// send about one command per second (p99 per command), and the resident
// memory of corvane afterwards. Both servers run in processes of their own.
//
//   build/bench/floor_load [--seconds S] [--streams N] [--route create|line|health|streams]
//
// --route runs only that route's side-by-side figures (or only the streams
// figure), for profiling one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_cafe.h"
#include "bench/floor_server.h"
#include "platform/context/context.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/memory/memory.h"

namespace {

using bench::Clock;
using bench::Corvane;
using bench::Fail;
using bench::Json;
using bench::ResidentMiB;
using bench::Series;
using bench::StatusOf;
using bench::Terminal;

constexpr const char* kPoolPrefix = "load-table-";
constexpr const char* kLineBody = R"({"menu_item_id":"menu-espresso","quantity":1})";
// Lines per order before a client opens its next one.
constexpr int kLinesPerOrder = 40;

// One load connection with the identity headers of its server.
struct Connection {
  Connection(int port, httplib::Headers identity) : http("127.0.0.1", port), headers(std::move(identity)) {
    http.set_keep_alive(true);
    http.set_tcp_nodelay(true);
    http.set_read_timeout(std::chrono::seconds(30));
  }
  httplib::Client http;
  httplib::Headers headers;
  std::string order_id;
  int lines = 0;
};

// Table ids handed out once each: an order per table never meets the
// open-order limit.
class TablePool {
 public:
  TablePool(std::string prefix, size_t n) {
    for (size_t i = 0; i < n; ++i) ids_.push_back(prefix + std::to_string(i));
  }
  std::optional<std::string> Next() {
    size_t i = next_++;
    if (i >= ids_.size()) return std::nullopt;
    return ids_[i];
  }
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  std::vector<std::string> ids_;
  std::atomic<size_t> next_{0};
};

// Requests timed over some seconds of driving.
struct Figure {
  Series all;
  size_t failed = 0;
  double seconds = 0;
  double PerSecond() const { return seconds > 0 ? static_cast<double>(all.ms.size()) / seconds : 0.0; }
  double P99() { return all.Percentile(0.99); }
};

std::optional<std::string> CreateOrder(Connection& c, TablePool& tables) {
  auto table = tables.Next();
  if (!table) return std::nullopt;
  auto res = c.http.Post("/api/v1/orders", c.headers, Json{{"table_id", *table}, {"guest_count", 2}}.dump(),
                         "application/json");
  if (!res || res->status != 201) {
    bench::Complain("create", res);
    return std::nullopt;
  }
  return Json::parse(res->body, nullptr, false).value("id", "");
}

enum class Route { kCreate, kLine, kHealth };

// One request of the route; false when it failed.
bool Once(Route route, Connection& c, TablePool& tables) {
  switch (route) {
    case Route::kCreate:
      return CreateOrder(c, tables).has_value();
    case Route::kLine: {
      auto res = c.http.Post("/api/v1/orders/" + c.order_id + "/lines", c.headers, kLineBody, "application/json");
      ++c.lines;
      if (!res || res->status != 201) return bench::Complain("line", res);
      return true;
    }
    case Route::kHealth: {
      auto res = c.http.Get("/health");
      if (!res || res->status != 200) return bench::Complain("health", res);
      return true;
    }
  }
  return false;
}

// Every connection sends the route for the given time; only the route's own
// request is timed (a line client's next order is not). Adds to figure.
void Drive(Route route, std::vector<std::unique_ptr<Connection>>& conns, size_t n,
           std::chrono::milliseconds slice, TablePool& tables, Figure& figure) {
  std::vector<Series> per(n);
  std::vector<size_t> failed(n, 0);
  std::vector<std::thread> threads;
  const auto began = Clock::now();
  const auto until = began + slice;
  for (size_t i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      Connection& c = *conns[i];
      while (Clock::now() < until) {
        if (route == Route::kLine && (c.order_id.empty() || c.lines >= kLinesPerOrder)) {
          auto order = CreateOrder(c, tables);
          if (!order) {
            ++failed[i];
            continue;
          }
          c.order_id = *order;
          c.lines = 0;
        }
        auto start = Clock::now();
        if (Once(route, c, tables)) {
          per[i].Add(start);
        } else {
          ++failed[i];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  figure.seconds += std::chrono::duration<double>(Clock::now() - began).count();
  for (size_t i = 0; i < n; ++i) {
    figure.all.Merge(per[i]);
    figure.failed += failed[i];
  }
}

// The floor and corvane with the same requests for the same time.
std::pair<Figure, Figure> Compare(Route route, std::vector<std::unique_ptr<Connection>>& floors,
                                  std::vector<std::unique_ptr<Connection>>& ours, size_t n, int seconds,
                                  TablePool& tables) {
  // Floor, corvane, corvane, floor, half the time each, pooled: the machine's
  // drift over the figure falls on both sides alike.
  Figure floor, corvane;
  const std::chrono::milliseconds half(seconds * 500);
  Drive(route, floors, n, half, tables, floor);
  Drive(route, ours, n, half, tables, corvane);
  Drive(route, ours, n, half, tables, corvane);
  Drive(route, floors, n, half, tables, floor);
  return {std::move(floor), std::move(corvane)};
}

// UI event streams held open on their own connections; the longest time any
// of them went without a frame.
class Streams {
 public:
  Streams(int port, const std::vector<httplib::Headers>& identities, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      threads_.emplace_back([this, port, headers = identities[i % identities.size()]] {
        httplib::Client http("127.0.0.1", port);
        http.set_read_timeout(std::chrono::seconds(30));
        auto last = Clock::now();
        (void)http.Get("/api/v1/ui/events", headers, [&](const char*, size_t) {
          auto now = Clock::now();
          Record(now, last);
          last = now;
          return !stop_.load();
        });
      });
    }
  }
  // Forgets the gaps so far (those of opening the streams); a gap that
  // spans this moment counts from it.
  void ResetGaps() {
    std::lock_guard lock(mu_);
    longest_ = {};
    frames_ = 0;
    reset_at_ = Clock::now();
  }
  double LongestGapMs() {
    std::lock_guard lock(mu_);
    return std::chrono::duration<double, std::milli>(longest_).count();
  }
  size_t Frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }
  // The streams end with their next frame (a heartbeat at the latest).
  ~Streams() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  void Record(Clock::time_point now, Clock::time_point previous) {
    std::lock_guard lock(mu_);
    longest_ = std::max(longest_, now - std::max(previous, reset_at_));
    ++frames_;
  }
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  Clock::duration longest_{};
  Clock::time_point reset_at_{};
  size_t frames_ = 0;
  std::vector<std::thread> threads_;
};

// A whole sale per terminal, one command about every second.
void PacedSales(std::vector<std::unique_ptr<Terminal>>& terminals, int seconds, std::array<Series, 4>& out) {
  std::vector<std::array<Series, 4>> per(terminals.size());
  std::vector<std::thread> threads;
  auto until = Clock::now() + std::chrono::seconds(seconds);
  for (size_t i = 0; i < terminals.size(); ++i) {
    threads.emplace_back([&, i] {
      // Spread the terminals over the first second.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 * i / terminals.size()));
      auto& [create, line, precheck, payment] = per[i];
      while (Clock::now() < until) {
        // A sale is seven commands; each terminal sends about one a second.
        auto started = Clock::now();
        (void)terminals[i]->Sale(create, line, precheck, payment);
        auto spent = Clock::now() - started;
        std::this_thread::sleep_for(std::chrono::seconds(7) - spent);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto& p : per) {
    for (size_t c = 0; c < 4; ++c) out[c].Merge(p[c]);
  }
}

// Runs serve(port_fd) in a child process; its pid and the port it wrote.
// Called before this process starts any thread.
std::optional<std::pair<pid_t, int>> Spawn(const std::function<int(int)>& serve) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::_Exit(serve(fds[1]));
  }
  ::close(fds[1]);
  char buf[16] = {};
  ssize_t got = ::read(fds[0], buf, sizeof buf - 1);
  ::close(fds[0]);
  if (pid < 0 || got <= 0) return std::nullopt;
  return std::pair{pid, std::atoi(buf)};
}

// corvane with the café, the tables of the pool and one per terminal,
// serving until killed. The ids are made here, so this process holds none of
// the driver's memory.
int ServeCorvane(const std::filesystem::path& dir, size_t pooled, size_t terminals, int port_fd) {
  tarvos::platform::memory::GiveBackFreedMemory();  // as corvane's main does
  auto corvane = Corvane::Start(dir);
  if (!corvane) return 1;
  {
    std::vector<std::string> tables = TablePool(kPoolPrefix, pooled).ids();
    for (size_t i = 0; i < terminals; ++i) tables.push_back("bench-table-" + std::to_string(i));
    if (!corvane->AddTables(tables)) return 1;
  }
  tarvos::platform::memory::Trim();  // the ids' memory, before anyone measures
  const std::string text = std::to_string(corvane->port()) + "\n";
  if (::write(port_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 1;
  ::close(port_fd);
  while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  size_t streams = 256;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--route") only = argv[i + 1];
    if (flag == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--streams") streams = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
  }
  auto dir = std::filesystem::temp_directory_path() / ("corvane-floor-bench-" + std::to_string(::getpid()));

  namespace logging = tarvos::platform::logging;
  logging::SetDefault(logging::NewConsoleLogger(::platform::logging::StderrSink(), logging::Level::kError));

  // Terminals: the first 64 drive the route figures, 50 of them the paced
  // sales; each sells on its own table, and the pool has enough tables for
  // every order the runs open.
  constexpr size_t kMaxConnections = 64;
  constexpr size_t kPooledTables = 400'000;

  // Both servers run in processes of their own, apart from the load clients,
  // so the memory figure is corvane's alone.
  auto floor_server = Spawn([&](int fd) { return bench::RunFloorServer(dir / "floor", fd, kMaxConnections + 8); });
  if (!floor_server) return Fail("the floor did not start");
  auto corvane_server = Spawn([&](int fd) { return ServeCorvane(dir, kPooledTables, kMaxConnections, fd); });
  if (!corvane_server) return Fail("corvane did not start");
  TablePool pool(kPoolPrefix, kPooledTables);
  const auto [floor_pid, floor_port] = *floor_server;
  const auto [corvane_pid, corvane_port] = *corvane_server;

  std::vector<std::unique_ptr<Terminal>> terminals;
  for (size_t i = 0; i < kMaxConnections; ++i) {
    terminals.push_back(std::make_unique<Terminal>(corvane_port, static_cast<int>(i)));
    if (!terminals.back()->Login()) return 1;
  }
  if (!Corvane::OpenDay(*terminals.front())) return 1;

  std::vector<std::unique_ptr<Connection>> ours, floors;
  std::vector<httplib::Headers> identities;
  for (size_t i = 0; i < kMaxConnections; ++i) {
    identities.push_back(terminals[i]->headers());
    ours.push_back(std::make_unique<Connection>(corvane_port, terminals[i]->headers()));
    httplib::Headers floor_identity = terminals[i]->headers();
    floor_identity.erase("X-Session-ID");
    floor_identity.emplace("X-Session-ID", "floor-session-" + std::to_string(i));
    floors.push_back(std::make_unique<Connection>(floor_port, floor_identity));
  }

  std::printf("floor_load: %d s per figure, loopback, %u cores\n", seconds, std::thread::hardware_concurrency());
  std::printf("%-34s %12s %12s %8s %10s %10s %8s\n", "figure", "floor /s", "corvane /s", "ratio", "floor p99",
              "ours p99", "p99 x");
  for (size_t n : {size_t{8}, size_t{64}}) {
    for (auto [route, name] : {std::pair{Route::kCreate, "order create"}, std::pair{Route::kLine, "line add"},
                               std::pair{Route::kHealth, "/health"}}) {
      if (!only.empty() && only != (route == Route::kCreate ? "create" : route == Route::kLine ? "line" : "health")) {
        continue;
      }
      auto [floor, ours_figure] = Compare(route, floors, ours, n, seconds, pool);
      const double floor_rate = floor.PerSecond(), our_rate = ours_figure.PerSecond();
      const double floor_p99 = floor.P99(), our_p99 = ours_figure.P99();
      std::string failures;
      if (floor.failed > 0) failures += "  (floor: " + std::to_string(floor.failed) + " failed)";
      if (ours_figure.failed > 0) failures += "  (corvane: " + std::to_string(ours_figure.failed) + " failed)";
      std::printf("%-34s %12.1f %12.1f %8.3f %8.2fms %8.2fms %8.2f%s\n",
                  (std::string(name) + ", " + std::to_string(n) + " connections").c_str(), floor_rate, our_rate,
                  floor_rate > 0 ? our_rate / floor_rate : 0.0, floor_p99, our_p99,
                  floor_p99 > 0 ? our_p99 / floor_p99 : 0.0, failures.c_str());
    }
  }

  auto stop_servers = [&] {
    for (pid_t pid : {floor_pid, corvane_pid}) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
    return 0;
  };
  if (!only.empty() && only != "streams") return stop_servers();

  {
    // Without the streams right before and right after the run with them, on
    // the same database: the machine's own drift shows in the two.
    Figure before, with, after;
    Drive(Route::kCreate, ours, 8, std::chrono::seconds(seconds), pool, before);
    size_t frames = 0;
    double longest = 0;
    {
      Streams open(corvane_port, identities, streams);
      // Let every stream connect and send its first snapshot.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      open.ResetGaps();
      Drive(Route::kCreate, ours, 8, std::chrono::seconds(seconds), pool, with);
      frames = open.Frames();
      longest = open.LongestGapMs();
    }
    Drive(Route::kCreate, ours, 8, std::chrono::seconds(seconds), pool, after);
    const double without = (before.PerSecond() + after.PerSecond()) / 2;
    std::printf("order create, 8 connections, %zu streams open: %.1f /s against %.1f /s without (%.1f before, %.1f "
                "after; %.3f), p99 %.2f ms; longest gap between frames %.0f ms over %zu frames\n",
                streams, with.PerSecond(), without, before.PerSecond(), after.PerSecond(),
                without > 0 ? with.PerSecond() / without : 0.0, with.P99(), longest, frames);
  }

  if (only == "streams") return stop_servers();

  std::vector<std::unique_ptr<Terminal>> paced(50);
  for (size_t i = 0; i < paced.size(); ++i) paced[i] = std::move(terminals[i]);
  std::array<Series, 4> sale{};
  PacedSales(paced, std::max(seconds * 2, 14), sale);
  const char* names[] = {"create", "add line", "precheck", "payment"};
  std::printf("whole sales, 50 terminals at about 1 command/s:");
  for (size_t c = 0; c < 4; ++c) std::printf("  %s p99 %.2f ms (%zu)", names[c], sale[c].Percentile(0.99), sale[c].ms.size());
  std::printf("\nresident memory of corvane right after the load: %.1f MiB", ResidentMiB(corvane_pid));
  std::fflush(stdout);
  // Idle server threads end after 5 s, and the caches go back.
  ours.clear();
  floors.clear();
  paced.clear();
  terminals.clear();
  std::this_thread::sleep_for(std::chrono::seconds(35));
  std::printf(", 35 s later %.1f MiB (%.1f MiB anonymous, %.1f MiB of mapped files; %.0f threads)\n",
              ResidentMiB(corvane_pid), StatusOf(corvane_pid, "RssAnon:") / 1024,
              StatusOf(corvane_pid, "RssFile:") / 1024, StatusOf(corvane_pid, "Threads:"));

  return stop_servers();
}
