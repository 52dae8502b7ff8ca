// Restaurant store: reads of the restaurants that master data writes, and
// the per-restaurant POS behaviour settings. Stateless beyond the handle;
// thread-safe as the handle is.
#pragma once

#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"

namespace tarvos::pos::infra::sqlite {

class RestaurantStore : public ports::RestaurantRepository, protected StoreBase {
 public:
  explicit RestaurantStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  // Active or not, and also when the cloud has marked it deleted.
  ::platform::Result<domain::restaurant::Restaurant> GetRestaurant(const Context& ctx, std::string_view id) override;
  // Every restaurant, oldest first.
  ::platform::Result<std::vector<domain::restaurant::Restaurant>> ListRestaurants(const Context& ctx) override;
  // The id is trimmed; a restaurant without a row gets the defaults (3, false).
  ::platform::Result<domain::sync::POSBehaviorSettings> GetPOSBehaviorSettings(
      const Context& ctx, std::string_view restaurant_id) override;
};

}  // namespace tarvos::pos::infra::sqlite
