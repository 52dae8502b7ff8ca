// Cash store: cash sessions (till sessions on a sales point) with their
// numbering per sales point, cash drawer events, and the close report of a
// session summed from payments, financial operations, drawer events, checks
// and orders. Stateless beyond the handle; thread-safe as the handle is.
#pragma once

#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/floor_store.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/cash.h"

namespace tarvos::pos::infra::sqlite {

class CashStore : public ports::CashRepository, protected StoreBase {
 public:
  explicit CashStore(::platform::sqlite::Database& db) : StoreBase(db), floor_(db) {}

  // A new session is open: closed_at is stored NULL whatever the record holds.
  ::platform::Status CreateCashSession(const Context& ctx, const domain::cash::CashSession& session) override;
  ::platform::Result<domain::cash::CashSession> GetCashSession(const Context& ctx, std::string_view id) override;
  ::platform::Result<domain::cash::CashSession> GetOpenCashSessionByDevice(const Context& ctx,
                                                                           std::string_view device_id) override;
  // One more than the highest number stored for the sales point, 1 for none.
  ::platform::Result<int64_t> NextCashSessionSalesPointSequence(const Context& ctx,
                                                                std::string_view sales_point_id) override;
  // An id that no session has changes nothing and succeeds.
  ::platform::Status UpdateCashSessionClosed(const Context& ctx, const domain::cash::CashSession& session) override;
  ::platform::Result<domain::cash::CashSessionCloseSummary> GetCashSessionCloseSummary(
      const Context& ctx, std::string_view cash_session_id) override;
  ::platform::Status CreateCashDrawerEvent(const Context& ctx, const domain::cash::CashDrawerEvent& event) override;
  // Limit and offset are bound as given (SQLite reads a negative limit as no
  // limit); ties in occurred_at come larger id first.
  ::platform::Result<std::vector<domain::cash::CashDrawerEvent>> ListCashDrawerEvents(
      const Context& ctx, const ports::CashDrawerEventFilter& filter) override;

 private:
  // The close report's reads, in the order the report is built; each adds its
  // figures to the report and fails it as a whole.
  ::platform::Status AddSalesPoint(const Context& ctx, domain::cash::CashSessionCloseSummary& s);
  ::platform::Status AddPayments(const Context& ctx, domain::cash::CashSessionCloseSummary& s);
  ::platform::Status AddFinancialOperations(const Context& ctx, domain::cash::CashSessionCloseSummary& s);
  ::platform::Status AddOperationsPerMethod(const Context& ctx, domain::cash::CashSessionCloseSummary& s);
  ::platform::Status CheckMethodAllocation(const Context& ctx, domain::cash::CashSessionCloseSummary& s);
  ::platform::Status AddDrawerEvents(const Context& ctx, domain::cash::CashSessionCloseSummary& s);
  ::platform::Status AddWaiters(const Context& ctx, domain::cash::CashSessionCloseSummary& s);
  ::platform::Status AddMethodNames(const Context& ctx, domain::cash::CashSessionCloseSummary& s);

  // The report names its sales point through the floor reads.
  FloorStore floor_;
};

}  // namespace tarvos::pos::infra::sqlite
