// QR entrance tickets: issues one ticket per active QR line of a closed order
// (inside the payment's transaction), lists a check's tickets for an operator
// and reprints one. Called by the payment capture and the facade. Keeps no
// state; safe to share between threads.
#pragma once

#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/ticket/commands.h"
#include "tarvos/internal/pos/app/ticket/ports.h"
#include "tarvos/internal/pos/domain/sync/reprint_document.h"
#include "tarvos/internal/pos/domain/ticket/ticket_unit.h"
#include "tarvos/internal/pos/ports/cash.h"
#include "tarvos/internal/pos/ports/catalog.h"
#include "tarvos/internal/pos/ports/check.h"
#include "tarvos/internal/pos/ports/order.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/staff.h"
#include "tarvos/internal/pos/ports/ticket.h"

namespace tarvos::pos::app::ticket {

using ::platform::Context;
using ::platform::Result;
using ::tarvos::pos::domain::sync::ReprintDocument;
using ::tarvos::pos::domain::ticket::TicketUnit;

// What the service reads and writes; checks and orders place a check in its
// restaurant for the list.
struct TicketPorts {
  ::tarvos::pos::ports::TicketRepository& tickets;
  ::tarvos::pos::ports::OrderRepository& orders;
  ::tarvos::pos::ports::CheckRepository& checks;
  ::tarvos::pos::ports::CatalogRepository& catalog;
  ::tarvos::pos::ports::CashRepository& cash;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

inline constexpr std::string_view kViewPermission = "pos.check.view";
inline constexpr std::string_view kReprintPermission = "pos.check.reprint";

class Service final : public TicketIssuer {
 public:
  // prints may be null: every reprint then fails.
  Service(TicketPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock, PrintEnqueuer* prints);

  // Runs in the caller's transaction under the caller's checks (no command id
  // check, no operator gate, no transaction of its own): an error must undo
  // the whole payment. Lines that already have a ticket are skipped, so a
  // repeat returns nothing new. Returns the tickets created, "active".
  Result<std::vector<TicketUnit>> IssueForClosedCheck(const Context& ctx, const IssueInput& input) override;

  // Ordered by cash-session sequence, then id. ErrForbidden unless the check
  // and all its tickets belong to the operator's restaurant; ErrNotFound for
  // an unknown check. No transaction.
  Result<std::vector<TicketUnit>> ListTicketUnitsByCheckAsOperator(const Context& ctx, std::string_view check_id,
                                                                  shared::CommandMeta meta);

  // Queues a "COPY" print of the stored snapshot, whatever the ticket's status.
  Result<ReprintDocument> ReprintTicket(const Context& ctx, ReprintTicketCommand command);

 private:
  ::platform::Status EnsureCheckInRestaurant(const Context& ctx, std::string_view check_id,
                                             std::string_view restaurant_id);

  TicketPorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  PrintEnqueuer* prints_;
};

}  // namespace tarvos::pos::app::ticket
