// Port of prechecks (the bills handed to the guest before payment) and the
// stored breakdown of their calculation.
#pragma once

#include "tarvos/internal/pos/domain/precheck/precheck.h"
#include "tarvos/internal/pos/domain/pricing/calculation_result.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace precheck = ::tarvos::pos::domain::precheck;
namespace pricing = ::tarvos::pos::domain::pricing;

class PrecheckRepository {
 public:
  virtual ~PrecheckRepository() = default;
  // Fills the currency and remaining-total defaults into the caller's record
  // before the insert, so the caller holds what was stored.
  virtual Status CreatePrecheck(const Context& ctx, precheck::Precheck& p) = 0;
  virtual Result<precheck::Precheck> GetPrecheck(const Context& ctx, std::string_view id) = 0;
  // The order's "issued" precheck.
  virtual Result<precheck::Precheck> GetActivePrecheckByOrder(const Context& ctx, std::string_view order_id) = 0;
  // Oldest version first.
  virtual Result<std::vector<precheck::Precheck>> ListPrechecksByOrder(const Context& ctx,
                                                                       std::string_view order_id) = 0;
  // Status, closed time, cancelling employee and reason; ErrInvariantViolation
  // unless the stored precheck is still issued and unpaid.
  virtual Status UpdatePrecheckLifecycle(const Context& ctx, const precheck::Precheck& p) = 0;
  // Status, paid and remaining totals, closed time; ErrNotFound for an unknown id.
  virtual Status UpdatePrecheckPayment(const Context& ctx, const precheck::Precheck& p) = 0;
  // The line, modifier, discount, surcharge and tax rows; atomic only inside
  // the caller's transaction.
  virtual Status CreatePrecheckBreakdown(const Context& ctx, std::string_view precheck_id,
                                         const pricing::CalculationResult& result) = 0;
};

}  // namespace tarvos::pos::ports
