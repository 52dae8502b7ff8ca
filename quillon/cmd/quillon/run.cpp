/*
 * Starts the agent and keeps it linked to the core: reads the settings, opens and migrates the
 * store, then builds one service that successive sessions share. A session dials, greets and
 * serves on a connection of its own. In standalone mode a loop opens the next session after a
 * backoff; otherwise the single session's result is the result of Run. A context derived from the
 * caller's reaches the sessions and the sleep between them, and Main cancels its parent from a
 * watcher thread when a stop is signalled.
 */
#include "quillon/cmd/quillon/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/idgen/uuid_generator.h"
#include "platform/logging/sink.h"
#include "platform/signals/signals.h"
#include "platform/sqlite/database.h"
#include "platform/process/process.h"
#include "quillon/cmd/quillon/settings.h"
#include "quillon/internal/device/linux_io.h"
#include "quillon/internal/link/client.h"
#include "quillon/internal/link/dial.h"
#include "quillon/internal/store/store.h"

namespace quillon::cmd::quillon {

using ::platform::Context;
using ::platform::Error;
using ::platform::Fail;
using ::platform::Status;

namespace {

constexpr auto kShortWait = std::chrono::seconds(1);
// Used twice: as the ceiling of the wait, and as the session length beyond which the backoff
// starts over.
constexpr auto kLongestWait = std::chrono::seconds(30);

std::string NewID() { return ::platform::idgen::UUIDGenerator().NewID(); }

// Creates the missing directories of path, owner-only.
Status MakeDirs(const std::filesystem::path& dir) {
  // Grows by one component per turn: "state/agent" makes "state" first, then "state/agent".
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    // A part that exists is passed over and keeps its mode; 0700 applies to the directories made
    // here. When a regular file sits in the middle of the path, the mkdir of the part below it
    // fails.
    if (mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail("mkdir " + at.string() + ": " + std::strerror(errno));
    }
  }
  return {};
}

}  // namespace

::platform::agentlink::HelloPayload HelloFor(std::string instance_id, std::string token) {
  return {.kind = std::string(kAdapterKind),
          .adapter_version = std::string(kAdapterVersion),
          .capabilities = {"usb_discovery", "raw_print", "queue_management"},
          .instance_id = std::move(instance_id),
          .token = std::move(token)};
}

Duration ReconnectBackoff::Next(bool clean_end, Duration lasted) {
  Duration wait = clean_end || lasted > kLongestWait ? Duration(kShortWait) : next_;
  // Derived from the wait just handed out, not from the old next_, so a reset carries on: after a
  // clean end the waits are 1 s, then 2 s for a quick failure. From 16 s the doubling gives 32 s,
  // which is cut to 30 s.
  next_ = std::min<Duration>(wait * 2, kLongestWait);
  return wait;
}

Status RunSession(const Context& ctx, service::Service& service, const logging::Logger& log,
                  const std::string& pipe_name, const std::string& core_addr, const std::string& token,
                  const std::string& instance_id) {
  // Declared before the client, which gets a plain reference to the stream, so that the stream is
  // destroyed after it.
  std::unique_ptr<::platform::stream::FdStream> conn;
  // The choice is final for the session: a pipe that can't be dialled is an error, with no second
  // try over TCP.
  if (!pipe_name.empty()) {
    auto dialled = link::DialNamedPipe(ctx, pipe_name, kConnectLimit);
    if (!dialled) return Fail(Error::Wrap(dialled.error(), "connect to core pipe " + pipe_name + ": "));
    conn = std::move(*dialled);
  } else {
    auto dialled = link::DialTCP(core_addr, kConnectLimit);
    if (!dialled) return Fail(Error::Wrap(dialled.error(), "connect to core at " + core_addr + ": "));
    conn = std::move(*dialled);
  }
  link::Client client(*conn, &service);
  // Each greeting carries a fresh id, while instance_id stays the same from session to session.
  // Serving starts only after the greeting is acknowledged.
  auto ack = client.Hello(ctx, NewID(), kConnectLimit, HelloFor(instance_id, token));
  if (!ack) return Fail(Error::Wrap(ack.error(), "adapter.hello handshake failed: "));
  log.Info("quillon agent connected to core", {{"operation", "adapter.startup"},
                                               {"action", "handshake"},
                                               {"result", "success"},
                                               {"core_version", ack->core_version},
                                               {"instance_id", instance_id}});
  // Once ctx has ended, an error from Serve is taken as part of stopping, and the session counts
  // as ended cleanly.
  if (auto served = client.Serve(ctx); !served && !ctx.Err()) {
    return Fail(Error::Wrap(served.error(), "adapter session ended: "));
  }
  return {};
}

Status Run(const Context& parent, const Options& options) {
  const logging::Logger& log = *options.logger;
  auto settings = LoadSettings(options.env);
  if (!settings) return Fail(settings.error());
  std::filesystem::path dir = std::filesystem::path(settings->store_path).parent_path();
  // A bare file name has an empty parent, so there is nothing to create.
  if (!dir.empty() && dir != ".") {
    if (auto made = MakeDirs(dir); !made) return Fail(Error::Wrap(made.error(), "create local store directory: "));
  }
  auto db = ::platform::sqlite::Database::OpenRaw(settings->store_path);
  if (!db) return Fail(Error::Wrap(db.error(), "open local store: "));
  // Works on the database that db owns; db is declared first and therefore outlives the store.
  store::Store store(**db);
  if (auto migrated = store.Migrate(parent); !migrated) {
    return Fail(Error::Wrap(migrated.error(), "migrate local store: "));
  }
  // Comes after the migration, so an agent without an endpoint still leaves a ready store and
  // returns success.
  if (settings->pipe_name.empty() && settings->core_addr.empty()) {
    log.Info("quillon agent idle: no core endpoint configured",
             {{"operation", "adapter.startup"}, {"action", "connect"}, {"result", "skipped"}});
    return {};
  }
  // Chosen once, before the first session, so that reconnects greet under the same id.
  const std::string instance_id = settings->instance_id.empty() ? NewID() : settings->instance_id;
  auto [ctx, cancel] = Context::WithCancel(parent);
  // Cancels ctx on every return path below.
  struct CancelOnExit {
    ::platform::CancelFunc& cancel;
    ~CancelOnExit() { cancel(); }
  } cancel_on_exit{cancel};

  // The service gets a bare pointer, so io has to stay in scope as long as the service does.
  std::shared_ptr<service::DeviceIO> io = options.devices ? options.devices(*settings) : nullptr;
  service::Service service(store, io.get(), std::make_shared<::platform::clock::SystemClock>(), options.logger);
  auto session = [&] {
    return RunSession(ctx, service, log, settings->pipe_name, settings->core_addr, settings->Token(), instance_id);
  };
  if (!settings->standalone) return session();

  ReconnectBackoff backoff;
  while (true) {
    auto started = std::chrono::steady_clock::now();
    // The context is looked at before the outcome: a stop during the session ends Run without
    // error, even if the session itself reported one. Otherwise failures are logged and retried,
    // never returned.
    Status ended = session();
    if (ctx.Err()) return {};
    // The measured time includes dialling and greeting.
    Duration wait = backoff.Next(ended.has_value(), std::chrono::steady_clock::now() - started);
    log.Warn("quillon standalone session ended; reconnecting",
             {{"operation", "adapter.startup"},
              {"action", "reconnect"},
              {"result", "scheduled"},
              {"backoff_ms", std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()},
              {"error", ended ? std::string("<nil>") : ended.error().Text()}});
    if (!ctx.Sleep(std::chrono::duration_cast<Context::Clock::duration>(wait))) return {};
  }
}

std::shared_ptr<service::DeviceIO> LinuxDevices(const Settings& settings) {
  return std::make_shared<device::LinuxIO>(
      device::SysfsRoots{.sysfs = settings.sysfs_root, .devices = settings.device_root},
      std::make_shared<::platform::process::SpawnRunner>());
}

int Main(DeviceFactory devices) {
  auto logger = std::make_shared<logging::Logger>(::platform::logging::StderrSink());
  auto& stop = ::platform::signals::StopSignal::Install();
  auto [root, cancel] = Context::WithCancel(Context::Background());
  // The thread holds its own copy of cancel and does nothing but wait, so Run can stay on the main
  // thread.
  std::thread watcher([&stop, cancel = cancel] {
    stop.WaitForStop();
    cancel();
  });
  Status result = Run(root, Options{.logger = logger, .devices = std::move(devices)});
  stop.Trigger(0);  // ends the watcher when no signal came
  // Must follow the trigger: without it, a Run that ends by itself would leave this join waiting
  // for a signal. Leaving the scope without joining would terminate the process.
  watcher.join();
  if (!result) {
    logger->Error("quillon agent stopped", {{"error", result.error().Text()}});
    return 1;
  }
  return 0;
}

}  // namespace quillon::cmd::quillon
