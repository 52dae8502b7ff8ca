-- The cash-session summary follows each captured payment to its precheck, its
-- order's check and the order's shift. Those rows carry their documents'
-- snapshots, so reading a row for one key costs pages; these indexes hold the
-- few columns the summary needs, and a busy day's summary reads only them.

CREATE INDEX IF NOT EXISTS prechecks_id_order_id
  ON prechecks (id, order_id);

CREATE INDEX IF NOT EXISTS checks_order_id_id_total
  ON checks (order_id, id, total);

CREATE INDEX IF NOT EXISTS orders_id_shift_id
  ON orders (id, shift_id);
