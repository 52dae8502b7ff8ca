// The transport: Boost.Asio's reactor holds every connection, Boost.Beast's
// parser frames every request (one parser, so a body cannot pass as a second
// request), and handlers run on a thread pool that never waits on a socket.
// Each connection's reads, writes, timers and state changes run on the one
// reactor thread it was given (its "strand" below); a worker only reaches a connection through Send (which writes at
// once when the socket takes it) and the posts below.
#include "tarvos/internal/platform/http/server.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <condition_variable>
#include <cxxabi.h>
#include <deque>
#include <map>
#include <mutex>
#include <future>
#include <optional>
#include <unordered_map>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/message.hpp>
#include <fmt/format.h>

#include "tarvos/internal/platform/http/answer.h"
#include "tarvos/internal/platform/http/arrivals.h"
#include "tarvos/internal/platform/http/arriving_body.h"
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/platform/http/peer_key.h"
#include "tarvos/internal/platform/http/task_pool.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/memory/memory.h"

namespace tarvos::platform::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using internal::AnswerFrame;
using internal::AnswerWriter;
using internal::ArrivingBody;
using internal::Refusal;

// Threads that run the reactor: parsing and socket work only, so a few, and
// no more than the processors this process may run on: two reactors sharing
// one processor only queue each other's connections behind their own.
constexpr size_t kMostIoThreads = 4;

size_t IoThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  size_t cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<size_t>(CPU_COUNT(&set)) : kMostIoThreads;
  return std::clamp<size_t>(cpus, 1, kMostIoThreads);
}
// Workers that run the ticks of parked streams: a few, so thousands of
// streams due at once queue for them instead of starting threads.
constexpr size_t kTickWorkers = 8;
// How long a parked stream's frame may wait for a client that does not read:
// the stream ends instead (the client's next stream starts with what it
// must reload).
constexpr std::chrono::milliseconds kTickWriteTimeout{1000};
// How often the idle, busy-idle and stream-context checks run.
constexpr std::chrono::milliseconds kSweepEvery{50};
// A request head's bytes.
constexpr uint32_t kHeadLimit = 64u << 10;
// What a connection reads ahead while its request is served (a pipelined
// next request, or the peer's close): no more, so a client that sends
// without reading holds little.
constexpr size_t kReadAhead = 64u << 10;
constexpr size_t kReadChunk = 16u << 10;
// A connection's next request is parsed only once the client has taken its
// answers down to this many bytes in the socket: a client that sends and
// never reads costs one answer, not a socket buffer full of them.
constexpr int kUntakenBytes = 16 << 10;
constexpr std::chrono::milliseconds kUntakenCheck{20};
// Bytes queued for a client beyond which a further send fails: a stream
// whose client stopped reading ends instead of growing its queue.
constexpr size_t kMaxUnsent = 1u << 20;
// After a refusal or a closing answer, the write side is shut and the
// client's unread bytes are drained this long, or up to this much, before the
// close: a close with unread bytes resets the connection, and the client
// would lose the answer.
constexpr std::chrono::milliseconds kLinger{2000};
constexpr size_t kLingerBytes = 8u << 20;
// How long finished answers still being written may take at shutdown.
constexpr std::chrono::milliseconds kShutdownWriteGrace{1000};
// Open connections at the start of a crowd whose end gives memory back.
constexpr size_t kTrimPeak = 1024;
// Asio keeps the record each socket has in its reactor for the reactor's
// whole life and hands freed ones out again. Taken one per connection, each
// record sits among that connection's own memory, and after a crowd the
// records alone keep nearly every page the crowd used resident. They are
// taken this many at a time, ahead of the connections, so they sit together.
constexpr size_t kRecordBlock = 128;
// Connections the accepting thread sets up in one turn, and those it holds
// taken off the listen queue ahead of their set-up: enough for a crowd's
// whole backlog, which would otherwise wait in the listen queue, in order of
// arrival, with a till's new connection at its end.
constexpr size_t kSetUpBatch = 64;
constexpr size_t kMostWaiting = 16384;
// Connections handed to a reactor and not yet started there: the rest wait
// with the accepting thread, where the peers' order holds, instead of in the
// reactor's queue ahead of everything its own connections do.
constexpr size_t kStartsAhead = 16;

const Refusal kTooMany{429, "RATE_LIMITED", "errors.rateLimit", true};
const Refusal kTooLarge{413, "VALIDATION_FAILED", "errors.validation"};
const Refusal kBadRequest{400, "VALIDATION_FAILED", "errors.validation"};
const Refusal kHeadTooLarge{431, "VALIDATION_FAILED", "errors.validation"};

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

// An IPv4-mapped IPv6 address is the IPv4 address it carries.
asio::ip::address Unmapped(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

std::string IpText(const asio::ip::address& a) {
  std::string text = a.to_string();
  // A link-local address's zone names our interface, not the device.
  if (auto pct = text.find('%'); pct != std::string::npos) text.resize(pct);
  return text;
}

std::string JoinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

bool ClientGone(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == asio::error::eof ||
         ec == beast::error::timeout || ec == asio::error::operation_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor;
}

int64_t Now() { return Clock::now().time_since_epoch().count(); }

class Session;

// The server itself (Server::Impl), apart so connections can name it.
class Core {
 public:
  Core(std::string listen_addr, http::Handler handler, ServerOptions options)
      : addr_(std::move(listen_addr)), handler_(std::move(handler)), options_(std::move(options)) {
    workers_ = std::make_unique<internal::TaskPool>(std::max<size_t>(1, options_.max_workers));
    tick_workers_ = std::make_unique<internal::TaskPool>(kTickWorkers);
    keep_alive_ = fmt::format("timeout={}, max={}",
                              std::chrono::duration_cast<std::chrono::seconds>(options_.idle_timeout).count(),
                              std::max<size_t>(1, options_.max_requests_per_connection));
    for (auto& loop : loops_) {
      works_.emplace_back(loop->get_executor());
      io_threads_.emplace_back([&loop = *loop] { loop.run(); });
    }
    works_.emplace_back(accept_ioc_.get_executor());
    io_threads_.emplace_back([this] { accept_ioc_.run(); });
  }

  ~Core() {
    stopping_ = true;
    works_.clear();
    for (auto& loop : loops_) loop->stop();
    accept_ioc_.stop();
    for (auto& t : io_threads_) t.join();
    while (auto waiting = arrivals_.Pop()) ::close(waiting->item.fd);
    // Jobs still queued hold connections; they end before the reactor goes.
    workers_.reset();
    tick_workers_.reset();
  }

  ::platform::Status Listen();
  ::platform::Status Serve();
  ::platform::Status Shutdown(std::chrono::milliseconds bound);
  int BoundPort() const {
    std::lock_guard lock(mu_);
    return bound_port_;
  }

  // --- what connections ask of the server ---

  const ServerOptions& options() const { return options_; }
  const http::Handler& handler() const { return handler_; }
  const std::string& keep_alive() const { return keep_alive_; }
  const std::atomic<bool>& stopping() const { return stopping_; }
  internal::TaskPool& workers() { return *workers_; }
  internal::TaskPool& tick_workers() { return *tick_workers_; }

  // A request's handler (or an open stream) began / ended.
  void Began() { ++busy_; }
  void Ended() {
    if (--busy_ == 0 && stopping_) {
      std::lock_guard lock(mu_);  // the shutdown is waiting, or sees zero
      changed_.notify_all();
    }
  }

  // A connection handed to that reactor starts there.
  void Started(size_t loop) {
    --starting_[loop];
    if (want_turn_.exchange(false)) asio::post(accept_ioc_, [this] { Turn(); });
  }
  // The connection on that reactor is gone for good (its last owner let go).
  void Left(const std::string& peer_key, bool counted, size_t loop);
  void Unregister(Session* s);

  // Before the body is read. A stream beyond its share, or a declared length
  // above the path's limit, is refused; sets the path's limit and whether
  // the request wants the large-body slot.
  std::optional<Refusal> CheckHead(const std::string& path, const std::string& peer_key, uint64_t length,
                                   bool chunked, size_t& limit, bool& large, bool& stream);
  bool IsInlinePath(const std::string& path) const {
    return std::ranges::find(options_.inline_paths, path) != options_.inline_paths.end();
  }
  bool TakeLargeBody() { return !large_body_busy_.exchange(true); }
  void GiveLargeBody() { large_body_busy_.store(false); }
  void CloseStream(const std::string& peer);

 private:
  struct Taken {
    int fd;
    tcp::endpoint remote;
  };
  enum class Queue { kMore, kEmpty, kNoDescriptors };

  void Turn();
  void PostTurn();
  void WaitReadable();
  Queue AcceptSome();
  bool SetUpSome();
  std::optional<size_t> LoopWithRoom() const;
  void Open(Taken taken, std::string peer_key, size_t loop);
  void ReserveRecords(size_t loop);
  void Sweep();
  void Evict(size_t n);
  bool Admit(const std::string& peer);
  bool OpenStream(const std::string& peer);
  bool IsStreamPath(const std::string& path) const {
    return std::ranges::find(options_.stream_paths, path) != options_.stream_paths.end();
  }
  bool IsLargeBodyPath(std::string_view path) const {
    for (const auto& prefix : options_.large_body_path_prefixes) {
      if (!prefix.empty() && path.starts_with(prefix)) return true;
    }
    return false;
  }
  // Every connection, posted a close (hard) or a stop.
  void CloseAll(bool hard);

  const std::string addr_;
  const http::Handler handler_;
  const ServerOptions options_;
  std::string keep_alive_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::atomic<bool> stopping_{false};
  int bound_port_ = 0;
  bool serving_ = false;
  // Requests being handled and open streams; counted without the lock,
  // which a shutdown takes only to wait for zero.
  std::atomic<size_t> busy_{0};
  std::atomic<size_t> open_{0};  // connections accepted and not yet gone
  std::map<std::string, size_t> per_peer_;          // under mu_
  std::map<std::string, size_t> streams_per_peer_;  // under mu_
  size_t open_streams_ = 0;                          // under mu_
  std::atomic<bool> large_body_busy_{false};
  std::unordered_map<Session*, std::shared_ptr<Session>> sessions_;  // under mu_
  size_t peak_ = 0;                                        // under mu_

  // One reactor per thread, each connection on one of them: its handlers
  // run on the thread that saw its socket ready, never handed to another.
  std::vector<std::unique_ptr<asio::io_context>> loops_ = [] {
    std::vector<std::unique_ptr<asio::io_context>> loops;
    for (size_t i = IoThreads(); i > 0; --i) loops.push_back(std::make_unique<asio::io_context>(1));
    return loops;
  }();
  asio::io_context& ioc_ = *loops_.front();  // the sweep's
  // The listeners' own thread: it only accepts, makes each connection (see
  // Open) and hands it to its reactor. A till that connects during a burst
  // of new connections is not queued behind the set-up of every one of them
  // on a reactor that also serves its own share.
  asio::io_context accept_ioc_{1};
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> works_;
  size_t next_loop_ = 0;  // the accepting thread's
  std::unique_ptr<std::atomic<size_t>[]> starting_ = std::make_unique<std::atomic<size_t>[]>(loops_.size());  // handed and not yet started (kStartsAhead)
  std::atomic<bool> want_turn_{false};  // the accepting thread waits for a reactor's room
  std::vector<size_t> records_ = std::vector<size_t>(loops_.size());  // the accepting thread's: reserved on each reactor (kRecordBlock)
  std::unique_ptr<std::atomic<size_t>[]> on_loop_ = std::make_unique<std::atomic<size_t>[]>(loops_.size());  // connections of each reactor not yet gone
  std::unique_ptr<tcp::acceptor> acceptor_;
  // The accepting thread's.
  internal::Arrivals<Taken> arrivals_;
  bool readable_wait_ = false, turn_posted_ = false, accept_paused_ = false;
  asio::steady_timer sweep_{ioc_};
  asio::steady_timer accept_retry_{accept_ioc_};
  std::vector<std::thread> io_threads_;
  std::unique_ptr<internal::TaskPool> workers_, tick_workers_;
};

// One connection. Everything but Send and the atomics runs on its strand.
class Session final : public std::enable_shared_from_this<Session>, public internal::Wire {
 public:
  enum class Phase : uint8_t {
    kIdle,       // waiting for a request's first byte
    kHead,       // reading a head
    kBody,       // reading a body (or its admission is checked)
    kServing,    // a handler runs
    kWriting,    // the answer is done, its bytes are going out
    kStreaming,  // an open stream between its ticks
    kLinger,     // written its last answer, draining before the close
    kClosed,
  };

  // remote: the peer's address, as the accept read it.
  Session(Core& server, tcp::socket socket, const tcp::endpoint& remote, size_t loop, std::string peer_key, bool counted)
      : server_(server), stream_(std::move(socket)), timer_(stream_.get_executor()), loop_(loop),
        peer_key_(std::move(peer_key)), counted_(counted),
        remote_addr_(JoinHostPort(IpText(Unmapped(remote.address())), remote.port())) {
    // No delay comes from the listener: Linux copies it to every socket it accepts.
    fd_ = stream_.socket().native_handle();
    since_ = Now();
  }

  ~Session() override { server_.Left(peer_key_, counted_, loop_); }

  Phase phase() const { return phase_.load(std::memory_order_acquire); }
  int64_t since() const { return since_.load(std::memory_order_relaxed); }
  size_t served() const { return served_.load(std::memory_order_relaxed); }
  bool saw_busy = false;  // the sweep's own
  // Valid while phase() is kStreaming.
  const ::platform::Context& stream_context() const { return stream_ctx_; }

  // On its strand, once registered. A connection accepted as the server
  // began to stop never reads: the stop's sweep of connections may have
  // passed before it was registered.
  void Start(bool admitted) {
    server_.Started(loop_);
    if (server_.stopping()) return Close();
    if (!admitted) return RefuseNow(kTooMany);
    head_due_ = Clock::now() + server_.options().header_read_timeout;
    ReadHead();
  }
  void PostStart(bool admitted) {
    asio::post(stream_.get_executor(), [self = shared_from_this(), admitted] { self->Start(admitted); });
  }
  void PostClose() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }
  // The shutdown gave up waiting: running requests and open streams get
  // their contexts cancelled and end as they would (a stream with its last
  // chunk); everything else closes.
  void PostStop() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Stop(); });
  }
  // The sweep saw the idle connection's time run out, or the stream's context end.
  void PostCloseIfIdle() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->phase() == Phase::kIdle) self->Close();
    });
  }
  void PostCloseIfWaiting() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      const Phase p = self->phase();
      if (p == Phase::kIdle || p == Phase::kHead || p == Phase::kBody || p == Phase::kLinger) self->Close();
    });
  }
  void PostCheckStream() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->CheckStream(); });
  }

  // Any thread.
  bool Send(std::string bytes) override {
    std::unique_lock lock(mu_);
    if (closed_ || failed_) return false;
    sent_since_check_.fetch_add(bytes.size(), std::memory_order_relaxed);
    if (unsent_ > kMaxUnsent) {
      failed_ = true;
      lock.unlock();
      PostClose();
      return false;
    }
    if (!writing_ && queue_.empty()) {
      // Most answers fit the socket's buffer: out at once, no trip through the reactor.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(bytes.size())) return true;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        failed_ = true;
        lock.unlock();
        PostClose();
        return false;
      }
      if (n > 0) front_sent_ = static_cast<size_t>(n);
    }
    unsent_ += bytes.size() - front_sent_;
    queue_.push_back(std::move(bytes));
    if (!writing_) {
      writing_ = true;
      lock.unlock();
      asio::post(stream_.get_executor(), [self = shared_from_this()] { self->WriteQueued(); });
    }
    return true;
  }

 private:
  // --- reading ---

  void SetPhase(Phase p) { phase_.store(p, std::memory_order_release); }

  // The next request's head is parsed once the client has taken the answers
  // before it; a client that does not take them within the write deadline
  // is closed.
  void HeadWhenTaken() {
    // What the socket may still hold is at most what it held at the last
    // look plus what was sent since: below the bound, no need to ask it.
    untaken_bound_ += sent_since_check_.exchange(0, std::memory_order_relaxed);
    int untaken = 0;
    if (untaken_bound_ > static_cast<size_t>(kUntakenBytes) && ::ioctl(fd_, SIOCOUTQ, &untaken) == 0) {
      untaken_bound_ = static_cast<size_t>(std::max(untaken, 0));
    }
    if (untaken > kUntakenBytes) {
      // What the idle read took waits in the buffer, where every later read looks.
      Keep(idle_in_.data(), std::exchange(in_array_, 0));
      // A reset keeps the count of untaken bytes as it was: a client that
      // went away would hold its connection until the write deadline.
      pollfd gone{fd_, 0, 0};
      if (::poll(&gone, 1, 0) == 1 && (gone.revents & (POLLERR | POLLHUP)) != 0) return Close();
      const auto now = Clock::now();
      if (!untaken_since_) untaken_since_ = now;
      if (now - *untaken_since_ > server_.options().write_timeout) return Close();
      timer_.expires_after(kUntakenCheck);
      timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec && self->phase() != Phase::kClosed) self->HeadWhenTaken();
      });
      return;
    }
    untaken_since_.reset();
    head_due_ = Clock::now() + server_.options().header_read_timeout;
    since_ = Now();
    ReadHead();
  }

  // Bytes read elsewhere go to the end of the buffer.
  void Keep(const char* data, size_t n) {
    if (n == 0) return;
    asio::buffer_copy(buf_.prepare(n), asio::buffer(data, n));
    buf_.commit(n);
  }

  void ReadNext() {
    if (phase() == Phase::kClosed) return;
    since_ = Now();
    if (reading_) {
      if (buf_.size() == 0) return SetPhase(Phase::kIdle);  // the read ahead waits on as the idle read
      // Bytes of the next request are here: the read ahead ends before the head is parsed.
      resume_next_ = true;
      beast::error_code ignored;
      stream_.socket().cancel(ignored);
      return;
    }
    // A pipelined request: its first byte is here already.
    if (buf_.size() > 0) return HeadWhenTaken();
    SetPhase(Phase::kIdle);
    if (!reading_) ReadRaw(std::nullopt);
  }

  void ReadHead() {
    SetPhase(Phase::kHead);
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    parser_->body_limit(std::max(server_.options().max_body_bytes, server_.options().max_large_body_bytes));
    // A head that came whole with an idle read is parsed here, from the
    // read's array, with no trip through the reactor's queue. Only then:
    // pipelined requests take the queue, so answering them never nests one
    // in the other.
    if (const size_t n = std::exchange(in_array_, 0); n > 0) {
      beast::error_code ec;
      const size_t used = parser_->put(asio::buffer(idle_in_.data(), n), ec);
      // The rest (a request behind it, or a head still arriving) waits in the buffer.
      Keep(idle_in_.data() + used, n - used);
      if (ec != bhttp::error::need_more) return OnHead(ec);
    }
    stream_.expires_at(head_due_);
    bhttp::async_read_header(stream_, buf_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(beast::error_code ec) {
    if (phase() == Phase::kClosed) return;
    if (ec) {
      if (ec == bhttp::error::header_limit) return RefuseNow(kHeadTooLarge);
      if (ec == bhttp::error::body_limit) return RefuseNow(kTooLarge);
      if (ClientGone(ec)) return Close();
      return RefuseNow(kBadRequest);
    }
    SetPhase(Phase::kBody);
    const auto& req = parser_->get();
    http10_ = req.version() < 11;
    close_after_ = !req.keep_alive() || served() + 1 >= server_.options().max_requests_per_connection;
    const std::string_view target(req.target().data(), req.target().size());
    // The path as the router will match it, so no spelling of a path
    // escapes its limit.
    const std::string path = PercentDecode(target.substr(0, target.find_first_of("?#")), false);
    const uint64_t length = parser_->content_length().value_or(0);
    bool large = false;
    if (auto refusal = server_.CheckHead(path, peer_key_, length, parser_->chunked(), limit_, large, event_stream_)) {
      return RefuseNow(*refusal);
    }
    if (!large) return ReadBody();
    // The one large-body slot goes only to a caller the route would admit:
    // a device without the credential cannot hold it with a slow body.
    const auto& admit = server_.options().admit_large_body;
    if (!admit) return TakeSlotAndRead();
    SetPhase(Phase::kServing);
    Request head = BuildRequest(req, {});
    server_.workers().enqueue([self = shared_from_this(), head = std::move(head)]() mutable { self->Admit(std::move(head)); });
  }

  // On a worker: the route's own check of the caller, before the body.
  void Admit(Request head) {
    auto [ctx, cancel] = ::platform::Context::WithCancel(server_.options().base_context);
    head.ctx = ctx;
    auto admitted = server_.options().admit_large_body(head);
    if (admitted) {
      cancel();
      asio::post(stream_.get_executor(), [self = shared_from_this()] {
        if (self->phase() == Phase::kClosed) return;
        self->SetPhase(Phase::kBody);
        self->TakeSlotAndRead();
      });
      return;
    }
    AnswerWriter w(this, Frame(head), cancel);
    w.SetMustClose();
    Error(head, w, admitted.error());
    w.Finish();
    cancel();
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->AfterRefusal(); });
  }

  void TakeSlotAndRead() {
    if (!server_.TakeLargeBody()) return RefuseNow(kTooMany);
    large_body_ = true;
    ReadBody();
  }

  void ReadBody() {
    if (parser_->is_done()) return Dispatch();
    const auto& req = parser_->get();
    // A 1.0 client does not know the interim answer (RFC 9110 §10.1.1).
    if (req.version() >= 11 && beast::iequals(req[bhttp::field::expect], "100-continue")) {
      (void)Send("HTTP/1.1 100 Continue\r\n\r\n");  // a failed one shows in the read
    }
    parser_->body_limit(limit_);
    stream_.expires_after(std::min(server_.options().body_deadline, server_.options().body_read_timeout));
    bhttp::async_read(stream_, buf_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
  }

  void OnBody(beast::error_code ec) {
    if (phase() == Phase::kClosed) return;
    if (ec) {
      if (ec == bhttp::error::body_limit) return RefuseNow(kTooLarge);
      if (ClientGone(ec)) return Close();
      return RefuseNow(kBadRequest);
    }
    Dispatch();
  }

  // The raw read that waits for an idle connection's next request, reads
  // ahead while one is served (so the peer's close is seen at once), and
  // drains before a close.
  void ReadRaw(std::optional<std::chrono::milliseconds> expiry) {
    reading_ = true;
    if (expiry) {
      stream_.expires_after(*expiry);
      stream_.async_read_some(buf_.prepare(kReadChunk), [self = shared_from_this()](beast::error_code ec, size_t n) {
        self->OnRaw(ec, n);
      });
      return;
    }
    // A waiting connection holds no buffer, only its small array:
    // thousands of idle ones and open streams would otherwise keep a chunk
    // each. A read (unlike a wait) is tried at once and needs no change to
    // the reactor's watch of the socket.
    if (buf_.size() == 0 && buf_.capacity() > 0) buf_.shrink_to_fit();
    stream_.socket().async_read_some(asio::buffer(idle_in_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->OnRaw(ec, n, true);
    });
  }

  void OnRaw(beast::error_code ec, size_t n, bool into_array = false) {
    reading_ = false;
    const Phase p = phase();
    if (into_array) {
      // A request on an idle connection is parsed from the array itself
      // (ReadHead): most heads fit, and then no buffer is taken at all.
      if (!ec && p == Phase::kIdle && buf_.size() == 0 && !resume_next_) {
        in_array_ = n;
        return HeadWhenTaken();
      }
      Keep(idle_in_.data(), n);
    } else {
      buf_.commit(n);
    }
    if (p == Phase::kClosed) return;
    if (std::exchange(resume_next_, false) && p != Phase::kLinger) return ReadNext();
    if (p == Phase::kLinger) {
      drained_ += buf_.size();
      buf_.consume(buf_.size());
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(linger_until_ - Clock::now());
      if (ec == asio::error::operation_aborted && left.count() > 0) return ReadRaw(left);  // from read-ahead to drain
      if (ec || drained_ > kLingerBytes || left.count() <= 0) return Close();
      return ReadRaw(left);
    }
    if (ec) {
      if (p == Phase::kIdle) return Close();
      // The client is gone (or has shut its side): the request ends.
      PeerGone(ec != asio::error::eof);
      return;
    }
    if (p == Phase::kIdle) return HeadWhenTaken();
    if (buf_.size() < kReadAhead) ReadRaw(std::nullopt);
  }

  void PeerGone(bool reset) {
    {
      std::lock_guard lock(mu_);
      peer_gone_ = true;
      if (cancel_) cancel_();
    }
    if (phase() == Phase::kStreaming) return CheckStream();
    if (reset) Close();
  }

  // --- serving ---

  AnswerFrame Frame(const Request& request) const {
    AnswerFrame frame;
    frame.http10 = http10_;
    frame.head = request.method == "HEAD";
    frame.close_after = close_after_;
    frame.stopping = &server_.stopping();
    frame.keep_alive = server_.keep_alive();
    return frame;
  }

  // Asked of the socket at the first request, on the strand, not by the
  // accepting thread for every connection of a crowd.
  const std::string& LocalAddr() {
    if (local_addr_.empty()) {
      beast::error_code ec;
      if (auto local = stream_.socket().local_endpoint(ec); !ec) {
        local_addr_ = JoinHostPort(IpText(Unmapped(local.address())), local.port());
      }
    }
    return local_addr_;
  }

  Request BuildRequest(const bhttp::request<ArrivingBody>& req, std::string body) {
    Request request = MakeRequest(std::string(req.method_string()), std::string_view(req.target().data(), req.target().size()),
                                  std::move(body));
    for (const auto& field : req) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.remote_addr = remote_addr_;
    request.peer_addr = remote_addr_;
    request.local_addr = LocalAddr();
    return request;
  }

  void Dispatch() {
    SetPhase(Phase::kServing);
    server_.Began();
    begun_ = true;
    auto message = parser_->release();
    parser_.reset();
    std::string body = std::move(message.body());
    Request request = BuildRequest(message, std::move(body));
    // A handler that never blocks runs here: no trip to a worker and back,
    // and no read ahead before its answer is out.
    if (server_.IsInlinePath(request.path)) return RunHandler(std::move(request), true);
    if (!reading_ && buf_.size() < kReadAhead) ReadRaw(std::nullopt);
    server_.workers().enqueue([self = shared_from_this(), request = std::move(request)]() mutable {
      self->RunHandler(std::move(request));
    });
  }

  // On a worker, or on the strand for an inline path.
  void RunHandler(Request request, bool on_strand = false) {
    // An inline handler runs to its end on the strand, where nothing that
    // would cancel it can run: it needs no context of its own.
    ::platform::CancelFunc cancel;
    if (on_strand) {
      request.ctx = server_.options().base_context;
    } else {
      auto [ctx, cancel_ctx] = ::platform::Context::WithCancel(server_.options().base_context);
      request.ctx = std::move(ctx);
      cancel = std::move(cancel_ctx);
      std::lock_guard lock(mu_);
      cancel_ = cancel;
      if (peer_gone_ || closed_) cancel();  // went away before the handler began
    }
    auto writer = std::make_unique<AnswerWriter>(this, Frame(request), cancel);
    AnswerWriter& w = *writer;
    try {
      server_.handler()(request, w);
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
    if (w.Parked()) {
      // The stream stays open: its ticks run later, the peer's close still ends it.
      asio::post(stream_.get_executor(), [self = shared_from_this(), writer = std::move(writer), cancel]() mutable {
        self->Park(std::move(writer), std::move(cancel));
      });
      return;
    }
    w.Finish();
    const bool close = w.MustClose();
    if (on_strand) return AnswerDone(close);
    {
      std::lock_guard lock(mu_);
      cancel_ = nullptr;
    }
    cancel();
    asio::post(stream_.get_executor(), [self = shared_from_this(), close] { self->AnswerDone(close); });
  }

  void ReleaseSlots() {
    if (large_body_) {
      server_.GiveLargeBody();
      large_body_ = false;
    }
    if (event_stream_) {
      server_.CloseStream(peer_key_);
      event_stream_ = false;
    }
  }

  void AnswerDone(bool close) {
    ReleaseSlots();
    if (begun_) {
      begun_ = false;
      ++served_;
      server_.Ended();
    }
    if (phase() == Phase::kClosed) return;
    close_after_answer_ = close || close_after_;
    SetPhase(Phase::kWriting);
    since_ = Now();
    MaybeNext();
  }

  // The answer is out: the connection closes, or waits for its next request.
  void MaybeNext() {
    if (phase() != Phase::kWriting) return;
    bool gone;
    {
      std::lock_guard lock(mu_);
      if (writing_ || !queue_.empty()) return;  // the write's end comes back here
      if (failed_) close_after_answer_ = true;
      gone = peer_gone_;
    }
    if (close_after_answer_ || gone || server_.stopping()) return Linger();
    ReadNext();
  }

  // --- streams whose ticks the server runs ---

  void Park(std::unique_ptr<AnswerWriter> writer, ::platform::CancelFunc cancel) {
    parked_ = std::move(writer);
    stream_cancel_ = std::move(cancel);
    stream_ctx_ = parked_->StreamContext();
    if (phase() == Phase::kClosed) return EndStream();
    streaming_ = true;
    SetPhase(Phase::kStreaming);
    ArmTick(parked_->FirstTick());
  }

  void ArmTick(std::chrono::milliseconds delay) {
    timer_.expires_after(std::max(delay, std::chrono::milliseconds(1)));
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;  // cancelled: whoever cancelled goes on
      self->Tick();
    });
  }

  bool StreamOver() {
    std::lock_guard lock(mu_);
    return peer_gone_ || failed_ || closed_ || parked_->Failed() || stream_ctx_.Done();
  }

  void CheckStream() {
    if (!parked_ || tick_running_) return;
    if (StreamOver()) EndStream();
  }

  void Tick() {
    if (!parked_ || tick_running_) return;
    if (StreamOver()) return EndStream();
    tick_running_ = true;
    server_.tick_workers().enqueue([self = shared_from_this()] {
      std::optional<std::chrono::milliseconds> next;
      try {
        next = self->parked_->RunTick();
      } catch (abi::__forced_unwind&) {
        throw;
      } catch (...) {
        logging::Default()->Error("http stream tick failed", {{"operation", "http.stream"}});
        self->parked_->Abort();
        next.reset();
      }
      asio::post(self->stream_.get_executor(), [self, next] {
        self->tick_running_ = false;
        if (!next || self->StreamOver()) return self->EndStream();
        self->ArmTick(*next);
      });
    });
  }

  // The last chunk, and the request's context ends.
  void EndStream() {
    timer_.cancel();
    auto writer = std::move(parked_);
    bool close = true;
    if (writer) {
      if (phase() != Phase::kClosed) writer->Finish();
      close = writer->MustClose();
    }
    writer.reset();  // the ticks' state goes before the connection is seen to end
    if (stream_cancel_) stream_cancel_();
    stream_cancel_ = nullptr;
    streaming_ = false;
    AnswerDone(close);
  }

  // --- writing ---

  void WriteQueued() {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      out_sent_ = std::exchange(front_sent_, 0);
      if (queue_.size() == 1) {
        out_ = std::move(queue_.front());  // an answer's bytes are not copied again
      } else {
        out_.clear();
        for (auto& piece : queue_) out_ += piece;
      }
      queue_.clear();
    }
    stream_.expires_after(streaming_ ? std::min(kTickWriteTimeout, server_.options().write_timeout)
                                     : server_.options().write_timeout);
    asio::async_write(stream_, asio::buffer(out_.data() + out_sent_, out_.size() - out_sent_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->OnWritten(ec, n);
    });
  }

  void OnWritten(beast::error_code ec, size_t n) {
    {
      std::lock_guard lock(mu_);
      unsent_ -= std::min(unsent_, n);
      if (ec) {
        // Not taken within its deadline, or the client is gone.
        failed_ = true;
        writing_ = false;
        if (cancel_) cancel_();
      } else if (!queue_.empty()) {
        // More came meanwhile.
      } else {
        writing_ = false;
      }
    }
    if (ec) return Close();
    bool more;
    {
      std::lock_guard lock(mu_);
      more = writing_;
    }
    if (more) return WriteQueued();
    if (phase() == Phase::kStreaming) return CheckStream();
    MaybeNext();
  }

  // --- ending ---

  void Stop() {
    const Phase p = phase();
    if (p == Phase::kServing || p == Phase::kStreaming) {
      {
        std::lock_guard lock(mu_);
        if (cancel_) cancel_();
      }
      if (stream_cancel_) stream_cancel_();
      if (p == Phase::kStreaming) CheckStream();
      return;
    }
    if (p != Phase::kWriting) Close();
  }

  void RefuseNow(const Refusal& refusal) {
    ReleaseSlots();
    (void)Send(internal::RefusalText(refusal));
    AfterRefusal();
  }

  void AfterRefusal() {
    if (phase() == Phase::kClosed) return;
    parser_.reset();
    close_after_answer_ = true;
    SetPhase(Phase::kWriting);
    MaybeNext();
  }

  // The answer was the last: the write side shuts, and the client's unread
  // bytes are drained a moment so the close does not reset the connection.
  void Linger() {
    SetPhase(Phase::kLinger);
    since_ = Now();
    linger_until_ = Clock::now() + kLinger;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    drained_ = buf_.size();
    buf_.consume(buf_.size());
    if (reading_) {
      stream_.socket().cancel(ignored);  // the read-ahead becomes the drain
      return;
    }
    ReadRaw(kLinger);
  }

  void Close() {
    if (phase() == Phase::kClosed) return;
    const Phase was = phase();
    SetPhase(Phase::kClosed);
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      if (cancel_) cancel_();
    }
    // A request that had not fully arrived never ran; its slots go back.
    if (was != Phase::kServing && was != Phase::kStreaming) ReleaseSlots();
    if (was == Phase::kStreaming && !tick_running_) EndStream();
    timer_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    server_.Unregister(this);
  }

  Core& server_;
  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  const size_t loop_;  // its reactor's index
  const std::string peer_key_;
  const bool counted_;  // counted under its peer
  int fd_ = -1;
  const std::string remote_addr_;
  std::string local_addr_;  // the strand's: see LocalAddr

  std::atomic<Phase> phase_{Phase::kHead};
  std::atomic<int64_t> since_{0};
  std::atomic<size_t> served_{0};

  // The strand's own.
  beast::flat_buffer buf_;
  std::array<char, 1024> idle_in_;  // what an idle read takes; most heads fit
  size_t in_array_ = 0;             // bytes of idle_in_ not yet parsed (ReadHead)
  std::optional<bhttp::request_parser<ArrivingBody>> parser_;
  Clock::time_point head_due_, linger_until_;
  std::optional<Clock::time_point> untaken_since_;
  size_t untaken_bound_ = 0;  // bytes the socket may hold untaken, at most
  size_t limit_ = 0;
  bool reading_ = false;
  bool resume_next_ = false;
  bool begun_ = false;
  bool http10_ = false;
  bool close_after_ = false;
  bool close_after_answer_ = false;
  bool large_body_ = false;
  bool event_stream_ = false;
  bool streaming_ = false;
  bool tick_running_ = false;
  size_t drained_ = 0;
  std::unique_ptr<AnswerWriter> parked_;
  ::platform::CancelFunc stream_cancel_;
  ::platform::Context stream_ctx_ = ::platform::Context::Background();
  std::string out_;  // the bytes of the write in flight
  size_t out_sent_ = 0;  // those of them sent before it

  // Shared with workers.
  std::mutex mu_;
  std::deque<std::string> queue_;
  size_t unsent_ = 0;
  size_t front_sent_ = 0;  // of queue_'s first piece, sent at once
  std::atomic<size_t> sent_since_check_{0};  // bytes given to Send since HeadWhenTaken looked
  bool writing_ = false;
  bool failed_ = false;
  bool closed_ = false;
  bool peer_gone_ = false;
  ::platform::CancelFunc cancel_;  // the running request's context
};

::platform::Status Core::Listen() {
  std::lock_guard lock(mu_);
  if (stopping_) return ::platform::Fail(::platform::Error(kErrServerClosed));
  if (bound_port_ > 0) return {};
  auto hp = SplitHostPort(addr_);
  if (!hp) return std::unexpected(hp.error());
  std::vector<asio::ip::address> hosts;
  beast::error_code ec;
  if (hp->host.empty()) {
    hosts = {asio::ip::address_v6::any(), asio::ip::address_v4::any()};
  } else if (auto a = asio::ip::make_address(hp->host, ec); !ec) {
    hosts = {a};
  } else {
    tcp::resolver resolver(accept_ioc_);
    auto found = resolver.resolve(hp->host, "", ec);
    if (ec) return ::platform::Fail(fmt::format("listen tcp {}: {}", addr_, ec.message()));
    for (const auto& entry : found) hosts.push_back(entry.endpoint().address());
  }
  for (const auto& host : hosts) {
    auto acceptor = std::make_unique<tcp::acceptor>(accept_ioc_);
    tcp::endpoint at(host, static_cast<uint16_t>(hp->port));
    acceptor->open(at.protocol(), ec);
    if (ec) continue;
    // Plain SO_REUSEADDR (SO_REUSEPORT would let a second process bind the
    // same port), and dual-stack IPv6 sockets.
    acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (host.is_v6()) acceptor->set_option(asio::ip::v6_only(false), ec);
    acceptor->bind(at, ec);
    if (ec) continue;
    // Terminals reconnecting together after a restart need a long backlog.
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) continue;
    // Accepted sockets inherit no delay from the listener; the accepting
    // thread takes what the queue holds until it would block.
    acceptor->set_option(tcp::no_delay(true), ec);
    if (ec) continue;
    acceptor->non_blocking(true, ec);
    if (ec) continue;
    bound_port_ = acceptor->local_endpoint().port();
    acceptor_ = std::move(acceptor);
    return {};
  }
  return ::platform::Fail(fmt::format("listen tcp {}: {}", addr_, ec ? ec.message() : "cannot bind"));
}

::platform::Status Core::Serve() {
  if (auto bound = Listen(); !bound) return bound;
  {
    std::lock_guard lock(mu_);
    if (serving_) return ::platform::Fail(fmt::format("http serve {}: already serving", addr_));
    serving_ = true;
    asio::post(accept_ioc_, [this] { WaitReadable(); });
    asio::post(ioc_, [this] { Sweep(); });
  }
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return stopping_ && open_ == 0; });
  return ::platform::Fail(::platform::Error(kErrServerClosed));
}

::platform::Status Core::Shutdown(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    changed_.notify_all();
  }
  // Closed before Shutdown goes on: from here no connection is accepted.
  std::promise<void> closed;
  asio::post(accept_ioc_, [this, &closed] {
    beast::error_code ignored;
    if (acceptor_) acceptor_->close(ignored);
    while (auto waiting = arrivals_.Pop()) ::close(waiting->item.fd);
    accept_retry_.cancel();
    closed.set_value();
  });
  closed.get_future().wait();
  // Idle connections and requests that have not fully arrived close at
  // once: nothing of them runs.
  {
    std::lock_guard lock(mu_);
    for (const auto& [p, s] : sessions_) s->PostCloseIfWaiting();
  }
  bool finished;
  {
    std::unique_lock lock(mu_);
    finished = changed_.wait_until(lock, deadline, [&] { return busy_ == 0; });
  }
  if (finished) {
    // Answers still going out get a moment, not a stalled client's whole
    // write deadline; connections only draining before their close do not wait.
    const auto grace = std::min(deadline, Clock::now() + kShutdownWriteGrace);
    std::unique_lock lock(mu_);
    while (Clock::now() < grace && std::ranges::any_of(sessions_, [](const auto& entry) {
             const auto p = entry.second->phase();
             return p == Session::Phase::kWriting || p == Session::Phase::kServing || p == Session::Phase::kStreaming;
           })) {
      changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
    lock.unlock();
    CloseAll(true);
    return {};
  }
  // Running requests are cancelled; what is left a moment later closes.
  CloseAll(false);
  asio::post(accept_ioc_, [this] {
    accept_retry_.expires_after(kShutdownWriteGrace);
    accept_retry_.async_wait([this](beast::error_code) { CloseAll(true); });
  });
  return ::platform::Fail(::platform::Error(::platform::kDeadlineExceeded));
}

void Core::CloseAll(bool hard) {
  std::lock_guard lock(mu_);
  for (const auto& [p, s] : sessions_) hard ? s->PostClose() : s->PostStop();
}

// Sockets opened and closed at once leave their records on the reactor's
// free list, in one run of memory; the next connections take them.
void Core::ReserveRecords(size_t loop) {
  std::vector<tcp::socket> held;
  held.reserve(kRecordBlock);
  beast::error_code ec;
  while (held.size() < kRecordBlock) {
    tcp::socket s(*loops_[loop]);
    if (s.open(tcp::v4(), ec); ec) break;  // out of descriptors: the block is smaller
    held.push_back(std::move(s));
  }
  records_[loop] += held.size();
}

// The accepting thread's one round: it takes what the listen queue holds,
// then sets up a batch of what waits, those that hold fewest first, as far as the
// reactors have room; again until both are done. A new connection, a
// reactor with room again or the retry after a want of descriptors calls it.
void Core::Turn() {
  if (stopping_ || !acceptor_ || !acceptor_->is_open()) return;
  const Queue queue = accept_paused_ ? Queue::kNoDescriptors : AcceptSome();
  const bool all_set_up = SetUpSome();
  if (stopping_) return;
  if (queue == Queue::kNoDescriptors && !accept_paused_) {
    // The longest waiting make room, and the accept tries again in a
    // moment instead of spinning.
    accept_paused_ = true;
    Evict(1 + options_.max_connections / 64);
    accept_retry_.expires_after(kSweepEvery);
    accept_retry_.async_wait([this](beast::error_code e) {
      if (e || stopping_) return;
      accept_paused_ = false;
      Turn();
    });
  }
  if (queue == Queue::kEmpty) WaitReadable();
  if (!all_set_up) {
    // The reactor that starts its next connection calls again.
    want_turn_ = true;
    if (LoopWithRoom()) PostTurn();
    return;
  }
  if (queue == Queue::kMore || !arrivals_.empty()) PostTurn();
}

void Core::PostTurn() {
  if (std::exchange(turn_posted_, true)) return;
  asio::post(accept_ioc_, [this] {
    turn_posted_ = false;
    Turn();
  });
}

void Core::WaitReadable() {
  if (std::exchange(readable_wait_, true)) return;
  acceptor_->async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    readable_wait_ = false;
    if (!ec) Turn();
  });
}

// Accepts until the listen queue is empty or kMostWaiting wait.
Core::Queue Core::AcceptSome() {
  const int listener = acceptor_->native_handle();
  while (arrivals_.size() < kMostWaiting) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Queue::kEmpty;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return Queue::kNoDescriptors;
      if (errno == ECONNABORTED || errno == EINTR || errno == EPROTO) continue;  // that one went before it was taken
      return Queue::kMore;
    }
    tcp::endpoint remote;
    if (len > remote.capacity()) {
      ::close(fd);
      continue;
    }
    std::memcpy(remote.data(), &addr, len);
    remote.resize(len);
    std::string key = PeerKey(IpText(Unmapped(remote.address())));
    size_t held = 0;
    {
      std::lock_guard lock(mu_);
      if (auto it = per_peer_.find(key); it != per_peer_.end()) held = it->second;
    }
    arrivals_.Push(std::move(key), held, Taken{fd, remote});
  }
  return Queue::kMore;
}

// False when it stopped for want of a reactor with room.
bool Core::SetUpSome() {
  for (size_t n = 0; n < kSetUpBatch && !arrivals_.empty(); ++n) {
    const auto loop = LoopWithRoom();
    if (!loop) return false;
    next_loop_ = *loop + 1;
    auto next = arrivals_.Pop();
    Open(next->item, std::move(next->peer), *loop);
  }
  return true;
}

// The next reactor in turn that has room for one more start.
std::optional<size_t> Core::LoopWithRoom() const {
  for (size_t i = 0; i < loops_.size(); ++i) {
    const size_t loop = (next_loop_ + i) % loops_.size();
    if (starting_[loop] < kStartsAhead) return loop;
  }
  return std::nullopt;
}

// On the accepting thread. Every connection is made by this one thread, so
// the connections of a crowd come from one allocator arena: made on each
// reactor, they spread over the arenas, and after the crowd has gone the
// pages their neighbours still use stay resident in each.
void Core::Open(Taken taken, std::string peer_key, size_t loop) {
  if (on_loop_[loop] >= records_[loop]) ReserveRecords(loop);
  tcp::socket socket(*loops_[loop]);
  beast::error_code ec;
  socket.assign(taken.remote.protocol(), taken.fd, ec);
  if (ec) {
    ::close(taken.fd);
    return;
  }
  const bool counted = Admit(peer_key);
  if (!counted) ++open_;  // counted in all until its refusal is out
  ++on_loop_[loop];
  auto session = std::make_shared<Session>(*this, std::move(socket), taken.remote, loop, std::move(peer_key), counted);
  size_t open = 0;
  {
    std::lock_guard lock(mu_);
    sessions_.emplace(session.get(), session);
    open = sessions_.size();
    peak_ = std::max(peak_, open);
  }
  ++starting_[loop];
  // One address holding every connection would starve all other terminals.
  session->PostStart(counted);
  // Full: room is made from the idle and the slow, a few at a time, so a
  // crowd at the limit does not cost a search per connection.
  if (options_.max_connections > 0 && open > options_.max_connections) Evict(1 + options_.max_connections / 64);
}

void Core::Evict(size_t n) {
  std::vector<std::pair<int64_t, std::shared_ptr<Session>>> waiting;
  {
    std::lock_guard lock(mu_);
    for (const auto& [raw, s] : sessions_) {
      const auto p = s->phase();
      if (p == Session::Phase::kIdle || p == Session::Phase::kHead || p == Session::Phase::kBody ||
          p == Session::Phase::kLinger) {
        waiting.emplace_back(s->since(), s);
      }
    }
  }
  n = std::min(n, waiting.size());
  auto longest = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::nth_element(waiting.begin(), waiting.begin() + static_cast<ptrdiff_t>(n), waiting.end(), longest);
  for (size_t i = 0; i < n; ++i) waiting[i].second->PostCloseIfWaiting();
}

void Core::Sweep() {
  const int64_t now = Now();
  const bool busy = options_.max_connections > 0 && open_ * 2 > options_.max_connections;
  const auto ns = [](std::chrono::milliseconds d) { return std::chrono::duration_cast<Clock::duration>(d).count(); };
  const int64_t idle = ns(options_.idle_timeout), busy_idle = ns(std::min(options_.busy_idle_timeout, options_.idle_timeout));
  bool trim = false;
  {
    std::lock_guard lock(mu_);
    for (const auto& [raw, s] : sessions_) {
      switch (s->phase()) {
        case Session::Phase::kIdle:
          s->saw_busy = s->saw_busy || busy;
          if (stopping_ || now - s->since() >= (s->saw_busy ? busy_idle : idle)) s->PostCloseIfIdle();
          break;
        case Session::Phase::kStreaming:
          if (s->stream_context().Done()) s->PostCheckStream();
          break;
        case Session::Phase::kHead:
        case Session::Phase::kBody:
          if (stopping_) s->PostCloseIfWaiting();
          s->saw_busy = false;
          break;
        default:
          s->saw_busy = false;
          break;
      }
    }
    // A crowd that has gone leaves its buffers in the allocator's free
    // lists: they go back to the system.
    if (peak_ >= kTrimPeak && sessions_.size() < peak_ / 4) {
      trim = true;
      peak_ = sessions_.size();
    }
  }
  // Off the reactor: giving a large heap back takes a while.
  if (trim) tick_workers_->enqueue([] { ::tarvos::platform::memory::Trim(); });
  sweep_.expires_after(kSweepEvery);
  sweep_.async_wait([this](beast::error_code ec) {
    if (!ec) Sweep();
  });
}

void Core::Unregister(Session* s) {
  std::shared_ptr<Session> last;  // let go outside the lock
  std::lock_guard lock(mu_);
  if (auto it = sessions_.find(s); it != sessions_.end()) {
    last = std::move(it->second);
    sessions_.erase(it);
  }
}

void Core::Left(const std::string& peer, bool counted, size_t loop) {
  --on_loop_[loop];
  std::lock_guard lock(mu_);
  if (counted) {
    if (auto it = per_peer_.find(peer); it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
  }
  if (--open_ == 0) changed_.notify_all();  // Serve waits for the last one
}

// Counts the connection under its peer key; false (and not counted) when
// that peer already holds the most it may.
bool Core::Admit(const std::string& peer) {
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

std::optional<Refusal> Core::CheckHead(const std::string& path, const std::string& peer_key, uint64_t length,
                                               bool chunked, size_t& limit, bool& large, bool& stream) {
  const bool large_path = IsLargeBodyPath(path);
  limit = large_path ? options_.max_large_body_bytes : options_.max_body_bytes;
  // A stream's slot is given back when its request ends, whatever answers it.
  if (IsStreamPath(path)) {
    stream = OpenStream(peer_key);
    if (!stream) return kTooMany;
  }
  if (length > limit) return kTooLarge;
  large = large_path && (chunked || length > options_.max_body_bytes);
  return std::nullopt;
}

// Counts one more event stream of peer; false (and not counted) when the
// peer or the whole server holds the most it may.
bool Core::OpenStream(const std::string& peer) {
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

void Core::CloseStream(const std::string& peer) {
  std::lock_guard lock(mu_);
  --open_streams_;
  if (auto it = streams_per_peer_.find(peer); it != streams_per_peer_.end() && --it->second == 0) {
    streams_per_peer_.erase(it);
  }
}

}  // namespace

class Server::Impl final : public Core {
 public:
  using Core::Core;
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
