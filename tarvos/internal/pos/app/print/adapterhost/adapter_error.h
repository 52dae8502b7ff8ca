// Failures of the agent link as the print service sees them: an AdapterError
// is a short lower-case code ("agent_offline", "agent_lost", "unknown" or the
// agent's own code) that wraps no sentinel; callers compare the code.
// Plain values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::pos::app::print::adapterhost {

inline constexpr std::string_view kCodeAgentOffline = "agent_offline";
inline constexpr std::string_view kCodeAgentLost = "agent_lost";
inline constexpr std::string_view kCodeUnknown = "unknown";

// The typed detail of an AdapterError.
struct AdapterError final : ::platform::ErrorDetail {
  explicit AdapterError(std::string c) : code(std::move(c)) {}
  std::string code;
};

// An error whose text is the code, or "unknown" when the code is empty.
::platform::Error NewAdapterError(std::string_view code);
// The code when err is an AdapterError.
std::optional<std::string> AdapterCode(const ::platform::Error& err);
// True when err is an AdapterError with this code.
bool IsAdapterError(const ::platform::Error& err, std::string_view code);

// The most an error code or display text from the agent keeps, in bytes (cut
// at a character boundary), as the stored delivery errors: the agent's texts
// are stored, logged and sent to the cloud.
inline constexpr size_t kAgentTextLimit = 500;
std::string AgentText(std::string_view text);

// A greeting whose token did not match: the agent gets no answer.
inline constexpr ::platform::Sentinel ErrTokenMismatch{"adapterhost: adapter token mismatch"};

// The heartbeat gave up: the agent is offline.
inline constexpr ::platform::Sentinel ErrAdapterOffline{"adapterhost: adapter is offline"};

}  // namespace tarvos::pos::app::print::adapterhost
