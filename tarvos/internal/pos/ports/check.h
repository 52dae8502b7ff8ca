// Ports of payments and their capture attempts, the final checks, and the
// append-only financial operations (refunds and cancellations) on them.
#pragma once

#include <span>
#include <string>

#include "platform/clock/clock.h"
#include "tarvos/internal/pos/domain/check/check.h"
#include "tarvos/internal/pos/domain/check/payment.h"
#include "tarvos/internal/pos/domain/financial/operation.h"
#include "tarvos/internal/pos/domain/financial/operation_item.h"
#include "tarvos/internal/pos/domain/financial/operation_list_query.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace check = ::tarvos::pos::domain::check;
namespace financial = ::tarvos::pos::domain::financial;
using TimePoint = ::platform::clock::TimePoint;

class PaymentRepository {
 public:
  virtual ~PaymentRepository() = default;
  virtual Status CreatePayment(const Context& ctx, const check::Payment& payment) = 0;
  virtual Result<check::Payment> GetPayment(const Context& ctx, std::string_view id) = 0;
  // Every status, oldest first.
  virtual Result<std::vector<check::Payment>> ListPaymentsByPrecheck(const Context& ctx,
                                                                     std::string_view precheck_id) = 0;
  // The payments of all the prechecks named, in one read: by precheck id,
  // then each precheck's oldest first.
  virtual Result<std::vector<check::Payment>> ListPaymentsByPrechecks(const Context& ctx,
                                                                      std::span<const std::string> precheck_ids) = 0;
  virtual Status CreatePaymentAttempt(const Context& ctx, const check::PaymentAttempt& attempt) = 0;
};

class CheckRepository {
 public:
  virtual ~CheckRepository() = default;
  // Fills the currency and remaining-total defaults into the caller's record
  // before the insert, so the caller holds what was stored.
  virtual Status CreateCheck(const Context& ctx, check::Check& c) = 0;
  virtual Result<check::Check> GetCheck(const Context& ctx, std::string_view id) = 0;
  virtual Result<check::Check> GetCheckByOrder(const Context& ctx, std::string_view order_id) = 0;
  // Unique only when read in the immediate transaction that inserts the check.
  virtual Result<int64_t> NextCheckCashShiftSequence(const Context& ctx, std::string_view cash_session_id) = 0;
  // Stamps the confirmation once, when the check's own print and the print of
  // every active ticket of it have succeeded; true only for the call that
  // stamped it.
  virtual Result<bool> MarkCheckPrintConfirmedIfReady(const Context& ctx, std::string_view check_id,
                                                      TimePoint now) = 0;
};

// Operations are never updated or deleted; the sums cover one operation type
// and answer 0 when nothing matches.
class FinancialOperationRepository {
 public:
  virtual ~FinancialOperationRepository() = default;
  virtual Status CreateFinancialOperation(const Context& ctx, const financial::Operation& operation) = 0;
  virtual Status CreateFinancialOperationItem(const Context& ctx, const financial::OperationItem& item) = 0;
  // Newest first, each operation with its items.
  virtual Result<std::vector<financial::Operation>> ListFinancialOperations(
      const Context& ctx, const financial::OperationListQuery& query) = 0;
  virtual Result<int64_t> SumFinancialOperationAmountByCheck(const Context& ctx, std::string_view check_id,
                                                             std::string_view operation_type) = 0;
  virtual Result<int64_t> SumFinancialOperationAmountByPayment(const Context& ctx, std::string_view payment_id,
                                                               std::string_view operation_type) = 0;
  virtual Result<int64_t> SumFinancialOperationAmountByOrderLine(const Context& ctx,
                                                                 std::string_view order_line_id,
                                                                 std::string_view operation_type) = 0;
  virtual Result<int64_t> SumFinancialOperationQuantityByOrderLine(const Context& ctx,
                                                                   std::string_view order_line_id,
                                                                   std::string_view operation_type) = 0;
};

}  // namespace tarvos::pos::ports
