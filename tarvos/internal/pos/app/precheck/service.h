// Prechecks, the guest bills of an order: issues the next version and locks
// the order, cancels an unpaid one on a manager's PIN and unlocks the order,
// reprints one from its frozen snapshot, and reads them. Each write runs in
// one immediate transaction ending with its domain event; issue and reprint
// queue their print job inside it. Called by the facade (and, for the
// counter payment, by the facade's payment flow). Keeps no state; safe to
// share between threads.
#pragma once

#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/precheck/commands.h"
#include "tarvos/internal/pos/app/precheck/ports.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/app/shared/pin_limiter.h"
#include "tarvos/internal/pos/domain/employee/employee.h"
#include "tarvos/internal/pos/domain/precheck/precheck.h"
#include "tarvos/internal/pos/domain/sync/reprint_document.h"
#include "tarvos/internal/pos/ports/order.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/precheck.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::precheck {

using ::platform::Context;
using ::platform::Result;
using ::tarvos::pos::domain::precheck::Precheck;
using ::tarvos::pos::domain::sync::ReprintDocument;

// The stores the service reads and writes; floor gives the order's table
// (its section routes the print).
struct PrecheckPorts {
  ::tarvos::pos::ports::PrecheckRepository& prechecks;
  ::tarvos::pos::ports::OrderRepository& orders;
  ::tarvos::pos::ports::FloorRepository& floor;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

inline constexpr std::string_view kIssuePermission = "pos.precheck.issue";
inline constexpr std::string_view kCancelRequestPermission = "pos.precheck.cancel.request";
// Held by the role of the manager whose PIN approves a cancel.
inline constexpr std::string_view kCancelPermission = "pos.precheck.cancel";
inline constexpr std::string_view kReprintPermission = "pos.precheck.reprint";
inline constexpr std::string_view kViewPermission = "pos.precheck.view";

// The audit trail's names for this service's records.
inline constexpr std::string_view kAuditOperation = "edge.precheck";
inline constexpr std::string_view kAuditDataObject = "precheck";

class Service {
 public:
  // prints may be null: an issue then prints nothing and a reprint fails.
  // manager_pins is the process's limiter of manager-PIN checks.
  Service(PrecheckPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock, OrderPricer& pricing, PrintEnqueuer* prints,
          shared::PinAttemptLimiter& manager_pins);

  // The next version for an open order of the command's device; the order
  // becomes "locked". A second issue for a locked order fails with
  // ErrInvariantViolation.
  Result<Precheck> IssuePrecheck(const Context& ctx, IssuePrecheckCommand command);
  // Withdraws an issued, unpaid precheck; the order becomes "open" again.
  // ErrForbidden unless an active employee of the order's restaurant whose
  // active role holds kCancelPermission owns the PIN; ErrTooManyRequests
  // while the terminal or the address is locked for wrong PINs.
  Result<Precheck> CancelPrecheck(const Context& ctx, CancelPrecheckCommand command);
  // Queues a "COPY" print of the stored snapshot, whatever the status.
  Result<ReprintDocument> ReprintPrecheck(const Context& ctx, ReprintPrecheckCommand command);

  // Plain reads for the facade's own flows: no operator, no restaurant check.
  Result<Precheck> GetPrecheck(const Context& ctx, std::string_view precheck_id);
  // Oldest version first.
  Result<std::vector<Precheck>> ListPrechecksByOrder(const Context& ctx, std::string_view order_id);

  // The operator's reads: kViewPermission, and ErrForbidden when the order
  // belongs to another restaurant than the operator's. No transaction.
  Result<Precheck> GetPrecheckAsOperator(const Context& ctx, std::string_view precheck_id, shared::CommandMeta meta);
  Result<std::vector<Precheck>> ListPrechecksByOrderAsOperator(const Context& ctx, std::string_view order_id,
                                                               shared::CommandMeta meta);

 private:
  // ErrForbidden unless the order is in the given (the operator's) restaurant;
  // ErrNotFound for an unknown order.
  ::platform::Status EnsureOrderInRestaurant(const Context& ctx, std::string_view order_id,
                                             std::string_view restaurant_id);

  PrecheckPorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  OrderPricer& pricing_;
  PrintEnqueuer* prints_;
  shared::PinAttemptLimiter& manager_pins_;
};

}  // namespace tarvos::pos::app::precheck
