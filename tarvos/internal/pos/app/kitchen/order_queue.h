// The kitchen order queue built from the tickets the store reads: tickets
// grouped by order, each order's status rolled up, the orders oldest first.
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tarvos/internal/pos/domain/kitchen/order_queue.h"

namespace tarvos::pos::app::kitchen {

// Paging of the queue: a limit outside 1..kMaxQueueLimit reads kDefaultQueueLimit.
inline constexpr int64_t kDefaultQueueLimit = 50;
inline constexpr int64_t kMaxQueueLimit = 100;

// tickets come oldest first, as the store returns them. Without a status,
// served and cancelled orders are left out; with one, only orders of exactly
// that status stay. Orders are sorted by the creation time of their oldest
// ticket, then by order id.
std::vector<::tarvos::pos::domain::kitchen::Order> BuildOrderQueue(
    const std::vector<::tarvos::pos::domain::kitchen::OrderTicket>& tickets,
    ::tarvos::pos::domain::wire::TimePoint now, std::string_view status);

int64_t QueueLimit(int64_t asked);
int64_t QueueOffset(int64_t asked);

}  // namespace tarvos::pos::app::kitchen
