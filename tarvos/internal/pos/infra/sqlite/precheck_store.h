// Precheck store: the issued versions of an order's bill and, written once
// with each, the line, modifier, discount, surcharge and tax rows of its
// pricing result. Stateless beyond the handle; thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/precheck.h"

namespace tarvos::pos::infra::sqlite {

class PrecheckStore : public ports::PrecheckRepository, protected StoreBase {
 public:
  explicit PrecheckStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  // A blank currency becomes "RUB"; a zero remaining total becomes total
  // minus paid when that is not negative. Both land in p as well.
  ::platform::Status CreatePrecheck(const Context& ctx, domain::precheck::Precheck& p) override;
  ::platform::Result<domain::precheck::Precheck> GetPrecheck(const Context& ctx, std::string_view id) override;
  ::platform::Result<domain::precheck::Precheck> GetActivePrecheckByOrder(const Context& ctx,
                                                                          std::string_view order_id) override;
  // By version, then creation time; database errors come back unmapped.
  ::platform::Result<std::vector<domain::precheck::Precheck>> ListPrechecksByOrder(
      const Context& ctx, std::string_view order_id) override;
  // Changes only an issued row with nothing paid; otherwise
  // ErrInvariantViolation itself.
  ::platform::Status UpdatePrecheckLifecycle(const Context& ctx, const domain::precheck::Precheck& p) override;
  // Any status; ErrNotFound itself for an unknown id.
  ::platform::Status UpdatePrecheckPayment(const Context& ctx, const domain::precheck::Precheck& p) override;
  // Stops at the first failing insert; the caller's transaction undoes the
  // rows written before it.
  ::platform::Status CreatePrecheckBreakdown(const Context& ctx, std::string_view precheck_id,
                                             const domain::pricing::CalculationResult& result) override;

 private:
  ::platform::Result<domain::precheck::Precheck> GetOne(const Context& ctx, std::string_view sql,
                                                        std::string_view arg);
};

}  // namespace tarvos::pos::infra::sqlite
