// The catalog items terminals show, read for an operator who may view the
// catalog (with an audit trace) or, in the plain form, without an operator.
// Every item of the database, not filtered by restaurant. Called by the
// facade. Keeps no state; safe to share between threads.
#pragma once

#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/catalog/catalog_item.h"
#include "tarvos/internal/pos/ports/catalog.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::catalog {

using ::platform::Context;
using ::platform::Result;

// What the service reads; a ports::Repository fills every slot.
struct CatalogPorts {
  ::tarvos::pos::ports::CatalogRepository& catalog;
  ::tarvos::pos::ports::StaffRepository& staff;
};

inline constexpr std::string_view kViewPermission = "pos.catalog.view";

class Service {
 public:
  Service(CatalogPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock);

  // Every catalog item by creation time, inactive ones included.
  Result<std::vector<::tarvos::pos::domain::catalog::CatalogItem>> ListCatalogItemsAsOperator(
      const Context& ctx, shared::CommandMeta meta);
  // The same read without the gate and the audit trace.
  Result<std::vector<::tarvos::pos::domain::catalog::CatalogItem>> ListCatalogItems(const Context& ctx);

 private:
  CatalogPorts repo_;
  // Held so every service is built alike; this read needs neither.
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
};

}  // namespace tarvos::pos::app::catalog
