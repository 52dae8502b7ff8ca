-- Closed orders over a range of business dates: a check's business date is
-- that of its closing time in the restaurant's zone and day boundary, so its
-- closing time lies within two days before the date and three after. The
-- range walks checks by closing time between those bounds, in the page's
-- order, and reads the business date from the same index entry.
CREATE INDEX IF NOT EXISTS checks_closed_at_order_date
  ON checks (closed_at, order_id, business_date_local);

-- A shift's or a device's closed orders in the page's order, ties by id.
DROP INDEX IF EXISTS orders_closed_shift_closed_at;
CREATE INDEX orders_closed_shift_closed_at ON orders (shift_id, closed_at, id) WHERE status = 'closed';
DROP INDEX IF EXISTS orders_closed_device_closed_at;
CREATE INDEX orders_closed_device_closed_at ON orders (device_id, closed_at, id) WHERE status = 'closed';

-- Indexes of the event log and the outbox that no statement reads keep their
-- required names but hold only the rows they would tell apart: an event's
-- occurrence and record times are both its envelope's time, and nothing
-- looks an event or an outbox row up by its creation time or an event by its
-- command. Each cost a page write per event of every sale.
DROP INDEX IF EXISTS local_event_log_occurred_at;
CREATE INDEX local_event_log_occurred_at ON local_event_log (occurred_at) WHERE occurred_at <> created_at;
DROP INDEX IF EXISTS local_event_log_command_id_created_at;
CREATE INDEX local_event_log_command_id_created_at ON local_event_log (command_id, created_at) WHERE 0;
DROP INDEX IF EXISTS pos_sync_outbox_created_at;
CREATE INDEX pos_sync_outbox_created_at ON pos_sync_outbox (created_at) WHERE 0;

-- Indexes that serve one event type hold only its rows: the checker's history
-- of ticket codes, and the stop list's recent updates.
DROP INDEX IF EXISTS local_event_log_actor_event_occurred_at;
CREATE INDEX local_event_log_actor_event_occurred_at
  ON local_event_log (restaurant_id, actor_employee_id, occurred_at, id) WHERE event_type = 'TicketCodeChecked';
DROP INDEX IF EXISTS pos_sync_outbox_command_type_sequence;
CREATE INDEX pos_sync_outbox_command_type_sequence
  ON pos_sync_outbox (sequence_no) WHERE command_type = 'StopListUpdated';
