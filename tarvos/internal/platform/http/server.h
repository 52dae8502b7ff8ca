// The HTTP/1.1 server: an event loop reads and frames each request whole
// (idle and slow connections, and answers waiting for a client that does not
// read, hold no thread) and a worker hands it to a Handler with a Request and
// a ResponseWriter. Owns the sockets: TCP_NODELAY, long keep-alive, a
// deadline for reading a request's head, one for its body and one for
// writing each answer, bounded bodies and connections per peer, streamed
// answers flushed as written, request contexts that end when the client goes
// away, and a graceful stop.
// ListenAndServe blocks on its own thread; Shutdown may come from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/platform/http/router.h"

namespace tarvos::platform::http {

// What ListenAndServe / Serve return once Shutdown has been called.
inline constexpr ::platform::Sentinel kErrServerClosed{"http: Server closed"};
// How long the process gives running requests at shutdown.
inline constexpr std::chrono::seconds kShutdownBound{10};

struct ServerOptions {
  // Every request context derives from it: cancelling it ends every running
  // request (start-up passes its shared stop context).
  ::platform::Context base_context = ::platform::Context::Background();
  // From the first byte of a request (from the accept for the first one) to
  // the end of its head.
  std::chrono::milliseconds header_read_timeout{std::chrono::seconds(5)};
  // How long an idle keep-alive connection waits for its next request.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  // The whole body's bound is the shorter of this and body_deadline.
  std::chrono::milliseconds body_read_timeout{std::chrono::seconds(60)};
  // An answer not taken by the client within this closes its connection.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};
  // The whole body must have arrived this long after the end of its head: a
  // peer that trickles bytes cannot keep a thread.
  std::chrono::milliseconds body_deadline{std::chrono::seconds(30)};
  // While more than half of max_connections are open, an idle keep-alive
  // connection is closed after this instead of idle_timeout.
  std::chrono::milliseconds busy_idle_timeout{std::chrono::seconds(5)};
  // Requests on one connection before the server closes it.
  size_t max_requests_per_connection = 100'000;
  // Connections open at once. One more makes room: the connections that
  // have waited longest among the idle ones and those still sending a
  // request are closed (never one being served, nor an open stream). While
  // more than half are open, idle ones get busy_idle_timeout. 0: no limit.
  size_t max_connections = 20'000;
  // Requests served at once, one worker thread each, started on demand. A
  // stream that hands its ticks to the server (KeepStreaming) holds none; one
  // whose handler keeps running holds its worker. Whole requests beyond it
  // wait for a worker, so a burst (every terminal reconnecting) does not
  // start a thread per request.
  size_t max_workers = 128;
  // Open connections of one peer address (PeerKey); a further one is
  // answered 429 "RATE_LIMITED" and closed. 0: no limit.
  size_t max_connections_per_peer = 64;
  // Requests for these exact paths run their handler on the connection's
  // own reactor thread instead of a worker: only for handlers that never
  // block (no database, no network), such as "/health".
  std::vector<std::string> inline_paths;
  // Requests for these exact paths are event streams: at most
  // max_streams_per_peer of them open per peer address (counted as above)
  // and max_streams in all; a further one is answered 429 "RATE_LIMITED"
  // with "Retry-After". 0: no limit.
  std::vector<std::string> stream_paths;
  size_t max_streams_per_peer = 16;
  size_t max_streams = 4096;
  // A body larger than this gets 413 (at once when its Content-Length says
  // so, before any of it is read).
  size_t max_body_bytes = 1u << 20;
  // Paths that start with one of these take bodies up to max_large_body_bytes,
  // one such large body at a time: another one meanwhile gets 429.
  std::vector<std::string> large_body_path_prefixes;
  size_t max_large_body_bytes = 64u << 20;
  // The route's own check of the caller, run on a worker with the request's
  // head (no body yet) before a large body takes the slot; its error is
  // answered (http::Error) and the body is never read. Unset: every caller.
  std::function<::platform::Status(const Request&)> admit_large_body;
};

class Server {
 public:
  // listen_addr: ":8080" (every address, IPv6 and IPv4), "host:port",
  // "[::1]:8080"; port 0 picks a free port (BoundPort).
  Server(std::string listen_addr, Handler handler, ServerOptions options = {});
  // Call Shutdown and let ListenAndServe return before destroying.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listening socket (once): "listen tcp <addr>: <reason>" on failure.
  ::platform::Status Listen();
  // Accepts and serves until Shutdown; Listen first when not yet bound.
  // Returns kErrServerClosed after Shutdown, once every connection has
  // closed.
  ::platform::Status Serve();
  ::platform::Status ListenAndServe();

  // Stops accepting, closes idle connections, waits up to bound for running
  // requests. Requests still running then get their contexts cancelled and
  // the result is kDeadlineExceeded; Serve returns as they end.
  ::platform::Status Shutdown(std::chrono::milliseconds bound);

  // The bound port (after Listen), 0 before.
  int BoundPort() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvos::platform::http
