/*
 * Moves HTTP connections through their phases on a single epoll thread. Other threads never touch
 * table_: Add, Resume, Close and the evicting and closing calls leave what they want under mu_ or
 * in an atomic, and the next Drain applies it on the loop thread. Readable bytes go through
 * OnReadable into Advance, which waits for more, refuses, or passes a whole request to the owner.
 * The owner then holds the connection until it calls Resume or Close. CheckDeadlines closes late
 * connections and hands over streams whose tick is due.
 */
#include "tarvos/internal/platform/http/conn_loop.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/platform/memory/memory.h"

namespace tarvos::platform::http::internal {

namespace {

namespace wire = ::tarvos::pos::domain::wire;

// Connection ids start at 1, so an event carrying 0 can only be the wake-up.
constexpr uint64_t kLoopWake = 0;
// How often deadlines are looked at: the granularity of every time-out.
constexpr std::chrono::milliseconds kCheckEvery{50};
// One connection's bytes per wake, so a fast sender cannot hold the loop.
constexpr size_t kReadPerWake = 256u << 10;
// Size of one recv: four full reads of 64 KiB reach the 256 KiB allowed per wake.
constexpr size_t kScratchBytes = 64u << 10;

std::string_view ReasonOf(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

// "Expect: 100-continue" among the head's lines.
bool ExpectsContinue(std::string_view head) {
  size_t at = 0;
  while ((at = head.find('\n', at)) != std::string_view::npos) {
    ++at;
    // Without a '\r' the length is npos minus at, still larger than what is left, so substr stops
    // at the end of the head. The search for '\n' comes first, which skips the request line.
    std::string_view line = head.substr(at, head.find('\r', at) - at);
    if (line.size() < 7 || !EqualFold(line.substr(0, 7), "expect:")) continue;
    line.remove_prefix(7);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return EqualFold(line, "100-continue");
  }
  return false;
}

// A small answer to a socket that may not take it: what does not fit now is
// dropped, since the connection closes after it anyway.
void SendNow(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_DONTWAIT keeps a full socket from stalling the loop for everyone else, and MSG_NOSIGNAL
    // turns a write to a closed peer into an error instead of SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string RefusalText(const Refusal& refusal) {
  // Built first because Content-Length needs its size in bytes.
  const std::string body = wire::Marshal(ErrorEnvelope(refusal.code, refusal.message_key, ""));
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nX-Error-Code: {}\r\n{}"
                     "Connection: close\r\nContent-Length: {}\r\n\r\n{}",
                     refusal.status, ReasonOf(refusal.status), refusal.code,
                     refusal.retry_after ? "Retry-After: 5\r\n" : "", body.size(), body);
}

ConnLoop::ConnLoop(Owner& owner, Timeouts timeouts) : owner_(owner), timeouts_(timeouts), poll_(kLoopWake) {
  scratch_.resize(kScratchBytes);
  // Started last, since Run uses scratch_ and the other members at once.
  thread_ = std::thread([this] { Run(); });
}

ConnLoop::~ConnLoop() {
  // Set before the wake, so the loop sees it when it next tests its condition. The owner must
  // still be alive here: Run calls its Closing for the connections left over.
  quit_ = true;
  Wake();
  thread_.join();
}

void ConnLoop::Wake() { poll_.Wake(); }

void ConnLoop::Add(std::shared_ptr<Connection> c) {
  c->deadline = c->opened + timeouts_.header;
  {
    std::lock_guard lock(mu_);
    c->id = next_id_++;
    added_.push_back(c);
  }
  // Posted before it is watched: the loop knows it by its first event.
  epoll_event ev{};
  // One event per arming: after it the socket stays silent until Arm, so a connection being served
  // raises no read events.
  ev.events = EPOLLIN | EPOLLONESHOT;
  // The id and not the descriptor, because the system can reuse a closed descriptor's number at
  // once, while ids are not handed out twice.
  ev.data.u64 = c->id;
  if (::epoll_ctl(poll_.fd(), EPOLL_CTL_ADD, c->fd, &ev) != 0) Close(c);
}

void ConnLoop::Arm(Connection& c) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.u64 = c.id;
  (void)::epoll_ctl(poll_.fd(), EPOLL_CTL_MOD, c.fd, &ev);  // fails only for a socket closed meanwhile
}

void ConnLoop::Resume(std::shared_ptr<Connection> c) {
  // Looked at before c is posted; once it is in resumed_, the loop thread may be framing this same
  // buffer.
  const bool waiting = c->parked != nullptr || c->stream.Unread().empty();
  {
    std::lock_guard lock(mu_);
    resumed_.push_back(c);
  }
  // An idle connection is watched at once, so its next request loses no
  // time; bytes already there are framed by the loop.
  if (c->parked) {
    // Not read while it streams: the next tick is due by a deadline.
  } else if (waiting) {
    // Posting came first, so the Drain that follows this event's epoll_wait has already made c
    // idle when OnReadable sees it.
    Arm(*c);
  } else {
    // Bytes already read from the socket raise no epoll event, so the loop has to be woken to
    // frame them.
    Wake();
  }
}

void ConnLoop::Close(const std::shared_ptr<Connection>& c) {
  owner_.Closing(*c, false);
  ::shutdown(c->fd, SHUT_RDWR);
  ::close(c->fd);
  std::lock_guard lock(mu_);
  // Only the id is posted, since table_ belongs to the loop thread; the entry goes at the next
  // Drain.
  closed_.push_back(c->id);
}

void ConnLoop::CloseIdle() {
  close_idle_ = true;
  Wake();
}

void ConnLoop::Evict(size_t n) {
  {
    std::lock_guard lock(mu_);
    // The larger wish wins and they do not add up: 8 and then 3 before the loop wakes closes 8,
    // not 11.
    evict_ = std::max(evict_, n);
  }
  Wake();
}

void ConnLoop::EvictLongestWaiting(size_t n) {
  std::vector<std::shared_ptr<Connection>> waiting;
  for (const auto& [id, c] : table_) {
    if (c->phase == Connection::Phase::kIdle || c->phase == Connection::Phase::kHead ||
        c->phase == Connection::Phase::kBody) {
      waiting.push_back(c);
    }
  }
  n = std::min(n, waiting.size());
  auto longest = [](const auto& a, const auto& b) { return a->since < b->since; };
  // Only the split matters, not the order within it: with since at 10, 30 and 20 and n = 2, the
  // connections from 10 and 20 come first. The cap above keeps the middle iterator in range.
  std::nth_element(waiting.begin(), waiting.begin() + static_cast<ptrdiff_t>(n), waiting.end(), longest);
  for (size_t i = 0; i < n; ++i) CloseHeld(waiting[i]);
}

void ConnLoop::CloseAll() {
  {
    std::lock_guard lock(mu_);
    close_all_ = true;
  }
  Wake();
}

// For the loop thread only. Callers pass a shared_ptr of their own, not the one inside table_,
// because erasing the entry would destroy the argument.
void ConnLoop::CloseHeld(const std::shared_ptr<Connection>& c) {
  owner_.Closing(*c, c->phase == Connection::Phase::kHead || c->phase == Connection::Phase::kBody);
  ::shutdown(c->fd, SHUT_RDWR);
  ::close(c->fd);
  table_.erase(c->id);
}

void ConnLoop::Drain() {
  std::vector<std::shared_ptr<Connection>> added, resumed;
  std::vector<uint64_t> closed;
  bool close_all = false;
  size_t evict = 0;
  {
    std::lock_guard lock(mu_);
    // Everything is taken out in one short lock, so the owner's callbacks below run without mu_
    // and may post again; std::mutex cannot be locked twice by one thread.
    added.swap(added_);
    resumed.swap(resumed_);
    closed.swap(closed_);
    close_all = std::exchange(close_all_, false);
    evict = std::exchange(evict_, 0);
  }
  for (auto& c : added) table_.emplace(c->id, std::move(c));
  peak_ = std::max(peak_, table_.size());
  // After the additions: a connection added and closed between two rounds is in both lists, and
  // the other order would leave it in table_ for good.
  for (uint64_t id : closed) table_.erase(id);
  const auto now = SteadyClock::now();
  for (const auto& c : resumed) {
    if (c->parked) {
      c->phase = Connection::Phase::kStreaming;
      continue;
    }
    c->since = now;
    c->saw_busy = false;
    if (c->stream.Unread().empty()) {
      c->phase = Connection::Phase::kIdle;
      continue;
    }
    // A pipelined request: its first byte is here already.
    c->phase = Connection::Phase::kHead;
    c->deadline = now + timeouts_.header;
    owner_.RequestBegan(*c);
    Advance(c);
    if (c->phase == Connection::Phase::kHead || c->phase == Connection::Phase::kBody) Arm(*c);
  }
  if (evict > 0) EvictLongestWaiting(evict);
  // close_all was reset by the exchange and acts once, whereas close_idle_ stays set, so
  // connections that become idle later are closed by a following Drain.
  if (close_all || close_idle_) {
    // Collected first, because CloseHeld erases from table_ and would invalidate the iteration.
    // The other sweeps do the same.
    std::vector<std::shared_ptr<Connection>> closing;
    for (const auto& [id, c] : table_) {
      if (c->phase == Connection::Phase::kIdle ||
          (close_all && (c->phase == Connection::Phase::kHead || c->phase == Connection::Phase::kBody))) {
        closing.push_back(c);
      }
    }
    for (const auto& c : closing) CloseHeld(c);
  }
}

void ConnLoop::OnReadable(const std::shared_ptr<Connection>& c) {
  if (c->phase == Connection::Phase::kServing || c->phase == Connection::Phase::kStreaming) return;
  size_t got = 0;
  bool eof = false;
  while (got < kReadPerWake) {
    ssize_t n = ::recv(c->fd, scratch_.data(), scratch_.size(), MSG_DONTWAIT);
    if (n > 0) {
      c->stream.Append(std::string_view(scratch_.data(), static_cast<size_t>(n)));
      got += static_cast<size_t>(n);
      // A short read means the socket is empty for now, which saves a recv that would only return
      // EAGAIN. Anything that arrives later is reported after Arm.
      if (static_cast<size_t>(n) < scratch_.size()) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    eof = true;  // closed or reset
    break;
  }
  const auto now = SteadyClock::now();
  if (got > 0) {
    if (c->phase == Connection::Phase::kIdle) {
      c->phase = Connection::Phase::kHead;
      c->since = now;
      // The first request's head is due from the accept, later ones from
      // their first byte.
      if (c->served > 0) c->deadline = now + timeouts_.header;
      owner_.RequestBegan(*c);
    } else if (c->phase == Connection::Phase::kBody) {
      // Each read extends the wait, but never past the total. With body_read 10 s and
      // body_deadline 30 s, bytes at 25 s give min(30, 35), so the body is still due at 30 s.
      c->deadline = std::min(c->body_since + timeouts_.body_deadline, now + timeouts_.body_read);
    }
    Advance(c);
  }
  // Advance may have refused c, which erases it, or dispatched it. This stands before the eof
  // test, so a client that sent a whole request and then shut its sending side still gets it
  // served.
  if (!table_.contains(c->id) || c->phase == Connection::Phase::kServing) return;
  if (eof) return CloseHeld(c);
  Arm(*c);
}

void ConnLoop::Advance(const std::shared_ptr<Connection>& c) {
  using State = RequestFraming::State;
  const State state = c->framing.Scan(c->stream.Unread());
  switch (state) {
    case State::kNeedMore:
      return;
    case State::kBad:
      return Refuse(c, {400, "VALIDATION_FAILED", "errors.validation"});
    case State::kTooLarge:
      return Refuse(c, {c->framing.HeadTooLarge() ? 431 : 413, "VALIDATION_FAILED", "errors.validation"});
    case State::kHeadComplete:
    case State::kComplete:
      break;
  }
  // The phase changes to kBody below, so the head is checked once per request, however many reads
  // the body takes.
  if (c->phase == Connection::Phase::kHead) {
    if (auto refusal = owner_.CheckHead(*c)) return Refuse(c, *refusal);
    const auto now = SteadyClock::now();
    c->phase = Connection::Phase::kBody;
    c->body_since = now;
    c->deadline = now + std::min(timeouts_.body_deadline, timeouts_.body_read);
    // With kComplete the body is already here, and the client needs no interim answer.
    if (state == State::kHeadComplete &&
        ExpectsContinue(c->stream.Unread().substr(0, c->framing.HeadBytes()))) {
      SendNow(c->fd, "HTTP/1.1 100 Continue\r\n\r\n");
      c->stream.DropInterimAnswer();
    }
  }
  // A pipelined request may follow a complete one and must not count. With a 200-byte head, a
  // 1000-byte body and 300 bytes of the next request, this gives 1200, and so a body of 1000. An
  // unfinished body is measured by what has arrived, which refuses an oversized one early.
  const size_t buffered = state == State::kComplete ? c->framing.RequestBytes() : c->stream.Unread().size();
  if (buffered - c->framing.HeadBytes() > c->body_limit) {
    return Refuse(c, {413, "VALIDATION_FAILED", "errors.validation"});
  }
  if (state == State::kComplete) {
    // Set before Dispatch, because from that call on c is the owner's.
    c->phase = Connection::Phase::kServing;
    owner_.Dispatch(c);
  }
}

void ConnLoop::Refuse(const std::shared_ptr<Connection>& c, const Refusal& refusal) {
  SendNow(c->fd, RefusalText(refusal));
  CloseHeld(c);
}

void ConnLoop::CheckDeadlines(SteadyClock::time_point now) {
  const bool busy = owner_.Busy();
  const auto busy_idle = std::min(timeouts_.busy_idle, timeouts_.idle);
  std::vector<std::shared_ptr<Connection>> expired, due;
  for (const auto& [id, c] : table_) {
    switch (c->phase) {
      case Connection::Phase::kServing:
        break;
      case Connection::Phase::kStreaming:
        if (now >= c->deadline || c->parked->writer->StreamContext().Done()) due.push_back(c);
        break;
      case Connection::Phase::kIdle:
        // A connection that has not yet had an answer is held to the header deadline from Add, not
        // to the idle time-outs.
        if (c->served == 0) {
          if (now >= c->deadline) expired.push_back(c);
          break;
        }
        // Stays set for the rest of this wait: with idle 60 s and busy_idle 5 s, one busy moment
        // at 3 s closes the connection at 5 s even if the server is calm again.
        c->saw_busy = c->saw_busy || busy;
        if (now >= c->since + (c->saw_busy ? busy_idle : timeouts_.idle)) expired.push_back(c);
        break;
      case Connection::Phase::kHead:
      case Connection::Phase::kBody:
        if (now >= c->deadline) expired.push_back(c);
        break;
    }
  }
  for (const auto& c : expired) CloseHeld(c);
  // A crowd that has gone leaves its buffers in the allocator's free lists:
  // they go back to the system.
  if (peak_ >= 1024 && table_.size() < peak_ / 4) {
    ::tarvos::platform::memory::Trim();
    // Starts a new measure: a peak of 2000 falling to 499 trims once, and then 499 is below 1024,
    // so nothing is trimmed until a crowd builds up again.
    peak_ = table_.size();
  }
  for (const auto& c : due) {
    c->phase = Connection::Phase::kServing;
    owner_.Dispatch(c);
  }
}

void ConnLoop::Run() {
  epoll_event events[256];
  auto next_check = SteadyClock::now() + kCheckEvery;
  while (!quit_) {
    // Rounded up, since 0.4 ms cut down to 0 would make the loop spin until the check is due. The
    // clamp turns an overdue check into 0, because a negative time-out makes epoll_wait block
    // without limit.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_check - SteadyClock::now()).count();
    const int n = ::epoll_wait(poll_.fd(), events, 256, static_cast<int>(std::clamp<int64_t>(wait, 0, 1000)));
    // Before the events, so that a new connection is in table_ when its first event is looked up.
    Drain();
    // An interrupted wait returns -1, and then no event is handled.
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kLoopWake) {
        poll_.Drain();
        continue;
      }
      auto it = table_.find(events[i].data.u64);
      if (it == table_.end()) continue;  // closed meanwhile
      // A copy, because OnReadable may erase the table's entry while c is still in use.
      auto c = it->second;
      OnReadable(c);
    }
    const auto now = SteadyClock::now();
    if (now >= next_check) {
      CheckDeadlines(now);
      // Counted from now, so a slow round is not followed by a burst of checks to catch up.
      next_check = now + kCheckEvery;
    }
  }
  Drain();
  std::vector<std::shared_ptr<Connection>> left;
  for (const auto& [id, c] : table_) {
    // A connection being served is still the owner's, so its socket is not closed here.
    if (c->phase != Connection::Phase::kServing) left.push_back(c);
  }
  for (const auto& c : left) CloseHeld(c);
}

}  // namespace tarvos::platform::http::internal
