-- The retention dry run and the export plan count a cutoff's eligible orders
-- and checks from storage_closed_dates, so the kept days must follow every way
-- a check's order becomes closed: also an order written already closed after
-- its check (an import, a replay), which no trigger of 010 saw.
CREATE TRIGGER IF NOT EXISTS orders_closed_dates_insert AFTER INSERT ON orders
  WHEN NEW.status = 'closed' BEGIN
  INSERT INTO storage_closed_dates (business_date_local, orders, total, first_closed_at, last_closed_at)
    SELECT business_date_local, 1, total, closed_at, closed_at FROM checks WHERE order_id = NEW.id
    ON CONFLICT DO UPDATE SET orders = orders + 1, total = total + excluded.total,
      first_closed_at = min(first_closed_at, excluded.first_closed_at),
      last_closed_at = max(last_closed_at, excluded.last_closed_at);
END;

-- Counted again, from the rows as they are, for a file that took that way.
DELETE FROM storage_closed_dates;
INSERT INTO storage_closed_dates (business_date_local, orders, total, first_closed_at, last_closed_at)
  SELECT c.business_date_local, COUNT(*), COALESCE(SUM(c.total), 0), MIN(c.closed_at), MAX(c.closed_at)
  FROM checks c JOIN orders o ON o.id = c.order_id WHERE o.status = 'closed'
  GROUP BY c.business_date_local;
