// The financial-operations area of the store: refunds and cancellations with
// their items in two append-only tables (delete triggers refuse any removal),
// and the sums Sales reads before recording another one. Nothing here updates
// or deletes a ledger row. Stateless beyond the handle; thread-safe as the
// handle is.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/check.h"

namespace tarvos::pos::infra::sqlite {

// Each public sum takes one key and an operation type, the same pair the private Sum receives
// beside its SQL, so refunds and cancellations are totalled apart. An operation and its items are
// written by separate calls: the operation must exist first, because an item that names an unknown
// operation is refused. A caller that needs both or neither makes the calls in one transaction and
// passes that transaction's context to each. StoreBase is a protected base, so its helpers serve
// this class while outside code cannot treat a FinancialStore as a StoreBase.
class FinancialStore : public ports::FinancialOperationRepository, protected StoreBase {
 public:
  // The handle goes to StoreBase and the class adds no field of its own, which is what keeps it
  // stateless. The explicit keyword stops a Database from turning silently into a store where one
  // is expected.
  explicit FinancialStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  ::platform::Status CreateFinancialOperation(const Context& ctx,
                                              const domain::financial::Operation& operation) override;
  ::platform::Status CreateFinancialOperationItem(const Context& ctx,
                                                  const domain::financial::OperationItem& item) override;
  ::platform::Result<std::vector<domain::financial::Operation>> ListFinancialOperations(
      const Context& ctx, const domain::financial::OperationListQuery& query) override;
  ::platform::Result<int64_t> SumFinancialOperationAmountByCheck(const Context& ctx, std::string_view check_id,
                                                                 std::string_view operation_type) override;
  ::platform::Result<int64_t> SumFinancialOperationAmountByPayment(const Context& ctx,
                                                                   std::string_view payment_id,
                                                                   std::string_view operation_type) override;
  ::platform::Result<int64_t> SumFinancialOperationAmountByOrderLine(const Context& ctx,
                                                                     std::string_view order_line_id,
                                                                     std::string_view operation_type) override;
  ::platform::Result<int64_t> SumFinancialOperationQuantityByOrderLine(const Context& ctx,
                                                                       std::string_view order_line_id,
                                                                       std::string_view operation_type) override;

 private:
  ::platform::Result<std::vector<domain::financial::Operation>> QueryFinancialOperations(
      const Context& ctx, std::string_view sql, std::span<const ::platform::sqlite::Arg> args);
  ::platform::Result<int64_t> Sum(const Context& ctx, std::string_view sql, std::string_view key,
                                  std::string_view operation_type);
};

}  // namespace tarvos::pos::infra::sqlite
