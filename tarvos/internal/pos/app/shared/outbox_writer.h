// The single write path of a committed domain event: one envelope, stored as
// a local event row and as a pending outbox row with the same bytes, inside
// the caller's transaction. EnsureCommandNotProcessed is the idempotency check
// a command runs first in that transaction.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/ports/outbox.h"

namespace tarvos::pos::app::shared {

struct OutboxWrite {
  CommandMeta meta;
  std::string restaurant_id;  // blank: none
  std::string shift_id;       // blank: none
  std::string aggregate_type;
  std::string aggregate_id;
  std::string event_type;
  wire::Json payload;  // the event's data; null when there is none
};

// ErrDuplicateCommand ("duplicate command: <id>") when the outbox already
// holds the trimmed id; a blank id passes.
::platform::Status EnsureCommandNotProcessed(const ::platform::Context& ctx,
                                             ::tarvos::pos::ports::OutboxRepository& repo,
                                             std::string_view command_id);

::platform::Status WriteOutbox(const ::platform::Context& ctx, ::tarvos::pos::ports::OutboxRepository& outbox,
                               ::tarvos::pos::ports::LocalEventRepository& events,
                               const ::platform::idgen::Generator& ids,
                               const ::platform::clock::Clock& clock, OutboxWrite write);

}  // namespace tarvos::pos::app::shared
