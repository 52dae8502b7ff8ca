// Ports of restaurants and their floor: halls, tables, sections, sales points.
#pragma once

#include "tarvos/internal/pos/domain/floor/hall.h"
#include "tarvos/internal/pos/domain/floor/sales_point.h"
#include "tarvos/internal/pos/domain/floor/section.h"
#include "tarvos/internal/pos/domain/floor/table.h"
#include "tarvos/internal/pos/domain/restaurant/restaurant.h"
#include "tarvos/internal/pos/domain/sync/pos_behavior_settings.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace floor = ::tarvos::pos::domain::floor;
namespace restaurant = ::tarvos::pos::domain::restaurant;

// Read-only access to restaurants and their behavior settings; nothing here writes them. Because
// absent settings come back as a successful result holding the defaults, a caller cannot tell a
// restaurant without settings from one that stored the same values.
class RestaurantRepository {
 public:
  virtual ~RestaurantRepository() = default;
  virtual Result<restaurant::Restaurant> GetRestaurant(const Context& ctx, std::string_view id) = 0;
  // Ordered by creation.
  virtual Result<std::vector<restaurant::Restaurant>> ListRestaurants(const Context& ctx) = 0;
  // The defaults (3, false) when the restaurant has no settings.
  virtual Result<::tarvos::pos::domain::sync::POSBehaviorSettings> GetPOSBehaviorSettings(
      const Context& ctx, std::string_view restaurant_id) = 0;
};

// Read-only access to the floor layout. Lists are scoped by restaurant, while the single reads
// take nothing but the record's own id, so the restaurant is no part of such a lookup. Halls have
// no read by id: a caller that needs one hall picks it out of ListHalls.
class FloorRepository {
 public:
  virtual ~FloorRepository() = default;
  virtual Result<std::vector<floor::Hall>> ListHalls(const Context& ctx, std::string_view restaurant_id) = 0;
  // The id alone selects the table; a caller bound to one restaurant has to compare the returned
  // record itself.
  virtual Result<floor::Table> GetTable(const Context& ctx, std::string_view id) = 0;
  // A blank hall id lists the restaurant's tables of every hall.
  virtual Result<std::vector<floor::Table>> ListTables(const Context& ctx, std::string_view restaurant_id,
                                                       std::string_view hall_id) = 0;
  virtual Result<floor::RestaurantSection> GetRestaurantSection(const Context& ctx, std::string_view id) = 0;
  virtual Result<std::vector<floor::RestaurantSection>> ListRestaurantSections(const Context& ctx,
                                                                               std::string_view restaurant_id) = 0;
  virtual Result<floor::SalesPoint> GetSalesPoint(const Context& ctx, std::string_view id) = 0;
  virtual Result<std::vector<floor::SalesPoint>> ListSalesPoints(const Context& ctx,
                                                                 std::string_view restaurant_id) = 0;
};

}  // namespace tarvos::pos::ports
