// Where the agent link meets the operating system: the listener an agent
// connects to (a private Unix socket for the agent corvane starts, TCP for
// one an operator runs), the socket's name and the one-shot token. Listeners
// are used by one supervisor task, with Close allowed from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/stream/fd_stream.h"

namespace tarvos::pos::app::print::adapterhost {

using ::platform::Context;
using ::platform::Result;

// Accept and close; closing makes a pending Accept fail at once.
class AgentListener {
 public:
  virtual ~AgentListener() = default;
  virtual Result<std::shared_ptr<::platform::stream::FdStream>> Accept(const Context& ctx) = 0;
  virtual void Close() = 0;
};

// The environment entry that tells the child where to connect.
struct Endpoint {
  std::string env_name{};
  std::string value{};
};

struct ListenerWithEndpoint {
  std::unique_ptr<AgentListener> listener;
  Endpoint endpoint;
};

inline constexpr std::string_view kPipeNameEnv = "QUILLON_PIPE_NAME";
inline constexpr std::string_view kInstanceIDEnv = "QUILLON_INSTANCE_ID";
inline constexpr std::string_view kOneShotTokenEnv = "QUILLON_ONE_SHOT_TOKEN";
inline constexpr std::string_view kCoreVersionEnv = "QUILLON_CORE_VERSION";

// "zr-corvane-adapter-<kind>-<instance>", each part trimmed, lower-cased and
// kept to a-z, 0-9, '-' and '_' ("main" when nothing is left).
std::string PipeName(std::string_view kind, std::string_view instance);

// The private socket of PipeName(kind, instance), in $XDG_RUNTIME_DIR or
// else in private_dir (see localsocket::SocketDir); the endpoint carries the
// socket's full path in QUILLON_PIPE_NAME.
Result<ListenerWithEndpoint> ListenLocalSocket(std::string_view kind, std::string_view instance,
                                               std::string_view private_dir);

// A TCP listener on "host:port" for listen mode.
Result<std::unique_ptr<AgentListener>> ListenTCP(std::string_view addr);

// 32 random bytes from the system's secure generator, as 64 hex digits.
Result<std::string> NewToken();

// The presented token, trimmed, against the expected one, trimmed, in
// constant time once the lengths match; a blank expected token matches
// nothing.
bool TokenMatches(std::string_view presented, std::string_view expected);

}  // namespace tarvos::pos::app::print::adapterhost
