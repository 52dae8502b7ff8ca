// The checks-and-payments area of the store: captured payments with their
// capture attempts, the final check of each paid order, its running number
// within the cash session and the one-time print confirmation stamp. The
// number is only unique when read in the immediate transaction that inserts
// the check. Stateless beyond the handle; thread-safe as the handle is.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/check.h"

namespace tarvos::pos::infra::sqlite {

class CheckStore : public ports::PaymentRepository, public ports::CheckRepository, protected StoreBase {
 public:
  explicit CheckStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  ::platform::Status CreatePayment(const Context& ctx, const domain::check::Payment& payment) override;
  ::platform::Result<domain::check::Payment> GetPayment(const Context& ctx, std::string_view id) override;
  ::platform::Result<std::vector<domain::check::Payment>> ListPaymentsByPrecheck(
      const Context& ctx, std::string_view precheck_id) override;
  ::platform::Result<std::vector<domain::check::Payment>> ListPaymentsByPrechecks(
      const Context& ctx, std::span<const std::string> precheck_ids) override;
  ::platform::Status CreatePaymentAttempt(const Context& ctx, const domain::check::PaymentAttempt& attempt) override;

  ::platform::Status CreateCheck(const Context& ctx, domain::check::Check& c) override;
  ::platform::Result<domain::check::Check> GetCheck(const Context& ctx, std::string_view id) override;
  ::platform::Result<domain::check::Check> GetCheckByOrder(const Context& ctx, std::string_view order_id) override;
  ::platform::Result<int64_t> NextCheckCashShiftSequence(const Context& ctx,
                                                        std::string_view cash_session_id) override;
  ::platform::Result<bool> MarkCheckPrintConfirmedIfReady(const Context& ctx, std::string_view check_id,
                                                          TimePoint now) override;

 private:
  ::platform::Result<domain::check::Check> ReadCheck(const Context& ctx, std::string_view sql, std::string_view key);
};

}  // namespace tarvos::pos::infra::sqlite
