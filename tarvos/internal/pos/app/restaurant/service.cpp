/*
 * Reads the restaurant list from the repository and writes one audit line about the outcome,
 * whether it succeeded or failed, before handing the result on.
 */
#include "tarvos/internal/pos/app/restaurant/service.h"

#include "tarvos/internal/pos/app/shared/audit.h"

namespace tarvos::pos::app::restaurant {

Service::Service(::tarvos::pos::ports::RestaurantRepository& repo, ::tarvos::platform::tx::Manager& tx,
                 const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock) {}

::platform::Result<std::vector<::tarvos::pos::domain::restaurant::Restaurant>> Service::ListRestaurants(
    const ::platform::Context& ctx) {
  // The object id and meta stay empty: a list concerns no single row, and no command comes with
  // it.
  const shared::Audit audit{"edge.restaurant", "restaurant.list", "restaurant", "", "read", {}};
  auto listed = repo_.ListRestaurants(ctx);
  // A failed result has no list to measure, so it counts as 0.
  const size_t count = listed ? listed->size() : 0;
  shared::AuditOutcome("restaurants list completed", {{"restaurant_count", count}}, audit,
                       listed ? shared::MaybeError() : shared::MaybeError(listed.error()));
  return listed;
}

}  // namespace tarvos::pos::app::restaurant
