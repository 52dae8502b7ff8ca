// Print route store: which printer prints the documents of which scope, and
// the audit row that every route change writes. Each change runs in a
// transaction of its own with its audit row. Stateless beyond the handle;
// thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/printing.h"

namespace tarvos::pos::infra::sqlite {

class PrintRouteStore : public ports::PrintRouteRepository, protected StoreBase {
 public:
  explicit PrintRouteStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  ::platform::Result<std::vector<domain::receipt::PrintRoute>> ListPrintRoutes(
      const Context& ctx, std::string_view restaurant_id) override;
  ::platform::Result<std::vector<domain::receipt::PrintRoute>> ListActivePrintRoutes(
      const Context& ctx, std::string_view restaurant_id, std::string_view scope_type,
      const std::optional<std::string>& scope_id) override;
  ::platform::Result<domain::receipt::PrintRoute> CreatePrintRoute(const Context& ctx,
                                                                   const domain::receipt::PrintRoute& route,
                                                                   std::string_view audit_id,
                                                                   std::string_view actor_employee_id,
                                                                   TimePoint now) override;
  ::platform::Result<domain::receipt::PrintRoute> UpdatePrintRoute(const Context& ctx,
                                                                   const domain::receipt::PrintRoute& route,
                                                                   std::string_view audit_id,
                                                                   std::string_view actor_employee_id,
                                                                   TimePoint now) override;
  ::platform::Result<domain::receipt::PrintRoute> DeactivatePrintRoute(const Context& ctx,
                                                                       std::string_view route_id,
                                                                       std::string_view audit_id,
                                                                       std::string_view actor_employee_id,
                                                                       TimePoint now) override;

 private:
  // One audit row through the change's transaction (ctx carries it). The
  // scope is that of changed, the route after the change.
  ::platform::Status insertPrintRouteAudit(const Context& ctx, std::string_view audit_id,
                                           std::string_view actor_employee_id, std::string_view action,
                                           const domain::receipt::PrintRoute& changed,
                                           const std::optional<domain::receipt::PrintRoute>& before,
                                           const std::optional<domain::receipt::PrintRoute>& after, TimePoint now);
  // Runs change in a transaction of its own on the handle: committed when it
  // succeeds, rolled back on any failure. The route it leaves in out is the
  // result.
  ::platform::Result<domain::receipt::PrintRoute> inOwnTx(
      const Context& ctx,
      const std::function<::platform::Status(const Context&, domain::receipt::PrintRoute&)>& change);
};

}  // namespace tarvos::pos::infra::sqlite
