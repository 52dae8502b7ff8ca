// The restaurant list: every stored restaurant, for the facade. No operator
// gate and no transaction. Keeps no state; safe to share between threads.
#pragma once

#include <vector>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/restaurant/restaurant.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"

namespace tarvos::pos::app::restaurant {

class Service {
 public:
  Service(::tarvos::pos::ports::RestaurantRepository& repo, ::tarvos::platform::tx::Manager& tx,
          const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock);

  // Ordered by creation.
  ::platform::Result<std::vector<::tarvos::pos::domain::restaurant::Restaurant>> ListRestaurants(
      const ::platform::Context& ctx);

 private:
  ::tarvos::pos::ports::RestaurantRepository& repo_;
  // Held like every service's collaborators; the list needs neither yet.
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
};

}  // namespace tarvos::pos::app::restaurant
