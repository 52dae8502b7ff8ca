// The frozen document of an issued precheck: what is printed and reprinted,
// byte for byte, whatever happens to the order afterwards. Pure.
#pragma once

#include <string>

#include "tarvos/internal/pos/domain/order/order.h"
#include "tarvos/internal/pos/domain/precheck/precheck.h"
#include "tarvos/internal/pos/domain/pricing/calculation_result.h"

namespace tarvos::pos::app::precheck {

inline constexpr std::string_view kSnapshotDocumentType = "precheck";

// The snapshot's JSON text: the precheck's totals at issue, the order's
// table, the whole pricing result as the breakdown and its lines once more
// (null when the order has no active lines).
std::string BuildPrecheckSnapshot(const ::tarvos::pos::domain::order::Order& order,
                                  const ::tarvos::pos::domain::precheck::Precheck& precheck,
                                  ::tarvos::pos::domain::precheck::TimePoint now,
                                  const ::tarvos::pos::domain::pricing::CalculationResult& result);

}  // namespace tarvos::pos::app::precheck
