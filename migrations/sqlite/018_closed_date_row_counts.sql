-- The retention dry run and the export plan report, for a cutoff, the rows of
-- each table under the closed orders whose check is dated before it. Following
-- a month's orders into every table walks year-wide indexes, so those counts
-- are kept per business date and table instead, by the triggers below, in the
-- transaction that writes the rows.
--
-- storage_closed_orders lists the orders that count: closed, with a check (an
-- order has one at most), under the check's business date. An order joins when
-- the later of its closing and its check is written, and leaves when either
-- goes, it leaves "closed" or its check moves. Joining adds the rows under it to
-- its date; leaving takes them away. A row written or removed under a listed
-- order adds or takes away itself and what hangs under it (a row whose parent
-- was not yet written, or is already gone, is not under a listed order: the
-- parent takes that share when it comes or goes).
CREATE TABLE IF NOT EXISTS storage_closed_orders (
  order_id TEXT NOT NULL PRIMARY KEY,
  check_id TEXT NOT NULL,
  business_date_local TEXT NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS storage_closed_orders_check_id ON storage_closed_orders (check_id);

-- A count that falls to 0 keeps its row.
CREATE TABLE IF NOT EXISTS storage_closed_date_rows (
  business_date_local TEXT NOT NULL,
  table_name TEXT NOT NULL,
  row_count INTEGER NOT NULL,
  PRIMARY KEY (business_date_local, table_name)
) WITHOUT ROWID;

-- Listed and counted once from the rows as they are, one pass over each table,
-- each from the checks in date order.
DELETE FROM storage_closed_orders;
INSERT INTO storage_closed_orders (order_id, check_id, business_date_local)
  SELECT c.order_id, c.id, c.business_date_local FROM checks c INDEXED BY checks_business_date_closed_at
  CROSS JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id WHERE o.status = 'closed';

DELETE FROM storage_closed_date_rows;
INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
  SELECT c.business_date_local, 'order_lines', COUNT(*) FROM checks c INDEXED BY checks_business_date_closed_at
  CROSS JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id
  CROSS JOIN order_lines t ON t.order_id = o.id
  WHERE o.status = 'closed' GROUP BY c.business_date_local;
INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
  SELECT c.business_date_local, 'order_line_modifiers', COUNT(*) FROM checks c INDEXED BY checks_business_date_closed_at
  CROSS JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id
  CROSS JOIN order_lines l ON l.order_id = o.id CROSS JOIN order_line_modifiers t ON t.order_line_id = l.id
  WHERE o.status = 'closed' GROUP BY c.business_date_local;
INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
  SELECT c.business_date_local, 'prechecks', COUNT(*) FROM checks c INDEXED BY checks_business_date_closed_at
  CROSS JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id
  CROSS JOIN prechecks t ON t.order_id = o.id
  WHERE o.status = 'closed' GROUP BY c.business_date_local;
INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
  SELECT c.business_date_local, 'precheck_lines', COUNT(*) FROM checks c INDEXED BY checks_business_date_closed_at
  CROSS JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id
  CROSS JOIN prechecks p ON p.order_id = o.id CROSS JOIN precheck_lines t ON t.precheck_id = p.id
  WHERE o.status = 'closed' GROUP BY c.business_date_local;
INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
  SELECT c.business_date_local, 'precheck_line_modifiers', COUNT(*) FROM checks c INDEXED BY checks_business_date_closed_at
  CROSS JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id
  CROSS JOIN prechecks p ON p.order_id = o.id CROSS JOIN precheck_line_modifiers t ON t.precheck_id = p.id
  WHERE o.status = 'closed' GROUP BY c.business_date_local;
INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
  SELECT c.business_date_local, 'precheck_discounts', COUNT(*) FROM checks c INDEXED BY checks_business_date_closed_at
  CROSS JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id
  CROSS JOIN prechecks p ON p.order_id = o.id CROSS JOIN precheck_discounts t ON t.precheck_id = p.id
  WHERE o.status = 'closed' GROUP BY c.business_date_local;
INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
  SELECT c.business_date_local, 'precheck_surcharges', COUNT(*) FROM checks c INDEXED BY checks_business_date_closed_at
  CROSS JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id
  CROSS JOIN prechecks p ON p.order_id = o.id CROSS JOIN precheck_surcharges t ON t.precheck_id = p.id
  WHERE o.status = 'closed' GROUP BY c.business_date_local;
INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
  SELECT c.business_date_local, 'precheck_taxes', COUNT(*) FROM checks c INDEXED BY checks_business_date_closed_at
  CROSS JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id
  CROSS JOIN prechecks p ON p.order_id = o.id CROSS JOIN precheck_taxes t ON t.precheck_id = p.id
  WHERE o.status = 'closed' GROUP BY c.business_date_local;
INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
  SELECT c.business_date_local, 'payments', COUNT(*) FROM checks c INDEXED BY checks_business_date_closed_at
  CROSS JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id
  CROSS JOIN prechecks p ON p.order_id = o.id CROSS JOIN payments t ON t.precheck_id = p.id
  WHERE o.status = 'closed' GROUP BY c.business_date_local;
INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
  SELECT c.business_date_local, 'payment_attempts', COUNT(*) FROM checks c INDEXED BY checks_business_date_closed_at
  CROSS JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id
  CROSS JOIN prechecks p ON p.order_id = o.id CROSS JOIN payments pay ON pay.precheck_id = p.id
  CROSS JOIN payment_attempts t ON t.payment_id = pay.id
  WHERE o.status = 'closed' GROUP BY c.business_date_local;
INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
  SELECT c.business_date_local, 'financial_operations', COUNT(*) FROM checks c INDEXED BY checks_business_date_closed_at
  CROSS JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id
  CROSS JOIN financial_operations t ON t.check_id = c.id
  WHERE o.status = 'closed' GROUP BY c.business_date_local;
INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
  SELECT c.business_date_local, 'financial_operation_items', COUNT(*) FROM checks c INDEXED BY checks_business_date_closed_at
  CROSS JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id
  CROSS JOIN financial_operations f ON f.check_id = c.id CROSS JOIN financial_operation_items t ON t.operation_id = f.id
  WHERE o.status = 'closed' GROUP BY c.business_date_local;

-- An order joins and leaves the list.
CREATE TRIGGER IF NOT EXISTS orders_closed_orders_insert AFTER INSERT ON orders
  WHEN NEW.status = 'closed' BEGIN
  INSERT INTO storage_closed_orders (order_id, check_id, business_date_local)
    SELECT order_id, id, business_date_local FROM checks WHERE order_id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS orders_closed_orders_status AFTER UPDATE OF id, status ON orders
  WHEN OLD.id IS NOT NEW.id OR (OLD.status = 'closed') IS NOT (NEW.status = 'closed') BEGIN
  DELETE FROM storage_closed_orders WHERE order_id = OLD.id;
  INSERT INTO storage_closed_orders (order_id, check_id, business_date_local)
    SELECT order_id, id, business_date_local FROM checks WHERE order_id = NEW.id AND NEW.status = 'closed';
END;
CREATE TRIGGER IF NOT EXISTS orders_closed_orders_delete AFTER DELETE ON orders
  WHEN OLD.status = 'closed' BEGIN
  DELETE FROM storage_closed_orders WHERE order_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS checks_closed_orders_insert AFTER INSERT ON checks
  WHEN EXISTS (SELECT 1 FROM orders WHERE id = NEW.order_id AND status = 'closed') BEGIN
  INSERT INTO storage_closed_orders (order_id, check_id, business_date_local)
    VALUES (NEW.order_id, NEW.id, NEW.business_date_local);
END;
CREATE TRIGGER IF NOT EXISTS checks_closed_orders_delete AFTER DELETE ON checks BEGIN
  DELETE FROM storage_closed_orders WHERE order_id = OLD.order_id AND check_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS checks_closed_orders_update AFTER UPDATE OF id, order_id, business_date_local ON checks
  WHEN OLD.id IS NOT NEW.id OR OLD.order_id IS NOT NEW.order_id
    OR OLD.business_date_local IS NOT NEW.business_date_local BEGIN
  DELETE FROM storage_closed_orders WHERE order_id = OLD.order_id AND check_id = OLD.id;
  INSERT INTO storage_closed_orders (order_id, check_id, business_date_local)
    SELECT NEW.order_id, NEW.id, NEW.business_date_local
    WHERE EXISTS (SELECT 1 FROM orders WHERE id = NEW.order_id AND status = 'closed');
END;

-- A listed order's rows, added to its date when it joins, taken away when it
-- leaves. Counts of 0 write nothing; the LIMIT keeps that filter from being
-- copied into each arm of the union, which would count every table twice.
CREATE TRIGGER IF NOT EXISTS storage_closed_orders_rows_insert AFTER INSERT ON storage_closed_orders BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT NEW.business_date_local, s.table_name, s.n FROM (
      SELECT 'order_lines' AS table_name, (SELECT COUNT(*) FROM order_lines WHERE order_id = NEW.order_id) AS n
      UNION ALL SELECT 'order_line_modifiers', (SELECT COUNT(*) FROM order_lines l
        CROSS JOIN order_line_modifiers t ON t.order_line_id = l.id WHERE l.order_id = NEW.order_id)
      UNION ALL SELECT 'prechecks', (SELECT COUNT(*) FROM prechecks WHERE order_id = NEW.order_id)
      UNION ALL SELECT 'precheck_lines', (SELECT COUNT(*) FROM prechecks p
        CROSS JOIN precheck_lines t ON t.precheck_id = p.id WHERE p.order_id = NEW.order_id)
      UNION ALL SELECT 'precheck_line_modifiers', (SELECT COUNT(*) FROM prechecks p
        CROSS JOIN precheck_line_modifiers t ON t.precheck_id = p.id WHERE p.order_id = NEW.order_id)
      UNION ALL SELECT 'precheck_discounts', (SELECT COUNT(*) FROM prechecks p
        CROSS JOIN precheck_discounts t ON t.precheck_id = p.id WHERE p.order_id = NEW.order_id)
      UNION ALL SELECT 'precheck_surcharges', (SELECT COUNT(*) FROM prechecks p
        CROSS JOIN precheck_surcharges t ON t.precheck_id = p.id WHERE p.order_id = NEW.order_id)
      UNION ALL SELECT 'precheck_taxes', (SELECT COUNT(*) FROM prechecks p
        CROSS JOIN precheck_taxes t ON t.precheck_id = p.id WHERE p.order_id = NEW.order_id)
      UNION ALL SELECT 'payments', (SELECT COUNT(*) FROM prechecks p
        CROSS JOIN payments t ON t.precheck_id = p.id WHERE p.order_id = NEW.order_id)
      UNION ALL SELECT 'payment_attempts', (SELECT COUNT(*) FROM prechecks p
        CROSS JOIN payments pay ON pay.precheck_id = p.id CROSS JOIN payment_attempts t ON t.payment_id = pay.id
        WHERE p.order_id = NEW.order_id)
      UNION ALL SELECT 'financial_operations', (SELECT COUNT(*) FROM financial_operations WHERE check_id = NEW.check_id)
      UNION ALL SELECT 'financial_operation_items', (SELECT COUNT(*) FROM financial_operations f
        CROSS JOIN financial_operation_items t ON t.operation_id = f.id WHERE f.check_id = NEW.check_id)
      LIMIT -1
    ) s WHERE s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS storage_closed_orders_rows_delete AFTER DELETE ON storage_closed_orders BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT OLD.business_date_local, s.table_name, -s.n FROM (
      SELECT 'order_lines' AS table_name, (SELECT COUNT(*) FROM order_lines WHERE order_id = OLD.order_id) AS n
      UNION ALL SELECT 'order_line_modifiers', (SELECT COUNT(*) FROM order_lines l
        CROSS JOIN order_line_modifiers t ON t.order_line_id = l.id WHERE l.order_id = OLD.order_id)
      UNION ALL SELECT 'prechecks', (SELECT COUNT(*) FROM prechecks WHERE order_id = OLD.order_id)
      UNION ALL SELECT 'precheck_lines', (SELECT COUNT(*) FROM prechecks p
        CROSS JOIN precheck_lines t ON t.precheck_id = p.id WHERE p.order_id = OLD.order_id)
      UNION ALL SELECT 'precheck_line_modifiers', (SELECT COUNT(*) FROM prechecks p
        CROSS JOIN precheck_line_modifiers t ON t.precheck_id = p.id WHERE p.order_id = OLD.order_id)
      UNION ALL SELECT 'precheck_discounts', (SELECT COUNT(*) FROM prechecks p
        CROSS JOIN precheck_discounts t ON t.precheck_id = p.id WHERE p.order_id = OLD.order_id)
      UNION ALL SELECT 'precheck_surcharges', (SELECT COUNT(*) FROM prechecks p
        CROSS JOIN precheck_surcharges t ON t.precheck_id = p.id WHERE p.order_id = OLD.order_id)
      UNION ALL SELECT 'precheck_taxes', (SELECT COUNT(*) FROM prechecks p
        CROSS JOIN precheck_taxes t ON t.precheck_id = p.id WHERE p.order_id = OLD.order_id)
      UNION ALL SELECT 'payments', (SELECT COUNT(*) FROM prechecks p
        CROSS JOIN payments t ON t.precheck_id = p.id WHERE p.order_id = OLD.order_id)
      UNION ALL SELECT 'payment_attempts', (SELECT COUNT(*) FROM prechecks p
        CROSS JOIN payments pay ON pay.precheck_id = p.id CROSS JOIN payment_attempts t ON t.payment_id = pay.id
        WHERE p.order_id = OLD.order_id)
      UNION ALL SELECT 'financial_operations', (SELECT COUNT(*) FROM financial_operations WHERE check_id = OLD.check_id)
      UNION ALL SELECT 'financial_operation_items', (SELECT COUNT(*) FROM financial_operations f
        CROSS JOIN financial_operation_items t ON t.operation_id = f.id WHERE f.check_id = OLD.check_id)
      LIMIT -1
    ) s WHERE s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;

-- Rows with rows under them: a line (its modifiers), a precheck (its five
-- kinds of rows, its payments and their attempts), a payment (its attempts), a
-- financial operation (its items). Written or removed under a listed order they
-- move their whole share; moved to another parent they take it along. The
-- ledger's rows are never changed or removed (their guards), but by the archive
-- apply, which keeps these counts itself, so they are counted on insert only.
CREATE TRIGGER IF NOT EXISTS order_lines_closed_rows_insert AFTER INSERT ON order_lines
  WHEN EXISTS (SELECT 1 FROM storage_closed_orders WHERE order_id = NEW.order_id) BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, s.table_name, s.n FROM storage_closed_orders m CROSS JOIN (
      SELECT 'order_lines' AS table_name, 1 AS n
      UNION ALL SELECT 'order_line_modifiers', (SELECT COUNT(*) FROM order_line_modifiers WHERE order_line_id = NEW.id)
      LIMIT -1
    ) s WHERE m.order_id = NEW.order_id AND s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS order_lines_closed_rows_delete AFTER DELETE ON order_lines
  WHEN EXISTS (SELECT 1 FROM storage_closed_orders WHERE order_id = OLD.order_id) BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, s.table_name, -s.n FROM storage_closed_orders m CROSS JOIN (
      SELECT 'order_lines' AS table_name, 1 AS n
      UNION ALL SELECT 'order_line_modifiers', (SELECT COUNT(*) FROM order_line_modifiers WHERE order_line_id = OLD.id)
      LIMIT -1
    ) s WHERE m.order_id = OLD.order_id AND s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS order_lines_closed_rows_move AFTER UPDATE OF id, order_id ON order_lines
  WHEN OLD.id IS NOT NEW.id OR OLD.order_id IS NOT NEW.order_id BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, s.table_name, -s.n FROM storage_closed_orders m CROSS JOIN (
      SELECT 'order_lines' AS table_name, 1 AS n
      UNION ALL SELECT 'order_line_modifiers', (SELECT COUNT(*) FROM order_line_modifiers WHERE order_line_id = OLD.id)
      LIMIT -1
    ) s WHERE m.order_id = OLD.order_id AND s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, s.table_name, s.n FROM storage_closed_orders m CROSS JOIN (
      SELECT 'order_lines' AS table_name, 1 AS n
      UNION ALL SELECT 'order_line_modifiers', (SELECT COUNT(*) FROM order_line_modifiers WHERE order_line_id = NEW.id)
      LIMIT -1
    ) s WHERE m.order_id = NEW.order_id AND s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS prechecks_closed_rows_insert AFTER INSERT ON prechecks
  WHEN EXISTS (SELECT 1 FROM storage_closed_orders WHERE order_id = NEW.order_id) BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, s.table_name, s.n FROM storage_closed_orders m CROSS JOIN (
      SELECT 'prechecks' AS table_name, 1 AS n
      UNION ALL SELECT 'precheck_lines', (SELECT COUNT(*) FROM precheck_lines WHERE precheck_id = NEW.id)
      UNION ALL SELECT 'precheck_line_modifiers', (SELECT COUNT(*) FROM precheck_line_modifiers WHERE precheck_id = NEW.id)
      UNION ALL SELECT 'precheck_discounts', (SELECT COUNT(*) FROM precheck_discounts WHERE precheck_id = NEW.id)
      UNION ALL SELECT 'precheck_surcharges', (SELECT COUNT(*) FROM precheck_surcharges WHERE precheck_id = NEW.id)
      UNION ALL SELECT 'precheck_taxes', (SELECT COUNT(*) FROM precheck_taxes WHERE precheck_id = NEW.id)
      UNION ALL SELECT 'payments', (SELECT COUNT(*) FROM payments WHERE precheck_id = NEW.id)
      UNION ALL SELECT 'payment_attempts', (SELECT COUNT(*) FROM payments pay
        CROSS JOIN payment_attempts t ON t.payment_id = pay.id WHERE pay.precheck_id = NEW.id)
      LIMIT -1
    ) s WHERE m.order_id = NEW.order_id AND s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS prechecks_closed_rows_delete AFTER DELETE ON prechecks
  WHEN EXISTS (SELECT 1 FROM storage_closed_orders WHERE order_id = OLD.order_id) BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, s.table_name, -s.n FROM storage_closed_orders m CROSS JOIN (
      SELECT 'prechecks' AS table_name, 1 AS n
      UNION ALL SELECT 'precheck_lines', (SELECT COUNT(*) FROM precheck_lines WHERE precheck_id = OLD.id)
      UNION ALL SELECT 'precheck_line_modifiers', (SELECT COUNT(*) FROM precheck_line_modifiers WHERE precheck_id = OLD.id)
      UNION ALL SELECT 'precheck_discounts', (SELECT COUNT(*) FROM precheck_discounts WHERE precheck_id = OLD.id)
      UNION ALL SELECT 'precheck_surcharges', (SELECT COUNT(*) FROM precheck_surcharges WHERE precheck_id = OLD.id)
      UNION ALL SELECT 'precheck_taxes', (SELECT COUNT(*) FROM precheck_taxes WHERE precheck_id = OLD.id)
      UNION ALL SELECT 'payments', (SELECT COUNT(*) FROM payments WHERE precheck_id = OLD.id)
      UNION ALL SELECT 'payment_attempts', (SELECT COUNT(*) FROM payments pay
        CROSS JOIN payment_attempts t ON t.payment_id = pay.id WHERE pay.precheck_id = OLD.id)
      LIMIT -1
    ) s WHERE m.order_id = OLD.order_id AND s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS prechecks_closed_rows_move AFTER UPDATE OF id, order_id ON prechecks
  WHEN OLD.id IS NOT NEW.id OR OLD.order_id IS NOT NEW.order_id BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, s.table_name, -s.n FROM storage_closed_orders m CROSS JOIN (
      SELECT 'prechecks' AS table_name, 1 AS n
      UNION ALL SELECT 'precheck_lines', (SELECT COUNT(*) FROM precheck_lines WHERE precheck_id = OLD.id)
      UNION ALL SELECT 'precheck_line_modifiers', (SELECT COUNT(*) FROM precheck_line_modifiers WHERE precheck_id = OLD.id)
      UNION ALL SELECT 'precheck_discounts', (SELECT COUNT(*) FROM precheck_discounts WHERE precheck_id = OLD.id)
      UNION ALL SELECT 'precheck_surcharges', (SELECT COUNT(*) FROM precheck_surcharges WHERE precheck_id = OLD.id)
      UNION ALL SELECT 'precheck_taxes', (SELECT COUNT(*) FROM precheck_taxes WHERE precheck_id = OLD.id)
      UNION ALL SELECT 'payments', (SELECT COUNT(*) FROM payments WHERE precheck_id = OLD.id)
      UNION ALL SELECT 'payment_attempts', (SELECT COUNT(*) FROM payments pay
        CROSS JOIN payment_attempts t ON t.payment_id = pay.id WHERE pay.precheck_id = OLD.id)
      LIMIT -1
    ) s WHERE m.order_id = OLD.order_id AND s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, s.table_name, s.n FROM storage_closed_orders m CROSS JOIN (
      SELECT 'prechecks' AS table_name, 1 AS n
      UNION ALL SELECT 'precheck_lines', (SELECT COUNT(*) FROM precheck_lines WHERE precheck_id = NEW.id)
      UNION ALL SELECT 'precheck_line_modifiers', (SELECT COUNT(*) FROM precheck_line_modifiers WHERE precheck_id = NEW.id)
      UNION ALL SELECT 'precheck_discounts', (SELECT COUNT(*) FROM precheck_discounts WHERE precheck_id = NEW.id)
      UNION ALL SELECT 'precheck_surcharges', (SELECT COUNT(*) FROM precheck_surcharges WHERE precheck_id = NEW.id)
      UNION ALL SELECT 'precheck_taxes', (SELECT COUNT(*) FROM precheck_taxes WHERE precheck_id = NEW.id)
      UNION ALL SELECT 'payments', (SELECT COUNT(*) FROM payments WHERE precheck_id = NEW.id)
      UNION ALL SELECT 'payment_attempts', (SELECT COUNT(*) FROM payments pay
        CROSS JOIN payment_attempts t ON t.payment_id = pay.id WHERE pay.precheck_id = NEW.id)
      LIMIT -1
    ) s WHERE m.order_id = NEW.order_id AND s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS payments_closed_rows_insert AFTER INSERT ON payments
  WHEN EXISTS (SELECT 1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id WHERE p.id = NEW.precheck_id) BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, s.table_name, s.n FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id CROSS JOIN (
      SELECT 'payments' AS table_name, 1 AS n
      UNION ALL SELECT 'payment_attempts', (SELECT COUNT(*) FROM payment_attempts WHERE payment_id = NEW.id)
      LIMIT -1
    ) s WHERE p.id = NEW.precheck_id AND s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS payments_closed_rows_delete AFTER DELETE ON payments
  WHEN EXISTS (SELECT 1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id WHERE p.id = OLD.precheck_id) BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, s.table_name, -s.n FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id CROSS JOIN (
      SELECT 'payments' AS table_name, 1 AS n
      UNION ALL SELECT 'payment_attempts', (SELECT COUNT(*) FROM payment_attempts WHERE payment_id = OLD.id)
      LIMIT -1
    ) s WHERE p.id = OLD.precheck_id AND s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS payments_closed_rows_move AFTER UPDATE OF id, precheck_id ON payments
  WHEN OLD.id IS NOT NEW.id OR OLD.precheck_id IS NOT NEW.precheck_id BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, s.table_name, -s.n FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id CROSS JOIN (
      SELECT 'payments' AS table_name, 1 AS n
      UNION ALL SELECT 'payment_attempts', (SELECT COUNT(*) FROM payment_attempts WHERE payment_id = OLD.id)
      LIMIT -1
    ) s WHERE p.id = OLD.precheck_id AND s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, s.table_name, s.n FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id CROSS JOIN (
      SELECT 'payments' AS table_name, 1 AS n
      UNION ALL SELECT 'payment_attempts', (SELECT COUNT(*) FROM payment_attempts WHERE payment_id = NEW.id)
      LIMIT -1
    ) s WHERE p.id = NEW.precheck_id AND s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS financial_operations_closed_rows_insert AFTER INSERT ON financial_operations
  WHEN EXISTS (SELECT 1 FROM storage_closed_orders WHERE check_id = NEW.check_id) BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, s.table_name, s.n FROM storage_closed_orders m CROSS JOIN (
      SELECT 'financial_operations' AS table_name, 1 AS n
      UNION ALL SELECT 'financial_operation_items', (SELECT COUNT(*) FROM financial_operation_items WHERE operation_id = NEW.id)
      LIMIT -1
    ) s WHERE m.check_id = NEW.check_id AND s.n > 0
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;

-- Rows with nothing under them: one each.
CREATE TRIGGER IF NOT EXISTS order_line_modifiers_closed_rows_insert AFTER INSERT ON order_line_modifiers BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'order_line_modifiers', 1 FROM order_lines l CROSS JOIN storage_closed_orders m ON m.order_id = l.order_id
    WHERE l.id = NEW.order_line_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS order_line_modifiers_closed_rows_delete AFTER DELETE ON order_line_modifiers BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'order_line_modifiers', -1 FROM order_lines l CROSS JOIN storage_closed_orders m ON m.order_id = l.order_id
    WHERE l.id = OLD.order_line_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS order_line_modifiers_closed_rows_move AFTER UPDATE OF order_line_id ON order_line_modifiers
  WHEN OLD.order_line_id IS NOT NEW.order_line_id BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'order_line_modifiers', -1 FROM order_lines l CROSS JOIN storage_closed_orders m ON m.order_id = l.order_id
    WHERE l.id = OLD.order_line_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'order_line_modifiers', 1 FROM order_lines l CROSS JOIN storage_closed_orders m ON m.order_id = l.order_id
    WHERE l.id = NEW.order_line_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_lines_closed_rows_insert AFTER INSERT ON precheck_lines BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_lines', 1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = NEW.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_lines_closed_rows_delete AFTER DELETE ON precheck_lines BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_lines', -1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = OLD.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_lines_closed_rows_move AFTER UPDATE OF precheck_id ON precheck_lines
  WHEN OLD.precheck_id IS NOT NEW.precheck_id BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_lines', -1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = OLD.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_lines', 1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = NEW.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_line_modifiers_closed_rows_insert AFTER INSERT ON precheck_line_modifiers BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_line_modifiers', 1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = NEW.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_line_modifiers_closed_rows_delete AFTER DELETE ON precheck_line_modifiers BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_line_modifiers', -1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = OLD.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_line_modifiers_closed_rows_move AFTER UPDATE OF precheck_id ON precheck_line_modifiers
  WHEN OLD.precheck_id IS NOT NEW.precheck_id BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_line_modifiers', -1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = OLD.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_line_modifiers', 1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = NEW.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_discounts_closed_rows_insert AFTER INSERT ON precheck_discounts BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_discounts', 1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = NEW.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_discounts_closed_rows_delete AFTER DELETE ON precheck_discounts BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_discounts', -1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = OLD.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_discounts_closed_rows_move AFTER UPDATE OF precheck_id ON precheck_discounts
  WHEN OLD.precheck_id IS NOT NEW.precheck_id BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_discounts', -1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = OLD.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_discounts', 1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = NEW.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_surcharges_closed_rows_insert AFTER INSERT ON precheck_surcharges BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_surcharges', 1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = NEW.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_surcharges_closed_rows_delete AFTER DELETE ON precheck_surcharges BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_surcharges', -1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = OLD.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_surcharges_closed_rows_move AFTER UPDATE OF precheck_id ON precheck_surcharges
  WHEN OLD.precheck_id IS NOT NEW.precheck_id BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_surcharges', -1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = OLD.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_surcharges', 1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = NEW.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_taxes_closed_rows_insert AFTER INSERT ON precheck_taxes BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_taxes', 1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = NEW.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_taxes_closed_rows_delete AFTER DELETE ON precheck_taxes BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_taxes', -1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = OLD.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS precheck_taxes_closed_rows_move AFTER UPDATE OF precheck_id ON precheck_taxes
  WHEN OLD.precheck_id IS NOT NEW.precheck_id BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_taxes', -1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = OLD.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'precheck_taxes', 1 FROM prechecks p CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE p.id = NEW.precheck_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS payment_attempts_closed_rows_insert AFTER INSERT ON payment_attempts BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'payment_attempts', 1 FROM payments pay CROSS JOIN prechecks p ON p.id = pay.precheck_id
      CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE pay.id = NEW.payment_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS payment_attempts_closed_rows_delete AFTER DELETE ON payment_attempts BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'payment_attempts', -1 FROM payments pay CROSS JOIN prechecks p ON p.id = pay.precheck_id
      CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE pay.id = OLD.payment_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS payment_attempts_closed_rows_move AFTER UPDATE OF payment_id ON payment_attempts
  WHEN OLD.payment_id IS NOT NEW.payment_id BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'payment_attempts', -1 FROM payments pay CROSS JOIN prechecks p ON p.id = pay.precheck_id
      CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE pay.id = OLD.payment_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'payment_attempts', 1 FROM payments pay CROSS JOIN prechecks p ON p.id = pay.precheck_id
      CROSS JOIN storage_closed_orders m ON m.order_id = p.order_id
    WHERE pay.id = NEW.payment_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
CREATE TRIGGER IF NOT EXISTS financial_operation_items_closed_rows_insert AFTER INSERT ON financial_operation_items BEGIN
  INSERT INTO storage_closed_date_rows (business_date_local, table_name, row_count)
    SELECT m.business_date_local, 'financial_operation_items', 1 FROM financial_operations f CROSS JOIN storage_closed_orders m ON m.check_id = f.check_id
    WHERE f.id = NEW.operation_id
    ON CONFLICT DO UPDATE SET row_count = row_count + excluded.row_count;
END;
