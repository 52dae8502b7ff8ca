// Money given back on paid checks: a whole check cancelled (same shift and
// business day) or refunded (later), one payment refunded, and an order whose
// check never printed cancelled with a manager's PIN. Each command is one
// immediate transaction that appends its operation and items to the ledger
// and writes its events; a repeated command id changes nothing. Called by
// the facade. Keeps no state; safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/check/financial_commands.h"
#include "tarvos/internal/pos/app/shared/pin_limiter.h"
#include "tarvos/internal/pos/domain/check/check.h"
#include "tarvos/internal/pos/domain/check/payment.h"
#include "tarvos/internal/pos/domain/employee/employee.h"
#include "tarvos/internal/pos/domain/financial/operation.h"
#include "tarvos/internal/pos/domain/order/order.h"
#include "tarvos/internal/pos/ports/cash.h"
#include "tarvos/internal/pos/ports/check.h"
#include "tarvos/internal/pos/ports/order.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/precheck.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"
#include "tarvos/internal/pos/ports/staff.h"
#include "tarvos/internal/pos/ports/ticket.h"

namespace tarvos::pos::app::check {

struct FinancialPorts {
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::CheckRepository& checks;
  ::tarvos::pos::ports::OrderRepository& orders;
  ::tarvos::pos::ports::CashRepository& cash;
  ::tarvos::pos::ports::ShiftRepository& shifts;
  ::tarvos::pos::ports::RestaurantRepository& restaurants;
  ::tarvos::pos::ports::PrecheckRepository& prechecks;
  ::tarvos::pos::ports::PaymentRepository& payments;
  ::tarvos::pos::ports::FinancialOperationRepository& operations;
  ::tarvos::pos::ports::TicketRepository& tickets;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

class FinancialOperations {
 public:
  // manager_pins is the process's limiter of manager-PIN checks.
  FinancialOperations(FinancialPorts repo, ::tarvos::platform::tx::Manager& tx,
                      const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock,
                      shared::PinAttemptLimiter& manager_pins);

  // The whole check, once: "pos.precheck.cancel", the sale's own open shift
  // and business day. Opens a new order holding the check's active lines.
  ::platform::Result<::tarvos::pos::domain::financial::Operation> RecordCancellation(
      const ::platform::Context& ctx, RecordCheckCancellationCommand command);
  // The whole check, once: "pos.payment.refund", after the sale's shift was
  // closed or on a later business day. Opens a new order like a cancellation.
  ::platform::Result<::tarvos::pos::domain::financial::Operation> RecordRefund(const ::platform::Context& ctx,
                                                                               RecordCheckRefundCommand command);
  // Gives back one captured payment under the refund rules, when that
  // payment paid the whole check; a check paid by several payments is
  // refunded whole instead. Answers the payment as it was read (still
  // "captured").
  ::platform::Result<::tarvos::pos::domain::check::Payment> RefundPayment(const ::platform::Context& ctx,
                                                                          RefundPaymentCommand command);
  // Cancels a closed order whose check has no print confirmation: the
  // whole check is compensated, its active tickets voided, and the manager
  // whose PIN approved it recorded.
  ::platform::Result<::tarvos::pos::domain::order::Order> CancelUnconfirmedOrder(
      const ::platform::Context& ctx, CancelUnconfirmedOrderCommand command);

 private:
  // One command's fields, whatever route sent it.
  struct Request {
    shared::CommandMeta meta;
    std::string check_id;
    std::string operation_kind;
    std::string inventory_disposition;
    std::string reason;
    std::string approved_by_employee_id;
    std::vector<FinancialOperationItemCommand> items;
    // The legacy one-payment refund: its kind and payment item allowed, no
    // reopened order.
    bool compatibility_payment_refund = false;
  };
  // What the items of one operation came to.
  struct Built {
    std::vector<::tarvos::pos::domain::financial::OperationItem> items;
    int64_t total = 0;
  };

  ::platform::Result<::tarvos::pos::domain::financial::Operation> RecordFinancialOperation(
      const ::platform::Context& ctx, std::string_view type, Request request);
  ::platform::Status RecordInTx(const ::platform::Context& ctx, std::string_view type, const Request& request,
                                ::platform::clock::TimePoint now,
                                ::tarvos::pos::domain::financial::Operation& out);
  ::platform::Result<std::string> PrecheckIDForCheck(const ::platform::Context& ctx,
                                                     const ::tarvos::pos::domain::check::Check& check);
  ::platform::Result<int64_t> CompensatedAmount(const ::platform::Context& ctx, std::string_view check_id);
  ::platform::Result<Built> BuildItems(const ::platform::Context& ctx, const std::string& operation_id,
                                       const ::tarvos::pos::domain::check::Check& check,
                                       const ::tarvos::pos::domain::order::Order& order, const Request& request,
                                       const std::string& precheck_id, int64_t remaining,
                                       ::platform::clock::TimePoint now);
  ::platform::Status SettleItemSnapshot(const ::platform::Context& ctx,
                                        const ::tarvos::pos::domain::check::Check& check,
                                        const ::tarvos::pos::domain::order::Order& order,
                                        const std::string& precheck_id,
                                        ::tarvos::pos::domain::financial::OperationItem& item);
  ::platform::Result<std::optional<std::string>> ApprovedByEmployee(const ::platform::Context& ctx,
                                                                    std::string_view approver_id,
                                                                    std::string_view operator_id,
                                                                    std::string_view restaurant_id);
  ::platform::Result<std::vector<::tarvos::pos::domain::financial::PaymentBreakdownEntry>> CheckPaymentBreakdown(
      const ::platform::Context& ctx, const std::string& precheck_id,
      const ::tarvos::pos::domain::check::Check& check);
  ::platform::Result<std::string> CreateReopenedOrder(const ::platform::Context& ctx,
                                                      const ::tarvos::pos::domain::order::Order& order,
                                                      const ::tarvos::pos::domain::financial::Operation& operation,
                                                      ::platform::clock::TimePoint now,
                                                      ::tarvos::pos::domain::order::Order& reopened);
  ::platform::Status CancelUnconfirmedInTx(const ::platform::Context& ctx, const CancelUnconfirmedOrderCommand& command,
                                           ::platform::clock::TimePoint now,
                                           ::tarvos::pos::domain::order::Order& answer, std::string& manager_id,
                                           int64_t& amount, int64_t& voided);

  FinancialPorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  shared::PinAttemptLimiter& manager_pins_;
};

}  // namespace tarvos::pos::app::check
