// The floor area of the store: reads of halls, tables, restaurant sections
// and sales points. Master-data upserts write these rows; nothing here does.
// Stateless beyond the handle; thread-safe as the handle is.
#pragma once

#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"

namespace tarvos::pos::infra::sqlite {

class FloorStore : public ports::FloorRepository, protected StoreBase {
 public:
  explicit FloorStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  ::platform::Result<std::vector<domain::floor::Hall>> ListHalls(const Context& ctx,
                                                                 std::string_view restaurant_id) override;
  ::platform::Result<domain::floor::Table> GetTable(const Context& ctx, std::string_view id) override;
  ::platform::Result<std::vector<domain::floor::Table>> ListTables(const Context& ctx, std::string_view restaurant_id,
                                                                   std::string_view hall_id) override;
  ::platform::Result<domain::floor::RestaurantSection> GetRestaurantSection(const Context& ctx,
                                                                           std::string_view id) override;
  ::platform::Result<std::vector<domain::floor::RestaurantSection>> ListRestaurantSections(
      const Context& ctx, std::string_view restaurant_id) override;
  ::platform::Result<domain::floor::SalesPoint> GetSalesPoint(const Context& ctx, std::string_view id) override;
  ::platform::Result<std::vector<domain::floor::SalesPoint>> ListSalesPoints(
      const Context& ctx, std::string_view restaurant_id) override;
};

}  // namespace tarvos::pos::infra::sqlite
