// The fixed permission catalog and the permission-set texts that roles store.
// The catalog is a compile-time constant; everything here is pure.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace tarvos::pos::app::shared {

inline constexpr std::array<std::string_view, 53> kPermissionCatalog = {
    "organization.manage", "cloud.templates.manage", "pos.employee_shift.open", "pos.employee_shift.close",
    "pos.employee_shift.view_current", "pos.employee_shift.recent", "pos.cash_session.open", "pos.cash_session.close",
    "pos.cash_session.view_current", "pos.cash_drawer.record_event", "pos.catalog.view", "pos.floor.view",
    "pos.menu.view", "pos.order.create", "pos.order.view", "pos.order.add_line", "pos.order.change_quantity",
    "pos.order.void_line", "pos.order.close", "pos.pricing.view", "pos.pricing.discount.apply",
    "pos.pricing.surcharge.apply", "pos.precheck.issue", "pos.precheck.view", "pos.precheck.reprint",
    "pos.precheck.cancel.request", "pos.precheck.cancel", "pos.payment.cash", "pos.payment.card.manual",
    "pos.payment.other", "pos.payment.refund", "pos.check.view", "pos.check.reprint", "pos.print.status",
    "pos.print.retry", "pos.print_routing.view", "pos.print_routing.manage", "pos.checker.use",
    "pos.order.cancel_unconfirmed", "pos.kitchen.view", "pos.kitchen.status.change", "pos.kitchen.catalog.view",
    "pos.kitchen.recipe.view", "pos.kitchen.recipe.suggest", "pos.kitchen.catalog.suggest",
    "pos.kitchen.stock.receipt", "pos.kitchen.stock.inventory_count", "pos.kitchen.stock.write_off",
    "pos.kitchen.production.complete", "pos.kitchen.stop_list.view", "pos.kitchen.stop_list.update",
    "pos.sync.view", "pos.sync.retry_failed",
};

bool IsKnownPermission(std::string_view id);

// Ids of a stored set ({"id": true, ...} and/or {"permissions": [...]}), sorted
// and unique; a text that is not a JSON object yields none.
std::vector<std::string> PermissionsFromJSON(std::string_view text);
// The canonical form: {"a":true,"b":true}, ids trimmed, sorted, unique; "{}" when empty.
std::string PermissionsJSON(const std::vector<std::string>& ids);
// The canonical form of the catalog ids of a stored set.
std::string KnownPermissionsJSON(std::string_view text);
// Fails with "unknown permission id %q" for the first id outside the catalog.
::platform::Status ValidatePermissionsJSON(std::string_view text);

}  // namespace tarvos::pos::app::shared
