#include "tarvos/internal/platform/http/server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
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
using internal::ConnWriter;
using internal::SocketStream;
using Clock = std::chrono::steady_clock;

// The connection the current thread serves; the library calls our handler
// on that same thread.
thread_local Conn* current_conn = nullptr;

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

// The envelope of a refusal the server writes itself, before any handler.
std::string EnvelopeText(std::string_view code, std::string_view message_key) {
  return wire::Marshal(ErrorEnvelope(code, message_key, ""));
}

void Refuse(httplib::Response& res, int status, std::string_view code, std::string_view message_key) {
  res.status = status;
  res.set_header("X-Error-Code", std::string(code));
  res.set_content(EnvelopeText(code, message_key), "application/json");
}

// The Content-Length a request declares: nullopt without one, and an error
// for a value that is no decimal number.
::platform::Result<std::optional<uint64_t>> DeclaredLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string text = req.get_header_value("Content-Length");
  uint64_t length = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return ::platform::Fail("invalid Content-Length");
  }
  return length;
}

// A chunked body's framing costs bytes too: its budget leaves room for it.
size_t BodyBudget(size_t limit) { return limit + limit / 4 + (64u << 10); }

}  // namespace

class Server::Impl final : public httplib::Server {
 public:
  Impl(std::string listen_addr, http::Handler handler, ServerOptions options)
      : addr_(std::move(listen_addr)), handler_(std::move(handler)), options_(std::move(options)) {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    new_task_queue = [this] { return new internal::TaskPool(options_.max_connections); };
    set_tcp_nodelay(true);
    set_socket_options(ListenSocketOptions);
    // Our stream does the reading and writing; these only feed the library's
    // "Keep-Alive" answer header.
    set_keep_alive_max_count(std::max<size_t>(1, options_.max_requests_per_connection));
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(options_.idle_timeout).count());
    set_payload_max_length(std::max(options_.max_body_bytes, options_.max_large_body_bytes));
    // Runs after the head and before any byte of the body is read.
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return CheckBody(req, res) ? HandlerResponse::Unhandled : HandlerResponse::Handled;
    });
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
  }

  ~Impl() override {
    if (stop_fd_ >= 0) ::close(stop_fd_);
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
    listen_after_bind();  // returns once the listener closed and every connection thread ended
    if (stopping_) return ::platform::Fail(::platform::Error(kErrServerClosed));
    return ::platform::Fail(fmt::format("http serve {}: accept failed", addr_));
  }

  ::platform::Status Shutdown(std::chrono::milliseconds bound) {
    auto deadline = Clock::now() + bound;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    uint64_t one = 1;
    (void)::write(stop_fd_, &one, sizeof one);  // wakes every idle keep-alive wait
    CloseListener();
    {
      std::unique_lock lock(mu_);
      if (idle_.wait_until(lock, deadline, [&] { return busy_ == 0; })) return {};
    }
    watcher_.CancelAll();
    return ::platform::Fail(::platform::Error(::platform::kDeadlineExceeded));
  }

  int BoundPort() const {
    std::lock_guard lock(mu_);
    return bound_port_;
  }

 private:
  // Replaces the library's connection loop: the library parses each request
  // from our stream and calls HandleRequest on this thread.
  bool process_and_close_socket(int sock) override {
    ServeConnection(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }

  void ServeConnection(int sock) {
    int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    SocketStream stream(sock, options_.body_read_timeout, options_.write_timeout);
    std::string peer;
    int peer_port = 0;
    stream.get_remote_ip_and_port(peer, peer_port);
    const std::string key = internal::PeerKey(peer);
    if (!Admit(key)) {
      // One address holding every thread would starve all other terminals.
      static const std::string kTooMany = [] {
        std::string body = EnvelopeText("RATE_LIMITED", "errors.rateLimit");
        return fmt::format("HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\n"
                           "X-Error-Code: RATE_LIMITED\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
                           body.size(), body);
      }();
      stream.WriteAll(kTooMany);
      return;
    }
    auto hangup = watcher_.Register(sock);
    Conn conn{&stream, sock, hangup.get()};
    conn.peer_key = key;
    current_conn = &conn;
    auto first_deadline = Clock::now() + options_.header_read_timeout;
    for (size_t served = 0; served < options_.max_requests_per_connection; ++served) {
      auto ready = served == 0 ? stream.WaitForRequest(first_deadline, stop_fd_) : WaitIdle(stream);
      if (ready != SocketStream::Ready::kData) break;
      // Counted before the stop is looked at, so a shutdown either sees this
      // request or this request sees the stop.
      ++busy_;
      if (stopping_) {  // idle when the stop came: close without serving
        EndBusy();
        break;
      }
      stream.BeginHead(served == 0 ? first_deadline : Clock::now() + options_.header_read_timeout);
      conn.close_after = served + 1 == options_.max_requests_per_connection;
      conn.must_close = false;
      bool client_closes = false, head_read = false;
      bool ok = process_request(stream, conn.close_after, client_closes, [&](httplib::Request& req) {
        head_read = true;
        stream.EndHead();
        stream.BeginBody(Clock::now() + options_.body_deadline, BodyBudget(BodyLimit(req.path)));
        conn.http10 = req.version == "HTTP/1.0";
        conn.close_after = conn.close_after || client_closes;
        // Answers go out as the handler wrote them, never recompressed.
        req.headers.erase("Accept-Encoding");
      });
      stream.EndBody();
      const bool sent = stream.FlushWrites();
      if (conn.large_body) {
        large_body_busy_.store(false);
        conn.large_body = false;
      }
      if (conn.event_stream) {
        CloseStream(conn.peer_key);
        conn.event_stream = false;
      }
      EndBusy();
      // A head that timed out or did not parse got the library's 400, and a
      // body cut off or refused leaves unread bytes: the connection is not
      // trusted with another request.
      if (!ok || !sent || !head_read || stream.BodyFailed() || client_closes || conn.close_after || conn.must_close) {
        break;
      }
    }
    current_conn = nullptr;
    watcher_.Forget(sock, hangup);
    Leave(key);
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
    if (options_.max_connections_per_peer > 0 && open >= options_.max_connections_per_peer) return false;
    ++open;
    ++open_;
    return true;
  }

  void Leave(const std::string& peer) {
    std::lock_guard lock(mu_);
    --open_;
    if (auto it = per_peer_.find(peer); it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
  }

  // The path as the router will match it, so no spelling of a stream's
  // path escapes the count.
  bool IsStreamPath(std::string_view target) const {
    if (options_.stream_paths.empty()) return false;
    const std::string path = PercentDecode(target.substr(0, target.find_first_of("?#")), false);
    return std::ranges::find(options_.stream_paths, path) != options_.stream_paths.end();
  }

  // Counts one more event stream of peer; false (and not counted) when the
  // peer or the whole server holds the most it may.
  bool OpenStream(const std::string& peer) {
    size_t total_limit = options_.max_streams;
    if (options_.max_connections > 0) {
      const size_t half = std::max<size_t>(1, options_.max_connections / 2);
      total_limit = total_limit == 0 ? half : std::min(total_limit, half);
    }
    std::lock_guard lock(mu_);
    if (total_limit > 0 && open_streams_ >= total_limit) return false;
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

  // Waits for the next request on a kept-alive connection: idle_timeout, or
  // busy_idle_timeout once more than half of the connections were seen open
  // during this wait. The load is looked at again every second.
  SocketStream::Ready WaitIdle(SocketStream& stream) {
    const auto start = Clock::now();
    bool busy = false;
    while (true) {
      busy = busy || open_ * 2 > options_.max_connections;
      const auto limit = start + (busy ? std::min(options_.busy_idle_timeout, options_.idle_timeout)
                                       : options_.idle_timeout);
      const auto now = Clock::now();
      if (now >= limit) return SocketStream::Ready::kTimeout;
      auto ready = stream.WaitForRequest(std::min(limit, now + std::chrono::seconds(1)), stop_fd_);
      if (ready != SocketStream::Ready::kTimeout) return ready;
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

  // Before the body is read: an event stream beyond its peer's or the
  // server's share gets 429, a declared length above the path's limit gets
  // 413 at once, and a large body waits for no other (429 while one is being
  // read or handled). A refused request's body stays unread, so its
  // connection closes. True: go on and read the body.
  bool CheckBody(const httplib::Request& req, httplib::Response& res) {
    Conn* conn = current_conn;
    if (conn == nullptr) return true;
    auto length = DeclaredLength(req);
    const bool chunked = req.has_header("Transfer-Encoding");
    const size_t limit = BodyLimit(req.path);
    bool refused = true;
    // A stream's slot is given back when its request ends, whatever answers it.
    bool stream_refused = false;
    if (IsStreamPath(req.target)) {
      conn->event_stream = OpenStream(conn->peer_key);
      stream_refused = !conn->event_stream;
    }
    if (stream_refused) {
      res.set_header("Retry-After", "5");
      Refuse(res, 429, "RATE_LIMITED", "errors.rateLimit");
    } else if (!length) {
      Refuse(res, 400, "VALIDATION_FAILED", "errors.validation");
    } else if (length->value_or(0) > limit) {
      Refuse(res, 413, "VALIDATION_FAILED", "errors.validation");
    } else if (IsLargeBodyPath(req.path) && (chunked || length->value_or(0) > options_.max_body_bytes) &&
               large_body_busy_.exchange(true)) {
      res.set_header("Retry-After", "5");
      Refuse(res, 429, "RATE_LIMITED", "errors.rateLimit");
    } else {
      refused = false;
      conn->large_body = IsLargeBodyPath(req.path) && (chunked || length->value_or(0) > options_.max_body_bytes);
    }
    if (!refused) return true;
    res.set_header("Connection", "close");
    conn->must_close = true;
    return false;
  }

  void HandleRequest(const httplib::Request& hreq, httplib::Response& hres) {
    Conn* conn = current_conn;
    if (conn != nullptr) conn->stream->EndBody();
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

    ConnWriter w(hres, conn, hreq.method == "HEAD", cancel);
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
  int stop_fd_ = -1;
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
