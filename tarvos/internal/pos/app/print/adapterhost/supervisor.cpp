/*
 * Keeps an adapter agent connected and publishes its live session to the rest of the program
 * through a shared ClientRef. Supervisor opens a listener, launches the agent as a child process,
 * waits for it to connect and authenticate, runs the session, and starts over after a growing
 * delay. ListenSupervisor launches nothing: it listens on a TCP address, greets several
 * connections in parallel and serves the first that authenticates. Both put the session into the
 * ClientRef before running it and take it out before the goodbye. Both Run methods block until
 * their context ends, and helper threads are joined before the function that started them returns.
 */
#include "tarvos/internal/pos/app/print/adapterhost/supervisor.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"

namespace tarvos::pos::app::print::adapterhost {
namespace {

namespace logging = platform::logging;
namespace process = ::platform::process;
using ::platform::Error;
using ::platform::Fail;
using ::platform::Status;
using namespace std::chrono_literals;

constexpr std::string_view kDefaultKind = "quillon";
constexpr std::string_view kDefaultInstance = "main";

bool SleepOnContext(const Context& ctx, Duration d) { return ctx.Sleep(d); }

// Text made only of white space counts as missing: "  " gives the fallback, while " till2 " gives
// "till2".
std::string OrDefault(std::string_view text, std::string_view fallback) {
  std::string_view trimmed = ::platform::text::TrimSpace(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

std::string Entry(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + std::string(value);
}

// Lets an agent with the expected token through and logs the refusal of any
// other; thread-safe.
Authorize TokenCheck(std::string expected, std::string operation, std::string kind,
                     std::shared_ptr<const logging::Logger> logger) {
  // The callback owns copies of its strings and a share of the logger, so it can outlive this call
  // and run on the greeting threads.
  return [expected = std::move(expected), operation = std::move(operation), kind = std::move(kind),
          logger = std::move(logger)](const agentlink::HelloPayload& hello) {
    if (TokenMatches(hello.token, expected)) return true;
    logging::Log(logger.get(), logging::Level::kWarn, "adapter connection rejected: token mismatch",
                 {.operation = operation, .action = "authorize", .result = "rejected",
                  .error_code = "ADAPTER_TOKEN_MISMATCH"},
                 {{"adapter_kind", kind}, {"adapter_instance_id", hello.instance_id}});
    return false;
  };
}

// Drops any part of a millisecond, so 1.9 ms is logged as 1.
int64_t Millis(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

ListenerFactory LocalSocketListenerFactory() {
  return [](const Context&, const SupervisorConfig& cfg) {
    return ListenLocalSocket(cfg.kind, cfg.instance, cfg.socket_dir);
  };
}

// Making the token is the one step here that reports failure. It is made once per configuration,
// not per launch, so every restart under this configuration hands the agent the same token.
// connect_timeout is not set here; the Supervisor constructor replaces it if it is zero or
// negative.
Result<SupervisorConfig> DefaultQuillonSupervisorConfig(std::string command_path, std::string core_version) {
  auto token = NewToken();
  if (!token) return Fail(token.error());
  SupervisorConfig cfg;
  cfg.kind = std::string(kDefaultKind);
  cfg.instance = std::string(kDefaultInstance);
  cfg.command_path = std::move(command_path);
  cfg.core_version = std::move(core_version);
  cfg.token = std::move(*token);
  cfg.listener_factory = LocalSocketListenerFactory();
  cfg.restart_min_backoff = 1s;
  cfg.restart_max_backoff = 30s;
  cfg.restart_reset_after = 60s;
  return cfg;
}

// Fills the gaps in the configuration so the other methods need no checks of their own: client_ is
// never null, and the delays and timeouts are positive. The command path and listener factory have
// no default and are checked in Run.
Supervisor::Supervisor(std::shared_ptr<ClientRef> client, SupervisorConfig cfg)
    : cfg_(std::move(cfg)), client_(client ? std::move(client) : std::make_shared<ClientRef>()) {
  cfg_.kind = OrDefault(cfg_.kind, kDefaultKind);
  cfg_.instance = OrDefault(cfg_.instance, kDefaultInstance);
  if (cfg_.restart_min_backoff <= Duration::zero()) cfg_.restart_min_backoff = 1s;
  if (cfg_.restart_max_backoff <= Duration::zero()) cfg_.restart_max_backoff = 30s;
  if (cfg_.restart_reset_after <= Duration::zero()) cfg_.restart_reset_after = 60s;
  if (cfg_.connect_timeout <= Duration::zero()) cfg_.connect_timeout = 60s;
  if (!cfg_.logger) cfg_.logger = logging::Default();
  // Must follow the line above, so that the host inherits the default logger when none was
  // configured.
  if (!cfg_.host_config.logger) cfg_.host_config.logger = cfg_.logger;
  if (cfg_.host_config.core_version.empty()) cfg_.host_config.core_version = cfg_.core_version;
  if (!cfg_.launcher) cfg_.launcher = std::make_shared<process::SpawnLauncher>();
  if (!cfg_.wait) cfg_.wait = SleepOnContext;
}

// Fails only when the configuration lacks a command path or listener factory. A failed attempt is
// logged and retried, and a stop through ctx returns success.
Status Supervisor::Run(const Context& ctx) {
  if (::platform::text::IsBlank(cfg_.command_path)) return Fail("adapterhost: command path is required");
  if (!cfg_.listener_factory) return Fail("adapterhost: listener factory is required");
  // With a minimum of 1s and a maximum of 30s, attempts that keep failing are spaced 1, 2, 4, 8,
  // 16, 30, 30 seconds apart.
  Duration delay = cfg_.restart_min_backoff;
  while (!ctx.Done()) {
    // Stays zero unless the attempt got as far as a published session, so failures to launch or
    // connect never reset the delay.
    Duration online{};
    Status attempt = RunAttempt(ctx, online);
    client_->SetSession(nullptr);
    if (ctx.Done()) break;
    // A crash after a long healthy run starts the count again, so one bad
    // week does not leave every later crash waiting the longest delay.
    if (online >= cfg_.restart_reset_after) delay = cfg_.restart_min_backoff;
    // Stays empty when the session ended without an error; the restart is scheduled all the same.
    std::optional<Error> cause;
    if (!attempt) cause = attempt.error();
    logging::Log(cfg_.logger.get(), logging::Level::kWarn, "adapter supervisor restarting",
                 {.operation = "adapterhost.supervisor", .action = "restart", .result = "scheduled"},
                 {{"adapter_kind", cfg_.kind}, {"backoff_ms", Millis(delay)}, {"error", cause}});
    // A false result means the wait was cut short, so the loop ends without another launch.
    if (!cfg_.wait(ctx, delay)) break;
    delay = std::min(delay * 2, cfg_.restart_max_backoff);
  }
  return {};
}

// Runs one full life of the agent: listen, launch, accept, greet, serve, say goodbye, kill. The
// result says why it ended, and online receives how long the session was published.
Status Supervisor::RunAttempt(const Context& ctx, Duration& online) {
  auto [attempt_ctx, cancel] = Context::WithCancel(ctx);
  // The listener is opened before the child starts, because the child needs its endpoint in the
  // environment and may connect at once.
  auto made = cfg_.listener_factory(attempt_ctx, cfg_);
  if (!made) {
    cancel();
    return Fail(made.error());
  }
  std::unique_ptr<AgentListener> listener = std::move(made->listener);

  // Works on a copy of the configured environment, so the entries added below do not pile up in
  // cfg_.env over restarts.
  process::Command command{.path = cfg_.command_path, .args = cfg_.args, .env = cfg_.env};
  command.env.push_back(Entry(made->endpoint.env_name, made->endpoint.value));
  command.env.push_back(Entry(kInstanceIDEnv, cfg_.instance));
  command.env.push_back(Entry(kOneShotTokenEnv, cfg_.token));
  command.env.push_back(Entry(kCoreVersionEnv, cfg_.core_version));
  auto started = cfg_.launcher->Start(command);
  if (!started) {
    cancel();
    return Fail(Error::Wrap(started.error(), "adapterhost: start " + cfg_.command_path + ": "));
  }
  std::unique_ptr<process::Child> child = std::move(*started);

  // One thread reaps the child; another closes the listener once the child
  // has gone or the attempt ends, so a child that dies before it connects
  // ends the wait for its connection. The child itself is killed when the
  // attempt ends, after the goodbye, so an agent stopped with corvane still
  // hears it; every wait before that ends with the attempt's context.
  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;
  std::thread reaper([&] {
    (void)child->Wait();  // how it ended does not change what comes next
    {
      // Set under the lock so that a waiter which has just found exited false cannot miss the
      // notification and sleep on.
      std::lock_guard lock(mu);
      exited = true;
    }
    cv.notify_all();
  });
  std::thread closer([&, actx = attempt_ctx] {
    std::unique_lock lock(mu);
    actx.Wait(lock, cv, [&] { return exited; });
    // Unlocked first, so the reaper can still take mu to record the exit while the listener is
    // closing.
    lock.unlock();
    listener->Close();
  });

  std::shared_ptr<::platform::stream::FdStream> conn;
  // Every return after the threads have started must go through here, since destroying a thread
  // that was not joined terminates the program. The order matters: cancel wakes the closer and
  // Kill lets the reaper's Wait return, so both joins can complete. Joining first could block for
  // as long as the child lives.
  auto finish = [&](Status result) {
    cancel();
    child->Kill();
    if (conn) conn->Close();
    closer.join();
    reaper.join();
    return result;
  };

  // This limit covers only the wait for a connection; the greeting and the session run under the
  // attempt's own context.
  auto [connect_ctx, connect_done] = Context::WithTimeout(attempt_ctx, cfg_.connect_timeout);
  auto accepted = listener->Accept(connect_ctx);
  connect_done();
  if (!accepted) return finish(Fail(Error::Wrap(accepted.error(), "adapterhost: accept adapter connection: ")));
  // From here on finish also closes the connection.
  conn = *accepted;

  Host host(cfg_.kind, cfg_.host_config);
  auto session =
      host.Accept(attempt_ctx, conn, TokenCheck(cfg_.token, "adapterhost.supervisor", cfg_.kind, cfg_.logger));
  if (!session) return finish(Fail(session.error()));
  agentlink::HelloPayload hello = (*session)->Hello();

  client_->SetSession(*session);
  logging::Log(cfg_.logger.get(), logging::Level::kInfo, "adapter supervisor online",
               {.operation = "adapterhost.supervisor", .action = "session", .result = "online"},
               {{"adapter_kind", cfg_.kind}, {"adapter_instance_id", hello.instance_id}});
  // A steady clock keeps the measured time right when the system clock is changed.
  const auto published = std::chrono::steady_clock::now();
  Status beat = (*session)->Run(attempt_ctx);
  // Withdrawn before the goodbye, so callers stop picking up a session that is shutting down. The
  // time is taken next, so the goodbye does not count towards the reset of the delay.
  client_->SetSession(nullptr);
  online = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - published);
  {
    // Its own bound, so the goodbye is still tried when corvane stops.
    auto [bye_ctx, bye_done] = Context::WithTimeout(Context::Background(), host.config().shutdown_timeout);
    // A failed goodbye changes nothing: the child is killed next. After a
    // good one the agent may close its own store within the same bound.
    if ((*session)->Shutdown(bye_ctx)) {
      std::unique_lock lock(mu);
      (void)bye_ctx.Wait(lock, cv, [&] { return exited; });  // the kill below follows either way
    }
    bye_done();
  }
  return finish(beat);
}

// Fills the gaps in the configuration. The address and token are trimmed but get no default, and
// Run refuses an empty address.
ListenSupervisor::ListenSupervisor(std::shared_ptr<ClientRef> client, ListenConfig cfg)
    : cfg_(std::move(cfg)), client_(client ? std::move(client) : std::make_shared<ClientRef>()) {
  cfg_.kind = OrDefault(cfg_.kind, kDefaultKind);
  cfg_.addr = std::string(::platform::text::TrimSpace(cfg_.addr));
  cfg_.token = std::string(::platform::text::TrimSpace(cfg_.token));
  if (cfg_.accept_retry_delay <= Duration::zero()) cfg_.accept_retry_delay = 1s;
  if (cfg_.greeting_timeout <= Duration::zero()) cfg_.greeting_timeout = 3s;
  if (!cfg_.logger) cfg_.logger = logging::Default();
  if (!cfg_.host_config.logger) cfg_.host_config.logger = cfg_.logger;
  if (!cfg_.wait) cfg_.wait = SleepOnContext;
}

Status ListenSupervisor::Run(const Context& ctx) {
  if (cfg_.addr.empty()) return Fail("adapterhost: listen address is required");
  auto listener = ListenTCP(cfg_.addr);
  if (!listener) return Fail(listener.error());
  return RunWithListener(ctx, **listener);
}

// Serves agents one after another until ctx ends. The listener belongs to the caller and must
// outlive this call.
Status ListenSupervisor::RunWithListener(const Context& ctx, AgentListener& listener) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread closer([&] {
    std::unique_lock lock(mu);
    // A true result means the serving loop has already finished, so there is nothing left to
    // interrupt; otherwise ctx has ended and the listener is closed.
    if (ctx.Wait(lock, cv, [&] { return done; })) return;
    lock.unlock();
    listener.Close();
  });
  // Wakes and joins the closer, which holds references to this function's locals and so must end
  // before they do.
  auto finish = [&] {
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_all();
    closer.join();
    return Status{};
  };

  logging::Log(cfg_.logger.get(), logging::Level::kInfo, "adapter listen supervisor started",
               {.operation = "adapterhost.listen", .action = "listen", .result = "success"},
               {{"adapter_kind", cfg_.kind}, {"listen_addr", cfg_.addr}, {"token_required", !cfg_.token.empty()}});
  while (true) {
    // Comes back empty when no agent won, for instance because ctx ended; if ctx is still live,
    // the loop simply tries again.
    auto greeted = AcceptAgent(ctx, listener);
    if (ctx.Done()) return finish();
    // One agent at a time: the next one waits in the listener's queue.
    if (greeted) ServeSession(ctx, greeted->session, greeted->conn);
    if (ctx.Done()) return finish();
  }
}

// Returns the first agent to authenticate, with its connection still open, or nothing if the phase
// ended without one. All greeting threads are joined before it returns.
std::optional<ListenSupervisor::Greeted> ListenSupervisor::AcceptAgent(const Context& ctx, AgentListener& listener) {
  // Every connection is greeted on a thread of its own with a short limit, so
  // a device that connects and stays silent cannot keep the agent out; the
  // first agent that authenticates wins and the others are closed.
  auto [phase, end_phase] = Context::WithCancel(ctx);
  // The flag is shared with the greeting thread, which sets it near its end, so reap can tell
  // which threads can be joined without a long wait.
  struct Pending {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  // Guards winner and running, which the greeting threads change. The pending list needs no lock
  // because only the calling thread touches it.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Greeted> winner;
  std::list<Pending> pending;
  size_t running = 0;
  Config host_config = cfg_.host_config;
  host_config.hello_timeout = cfg_.greeting_timeout;
  const Host host(cfg_.kind, host_config);
  const Authorize authorize = TokenCheck(cfg_.token, "adapterhost.listen", cfg_.kind, cfg_.logger);
  // With all set to false it joins just the greetings that have finished, so the list stays short
  // during a long wait; with true it waits for the rest as well.
  auto reap = [&](bool all) {
    for (auto it = pending.begin(); it != pending.end();) {
      if (all || it->finished->load()) {
        it->thread.join();
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
  };

  while (!phase.Done()) {
    {
      // At most kMaxGreetings at once: the next connection waits in the
      // listener's queue until a greeting ends or runs out of time.
      std::unique_lock lock(mu);
      phase.Wait(lock, cv, [&] { return running < kMaxGreetings; });
    }
    reap(false);
    if (phase.Done()) break;
    // The phase may end while this waits, because a greeting won or ctx ended. A connection that
    // still came through is closed here, as no greeting will take charge of it.
    auto conn = listener.Accept(phase);
    if (phase.Done()) {
      if (conn) (*conn)->Close();
      break;
    }
    if (!conn) {
      logging::Log(cfg_.logger.get(), logging::Level::kWarn, "adapter listen accept failed",
                   {.operation = "adapterhost.listen", .action = "accept", .result = "failed"},
                   {{"adapter_kind", cfg_.kind}, {"error", conn.error()}});
      // The pause keeps a listener that fails repeatedly from spinning this loop and flooding the
      // log.
      if (!cfg_.wait(phase, cfg_.accept_retry_delay)) break;
      continue;
    }
    {
      std::lock_guard lock(mu);
      // Counted before the thread starts, so the limit check on the next pass already includes
      // this greeting.
      running++;
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<::platform::stream::FdStream> stream = *conn;
    // The context, stream and flag are copied because they change or go away with each pass. The
    // rest is held by reference, which stays valid because reap(true) joins every greeter before
    // the function returns.
    std::thread greeter([&, phase_ctx = phase, stream, finished] {
      auto session = host.Accept(phase_ctx, stream, authorize);
      bool won = false;
      {
        std::lock_guard lock(mu);
        // Testing and setting winner under one lock lets a single greeting win. If two agents
        // authenticate at nearly the same time, the second finds winner set and is closed, even if
        // end_phase has not been called yet.
        if (session && !winner && !phase_ctx.Done()) {
          winner = Greeted{*session, stream};
          won = true;
        }
        running--;
      }
      // Accept has logged a failed greeting; a later one is simply closed.
      if (!won) stream->Close();
      finished->store(true);
      cv.notify_all();
      // Stops the accept loop and the other greetings; it comes after winner is stored, so the
      // loop cannot leave without it.
      if (won) end_phase();
    });
    pending.push_back({std::move(greeter), std::move(finished)});
  }
  // Still needed when the loop stopped because the retry wait returned false: without it, the join
  // below could last until each greeting ran out of time.
  end_phase();  // the greetings still running end at once
  reap(true);
  std::lock_guard lock(mu);
  return winner;
}

// Blocks until the session is over, which is what keeps service to one agent at a time.
void ListenSupervisor::ServeSession(const Context& ctx, const std::shared_ptr<Session>& session,
                                    const std::shared_ptr<::platform::stream::FdStream>& conn) {
  agentlink::HelloPayload hello = session->Hello();
  client_->SetSession(session);
  logging::Log(cfg_.logger.get(), logging::Level::kInfo, "standalone adapter online",
               {.operation = "adapterhost.listen", .action = "session", .result = "online"},
               {{"adapter_kind", cfg_.kind},
                {"adapter_instance_id", hello.instance_id},
                {"adapter_version", hello.adapter_version}});
  Status beat = session->Run(ctx);
  client_->SetSession(nullptr);
  {
    // Starts from a background context because ctx may already have ended, which would cut the
    // goodbye off at once. The host that greeted this agent is gone by now, so the defaults are
    // applied to the configuration again to get the limit.
    auto [bye_ctx, bye_done] = Context::WithTimeout(Context::Background(), WithDefaults(cfg_.host_config).shutdown_timeout);
    (void)session->Shutdown(bye_ctx);  // a failed goodbye changes nothing: the connection closes next
    bye_done();
  }
  std::optional<Error> cause;
  if (!beat) cause = beat.error();
  logging::Log(cfg_.logger.get(), logging::Level::kWarn, "standalone adapter session ended",
               {.operation = "adapterhost.listen", .action = "session", .result = "offline"},
               {{"adapter_kind", cfg_.kind}, {"error", cause}});
  // Closed last, since the goodbye above still needs the connection.
  conn->Close();
}

}  // namespace tarvos::pos::app::print::adapterhost
