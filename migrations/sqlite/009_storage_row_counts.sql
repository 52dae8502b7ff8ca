-- The storage status and the retention dry run report the row counts of the
-- tables that grow with every sale. Counting those tables whole reads
-- gigabytes of a year-old file, so their counts are kept here instead, by the
-- triggers below, in the transaction that writes the rows: orders per status,
-- the outbox per status and direction, every other table under '' and ''.
-- Shifts and cash sessions (one a day) are still counted where they are.
CREATE TABLE IF NOT EXISTS storage_row_counts (
  table_name TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT '',
  sync_direction TEXT NOT NULL DEFAULT '',
  row_count INTEGER NOT NULL,
  PRIMARY KEY (table_name, status, sync_direction)
) WITHOUT ROWID;

-- Counted once, from the rows as they are.
DELETE FROM storage_row_counts;
INSERT INTO storage_row_counts (table_name, status, row_count)
  SELECT 'orders', status, COUNT(*) FROM orders GROUP BY status;
INSERT INTO storage_row_counts (table_name, status, sync_direction, row_count)
  SELECT 'pos_sync_outbox', status, sync_direction, COUNT(*) FROM pos_sync_outbox GROUP BY status, sync_direction;
INSERT INTO storage_row_counts (table_name, row_count)
  SELECT 'order_lines', COUNT(*) FROM order_lines
  UNION ALL SELECT 'order_line_modifiers', COUNT(*) FROM order_line_modifiers
  UNION ALL SELECT 'prechecks', COUNT(*) FROM prechecks
  UNION ALL SELECT 'precheck_lines', COUNT(*) FROM precheck_lines
  UNION ALL SELECT 'precheck_line_modifiers', COUNT(*) FROM precheck_line_modifiers
  UNION ALL SELECT 'precheck_discounts', COUNT(*) FROM precheck_discounts
  UNION ALL SELECT 'precheck_surcharges', COUNT(*) FROM precheck_surcharges
  UNION ALL SELECT 'precheck_taxes', COUNT(*) FROM precheck_taxes
  UNION ALL SELECT 'payments', COUNT(*) FROM payments
  UNION ALL SELECT 'payment_attempts', COUNT(*) FROM payment_attempts
  UNION ALL SELECT 'checks', COUNT(*) FROM checks
  UNION ALL SELECT 'financial_operations', COUNT(*) FROM financial_operations
  UNION ALL SELECT 'financial_operation_items', COUNT(*) FROM financial_operation_items
  UNION ALL SELECT 'local_event_log', COUNT(*) FROM local_event_log;

-- Orders: a row moves between its status counts when its status changes.
CREATE TRIGGER IF NOT EXISTS orders_row_count_insert AFTER INSERT ON orders BEGIN
  INSERT INTO storage_row_counts (table_name, status, row_count) VALUES ('orders', NEW.status, 1)
    ON CONFLICT DO UPDATE SET row_count = row_count + 1;
END;
CREATE TRIGGER IF NOT EXISTS orders_row_count_status AFTER UPDATE OF status ON orders
  WHEN OLD.status IS NOT NEW.status BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1
    WHERE table_name = 'orders' AND status = OLD.status AND sync_direction = '';
  INSERT INTO storage_row_counts (table_name, status, row_count) VALUES ('orders', NEW.status, 1)
    ON CONFLICT DO UPDATE SET row_count = row_count + 1;
END;
CREATE TRIGGER IF NOT EXISTS orders_row_count_delete AFTER DELETE ON orders BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1
    WHERE table_name = 'orders' AND status = OLD.status AND sync_direction = '';
END;

-- The outbox: likewise per status and direction (the sender moves rows
-- through their statuses).
CREATE TRIGGER IF NOT EXISTS pos_sync_outbox_row_count_insert AFTER INSERT ON pos_sync_outbox BEGIN
  INSERT INTO storage_row_counts (table_name, status, sync_direction, row_count)
    VALUES ('pos_sync_outbox', NEW.status, NEW.sync_direction, 1)
    ON CONFLICT DO UPDATE SET row_count = row_count + 1;
END;
CREATE TRIGGER IF NOT EXISTS pos_sync_outbox_row_count_status AFTER UPDATE OF status, sync_direction ON pos_sync_outbox
  WHEN OLD.status IS NOT NEW.status OR OLD.sync_direction IS NOT NEW.sync_direction BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1
    WHERE table_name = 'pos_sync_outbox' AND status = OLD.status AND sync_direction = OLD.sync_direction;
  INSERT INTO storage_row_counts (table_name, status, sync_direction, row_count)
    VALUES ('pos_sync_outbox', NEW.status, NEW.sync_direction, 1)
    ON CONFLICT DO UPDATE SET row_count = row_count + 1;
END;
CREATE TRIGGER IF NOT EXISTS pos_sync_outbox_row_count_delete AFTER DELETE ON pos_sync_outbox BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1
    WHERE table_name = 'pos_sync_outbox' AND status = OLD.status AND sync_direction = OLD.sync_direction;
END;

-- The other tables: one count each.
CREATE TRIGGER IF NOT EXISTS order_lines_row_count_insert AFTER INSERT ON order_lines BEGIN
  UPDATE storage_row_counts SET row_count = row_count + 1 WHERE table_name = 'order_lines' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS order_lines_row_count_delete AFTER DELETE ON order_lines BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1 WHERE table_name = 'order_lines' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS order_line_modifiers_row_count_insert AFTER INSERT ON order_line_modifiers BEGIN
  UPDATE storage_row_counts SET row_count = row_count + 1 WHERE table_name = 'order_line_modifiers' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS order_line_modifiers_row_count_delete AFTER DELETE ON order_line_modifiers BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1 WHERE table_name = 'order_line_modifiers' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS prechecks_row_count_insert AFTER INSERT ON prechecks BEGIN
  UPDATE storage_row_counts SET row_count = row_count + 1 WHERE table_name = 'prechecks' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS prechecks_row_count_delete AFTER DELETE ON prechecks BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1 WHERE table_name = 'prechecks' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS precheck_lines_row_count_insert AFTER INSERT ON precheck_lines BEGIN
  UPDATE storage_row_counts SET row_count = row_count + 1 WHERE table_name = 'precheck_lines' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS precheck_lines_row_count_delete AFTER DELETE ON precheck_lines BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1 WHERE table_name = 'precheck_lines' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS precheck_line_modifiers_row_count_insert AFTER INSERT ON precheck_line_modifiers BEGIN
  UPDATE storage_row_counts SET row_count = row_count + 1 WHERE table_name = 'precheck_line_modifiers' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS precheck_line_modifiers_row_count_delete AFTER DELETE ON precheck_line_modifiers BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1 WHERE table_name = 'precheck_line_modifiers' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS precheck_discounts_row_count_insert AFTER INSERT ON precheck_discounts BEGIN
  UPDATE storage_row_counts SET row_count = row_count + 1 WHERE table_name = 'precheck_discounts' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS precheck_discounts_row_count_delete AFTER DELETE ON precheck_discounts BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1 WHERE table_name = 'precheck_discounts' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS precheck_surcharges_row_count_insert AFTER INSERT ON precheck_surcharges BEGIN
  UPDATE storage_row_counts SET row_count = row_count + 1 WHERE table_name = 'precheck_surcharges' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS precheck_surcharges_row_count_delete AFTER DELETE ON precheck_surcharges BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1 WHERE table_name = 'precheck_surcharges' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS precheck_taxes_row_count_insert AFTER INSERT ON precheck_taxes BEGIN
  UPDATE storage_row_counts SET row_count = row_count + 1 WHERE table_name = 'precheck_taxes' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS precheck_taxes_row_count_delete AFTER DELETE ON precheck_taxes BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1 WHERE table_name = 'precheck_taxes' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS payments_row_count_insert AFTER INSERT ON payments BEGIN
  UPDATE storage_row_counts SET row_count = row_count + 1 WHERE table_name = 'payments' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS payments_row_count_delete AFTER DELETE ON payments BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1 WHERE table_name = 'payments' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS payment_attempts_row_count_insert AFTER INSERT ON payment_attempts BEGIN
  UPDATE storage_row_counts SET row_count = row_count + 1 WHERE table_name = 'payment_attempts' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS payment_attempts_row_count_delete AFTER DELETE ON payment_attempts BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1 WHERE table_name = 'payment_attempts' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS checks_row_count_insert AFTER INSERT ON checks BEGIN
  UPDATE storage_row_counts SET row_count = row_count + 1 WHERE table_name = 'checks' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS checks_row_count_delete AFTER DELETE ON checks BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1 WHERE table_name = 'checks' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS financial_operations_row_count_insert AFTER INSERT ON financial_operations BEGIN
  UPDATE storage_row_counts SET row_count = row_count + 1 WHERE table_name = 'financial_operations' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS financial_operations_row_count_delete AFTER DELETE ON financial_operations BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1 WHERE table_name = 'financial_operations' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS financial_operation_items_row_count_insert AFTER INSERT ON financial_operation_items BEGIN
  UPDATE storage_row_counts SET row_count = row_count + 1 WHERE table_name = 'financial_operation_items' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS financial_operation_items_row_count_delete AFTER DELETE ON financial_operation_items BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1 WHERE table_name = 'financial_operation_items' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS local_event_log_row_count_insert AFTER INSERT ON local_event_log BEGIN
  UPDATE storage_row_counts SET row_count = row_count + 1 WHERE table_name = 'local_event_log' AND status = '' AND sync_direction = '';
END;
CREATE TRIGGER IF NOT EXISTS local_event_log_row_count_delete AFTER DELETE ON local_event_log BEGIN
  UPDATE storage_row_counts SET row_count = row_count - 1 WHERE table_name = 'local_event_log' AND status = '' AND sync_direction = '';
END;

-- The status's closed orders per business date read these two narrow
-- indexes, not the checks' rows (which carry their snapshots) nor every
-- order's row.
CREATE INDEX IF NOT EXISTS checks_business_date_closed_at_order_id_total
  ON checks (business_date_local, closed_at, order_id, id, total);
CREATE INDEX IF NOT EXISTS orders_closed_id ON orders (id) WHERE status = 'closed';

-- The retention counts of a month follow its orders to their lines and
-- prechecks and on to their children by these, without each parent's row.
CREATE INDEX IF NOT EXISTS order_lines_order_id_id ON order_lines (order_id, id);
CREATE INDEX IF NOT EXISTS prechecks_order_id_id ON prechecks (order_id, id);
