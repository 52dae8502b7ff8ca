// The audit trail of operator and system actions: log lines only. A service
// keeps one Audit per operation, logs the attempt before its transaction and
// the outcome after it; a failure carries the error code the API would answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"

namespace tarvos::pos::app::shared {

namespace logging = ::tarvos::platform::logging;

struct Audit {
  std::string operation;
  std::string action;
  std::string data_object;
  std::string data_object_id;
  std::string data_direction;  // "read" or "write"
  CommandMeta meta;
};

using Attrs = std::vector<logging::Attr>;
using MaybeError = std::optional<::platform::Error>;

// The error of a finished step, or nothing when it succeeded: what an outcome
// line is given.
template <class T>
MaybeError ErrorOf(const ::platform::Result<T>& result) {
  return result ? MaybeError() : MaybeError(result.error());
}

void AuditAttempt(std::string_view msg, Attrs attrs, const Audit& audit);
void AuditTrace(std::string_view msg, Attrs attrs, const Audit& audit);
void AuditSuccess(std::string_view msg, Attrs attrs, const Audit& audit);
void AuditLifecycle(std::string_view msg, Attrs attrs, const Audit& audit);
void AuditOutcome(std::string_view msg, Attrs attrs, const Audit& audit, const MaybeError& err);
void AuditLifecycleOutcome(std::string_view msg, Attrs attrs, const Audit& audit, const MaybeError& err);

// The error text as one line of at most 512 code points (then "...").
std::string AuditReason(std::string_view text);

}  // namespace tarvos::pos::app::shared
