-- The cash-session summary sums a session's captured payments by method,
-- counts their prechecks and follows each to its order's check and shift. On
-- a busy day that read every payment and looked up its precheck, for each
-- summary; what those reads need is kept here instead, by the triggers below,
-- in the transaction that writes the payment. A precheck belongs to one order
-- for good, so its order is kept with it; the order's shift and check are
-- still read when the summary is.

-- The captured payments of a session by method.
CREATE TABLE IF NOT EXISTS cash_session_method_totals (
  cash_session_id TEXT NOT NULL,
  method TEXT NOT NULL,
  captured_amount INTEGER NOT NULL,
  captured_payments INTEGER NOT NULL,
  PRIMARY KEY (cash_session_id, method)
) WITHOUT ROWID;

-- The prechecks a session captured a payment on, with their orders; order_id
-- is '' for a precheck that is not there.
CREATE TABLE IF NOT EXISTS cash_session_paid_prechecks (
  cash_session_id TEXT NOT NULL,
  precheck_id TEXT NOT NULL,
  order_id TEXT NOT NULL,
  captured_payments INTEGER NOT NULL,
  PRIMARY KEY (cash_session_id, precheck_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS cash_session_paid_prechecks_order
  ON cash_session_paid_prechecks (cash_session_id, order_id);

-- Counted once, from the rows as they are.
DELETE FROM cash_session_method_totals;
INSERT INTO cash_session_method_totals (cash_session_id, method, captured_amount, captured_payments)
  SELECT cash_session_id, method, SUM(amount), COUNT(*) FROM payments WHERE status = 'captured'
  GROUP BY cash_session_id, method;
DELETE FROM cash_session_paid_prechecks;
INSERT INTO cash_session_paid_prechecks (cash_session_id, precheck_id, order_id, captured_payments)
  SELECT p.cash_session_id, p.precheck_id, COALESCE(pc.order_id, ''), COUNT(*)
  FROM payments p LEFT JOIN prechecks pc ON pc.id = p.precheck_id WHERE p.status = 'captured'
  GROUP BY p.cash_session_id, p.precheck_id;

-- A payment counts while its status is "captured".
CREATE TRIGGER IF NOT EXISTS payments_session_kept_insert AFTER INSERT ON payments
  WHEN NEW.status = 'captured' BEGIN
  INSERT INTO cash_session_method_totals (cash_session_id, method, captured_amount, captured_payments)
    VALUES (NEW.cash_session_id, NEW.method, NEW.amount, 1)
    ON CONFLICT DO UPDATE SET captured_amount = captured_amount + excluded.captured_amount,
      captured_payments = captured_payments + 1;
  INSERT INTO cash_session_paid_prechecks (cash_session_id, precheck_id, order_id, captured_payments)
    VALUES (NEW.cash_session_id, NEW.precheck_id,
      COALESCE((SELECT order_id FROM prechecks WHERE id = NEW.precheck_id), ''), 1)
    ON CONFLICT DO UPDATE SET captured_payments = captured_payments + 1;
END;

CREATE TRIGGER IF NOT EXISTS payments_session_kept_delete AFTER DELETE ON payments
  WHEN OLD.status = 'captured' BEGIN
  UPDATE cash_session_method_totals SET captured_amount = captured_amount - OLD.amount,
      captured_payments = captured_payments - 1
    WHERE cash_session_id = OLD.cash_session_id AND method = OLD.method;
  DELETE FROM cash_session_method_totals
    WHERE cash_session_id = OLD.cash_session_id AND method = OLD.method AND captured_payments <= 0;
  UPDATE cash_session_paid_prechecks SET captured_payments = captured_payments - 1
    WHERE cash_session_id = OLD.cash_session_id AND precheck_id = OLD.precheck_id;
  DELETE FROM cash_session_paid_prechecks
    WHERE cash_session_id = OLD.cash_session_id AND precheck_id = OLD.precheck_id AND captured_payments <= 0;
END;

-- A change of what is counted: the old row leaves, the new one joins.
CREATE TRIGGER IF NOT EXISTS payments_session_kept_update
  AFTER UPDATE OF status, cash_session_id, method, amount, precheck_id ON payments BEGIN
  UPDATE cash_session_method_totals SET captured_amount = captured_amount - OLD.amount,
      captured_payments = captured_payments - 1
    WHERE OLD.status = 'captured' AND cash_session_id = OLD.cash_session_id AND method = OLD.method;
  DELETE FROM cash_session_method_totals
    WHERE cash_session_id = OLD.cash_session_id AND method = OLD.method AND captured_payments <= 0;
  UPDATE cash_session_paid_prechecks SET captured_payments = captured_payments - 1
    WHERE OLD.status = 'captured' AND cash_session_id = OLD.cash_session_id AND precheck_id = OLD.precheck_id;
  DELETE FROM cash_session_paid_prechecks
    WHERE cash_session_id = OLD.cash_session_id AND precheck_id = OLD.precheck_id AND captured_payments <= 0;
  INSERT INTO cash_session_method_totals (cash_session_id, method, captured_amount, captured_payments)
    SELECT NEW.cash_session_id, NEW.method, NEW.amount, 1 WHERE NEW.status = 'captured'
    ON CONFLICT DO UPDATE SET captured_amount = captured_amount + excluded.captured_amount,
      captured_payments = captured_payments + 1;
  INSERT INTO cash_session_paid_prechecks (cash_session_id, precheck_id, order_id, captured_payments)
    SELECT NEW.cash_session_id, NEW.precheck_id,
      COALESCE((SELECT order_id FROM prechecks WHERE id = NEW.precheck_id), ''), 1 WHERE NEW.status = 'captured'
    ON CONFLICT DO UPDATE SET captured_payments = captured_payments + 1;
END;
