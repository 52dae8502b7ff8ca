// The guard every money write of a till passes before it commits: payments,
// refunds, cancellations and drawer events. Called inside the writing
// transaction; stateless.
#pragma once

#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/pos/ports/cash.h"

namespace tarvos::pos::app::shared {

// ErrInvalidOperation "amount exceeds supported range" when, with what the
// transaction has written, a kept or summed amount of the session no longer
// fits: the session's close report is built inside the transaction, so a
// write that would leave a till that can never be summed or closed is
// refused and rolled back instead of stored.
::platform::Status EnsureTillTotalsFit(const ::platform::Context& tx_ctx, ::tarvos::pos::ports::CashRepository& cash,
                                       std::string_view cash_session_id);

}  // namespace tarvos::pos::app::shared
