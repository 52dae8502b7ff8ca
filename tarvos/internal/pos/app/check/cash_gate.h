// The till a money command runs on: the device's open cash session, which must
// belong to the order's restaurant. Each command keeps its own refusal texts,
// as terminals show them.
#pragma once

#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/cash/cash_session.h"
#include "tarvos/internal/pos/ports/cash.h"

namespace tarvos::pos::app::check {

struct CashSessionRefusals {
  std::string_view no_open_session;
  std::string_view other_restaurant;
};

// Refused as an invariant violation when the device has no open session or
// the session belongs to another restaurant; a store failure passes through.
::platform::Result<::tarvos::pos::domain::cash::CashSession> OpenCashSessionForOrder(
    const ::platform::Context& ctx, ::tarvos::pos::ports::CashRepository& cash, std::string_view device_id,
    std::string_view restaurant_id, const CashSessionRefusals& refusals);

}  // namespace tarvos::pos::app::check
