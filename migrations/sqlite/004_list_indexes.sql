-- Indexes for the lists that grow with every sale, so that a year-old node
-- answers them as fast as a fresh one.

-- Closed orders by business date: the day's checks in the page's order
-- (newest first, ties by order), so the page is cut without a sort.
CREATE INDEX IF NOT EXISTS checks_business_date_closed_at_order
  ON checks (business_date_local, closed_at, order_id);

-- The kitchen's live queue: only tickets still in the kitchen, a set that
-- stays small however long the history is.
CREATE INDEX IF NOT EXISTS kitchen_tickets_unfinished_restaurant_station_order
  ON kitchen_tickets (restaurant_id, station_routing_key, order_id)
  WHERE status NOT IN ('served', 'cancelled');
