// The server's connections while no worker serves them: one thread waits in
// epoll for every connection that is idle or still sending a request's head
// or body, reads what arrives into the connection's buffer, frames it, and
// hands the connection to its owner once a whole request is there (or
// refuses the request from its head). The deadlines of heads, bodies and
// idle connections are kept by the same thread, so a slow or silent client
// costs its buffer and no thread. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tarvos/internal/platform/http/conn_writer.h"
#include "tarvos/internal/platform/http/request_framing.h"
#include "tarvos/internal/platform/http/socket_stream.h"
#include "tarvos/internal/platform/http/wakeable_epoll.h"

namespace tarvos::platform::http::internal {

using SteadyClock = std::chrono::steady_clock;

// An open event stream between its ticks: what outlives its handler.
struct ParkedStream {
  std::unique_ptr<ConnWriter> writer;
  ::platform::CancelFunc cancel;  // ends the request's context
};

struct Connection {
  Connection(int fd, std::chrono::milliseconds write_timeout, FramingLimits limits)
      : fd(fd), stream(fd, write_timeout), framing(limits) {
    conn.stream = &stream;
    conn.fd = fd;
  }

  // kStreaming: a parked stream waiting for its next tick (deadline) or the
  // end of its context; its socket is not read meanwhile.
  enum class Phase { kIdle, kHead, kBody, kServing, kStreaming };

  const int fd;
  uint64_t id = 0;
  SocketStream stream;
  Conn conn;
  std::shared_ptr<HangupWatcher::Slot> hangup;
  SteadyClock::time_point opened = SteadyClock::now();
  // The current request's framing; the owner starts a new one per request.
  RequestFraming framing;
  size_t served = 0;       // requests answered so far
  size_t body_limit = 0;   // the current request's body on the wire, set by the head's check
  std::unique_ptr<ParkedStream> parked;  // set while the request is an open stream
  // The loop's, except while kServing (then the owner's).
  Phase phase = Phase::kIdle;
  // kIdle: since the connection opened or its last answer; kHead, kBody:
  // since the request's first byte. The longest waiting goes first when the
  // server is full.
  SteadyClock::time_point since = opened;
  SteadyClock::time_point body_since = opened;  // kBody: the head ended
  SteadyClock::time_point deadline = opened;  // kHead, kBody: closed when it passes; kStreaming: next tick
  bool saw_busy = false;  // an idle connection saw the server busy during this wait
};

// How the server refuses a request from its head.
struct Refusal {
  int status = 0;
  std::string_view code, message_key;
  bool retry_after = false;
};

// The whole answer of a refusal, written before any handler runs.
std::string RefusalText(const Refusal& refusal);

class ConnLoop {
 public:
  class Owner {
   public:
    virtual ~Owner() = default;
    // A request's first byte arrived on c: it is busy until its answer ends
    // or Closing(c, true).
    virtual void RequestBegan(Connection& c) = 0;
    // c's head is complete (the body may still be coming): a refusal to
    // write before closing, or nullopt to read on. Sets c.body_limit.
    virtual std::optional<Refusal> CheckHead(Connection& c) = 0;
    // A whole request is in c's buffer, or its parked stream's tick is due
    // (or its context ended); c is the owner's until Resume or Close. Must
    // not block.
    virtual void Dispatch(std::shared_ptr<Connection> c) = 0;
    // c closes; mid_request: a request had begun and was not answered.
    virtual void Closing(Connection& c, bool mid_request) = 0;
    // Idle connections get busy_idle_timeout instead of idle_timeout.
    virtual bool Busy() const = 0;
  };

  struct Timeouts {
    std::chrono::milliseconds header, idle, busy_idle, body_deadline, body_read;
  };

  ConnLoop(Owner& owner, Timeouts timeouts);
  ~ConnLoop();
  ConnLoop(const ConnLoop&) = delete;
  ConnLoop& operator=(const ConnLoop&) = delete;

  // A new connection (from the accepting thread); its first request's head
  // is due header after now.
  void Add(std::shared_ptr<Connection> c);
  // From the owner, done with c's request: c waits for its next one. Bytes
  // of it already in the buffer are framed at once. With c.parked set, c
  // waits for its stream's next tick at c.deadline instead.
  void Resume(std::shared_ptr<Connection> c);
  // From the owner: closes c now.
  void Close(const std::shared_ptr<Connection>& c);
  // The server is full: closes the n connections that have waited longest
  // among the idle ones and those still sending a request (never one a
  // worker serves, nor an open stream).
  void Evict(size_t n);
  // From now on idle connections are closed, the ones waiting now at once.
  void CloseIdle();
  // Closes every connection the loop holds now, mid-request ones too; parked
  // streams end by their contexts.
  void CloseAll();

 private:
  void Run();
  void Drain();
  void Arm(Connection& c);
  void OnReadable(const std::shared_ptr<Connection>& c);
  // Frames what c's buffer holds; checks the head, refuses, or dispatches.
  void Advance(const std::shared_ptr<Connection>& c);
  void Refuse(const std::shared_ptr<Connection>& c, const Refusal& refusal);
  void CloseHeld(const std::shared_ptr<Connection>& c);
  void CheckDeadlines(SteadyClock::time_point now);
  void EvictLongestWaiting(size_t n);
  void Wake();

  Owner& owner_;
  const Timeouts timeouts_;
  WakeableEpoll poll_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> close_idle_{false};
  uint64_t next_id_ = 1;  // under mu_

  std::mutex mu_;  // what other threads post to the loop
  std::vector<std::shared_ptr<Connection>> added_, resumed_;
  std::vector<uint64_t> closed_;
  bool close_all_ = false;
  size_t evict_ = 0;

  // The loop thread's own.
  std::unordered_map<uint64_t, std::shared_ptr<Connection>> table_;
  std::string scratch_;
  size_t peak_ = 0;  // the most connections held since memory was last given back
  std::thread thread_;
};

}  // namespace tarvos::platform::http::internal
