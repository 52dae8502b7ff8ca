// The operator's view of finished sales: one check, the financial operations
// (refunds and cancellations) of the restaurant or of one check, the closed
// orders, and the reprint of a check as a marked copy. Reads run without a
// transaction; the reprint runs in one. Called by the facade. Keeps no state;
// safe to share between threads.
#pragma once

#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/check/permissions.h"
#include "tarvos/internal/pos/app/check/read_commands.h"
#include "tarvos/internal/pos/app/print/ports.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/check/check.h"
#include "tarvos/internal/pos/domain/financial/operation.h"
#include "tarvos/internal/pos/domain/order/order.h"
#include "tarvos/internal/pos/domain/sync/reprint_document.h"
#include "tarvos/internal/pos/ports/cash.h"
#include "tarvos/internal/pos/ports/check.h"
#include "tarvos/internal/pos/ports/order.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::check {


// What the reads and the reprint use; orders place a check in its restaurant,
// the cash session gives the reprint its sales point.
struct CheckReadPorts {
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::CheckRepository& checks;
  ::tarvos::pos::ports::OrderRepository& orders;
  ::tarvos::pos::ports::CashRepository& cash;
  ::tarvos::pos::ports::FinancialOperationRepository& operations;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

class CheckReads {
 public:
  // prints may be null: every reprint then fails.
  CheckReads(CheckReadPorts repo, ::tarvos::platform::tx::Manager& tx,
             const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock,
             ::tarvos::pos::app::print::CheckReprintEnqueuer* prints);

  // The stored check with its snapshot (payments not filled); no gate, no
  // log: for callers inside the process.
  ::platform::Result<::tarvos::pos::domain::check::Check> GetCheck(const ::platform::Context& ctx,
                                                                   std::string_view check_id);

  // Requires "pos.check.view"; ErrForbidden for a check of another
  // restaurant, ErrNotFound for an unknown one.
  ::platform::Result<::tarvos::pos::domain::check::Check> GetCheckAsOperator(const ::platform::Context& ctx,
                                                                             std::string_view check_id,
                                                                             shared::CommandMeta meta);

  // Requires "pos.check.view"; lists the operator's restaurant, newest first.
  // With a check id, ErrForbidden when that check is another restaurant's.
  ::platform::Result<std::vector<::tarvos::pos::domain::financial::Operation>> ListFinancialOperationsAsOperator(
      const ::platform::Context& ctx, const ListFinancialOperationsCommand& command);
  ::platform::Result<std::vector<::tarvos::pos::domain::financial::Operation>>
  ListFinancialOperationsByCheckAsOperator(const ::platform::Context& ctx, std::string_view check_id, int limit,
                                           int offset, shared::CommandMeta meta);

  // Requires "pos.check.view"; the operator's restaurant's closed orders,
  // newest closing first, each with its check and payments.
  ::platform::Result<std::vector<::tarvos::pos::domain::order::OrderSummary>> ListClosedOrders(
      const ::platform::Context& ctx, const ListClosedOrdersCommand& command);

  // Requires "pos.check.reprint" and the check order's own device; queues a
  // "COPY" print of the stored snapshot (a new job per command id) and writes
  // "CheckReprinted" in the same transaction.
  ::platform::Result<::tarvos::pos::domain::sync::ReprintDocument> ReprintCheck(const ::platform::Context& ctx,
                                                                                ReprintCheckCommand command);

 private:
  CheckReadPorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  ::tarvos::pos::app::print::CheckReprintEnqueuer* prints_;
};

}  // namespace tarvos::pos::app::check
