-- The status triggers of the kept row counts move a row between two groups in
-- one statement instead of an update and an insert: a claim or a mark of the
-- sender changes 25 rows at a time, and each statement of a row's trigger is a
-- program of its own to run. A group that is not there yet is created.
DROP TRIGGER IF EXISTS pos_sync_outbox_row_count_status;
CREATE TRIGGER pos_sync_outbox_row_count_status AFTER UPDATE OF status, sync_direction ON pos_sync_outbox
  WHEN OLD.status IS NOT NEW.status OR OLD.sync_direction IS NOT NEW.sync_direction BEGIN
  INSERT INTO storage_row_counts (table_name, status, sync_direction, row_count)
    VALUES ('pos_sync_outbox', OLD.status, OLD.sync_direction, -1), ('pos_sync_outbox', NEW.status, NEW.sync_direction, 1)
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;

DROP TRIGGER IF EXISTS orders_row_count_status;
CREATE TRIGGER orders_row_count_status AFTER UPDATE OF status ON orders
  WHEN OLD.status IS NOT NEW.status BEGIN
  INSERT INTO storage_row_counts (table_name, status, row_count)
    VALUES ('orders', OLD.status, -1), ('orders', NEW.status, 1)
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
