-- Where two or three indexes of a table began with the same columns, one
-- index now holds the widest of them under the required name: every command
-- that writes such a row changed a page of each of them, in the transaction
-- every terminal waits for. The queries read the same order from the wider
-- index.

-- Tickets of a status in time order, ties by id.
DROP INDEX IF EXISTS kitchen_tickets_restaurant_status_created_id;
DROP INDEX IF EXISTS kitchen_tickets_restaurant_status_created_at;
CREATE INDEX kitchen_tickets_restaurant_status_created_at
  ON kitchen_tickets (restaurant_id, status, created_at, id);

-- An order's tickets in time order, with their station: the kitchen queue
-- places each live order by its oldest ticket without reading ticket rows.
DROP INDEX IF EXISTS kitchen_tickets_order_created_restaurant_station;
DROP INDEX IF EXISTS kitchen_tickets_order_id;
CREATE INDEX kitchen_tickets_order_id
  ON kitchen_tickets (order_id, created_at, restaurant_id, station_routing_key);

-- An order's lines in time order; the retention counts take their ids here.
DROP INDEX IF EXISTS order_lines_order_id_id;
DROP INDEX IF EXISTS order_lines_order_created_at;
CREATE INDEX order_lines_order_created_at ON order_lines (order_id, created_at, id);

-- Closed orders of a restaurant by closing time, ties by id.
DROP INDEX IF EXISTS orders_closed_restaurant_closed_at_id;
DROP INDEX IF EXISTS orders_closed_restaurant_closed_at;
CREATE INDEX orders_closed_restaurant_closed_at
  ON orders (restaurant_id, closed_at, id) WHERE status = 'closed';

-- Checks of a business date by closing time with their order, id and total:
-- the day's page and the day's figures come from the index alone.
DROP INDEX IF EXISTS checks_business_date_closed_at_order;
DROP INDEX IF EXISTS checks_business_date_closed_at_order_id_total;
DROP INDEX IF EXISTS checks_business_date_closed_at;
CREATE INDEX checks_business_date_closed_at
  ON checks (business_date_local, closed_at, order_id, id, total);
