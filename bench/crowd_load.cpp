// corvane under a crowd of connections: event streams and connections that
// send their bodies slowly, from N loopback addresses (127.0.0.10 on), all
// held open at once, while "/health" is probed every 50 ms from 127.0.0.1
// (an address the crowd does not use) and 20 terminals there run whole
// sales, each about one command a second. Prints the probes' p99, the
// sales' p99, corvane's resident memory and open descriptors before the
// crowd and after it has gone. corvane runs in a child process of its own
// (the memory is its alone), without its per-address connection and stream
// limits, so the whole crowd reaches its event loop.
//
//   build/bench/crowd_load [--streams 5000] [--slow 2000] [--addresses 50] [--stalled 0] [--seconds 20] [--held] [--check]
//
// The two crowds the figures are kept for:
//   build/bench/crowd_load --streams 5000 --slow 2000 --addresses 50 --seconds 20
//   build/bench/crowd_load --streams 10000 --slow 4000 --addresses 200 --seconds 20
//
// "Before" is taken after a warm-up that leaves what any while of service
// leaves, so that "after" differs from it only by what the crowd's size
// left: every database reader set up, a small crowd of the same kinds (200
// streams, 50 slow bodies) open while every terminal sells once at the same
// time, then the server left idle until its idle give-back has run. The
// memory right after start-up is printed too. "After" is 35 s after the
// crowd closed.
//
// The probes and sales start once every stream has its first answer, when
// the last of the crowd's connections may still wait in the listen queue, so
// they also time the tail of the crowd's arrival. --held starts them only
// once corvane holds every connection of the crowd (its open descriptors).
//
// --stalled N adds N connections that pipeline 20,000 "/health" requests and
// never read an answer.
//
// --check (the CTest form, with small counts) exits 1 when a stream did not
// open, a slow body was cut off early, a probe went unanswered or a sale
// failed; the figures are printed, never compared.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_cafe.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/memory/memory.h"

namespace {

using bench::Clock;
using bench::ResidentMiB;
using bench::Series;
using bench::StatusOf;
using namespace std::chrono_literals;

constexpr int kTerminals = 20;
// The crowd's addresses are 127.0.0.10 up to 127.0.0.254.
constexpr int kFirstAddress = 10;
constexpr int kMostAddresses = 255 - kFirstAddress;
// Resident memory after the crowd may exceed the before-figure by this.
constexpr double kBoundMiB = 10;
// The workers' give-back runs after 5 s without a request.
constexpr auto kIdleGiveBack = 6s;
constexpr size_t kWarmStreams = 200, kWarmSlow = 50;

// A blocking connection to 127.0.0.1:port from source; -1 when refused.
// rcvbuf > 0 shrinks its receive window (a client that reads nothing).
int ConnectFrom(const std::string& source, int port, int rcvbuf = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The crowd: streams that read what comes, slow bodies that send a byte a
// second. One thread serves them all, so the driver holds no thread per
// connection either.
class Crowd {
 public:
  Crowd(int port, size_t streams, size_t slow, size_t stalled, int addresses) {
    auto source = [addresses](size_t i) { return "127.0.0." + std::to_string(kFirstAddress + i % addresses); };
    // Clients that pipeline "/health" and never read: their answers fill
    // the sockets and wait.
    std::string pipelined;
    for (int i = 0; i < 20000; ++i) pipelined += "GET /health HTTP/1.1\r\nHost: edge\r\n\r\n";
    for (size_t i = 0; i < stalled; ++i) {
      int fd = ConnectFrom(source(i), port, 4096);
      if (fd < 0) {
        ++refused_;
        continue;
      }
      (void)::send(fd, pipelined.data(), pipelined.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      stalled_.push_back(fd);
    }
    for (size_t i = 0; i < streams + slow; ++i) {
      int fd = ConnectFrom(source(i), port);
      if (fd < 0) {
        ++refused_;
        continue;
      }
      const bool stream = i < streams;
      const bool sent = stream ? SendAll(fd, "GET /api/v1/system/events HTTP/1.1\r\nHost: edge\r\n"
                                             "X-Node-Device-ID: edge-demo-01\r\n\r\n")
                               : SendAll(fd, "POST /api/v1/orders HTTP/1.1\r\nHost: edge\r\nContent-Type: "
                                             "application/json\r\nContent-Length: 100000\r\n\r\n{");
      if (!sent) {
        ::close(fd);
        ++refused_;
        continue;
      }
      (stream ? streams_ : slow_).push_back({fd});
    }
  }

  ~Crowd() { Close(); }

  // Streams whose answer began with 200 within the time.
  size_t WaitForStreams(std::chrono::seconds within) {
    const auto until = Clock::now() + within;
    while (Clock::now() < until && Opened() < streams_.size()) Pump(100ms);
    return Opened();
  }

  // Reads the streams and trickles the bodies for a while.
  void Hold(std::chrono::milliseconds for_how_long) {
    const auto until = Clock::now() + for_how_long;
    while (Clock::now() < until) {
      if (Clock::now() >= next_trickle_) {
        for (auto& c : slow_) {
          if (c.fd >= 0 && ::send(c.fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) c.cut = true;
        }
        next_trickle_ = Clock::now() + 1s;
      }
      Pump(50ms);
    }
  }

  size_t SlowCut() const {
    return static_cast<size_t>(std::count_if(slow_.begin(), slow_.end(), [](const Conn& c) { return c.cut; }));
  }
  size_t Refused() const { return refused_; }
  size_t Connected() const { return streams_.size() + slow_.size() + stalled_.size(); }
  size_t Frames() const { return frames_; }

  void Close() {
    for (int& fd : stalled_) {
      ::close(fd);
      fd = -1;
    }
    for (auto* set : {&streams_, &slow_}) {
      for (auto& c : *set) {
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
      }
    }
  }

 private:
  struct Conn {
    int fd = -1;
    bool open = false;  // a stream's 200 came
    bool cut = false;   // the server closed it
  };

  size_t Opened() const {
    return static_cast<size_t>(std::count_if(streams_.begin(), streams_.end(), [](const Conn& c) { return c.open; }));
  }

  // Reads whatever the streams (and a closing server) sent.
  void Pump(std::chrono::milliseconds wait) {
    std::vector<pollfd> fds;
    std::vector<Conn*> conns;
    for (auto* set : {&streams_, &slow_}) {
      for (auto& c : *set) {
        if (c.fd < 0 || c.cut) continue;
        fds.push_back({c.fd, POLLIN, 0});
        conns.push_back(&c);
      }
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) <= 0) return;
    char buf[16384];
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) conns[i]->cut = true;
        continue;
      }
      if (!conns[i]->open && n >= 12 && std::strncmp(buf, "HTTP/1.1 200", 12) == 0) conns[i]->open = true;
      ++frames_;
    }
  }

  std::vector<Conn> streams_, slow_;
  std::vector<int> stalled_;
  size_t refused_ = 0;
  size_t frames_ = 0;
  Clock::time_point next_trickle_ = Clock::now();
};

// "/health" on a fresh connection every 50 ms; each probe's time.
struct Probes {
  Series series;
  size_t failed = 0;
};

void Probe(int port, std::atomic<bool>& stop, Probes& out) {
  while (!stop) {
    auto start = Clock::now();
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2s);
    client.set_read_timeout(2s);
    auto res = client.Get("/health");
    if (res && res->status == 200) {
      out.series.Add(start);
    } else {
      ++out.failed;
    }
    std::this_thread::sleep_until(start + 50ms);
  }
}

// The process's open descriptors; -1 when it is gone.
int Descriptors(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
}

// The open descriptors once their count has held for half a second (the
// server closing what its clients closed), or after 5 s.
int SettledDescriptors(pid_t pid) {
  int last = Descriptors(pid), same = 0;
  for (auto until = Clock::now() + 5s; Clock::now() < until && same < 5; ++same) {
    std::this_thread::sleep_for(100ms);
    if (int now = Descriptors(pid); now != last) {
      last = now;
      same = -1;
    }
  }
  return last;
}

// Holds n of db's readers at once, so each is set up as a busy moment leaves it.
::platform::Status HoldReaders(::platform::sqlite::Database& db, size_t n) {
  if (n == 0) return {};
  return db.ReadSnapshot(::platform::Context::Background(),
                         [&](::platform::sqlite::Runner&) { return HoldReaders(db, n - 1); });
}

// Runs serve(port_fd) in a child process; its pid and the port it wrote.
// Called before this process starts any thread.
std::optional<std::pair<pid_t, int>> SpawnCorvane(const std::filesystem::path& dir) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    tarvos::platform::memory::GiveBackFreedMemory();  // as corvane's main does
    auto corvane = bench::Corvane::Start(dir);
    if (!corvane) std::_Exit(1);
    std::vector<std::string> tables;
    for (int i = 0; i < kTerminals; ++i) tables.push_back("bench-table-" + std::to_string(i));
    if (!corvane->AddTables(tables)) std::_Exit(1);
    if (!HoldReaders(corvane->db(), corvane->db().Readers())) std::_Exit(1);
    tarvos::platform::memory::Trim();
    const std::string text = std::to_string(corvane->port()) + "\n";
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(1);
    ::close(fds[1]);
    while (true) ::pause();
  }
  ::close(fds[1]);
  char buf[16] = {};
  ssize_t got = ::read(fds[0], buf, sizeof buf - 1);
  ::close(fds[0]);
  if (pid < 0 || got <= 0) return std::nullopt;
  return std::pair{pid, std::atoi(buf)};
}

}  // namespace

int main(int argc, char** argv) {
  size_t streams = 5000, slow = 2000, stalled = 0;
  int seconds = 20, addresses = 50;
  bool check = false, wait_held = false;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--check") check = true;
    if (flag == "--held") wait_held = true;
    if (i + 1 >= argc) continue;
    if (flag == "--streams") streams = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
    if (flag == "--slow") slow = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
    if (flag == "--stalled") stalled = static_cast<size_t>(std::max(0, std::atoi(argv[i + 1])));
    if (flag == "--seconds") seconds = std::clamp(std::atoi(argv[i + 1]), 1, 20);
    if (flag == "--addresses") addresses = std::atoi(argv[i + 1]);
  }
  if (addresses < 1 || addresses > kMostAddresses) {
    return bench::Fail("crowd_load: --addresses takes 1 to " + std::to_string(kMostAddresses) +
                       " (127.0.0.10 up to 127.0.0.254)");
  }
  // Both ends of every connection are descriptors: the child inherits this.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < streams + slow + stalled + 256) {
    return bench::Fail("crowd_load: " + std::to_string(streams + slow + stalled) + " connections need more open files than " +
                       std::to_string(files.rlim_cur));
  }
  namespace logging = tarvos::platform::logging;
  logging::SetDefault(logging::NewConsoleLogger(::platform::logging::StderrSink(), logging::Level::kError));

  auto dir = std::filesystem::temp_directory_path() / ("corvane-crowd-bench-" + std::to_string(::getpid()));
  auto child = SpawnCorvane(dir);
  if (!child) return bench::Fail("corvane did not start");
  const auto [pid, port] = *child;
  auto stop_child = [&, pid = pid] {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(dir);
  };

  std::vector<std::unique_ptr<bench::Terminal>> terminals;
  for (int i = 0; i < kTerminals; ++i) {
    terminals.push_back(std::make_unique<bench::Terminal>(port, i));
    if (!terminals.back()->Login()) {
      stop_child();
      return 1;
    }
  }
  if (!bench::Corvane::OpenDay(*terminals.front())) {
    stop_child();
    return 1;
  }
  const double started_mib = ResidentMiB(pid);
  {
    const size_t warm_streams = std::min(streams, kWarmStreams);
    Crowd few(port, warm_streams, std::min(slow, kWarmSlow), 0, addresses);
    std::atomic<size_t> sold{0};
    std::vector<std::thread> sellers;
    for (auto& t : terminals) {
      sellers.emplace_back([&t, &sold] {
        std::array<Series, 4> unused{};
        if (t->Sale(unused[0], unused[1], unused[2], unused[3])) ++sold;
      });
    }
    const size_t opened = few.WaitForStreams(10s);
    few.Hold(1s);
    for (auto& s : sellers) s.join();
    if (opened != warm_streams || sold != terminals.size()) {
      stop_child();
      return bench::Fail("crowd_load: the warm-up did not go through");
    }
  }
  // The terminals' keep-alive connections are closed before each count of
  // descriptors, so the counts compare the server's own.
  auto hang_up = [&] {
    for (auto& t : terminals) t->http().stop();
  };
  hang_up();
  if (!check) std::this_thread::sleep_for(kIdleGiveBack);
  const double idle_mib = ResidentMiB(pid);
  const int idle_fds = SettledDescriptors(pid);

  std::printf("crowd_load: %zu event streams, %zu slow bodies and %zu clients that never read from %d addresses "
              "(127.0.0.%d-%d), %d s, %u cores\n",
              streams, slow, stalled, addresses, kFirstAddress, kFirstAddress + addresses - 1, seconds,
              std::thread::hardware_concurrency());
  const auto opening = Clock::now();
  Crowd crowd(port, streams, slow, stalled, addresses);
  const size_t opened = crowd.WaitForStreams(30s);
  const double open_s = std::chrono::duration<double>(Clock::now() - opening).count();
  if (wait_held) {
    const int all = idle_fds + static_cast<int>(crowd.Connected());
    for (auto until = Clock::now() + 30s; Clock::now() < until && Descriptors(pid) < all;) crowd.Hold(10ms);
  }
  const double held_s = std::chrono::duration<double>(Clock::now() - opening).count();

  std::atomic<bool> stop{false};
  Probes probes;
  std::thread prober([&] { Probe(port, stop, probes); });
  std::vector<std::array<Series, 4>> per(kTerminals);
  std::vector<Series> whole(kTerminals);
  std::atomic<size_t> failed_sales{0};
  struct Slowest {
    double ms = 0, started_s = 0;
    std::array<double, 7> commands{};
  } slowest;
  std::mutex slowest_mu;
  std::vector<std::thread> sellers;
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; i < kTerminals; ++i) {
    sellers.emplace_back([&, i] {
      // Spread over the first second; a sale is seven commands.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 * i / kTerminals));
      auto& [create, line, precheck, payment] = per[i];
      while (Clock::now() < until) {
        const auto started = Clock::now();
        if (!terminals[i]->Sale(create, line, precheck, payment)) {
          ++failed_sales;
        } else {
          whole[i].Add(started);
          // The sale's own commands are the last seven its series took.
          std::lock_guard lock(slowest_mu);
          if (whole[i].ms.back() > slowest.ms) {
            slowest = {whole[i].ms.back(), std::chrono::duration<double>(started - opening).count(),
                       {create.ms.back(), line.ms.end()[-3], line.ms.end()[-2], line.ms.back(), precheck.ms.back(),
                        payment.ms.end()[-2], payment.ms.back()}};
          }
        }
        std::this_thread::sleep_until(std::min(until, started + 7s));
      }
    });
  }
  double during_mib = 0, during_threads = 0;
  while (Clock::now() < until) {
    crowd.Hold(500ms);
    during_mib = std::max(during_mib, ResidentMiB(pid));
    during_threads = std::max(during_threads, StatusOf(pid, "Threads:"));
  }
  for (auto& t : sellers) t.join();
  stop = true;
  prober.join();
  const size_t cut = crowd.SlowCut();
  const size_t frames = crowd.Frames();
  crowd.Close();
  hang_up();
  const auto closed = Clock::now();
  // The server notices the closes within its next wakes; the memory of the
  // crowd goes back when most of it has gone.
  std::this_thread::sleep_until(closed + 3s);
  const double after_mib = ResidentMiB(pid);
  const int after_fds = SettledDescriptors(pid);
  // Idle threads end and the give-back runs well within this.
  if (!check) std::this_thread::sleep_until(closed + 35s);
  const double later_mib = ResidentMiB(pid), later_threads = StatusOf(pid, "Threads:");
  const int later_fds = Descriptors(pid);

  std::array<Series, 4> sale{};
  for (auto& p : per) {
    for (size_t c = 0; c < 4; ++c) sale[c].Merge(p[c]);
  }
  const double probe_max = probes.series.ms.empty() ? 0 : *std::max_element(probes.series.ms.begin(), probes.series.ms.end());
  std::printf("opened: %zu of %zu streams in %.1f s (%zu connections refused), %zu of %zu slow bodies cut off early, "
              "%zu reads of stream bytes",
              opened, streams, open_s, crowd.Refused(), cut, slow, frames);
  if (wait_held) std::printf("; the whole crowd held by corvane after %.2f s, the sales began then", held_s);
  std::printf("\n");
  std::printf("\"/health\" from 127.0.0.1: %zu probes, p99 %.2f ms, slowest %.2f ms, %zu unanswered\n",
              probes.series.ms.size(), probes.series.Percentile(0.99), probe_max, probes.failed);
  const char* names[] = {"create", "add line", "precheck", "payment"};
  Series all, sales;
  for (auto& s : sale) all.Merge(s);
  for (auto& s : whole) sales.Merge(s);
  std::printf("whole sales from 127.0.0.1, %d terminals: every command p99 %.2f ms, a whole sale (7 commands) p99 "
              "%.2f ms, %zu sales, %zu failed;",
              kTerminals, all.Percentile(0.99), sales.Percentile(0.99), sales.ms.size(), failed_sales.load());
  for (size_t c = 0; c < 4; ++c) std::printf(" %s p99 %.2f ms (%zu)", names[c], sale[c].Percentile(0.99), sale[c].ms.size());
  std::printf("\nthe slowest sale: %.2f ms, begun %.2f s after the crowd began to connect; its commands", slowest.ms,
              slowest.started_s);
  for (double ms : slowest.commands) std::printf(" %.1f", ms);
  std::printf(" ms\n");
  std::printf("resident memory of corvane: %.1f MiB after start-up, %.1f MiB before (after the warm-up), %.1f MiB "
              "at most with the crowd (%.0f threads at most), %.1f MiB 3 s after it closed",
              started_mib, idle_mib, during_mib, during_threads, after_mib);
  if (!check) {
    const double grown = later_mib - idle_mib;
    std::printf(", %.1f MiB 35 s after (%.0f threads): %+.1f MiB against before, %s the %.0f MiB bound", later_mib,
                later_threads, grown, grown <= kBoundMiB ? "within" : "OVER", kBoundMiB);
  }
  std::printf("\n");
  std::printf("open descriptors of corvane: %d before, %d 3 s after the crowd closed", idle_fds, after_fds);
  if (!check) std::printf(", %d 35 s after", later_fds);
  std::printf("\n");
  std::fflush(stdout);
  terminals.clear();
  stop_child();

  if (!check) return 0;
  const bool held = opened == streams && cut == 0 && crowd.Refused() == 0 && probes.failed == 0 &&
                    !probes.series.ms.empty() && failed_sales == 0 && !sale[0].ms.empty();
  if (!held) std::fprintf(stderr, "crowd_load: the crowd was not held (see the figures above)\n");
  return held ? 0 : 1;
}
