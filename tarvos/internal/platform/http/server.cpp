#include "tarvos/internal/platform/http/server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "tarvos/internal/platform/http/socket_stream.h"
#include "tarvos/internal/platform/http/task_pool.h"
#include "tarvos/internal/platform/logging/logger.h"

namespace tarvos::platform::http {

namespace {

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
    set_payload_max_length(options_.max_body_bytes);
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
    watcher_ = std::make_unique<internal::HangupWatcher>();
    listen_after_bind();  // returns once the listener closed and every connection thread ended
    watcher_.reset();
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
    std::vector<::platform::CancelFunc> cancels;
    {
      std::unique_lock lock(mu_);
      if (idle_.wait_until(lock, deadline, [&] { return busy_ == 0; })) return {};
      gave_up_ = true;
      for (const auto& [id, cancel] : running_) cancels.push_back(cancel);
    }
    for (auto& cancel : cancels) cancel();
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
    Conn conn{&stream, sock};
    current_conn = &conn;
    auto first_deadline = Clock::now() + options_.header_read_timeout;
    for (size_t served = 0; served < options_.max_requests_per_connection; ++served) {
      auto until = served == 0 ? first_deadline : Clock::now() + options_.idle_timeout;
      if (stream.WaitForRequest(until, stop_fd_) != SocketStream::Ready::kData) break;
      {
        std::lock_guard lock(mu_);
        if (stopping_) break;  // idle when the stop came: close without serving
        ++busy_;
      }
      stream.BeginHead(served == 0 ? first_deadline : Clock::now() + options_.header_read_timeout);
      conn.close_after = served + 1 == options_.max_requests_per_connection;
      conn.must_close = false;
      bool client_closes = false, head_read = false;
      bool ok = process_request(stream, conn.close_after, client_closes, [&](httplib::Request& req) {
        head_read = true;
        stream.EndHead();
        conn.http10 = req.version == "HTTP/1.0";
        conn.close_after = conn.close_after || client_closes;
        // Answers go out as the handler wrote them, never recompressed.
        req.headers.erase("Accept-Encoding");
      });
      {
        std::lock_guard lock(mu_);
        --busy_;
      }
      idle_.notify_all();
      // A head that timed out or did not parse got the library's 400; the
      // connection is not trusted with another request.
      if (!ok || !head_read || client_closes || conn.close_after || conn.must_close) break;
    }
    current_conn = nullptr;
  }

  void HandleRequest(const httplib::Request& hreq, httplib::Response& hres) {
    Conn* conn = current_conn;
    Request request = MakeRequest(hreq.method, hreq.target, hreq.body);
    for (const auto& [name, value] : hreq.headers) {
      if (!IsLibraryHeader(name)) request.headers.emplace_back(name, value);
    }
    request.remote_addr = internal::JoinHostPort(hreq.remote_addr, hreq.remote_port);
    request.peer_addr = request.remote_addr;
    request.local_addr = internal::JoinHostPort(hreq.local_addr, hreq.local_port);
    auto [ctx, cancel] = ::platform::Context::WithCancel(options_.base_context);
    request.ctx = ctx;

    uint64_t id;
    bool late;
    {
      std::lock_guard lock(mu_);
      id = next_id_++;
      running_.emplace(id, cancel);
      late = gave_up_;
    }
    if (late) cancel();
    uint64_t watch = conn != nullptr && watcher_ ? watcher_->Watch(conn->fd, cancel) : 0;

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

    if (watch != 0) watcher_->Unwatch(watch);
    {
      std::lock_guard lock(mu_);
      running_.erase(id);
    }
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
  std::unique_ptr<internal::HangupWatcher> watcher_;

  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::atomic<bool> stopping_{false};
  bool gave_up_ = false;
  int bound_port_ = 0;
  size_t busy_ = 0;  // requests between their first byte and the end of their answer
  uint64_t next_id_ = 1;
  std::map<uint64_t, ::platform::CancelFunc> running_;  // requests inside the handler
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
