-- More indexes for the lists that grow with every sale, so that a year-old
-- node answers them as fast as a fresh one.

-- Financial operations of the restaurant, newest first with ties by id: the
-- page comes out of the index in order and is cut without sorting the year.
CREATE INDEX IF NOT EXISTS financial_operations_restaurant_created_at_id
  ON financial_operations (restaurant_id, created_at, id);
