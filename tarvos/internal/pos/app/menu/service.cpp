#include "tarvos/internal/pos/app/menu/service.h"

#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"

namespace tarvos::pos::app::menu {

namespace domain_menu = ::tarvos::pos::domain::menu;
using domain_menu::MenuItem;
using shared::Audit;
using shared::MaybeError;

Service::Service(MenuPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
                 const ::platform::clock::Clock& clock)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock) {}

Result<std::vector<MenuItem>> Service::ListMenuItemsAsOperator(const Context& ctx, shared::CommandMeta meta) {
  shared::NormalizeDeviceMeta(meta);
  const Audit audit{"edge.menu", "menu_item.list", "menu_item", "", "read", meta};
  shared::AuditTrace("menu items list requested", {}, audit);
  auto op = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {std::string(kViewPermission)});
  if (!op) {
    shared::AuditOutcome("menu items list denied", {}, audit, op.error());
    return std::unexpected(op.error());
  }
  auto items = ListMenuItems(ctx);
  shared::Attrs attrs;
  if (items) attrs.push_back({"item_count", items->size()});
  shared::AuditOutcome("menu items list completed", std::move(attrs), audit,
                       items ? MaybeError() : MaybeError(items.error()));
  return items;
}

Result<std::vector<MenuItem>> Service::ListMenuItems(const Context& ctx) {
  auto items = repo_.menu.ListMenuItems(ctx);
  if (!items) return items;
  // The store reads a NULL status as "available"; a blank one written by an
  // older sync means the same and must not reach a terminal empty.
  for (auto& item : *items) {
    if (::platform::text::IsBlank(item.runtime_status)) {
      item.runtime_status = std::string(domain_menu::kRuntimeStatusAvailable);
    }
  }
  return items;
}

}  // namespace tarvos::pos::app::menu
