// The entrance checker: the operator picks the entrance section they guard,
// confirms scanned QR tickets one at a time (allowed once, then marked used)
// and reads back their recent checks from the local event log. Every
// operation needs "pos.checker.use" and an open employee shift. Keeps no
// state; safe to share between threads.
#pragma once

#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/checker/commands.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/checker/confirm_result.h"
#include "tarvos/internal/pos/domain/checker/context.h"
#include "tarvos/internal/pos/domain/checker/history_item.h"
#include "tarvos/internal/pos/ports/cash.h"
#include "tarvos/internal/pos/ports/catalog.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"
#include "tarvos/internal/pos/ports/staff.h"
#include "tarvos/internal/pos/ports/ticket.h"

namespace tarvos::pos::app::checker {

using ::platform::Context;
using ::platform::Result;
namespace checkerdomain = ::tarvos::pos::domain::checker;

struct CheckerPorts {
  ::tarvos::pos::ports::CheckerRepository& checker;
  ::tarvos::pos::ports::FloorRepository& floor;
  ::tarvos::pos::ports::TicketRepository& tickets;
  ::tarvos::pos::ports::CatalogRepository& catalog;
  ::tarvos::pos::ports::ShiftRepository& shifts;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

inline constexpr std::string_view kPermission = "pos.checker.use";

class Service {
 public:
  Service(CheckerPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock);

  // The restaurant's active entrance sections and the saved selection when it
  // is still one of them.
  Result<checkerdomain::Context> ContextAsOperator(const Context& ctx, shared::CommandMeta meta);
  // Saves the selection ("CheckerEntranceSectionSelected") and answers the new context.
  Result<checkerdomain::Context> SelectSectionAsOperator(const Context& ctx, SelectSectionCommand command);
  // A denial is an answer, not an error. The ticket lookup, its status change
  // and the events share one immediate transaction, so of two scanners of one
  // ticket the second sees it used.
  Result<checkerdomain::ConfirmResult> ConfirmTicketAsOperator(const Context& ctx, ConfirmTicketCommand command);
  // The operator's own checks, newest first; limit 1..100, else 50.
  Result<std::vector<checkerdomain::HistoryItem>> HistoryAsOperator(const Context& ctx, int limit,
                                                                    shared::CommandMeta meta);

 private:
  CheckerPorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
};

}  // namespace tarvos::pos::app::checker
