-- Indexes that let a list cut its page before it reads the rows behind it.

-- The closed-order list pages by closing time, then order id. With the id in
-- the index the page comes out of it in order: nothing is sorted, so the rows
-- before a late page's offset are skipped in the index instead of each being
-- read with its check and its latest precheck first.
CREATE INDEX IF NOT EXISTS orders_closed_restaurant_closed_at_id
  ON orders (restaurant_id, closed_at, id)
  WHERE status = 'closed';

-- The kitchen's order queue places each live order by its oldest ticket: this
-- index answers that for every live order without reading the ticket rows,
-- so only the page's tickets are read whole.
CREATE INDEX IF NOT EXISTS kitchen_tickets_order_created_restaurant_station
  ON kitchen_tickets (order_id, created_at, restaurant_id, station_routing_key);
