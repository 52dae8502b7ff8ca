// The kitchen service: kitchen screens move the tickets that order lines
// created through their states and read the ticket list and the order queue.
// Every operation works in the restaurant of the operator's employee, so a
// command without an operator (cloud or seed origin) is refused. Moves run in
// one immediate transaction each and write their events to the outbox.
// Called by the facade for the HTTP routes. Keeps no state between calls;
// safe to share between threads.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tarvos/internal/platform/clock/clock.h"
#include "tarvos/internal/platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/kitchen/commands.h"
#include "tarvos/internal/pos/domain/kitchen/order_queue.h"
#include "tarvos/internal/pos/domain/kitchen/ticket.h"
#include "tarvos/internal/pos/ports/kitchen.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::kitchen {

using ::platform::Context;
using ::platform::Result;

// What the service reads and writes; a ports::Repository fills every slot.
struct KitchenPorts {
  ::tarvos::pos::ports::KitchenRepository& kitchen;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

inline constexpr std::string_view kViewPermission = "pos.kitchen.view";
inline constexpr std::string_view kStatusChangePermission = "pos.kitchen.status.change";

inline constexpr int64_t kDefaultRecipeSuggestionMaxPrepTimeDeltaMinutes = 120;

struct Options {
  // The largest absolute preparation-time change a recipe proposal may carry.
  int64_t recipe_suggestion_max_prep_time_delta_minutes = kDefaultRecipeSuggestionMaxPrepTimeDeltaMinutes;
};

class Service {
 public:
  Service(KitchenPorts repo, ::tarvos::platform::tx::Manager& tx, const ::tarvos::platform::idgen::Generator& ids,
          const ::tarvos::platform::clock::Clock& clock, Options options);

  // Moves the ticket by the command's action ("KitchenTicketStatusChanged",
  // plus "ItemServed" when it is served) and answers the ticket as it stands.
  // A repeat of a command id that already made this move answers the ticket
  // again and writes nothing; any other reuse is ErrDuplicateCommand.
  Result<::tarvos::pos::domain::kitchen::Ticket> ChangeTicketStatus(const Context& ctx,
                                                                    ChangeTicketStatusCommand command);
  // A page of the restaurant's tickets, oldest first.
  Result<std::vector<::tarvos::pos::domain::kitchen::Ticket>> ListTickets(const Context& ctx,
                                                                          ListTicketsCommand command);
  // A page of the order queue with the limit and offset applied.
  Result<::tarvos::pos::domain::kitchen::OrderQueue> ListOrderQueue(const Context& ctx,
                                                                    ListOrderQueueCommand command);

  const Options& options() const { return options_; }

 private:
  KitchenPorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::tarvos::platform::idgen::Generator& ids_;
  const ::tarvos::platform::clock::Clock& clock_;
  Options options_;
};

}  // namespace tarvos::pos::app::kitchen
