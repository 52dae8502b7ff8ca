// Keeping one printer agent connected. Supervisor starts the agent program
// as corvane's child on a private local socket, greets it, checks its one-shot
// token, publishes the session in the ClientRef while the heartbeat holds, and
// after every ended session (or failed start) kills the child and starts the
// next one after a delay that doubles up to a limit; a session that stayed
// online long enough brings the delay back to its first step.
// ListenSupervisor instead serves standalone agents that dial in over TCP,
// one at a time, greeting several connections at once so a silent one does
// not keep the agent out. Run blocks on the caller's task until its context ends;
// the per-attempt helper threads are joined before an attempt returns.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "tarvos/internal/pos/app/print/adapterhost/client_ref.h"
#include "tarvos/internal/pos/app/print/adapterhost/endpoints.h"
#include "tarvos/internal/pos/app/print/adapterhost/session.h"

namespace tarvos::pos::app::print::adapterhost {

struct SupervisorConfig;

// Makes the listener of one attempt and the endpoint the child is given.
using ListenerFactory = std::function<Result<ListenerWithEndpoint>(const Context&, const SupervisorConfig&)>;
// Waits out a restart delay: false when ctx ended first. Tests skip the wait.
using BackoffWait = std::function<bool(const Context&, Duration)>;

struct SupervisorConfig {
  std::string kind{};      // "quillon" when blank
  std::string instance{};  // "main" when blank
  std::string command_path{};
  std::vector<std::string> args{};
  std::string core_version{};
  std::string token{};  // the one-shot token every child of this process gets
  std::vector<std::string> env{};  // "NAME=value", added to the child's environment
  Config host_config{};
  ListenerFactory listener_factory{};
  // Where the local socket lives when XDG_RUNTIME_DIR is not set: a private
  // directory of this program's own (corvane's is beside its database).
  std::string socket_dir{};
  Duration restart_min_backoff{};  // 1 s when zero or negative
  Duration restart_max_backoff{};  // 30 s when zero or negative
  // A session online at least this long was a healthy agent: the restart
  // after it waits the first delay again. 60 s when zero or negative.
  Duration restart_reset_after{};
  // How long a started child may take to connect before it is ended and
  // started again; 60 s when zero or negative (an agent migrates its store
  // before it dials).
  Duration connect_timeout{};
  std::shared_ptr<const platform::logging::Logger> logger{};  // the process logger
  std::shared_ptr<::platform::process::Launcher> launcher{};    // posix_spawn
  BackoffWait wait{};                                         // sleeps on the context
};

// The local-socket factory: the private socket of PipeName(kind, instance),
// in XDG_RUNTIME_DIR or else in socket_dir.
ListenerFactory LocalSocketListenerFactory();

// The defaults, a fresh one-shot token and the local-socket factory.
Result<SupervisorConfig> DefaultQuillonSupervisorConfig(std::string command_path, std::string core_version);

class Supervisor {
 public:
  // client null: the supervisor makes its own.
  Supervisor(std::shared_ptr<ClientRef> client, SupervisorConfig cfg);

  // Fails only when it cannot start at all ("adapterhost: command path is
  // required", "adapterhost: listener factory is required"); otherwise runs
  // attempts until ctx ends and returns no error.
  ::platform::Status Run(const Context& ctx);

  const std::shared_ptr<ClientRef>& client() const { return client_; }

 private:
  // online: how long the attempt's session was published (zero: never).
  ::platform::Status RunAttempt(const Context& ctx, Duration& online);

  SupervisorConfig cfg_;
  std::shared_ptr<ClientRef> client_;
};

struct ListenConfig {
  std::string kind{};  // "quillon" when blank
  std::string addr{};
  std::string token{};  // blank: no agent is accepted
  Config host_config{};
  Duration accept_retry_delay{};  // 1 s when zero or negative
  // How long a connection may take to greet; 3 s when zero or negative.
  Duration greeting_timeout{};
  std::shared_ptr<const platform::logging::Logger> logger{};
  BackoffWait wait{};
};

class ListenSupervisor {
 public:
  ListenSupervisor(std::shared_ptr<ClientRef> client, ListenConfig cfg);

  // Opens the TCP listener ("adapterhost: listen address is required" when
  // blank, the listener's error when it cannot listen) and serves on it.
  ::platform::Status Run(const Context& ctx);
  // Serves agents one at a time until ctx ends; the listener is closed then.
  ::platform::Status RunWithListener(const Context& ctx, AgentListener& listener);

  const std::shared_ptr<ClientRef>& client() const { return client_; }

  // Connections greeted at the same time; more wait in the listener's queue.
  static constexpr size_t kMaxGreetings = 8;

 private:
  struct Greeted {
    std::shared_ptr<Session> session;
    std::shared_ptr<::platform::stream::FdStream> conn;
  };
  // The first connection whose agent greets and authenticates; nullopt when
  // ctx ended first.
  std::optional<Greeted> AcceptAgent(const Context& ctx, AgentListener& listener);
  void ServeSession(const Context& ctx, const std::shared_ptr<Session>& session,
                    const std::shared_ptr<::platform::stream::FdStream>& conn);

  ListenConfig cfg_;
  std::shared_ptr<ClientRef> client_;
};

}  // namespace tarvos::pos::app::print::adapterhost
