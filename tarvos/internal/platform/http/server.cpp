#include "tarvos/internal/platform/http/server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <cxxabi.h>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "tarvos/internal/platform/http/conn_loop.h"
#include "tarvos/internal/platform/http/conn_writer.h"
#include "tarvos/internal/platform/http/hangup_watch.h"
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/platform/http/peer_key.h"
#include "tarvos/internal/platform/http/socket_stream.h"
#include "tarvos/internal/platform/http/task_pool.h"
#include "tarvos/internal/platform/logging/logger.h"

namespace tarvos::platform::http {

namespace {

namespace wire = ::tarvos::pos::domain::wire;
using internal::Conn;
using internal::Connection;
using internal::ConnLoop;
using internal::ConnWriter;
using internal::Refusal;
using Clock = std::chrono::steady_clock;

// The connection the current thread serves; the library calls our handler
// on that same thread.
thread_local Conn* current_conn = nullptr;
thread_local Connection* current_connection = nullptr;

// Workers that run the ticks of parked streams: a few, so thousands of
// streams due at once queue for them instead of starting threads.
constexpr size_t kTickWorkers = 8;
// How long a parked stream's frame may wait for a client that does not read:
// a tick worker is not held longer, the stream ends instead (the client's
// next stream starts with what it must reload).
constexpr std::chrono::milliseconds kTickWriteTimeout{1000};
// How long a worker waits for a keep-alive client's next request before the
// connection goes back to the loop: a client that sends one request after
// another is served like a connection with a thread of its own.
constexpr int kLingerMs = 1;

// Headers the library adds to every request for its own use.
bool IsLibraryHeader(const std::string& name) {
  return EqualFold(name, "REMOTE_ADDR") || EqualFold(name, "REMOTE_PORT") || EqualFold(name, "LOCAL_ADDR") ||
         EqualFold(name, "LOCAL_PORT");
}

// Plain SO_REUSEADDR (the library's default, SO_REUSEPORT, would let a second
// process bind the same port), and dual-stack IPv6 sockets.
void ListenSocketOptions(int sock) {
  int yes = 1, no = 0, domain = 0;
  socklen_t len = sizeof domain;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_INET6) {
    setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  }
}

struct HostPort {
  std::string host;
  int port = 0;
};

::platform::Result<HostPort> SplitHostPort(const std::string& addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return ::platform::Fail(fmt::format("address {}: missing port in address", addr));
  HostPort out;
  out.host = addr.substr(0, colon);
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  std::string_view port = std::string_view(addr).substr(colon + 1);
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || out.port < 0 || out.port > 65535) {
    return ::platform::Fail(fmt::format("address {}: invalid port", addr));
  }
  return out;
}

// A chunked body's framing costs bytes too: its budget leaves room for it.
size_t BodyBudget(size_t limit) { return limit + limit / 4 + (64u << 10); }

// The library accepts on its thread and hands each socket to its task
// queue; ours only passes the socket to the connections' loop, so running
// it there at once costs no thread.
class AcceptQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

class Server::Impl final : public httplib::Server, private ConnLoop::Owner {
 public:
  Impl(std::string listen_addr, http::Handler handler, ServerOptions options)
      : addr_(std::move(listen_addr)), handler_(std::move(handler)), options_(std::move(options)) {
    limits_.max_body_bytes = BodyBudget(std::max(options_.max_body_bytes, options_.max_large_body_bytes));
    new_task_queue = [] { return new AcceptQueue(); };
    set_tcp_nodelay(true);
    set_socket_options(ListenSocketOptions);
    // Our stream does the reading and writing; these only feed the library's
    // "Keep-Alive" answer header.
    set_keep_alive_max_count(std::max<size_t>(1, options_.max_requests_per_connection));
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(options_.idle_timeout).count());
    set_payload_max_length(std::max(options_.max_body_bytes, options_.max_large_body_bytes));
    auto serve = [this](const httplib::Request& req, httplib::Response& res) { HandleRequest(req, res); };
    Get(".*", serve);
    Post(".*", serve);
    Put(".*", serve);
    Patch(".*", serve);
    Delete(".*", serve);
    Options(".*", serve);
    set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
      // No length on answers that cannot have a body.
      if ((res.status >= 100 && res.status < 200) || res.status == 204) res.headers.erase("Content-Length");
      if (stopping_.load() && current_conn != nullptr) {
        res.set_header("Connection", "close");
        current_conn->must_close = true;
      }
    });
    set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      res.status = 500;  // no exception text leaves the server
      res.headers.clear();
      res.body.clear();
    });
    workers_ = std::make_unique<internal::TaskPool>(options_.max_workers);
    tick_workers_ = std::make_unique<internal::TaskPool>(kTickWorkers);
    loop_ = std::make_unique<ConnLoop>(
        static_cast<ConnLoop::Owner&>(*this), ConnLoop::Timeouts{options_.header_read_timeout, options_.idle_timeout, options_.busy_idle_timeout,
                                  options_.body_deadline, options_.body_read_timeout});
  }

  ~Impl() override {
    // The workers post to the loop, and the loop calls back here: both end
    // before any member goes.
    workers_.reset();
    tick_workers_.reset();
    loop_.reset();
  }

  ::platform::Status Listen() {
    std::lock_guard lock(mu_);
    if (stopping_) return ::platform::Fail(::platform::Error(kErrServerClosed));
    if (bound_port_ > 0) return {};
    auto hp = SplitHostPort(addr_);
    if (!hp) return std::unexpected(hp.error());
    std::vector<std::string> hosts = hp->host.empty() ? std::vector<std::string>{"::", "0.0.0.0"}
                                                      : std::vector<std::string>{hp->host};
    int err = 0;
    for (const auto& host : hosts) {
      errno = 0;
      int port = hp->port == 0 ? bind_to_any_port(host) : (bind_to_port(host, hp->port) ? hp->port : -1);
      err = errno;
      if (port > 0) {
        // The library listens with a backlog of 5; terminals reconnecting
        // together after a restart need more.
        ::listen(svr_sock_, SOMAXCONN);
        bound_port_ = port;
        return {};
      }
    }
    return ::platform::Fail(fmt::format("listen tcp {}: {}", addr_, err != 0 ? std::strerror(err) : "cannot bind"));
  }

  ::platform::Status Serve() {
    if (auto bound = Listen(); !bound) return bound;
    listen_after_bind();  // returns once the listener closed
    if (stopping_) {
      std::unique_lock lock(mu_);
      idle_.wait(lock, [&] { return open_ == 0; });
      return ::platform::Fail(::platform::Error(kErrServerClosed));
    }
    return ::platform::Fail(fmt::format("http serve {}: accept failed", addr_));
  }

  ::platform::Status Shutdown(std::chrono::milliseconds bound) {
    auto deadline = Clock::now() + bound;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    CloseListener();
    loop_->CloseIdle();
    {
      std::unique_lock lock(mu_);
      if (idle_.wait_until(lock, deadline, [&] { return busy_ == 0; })) return {};
    }
    watcher_.CancelAll();
    loop_->CloseAll();
    return ::platform::Fail(::platform::Error(::platform::kDeadlineExceeded));
  }

  int BoundPort() const {
    std::lock_guard lock(mu_);
    return bound_port_;
  }

 private:
  // Replaces the library's connection loop: on the accepting thread, the
  // socket goes to the connections' loop, which hands whole requests to
  // the workers.
  bool process_and_close_socket(int sock) override {
    Accept(sock);
    return true;
  }

  void Accept(int sock) {
    int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    auto c = std::make_shared<Connection>(sock, options_.write_timeout, limits_);
    std::string peer;
    int peer_port = 0;
    c->stream.get_remote_ip_and_port(peer, peer_port);
    c->conn.peer_key = PeerKey(peer);
    if (stopping_ || !Admit(c->conn.peer_key)) {
      // One address holding every connection would starve all other terminals.
      static const std::string kTooMany = internal::RefusalText({429, "RATE_LIMITED", "errors.rateLimit"});
      c->stream.WriteAll(kTooMany);
      ::shutdown(sock, SHUT_RDWR);
      ::close(sock);
      return;
    }
    c->hangup = watcher_.Register(sock);
    c->conn.hangup = c->hangup.get();
    loop_->Add(std::move(c));
    // Full: room is made from the idle and the slow, a few at a time, so a
    // crowd at the limit does not cost a search per connection.
    if (options_.max_connections > 0 && open_ > options_.max_connections) {
      loop_->Evict(1 + options_.max_connections / 64);
    }
  }

  // --- what the connections' loop asks of the server ---

  void RequestBegan(Connection&) override { ++busy_; }

  bool Busy() const override { return options_.max_connections > 0 && open_ * 2 > options_.max_connections; }

  void Dispatch(std::shared_ptr<Connection> c) override {
    if (c->parked) {
      tick_workers_->enqueue([this, c = std::move(c)]() mutable { TickStream(std::move(c)); });
      return;
    }
    workers_->enqueue([this, c = std::move(c)]() mutable { ServeRequest(std::move(c)); });
  }

  void Closing(Connection& c, bool mid_request) override {
    ReleaseSlots(c.conn);
    if (mid_request) EndBusy();
    watcher_.Forget(c.fd, c.hangup);
    Leave(c.conn.peer_key);
  }

  // Before the body is read: an event stream beyond its peer's or the
  // server's share gets 429, a declared length above the path's limit gets
  // 413 at once, and a large body waits for no other (429 while one is being
  // read or handled). A refused request's body stays unread and its
  // connection closes.
  std::optional<Refusal> CheckHead(Connection& c) override {
    Conn& conn = c.conn;
    const std::string_view target = c.framing.Target();
    // The path as the router will match it, so no spelling of a path
    // escapes its limit.
    const std::string path = PercentDecode(target.substr(0, target.find_first_of("?#")), false);
    const uint64_t length = c.framing.ContentLength().value_or(0);
    const size_t limit = BodyLimit(path);
    c.body_limit = BodyBudget(limit);
    // A stream's slot is given back when its request ends, whatever answers it.
    if (IsStreamPath(path)) {
      conn.event_stream = OpenStream(conn.peer_key);
      if (!conn.event_stream) return Refusal{429, "RATE_LIMITED", "errors.rateLimit", true};
    }
    if (length > limit) return Refusal{413, "VALIDATION_FAILED", "errors.validation"};
    const bool large = IsLargeBodyPath(path) && (c.framing.Chunked() || length > options_.max_body_bytes);
    if (large && large_body_busy_.exchange(true)) return Refusal{429, "RATE_LIMITED", "errors.rateLimit", true};
    conn.large_body = large;
    return std::nullopt;
  }

  // On a worker: the whole request is in c's buffer. A client that sends
  // its next request at once is served on by the same worker.
  void ServeRequest(std::shared_ptr<Connection> c) {
    while (c) c = ServeOne(std::move(c));
  }

  // c when its next request is here already and is this worker's to serve.
  std::shared_ptr<Connection> ServeOne(std::shared_ptr<Connection> c) {
    Conn& conn = c->conn;
    current_conn = &conn;
    current_connection = c.get();
    conn.close_after = c->served + 1 >= options_.max_requests_per_connection;
    conn.must_close = false;
    bool client_closes = false, head_read = false;
    const bool ok = process_request(c->stream, conn.close_after, client_closes, [&](httplib::Request& req) {
      head_read = true;
      conn.http10 = req.version == "HTTP/1.0";
      conn.close_after = conn.close_after || client_closes;
      // Answers go out as the handler wrote them, never recompressed.
      req.headers.erase("Accept-Encoding");
    });
    const bool sent = c->stream.FlushWrites();
    current_conn = nullptr;
    current_connection = nullptr;
    if (c->parked) {
      if (ok && sent && !c->parked->writer->Failed()) {
        const auto first = c->parked->writer->FirstTick();
        ParkStream(std::move(c), first);
        return nullptr;
      }
      EndStream(*c);
    }
    // A head that did not parse got the library's 400: the connection is
    // not trusted with another request.
    return EndRequest(std::move(c), ok && sent && head_read && !client_closes);
  }

  // On a tick worker: the parked stream's tick is due, or its context ended.
  void TickStream(std::shared_ptr<Connection> c) {
    ConnWriter& w = *c->parked->writer;
    current_conn = &c->conn;
    c->stream.SetWriteTimeout(std::min(kTickWriteTimeout, options_.write_timeout));
    std::optional<std::chrono::milliseconds> next;
    if (!w.StreamContext().Done()) {
      try {
        next = w.RunTick();
      } catch (abi::__forced_unwind&) {
        throw;
      } catch (...) {
        logging::Default()->Error("http stream tick failed", {{"operation", "http.stream"}});
        w.Abort();
        next.reset();
      }
    }
    current_conn = nullptr;
    const bool sent = c->stream.FlushWrites();
    if (next && sent && !w.Failed() && !w.StreamContext().Done()) return ParkStream(std::move(c), *next);
    EndStream(*c);
    c->stream.SetWriteTimeout(options_.write_timeout);
    if (auto again = EndRequest(std::move(c), sent)) {
      workers_->enqueue([this, again = std::move(again)]() mutable { ServeRequest(std::move(again)); });
    }
  }

  void ParkStream(std::shared_ptr<Connection> c, std::chrono::milliseconds delay) {
    c->deadline = Clock::now() + std::max(delay, std::chrono::milliseconds(1));
    loop_->Resume(std::move(c));
  }

  // The last chunk, and the request's context ends.
  void EndStream(Connection& c) {
    auto parked = std::move(c.parked);
    parked->writer->Finish();
    if (c.conn.hangup != nullptr) c.conn.hangup->Disarm();
    parked->cancel();
  }

  // The request's answer is out: the connection closes, or waits for its
  // next request in the loop. A next request that is here whole (or comes
  // within a moment, from a client sending one request after another) is
  // checked as the loop would and handed back to serve on this worker: no
  // trip through the loop.
  std::shared_ptr<Connection> EndRequest(std::shared_ptr<Connection> c, bool reusable) {
    Conn& conn = c->conn;
    ReleaseSlots(conn);
    ++c->served;
    EndBusy();
    if (!reusable || conn.close_after || conn.must_close || stopping_) {
      loop_->Close(c);
      return nullptr;
    }
    c->stream.DropRead();
    c->framing = internal::RequestFraming(limits_);
    if (c->stream.Unread().empty()) {
      const Arrival next = AwaitNext(*c);
      if (next == Arrival::kClosed) {
        loop_->Close(c);
        return nullptr;
      }
      if (next == Arrival::kNothing) {
        loop_->Resume(std::move(c));
        return nullptr;
      }
    }
    // Anything short of a whole request is the loop's to read on (and to
    // refuse: it frames the same bytes again).
    if (c->framing.Scan(c->stream.Unread()) != internal::RequestFraming::State::kComplete) {
      loop_->Resume(std::move(c));
      return nullptr;
    }
    RequestBegan(*c);
    auto refusal = CheckHead(*c);
    if (!refusal && c->framing.RequestBytes() - c->framing.HeadBytes() > c->body_limit) {
      refusal = Refusal{413, "VALIDATION_FAILED", "errors.validation"};
    }
    if (refusal) {
      c->stream.WriteAll(internal::RefusalText(*refusal));
      ReleaseSlots(conn);
      EndBusy();
      loop_->Close(c);
      return nullptr;
    }
    return c;
  }

  enum class Arrival { kBytes, kNothing, kClosed };

  // Waits a moment for c's next request and reads what came.
  Arrival AwaitNext(Connection& c) {
    pollfd p{c.fd, POLLIN, 0};
    if (::poll(&p, 1, kLingerMs) <= 0) return Arrival::kNothing;
    thread_local std::string scratch(64u << 10, '\0');
    const ssize_t n = ::recv(c.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
    if (n > 0) {
      c.stream.Append(std::string_view(scratch.data(), static_cast<size_t>(n)));
      return Arrival::kBytes;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Arrival::kNothing;
    return Arrival::kClosed;
  }

  void ReleaseSlots(Conn& conn) {
    if (conn.large_body) {
      large_body_busy_.store(false);
      conn.large_body = false;
    }
    if (conn.event_stream) {
      CloseStream(conn.peer_key);
      conn.event_stream = false;
    }
  }

  void EndBusy() {
    if (--busy_ == 0 && stopping_) {
      std::lock_guard lock(mu_);  // the shutdown is waiting, or sees zero
      idle_.notify_all();
    }
  }

  // Counts the connection under its peer address; false (and not counted)
  // when that address already holds the most it may.
  bool Admit(const std::string& peer) {
    std::lock_guard lock(mu_);
    size_t& open = per_peer_[peer];
    if (options_.max_connections_per_peer > 0 && open >= options_.max_connections_per_peer) {
      if (open == 0) per_peer_.erase(peer);
      return false;
    }
    ++open;
    ++open_;
    return true;
  }

  void Leave(const std::string& peer) {
    std::lock_guard lock(mu_);
    if (--open_ == 0) idle_.notify_all();  // Serve waits for the last one
    if (auto it = per_peer_.find(peer); it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
  }

  bool IsStreamPath(const std::string& path) const {
    return std::ranges::find(options_.stream_paths, path) != options_.stream_paths.end();
  }

  // Counts one more event stream of peer; false (and not counted) when the
  // peer or the whole server holds the most it may.
  bool OpenStream(const std::string& peer) {
    std::lock_guard lock(mu_);
    if (options_.max_streams > 0 && open_streams_ >= options_.max_streams) return false;
    size_t& open = streams_per_peer_[peer];
    if (options_.max_streams_per_peer > 0 && open >= options_.max_streams_per_peer) {
      if (open == 0) streams_per_peer_.erase(peer);
      return false;
    }
    ++open;
    ++open_streams_;
    return true;
  }

  void CloseStream(const std::string& peer) {
    std::lock_guard lock(mu_);
    --open_streams_;
    if (auto it = streams_per_peer_.find(peer); it != streams_per_peer_.end() && --it->second == 0) {
      streams_per_peer_.erase(it);
    }
  }

  bool IsLargeBodyPath(std::string_view path) const {
    for (const auto& prefix : options_.large_body_path_prefixes) {
      if (!prefix.empty() && path.starts_with(prefix)) return true;
    }
    return false;
  }

  size_t BodyLimit(std::string_view path) const {
    return IsLargeBodyPath(path) ? options_.max_large_body_bytes : options_.max_body_bytes;
  }

  void HandleRequest(const httplib::Request& hreq, httplib::Response& hres) {
    Conn* conn = current_conn;
    // The library is done with the body; moving it spares a copy of every
    // large one.
    Request request = MakeRequest(hreq.method, hreq.target, std::move(const_cast<httplib::Request&>(hreq).body));
    for (const auto& [name, value] : hreq.headers) {
      if (!IsLibraryHeader(name)) request.headers.emplace_back(name, value);
    }
    request.remote_addr = internal::JoinHostPort(hreq.remote_addr, hreq.remote_port);
    request.peer_addr = request.remote_addr;
    request.local_addr = internal::JoinHostPort(hreq.local_addr, hreq.local_port);
    auto [ctx, cancel] = ::platform::Context::WithCancel(options_.base_context);
    request.ctx = ctx;

    // A peer that goes away, or a shutdown that gives up waiting, ends the
    // request's context.
    if (conn != nullptr && conn->hangup != nullptr) conn->hangup->Arm(cancel);

    auto writer = std::make_unique<ConnWriter>(hres, conn, hreq.method == "HEAD", cancel);
    ConnWriter& w = *writer;
    try {
      handler_(request, w);
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      // The router's recovery catches handler failures; this is the last line
      // for failures outside it.
      logging::Default()->Error("http handler failed", {{"request_id", request.request_id},
                                                         {"operation", "http.serve"},
                                                         {"action", request.method + " " + request.path}});
      if (!w.HeaderWritten()) {
        WriteEnvelope(request, w, 500, "INTERNAL_ERROR", "errors.server");
      } else {
        w.Abort();
      }
    }
    if (w.Parked() && current_connection != nullptr) {
      // The stream stays open: its ticks run later, the hang-up still ends it.
      current_connection->parked = std::make_unique<internal::ParkedStream>(std::move(writer), std::move(cancel));
      return;
    }
    w.Finish();

    if (conn != nullptr && conn->hangup != nullptr) conn->hangup->Disarm();
    cancel();
  }

  void CloseListener() {
    int sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) {
      ::shutdown(sock, SHUT_RDWR);
      ::close(sock);
    }
  }

  const std::string addr_;
  const http::Handler handler_;  // ours, not the library's Handler
  const ServerOptions options_;
  internal::FramingLimits limits_;
  internal::HangupWatcher watcher_;

  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::atomic<bool> stopping_{false};
  int bound_port_ = 0;
  // Requests between their first byte and the end of their answer; counted
  // without the lock, which a shutdown takes only to wait for zero.
  std::atomic<size_t> busy_{0};
  std::atomic<size_t> open_{0};  // connections admitted and not yet closed
  std::map<std::string, size_t> per_peer_;  // open connections by peer key
  std::map<std::string, size_t> streams_per_peer_;  // open event streams by peer key
  size_t open_streams_ = 0;
  std::atomic<bool> large_body_busy_{false};
  std::unique_ptr<internal::TaskPool> workers_, tick_workers_;
  std::unique_ptr<ConnLoop> loop_;
};

Server::Server(std::string listen_addr, Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(listen_addr), std::move(handler), std::move(options))) {}

Server::~Server() = default;

::platform::Status Server::Listen() { return impl_->Listen(); }
::platform::Status Server::Serve() { return impl_->Serve(); }
::platform::Status Server::ListenAndServe() { return impl_->Serve(); }
::platform::Status Server::Shutdown(std::chrono::milliseconds bound) { return impl_->Shutdown(bound); }
int Server::BoundPort() const { return impl_->BoundPort(); }

}  // namespace tarvos::platform::http
