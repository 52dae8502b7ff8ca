/*
 * Checks the operator's session and view permission, reads the items through the repository, and
 * leaves an audit trace of the request and its outcome.
 */
#include "tarvos/internal/pos/app/catalog/service.h"

#include <string>
#include <utility>

#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"

namespace tarvos::pos::app::catalog {

using ::tarvos::pos::domain::catalog::CatalogItem;
using shared::Audit;
using shared::MaybeError;

Service::Service(CatalogPorts repo, ::tarvos::platform::tx::Manager& tx,
                 const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock) {}

Result<std::vector<CatalogItem>> Service::ListCatalogItemsAsOperator(const Context& ctx, shared::CommandMeta meta) {
  // Comes first because the audit record and the permission gate both use meta.
  shared::NormalizeDeviceMeta(meta);
  const Audit audit{"edge.catalog", "catalog_item.list", "catalog_item", "", "read", meta};
  shared::AuditTrace("catalog items list requested", {}, audit);
  auto op = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {std::string(kViewPermission)});
  // A refusal is audited with its own error and returns before the repository is touched.
  if (!op) {
    shared::AuditOutcome("catalog items list denied", {}, audit, op.error());
    return std::unexpected(op.error());
  }
  auto items = ListCatalogItems(ctx);
  shared::Attrs attrs;
  // The count exists only for a successful read; a failed one is audited with its error instead.
  if (items) attrs.push_back({"item_count", items->size()});
  shared::AuditOutcome("catalog items list completed", std::move(attrs), audit,
                       items ? MaybeError() : MaybeError(items.error()));
  return items;
}

Result<std::vector<CatalogItem>> Service::ListCatalogItems(const Context& ctx) {
  return repo_.catalog.ListCatalogItems(ctx);
}

}  // namespace tarvos::pos::app::catalog
