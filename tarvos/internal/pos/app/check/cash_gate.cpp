/*
 * Looks up a device's open cash session and returns it once its restaurant matches, with refusal
 * texts supplied by the caller.
 */
#include "tarvos/internal/pos/app/check/cash_gate.h"

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::check {

namespace domain = ::tarvos::pos::domain;

::platform::Result<domain::cash::CashSession> OpenCashSessionForOrder(const ::platform::Context& ctx,
                                                                      ::tarvos::pos::ports::CashRepository& cash,
                                                                      std::string_view device_id,
                                                                      std::string_view restaurant_id,
                                                                      const CashSessionRefusals& refusals) {
  auto session = cash.GetOpenCashSessionByDevice(ctx, device_id);
  if (!session) {
    // Only a missing session turns into a refusal; any other error goes back unchanged, so a store
    // failure does not read as a closed till.
    if (session.error().Is(domain::ErrNotFound)) {
      return domain::Refuse(domain::ErrInvariantViolation, refusals.no_open_session);
    }
    return std::unexpected(session.error());
  }
  // The lookup goes by device alone, so the restaurant is compared here.
  if (session->restaurant_id != restaurant_id) {
    return domain::Refuse(domain::ErrInvariantViolation, refusals.other_restaurant);
  }
  return session;
}

}  // namespace tarvos::pos::app::check
