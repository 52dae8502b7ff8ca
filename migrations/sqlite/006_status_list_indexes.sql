-- Lists filtered by a status or a type and paged in time order: each page
-- comes out of one index in order, however long the history is. Without the
-- id the planner prefers walking every row in time order, filtering as it
-- goes, to skip sorting ties.

-- Kitchen tickets of a status, oldest first.
CREATE INDEX IF NOT EXISTS kitchen_tickets_restaurant_status_created_id
  ON kitchen_tickets (restaurant_id, status, created_at, id);

-- Financial operations of a type, newest first.
CREATE INDEX IF NOT EXISTS financial_operations_restaurant_type_created_at_id
  ON financial_operations (restaurant_id, operation_type, created_at, id);
