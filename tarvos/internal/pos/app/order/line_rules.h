// The rules every line write of the order service applies: pricing a modifier
// selection, checking it against the menu item's modifier groups, and
// refusing a sale blocked by the stop list. For the order service's own
// source files only. Stateless functions over the service's ports.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/order/line_commands.h"
#include "tarvos/internal/pos/app/order/ports.h"
#include "tarvos/internal/pos/domain/order/order.h"

namespace tarvos::pos::app::order::detail {

using ::platform::Context;
using ::platform::Result;
using ::platform::Status;

struct BuiltModifiers {
  // In selection order, without ids or line id.
  std::vector<::tarvos::pos::domain::order::LineModifier> modifiers;
  // Sum of their total prices.
  int64_t total = 0;
};

// Prices each selected option from the active options of its group. Reads
// nothing for an empty selection.
Result<BuiltModifiers> BuildSelectedModifiers(const Context& ctx, OrderPorts& repo,
                                              const std::vector<SelectedModifierCommand>& selection);

// The modifiers against the menu item's active groups: each group known, and
// the summed quantities per group within required / min_count / max_count.
Status ValidateSelectedModifiers(const Context& ctx, OrderPorts& repo, std::string_view menu_item_id,
                                 const std::vector<::tarvos::pos::domain::order::LineModifier>& modifiers);

// Refuses (ErrSaleUnavailable) an item that is, or whose recipe has a
// component that is, on a blocking stop-list entry of the restaurant.
Status EnsureSaleAvailable(const Context& ctx, OrderPorts& repo, std::string_view restaurant_id,
                           std::string_view catalog_item_id);

// unit_price × quantity + extra, refusing a result beyond int64.
Result<int64_t> LineTotal(int64_t unit_price, int64_t quantity, int64_t extra);
// The same with extra the sum of the modifiers' total prices.
Result<int64_t> LineTotal(int64_t unit_price, int64_t quantity,
                          const std::vector<::tarvos::pos::domain::order::LineModifier>& modifiers);

}  // namespace tarvos::pos::app::order::detail
