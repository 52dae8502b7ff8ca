/*
 * Has the repository build the session's close summary and passes on any error; the summary itself
 * is dropped, since only building it matters.
 */
#include "tarvos/internal/pos/app/shared/till_totals.h"

namespace tarvos::pos::app::shared {

::platform::Status EnsureTillTotalsFit(const ::platform::Context& tx_ctx, ::tarvos::pos::ports::CashRepository& cash,
                                       std::string_view cash_session_id) {
  auto summary = cash.GetCashSessionCloseSummary(tx_ctx, cash_session_id);
  if (!summary) return std::unexpected(summary.error());
  return {};
}

}  // namespace tarvos::pos::app::shared
