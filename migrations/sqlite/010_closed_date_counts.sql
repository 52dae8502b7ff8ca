-- The storage status lists the closed orders of every business date. Grouping
-- the year's checks for it reads two indexes of the whole year, from disk on a
-- file larger than the memory, so each day's figures are kept here instead, by
-- the triggers below, in the transaction that writes the rows. A row counts a
-- check whose order is closed. A removal that takes a day's first or last
-- closing time leaves that time unknown (stale = 1); the status then reads that
-- one day from the indexes.
CREATE TABLE IF NOT EXISTS storage_closed_dates (
  business_date_local TEXT NOT NULL PRIMARY KEY,
  orders INTEGER NOT NULL,
  total INTEGER NOT NULL,
  first_closed_at TEXT NOT NULL,
  last_closed_at TEXT NOT NULL,
  stale INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

-- Counted once, from the rows as they are.
DELETE FROM storage_closed_dates;
INSERT INTO storage_closed_dates (business_date_local, orders, total, first_closed_at, last_closed_at)
  SELECT c.business_date_local, COUNT(*), COALESCE(SUM(c.total), 0), MIN(c.closed_at), MAX(c.closed_at)
  FROM checks c JOIN orders o ON o.id = c.order_id WHERE o.status = 'closed'
  GROUP BY c.business_date_local;

-- A check joins its day when it is written for a closed order, or when its
-- order closes; it leaves when it is deleted or its order leaves "closed".
CREATE TRIGGER IF NOT EXISTS checks_closed_dates_insert AFTER INSERT ON checks
  WHEN EXISTS (SELECT 1 FROM orders WHERE id = NEW.order_id AND status = 'closed') BEGIN
  INSERT INTO storage_closed_dates (business_date_local, orders, total, first_closed_at, last_closed_at)
    VALUES (NEW.business_date_local, 1, NEW.total, NEW.closed_at, NEW.closed_at)
    ON CONFLICT DO UPDATE SET orders = orders + 1, total = total + excluded.total,
      first_closed_at = min(first_closed_at, excluded.first_closed_at),
      last_closed_at = max(last_closed_at, excluded.last_closed_at);
END;

CREATE TRIGGER IF NOT EXISTS checks_closed_dates_delete AFTER DELETE ON checks
  WHEN EXISTS (SELECT 1 FROM orders WHERE id = OLD.order_id AND status = 'closed') BEGIN
  UPDATE storage_closed_dates SET orders = orders - 1, total = total - OLD.total,
      stale = stale OR OLD.closed_at <= first_closed_at OR OLD.closed_at >= last_closed_at
    WHERE business_date_local = OLD.business_date_local;
  DELETE FROM storage_closed_dates WHERE business_date_local = OLD.business_date_local AND orders <= 0;
END;

CREATE TRIGGER IF NOT EXISTS checks_closed_dates_update AFTER UPDATE OF order_id, business_date_local, total, closed_at ON checks
  WHEN OLD.order_id IS NOT NEW.order_id OR OLD.business_date_local IS NOT NEW.business_date_local
    OR OLD.total IS NOT NEW.total OR OLD.closed_at IS NOT NEW.closed_at BEGIN
  UPDATE storage_closed_dates SET orders = orders - 1, total = total - OLD.total,
      stale = stale OR OLD.closed_at <= first_closed_at OR OLD.closed_at >= last_closed_at
    WHERE business_date_local = OLD.business_date_local
      AND EXISTS (SELECT 1 FROM orders WHERE id = OLD.order_id AND status = 'closed');
  DELETE FROM storage_closed_dates WHERE business_date_local = OLD.business_date_local AND orders <= 0;
  INSERT INTO storage_closed_dates (business_date_local, orders, total, first_closed_at, last_closed_at)
    SELECT NEW.business_date_local, 1, NEW.total, NEW.closed_at, NEW.closed_at
    WHERE EXISTS (SELECT 1 FROM orders WHERE id = NEW.order_id AND status = 'closed')
    ON CONFLICT DO UPDATE SET orders = orders + 1, total = total + excluded.total,
      first_closed_at = min(first_closed_at, excluded.first_closed_at),
      last_closed_at = max(last_closed_at, excluded.last_closed_at);
END;

CREATE TRIGGER IF NOT EXISTS orders_closed_dates_status AFTER UPDATE OF status ON orders
  WHEN (OLD.status = 'closed') IS NOT (NEW.status = 'closed') BEGIN
  UPDATE storage_closed_dates SET orders = storage_closed_dates.orders - 1,
      total = storage_closed_dates.total - c.total,
      stale = stale OR c.closed_at <= first_closed_at OR c.closed_at >= last_closed_at
    FROM (SELECT business_date_local, total, closed_at FROM checks WHERE order_id = OLD.id) AS c
    WHERE OLD.status = 'closed' AND storage_closed_dates.business_date_local = c.business_date_local;
  DELETE FROM storage_closed_dates WHERE orders <= 0
    AND business_date_local = (SELECT business_date_local FROM checks WHERE order_id = OLD.id);
  INSERT INTO storage_closed_dates (business_date_local, orders, total, first_closed_at, last_closed_at)
    SELECT business_date_local, 1, total, closed_at, closed_at FROM checks
    WHERE order_id = NEW.id AND NEW.status = 'closed'
    ON CONFLICT DO UPDATE SET orders = orders + 1, total = total + excluded.total,
      first_closed_at = min(first_closed_at, excluded.first_closed_at),
      last_closed_at = max(last_closed_at, excluded.last_closed_at);
END;

-- Whichever of an order and its check goes first takes the check's share.
CREATE TRIGGER IF NOT EXISTS orders_closed_dates_delete AFTER DELETE ON orders
  WHEN OLD.status = 'closed' BEGIN
  UPDATE storage_closed_dates SET orders = storage_closed_dates.orders - 1,
      total = storage_closed_dates.total - c.total,
      stale = stale OR c.closed_at <= first_closed_at OR c.closed_at >= last_closed_at
    FROM (SELECT business_date_local, total, closed_at FROM checks WHERE order_id = OLD.id) AS c
    WHERE storage_closed_dates.business_date_local = c.business_date_local;
  DELETE FROM storage_closed_dates WHERE orders <= 0
    AND business_date_local = (SELECT business_date_local FROM checks WHERE order_id = OLD.id);
END;
