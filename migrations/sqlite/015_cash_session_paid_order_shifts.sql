-- The summary's per-waiter sums looked up each paid order's shift in the
-- orders for every summary. An order keeps its shift for good, so the kept
-- prechecks now carry it, taken when the payment is written; the summary
-- reads the check's total only. The kept rows are copied with their orders'
-- shifts from the narrow index (counting them again from the payments would
-- read every precheck row of a year); this file runs again on its own form.

DROP TRIGGER IF EXISTS payments_session_kept_insert;
DROP TRIGGER IF EXISTS payments_session_kept_delete;
DROP TRIGGER IF EXISTS payments_session_kept_update;

-- The prechecks a session captured a payment on, with their orders and the
-- orders' shifts; order_id and shift_id are '' for a precheck or an order
-- that is not there.
DROP TABLE IF EXISTS cash_session_paid_prechecks_next;
CREATE TABLE cash_session_paid_prechecks_next (
  cash_session_id TEXT NOT NULL,
  precheck_id TEXT NOT NULL,
  order_id TEXT NOT NULL,
  shift_id TEXT NOT NULL DEFAULT '',
  captured_payments INTEGER NOT NULL,
  PRIMARY KEY (cash_session_id, precheck_id)
) WITHOUT ROWID;
INSERT INTO cash_session_paid_prechecks_next (cash_session_id, precheck_id, order_id, shift_id, captured_payments)
  SELECT k.cash_session_id, k.precheck_id, k.order_id,
    COALESCE((SELECT o.shift_id FROM orders o INDEXED BY orders_id_shift_id WHERE o.id = k.order_id), ''),
    k.captured_payments
  FROM cash_session_paid_prechecks k;
DROP TABLE cash_session_paid_prechecks;
ALTER TABLE cash_session_paid_prechecks_next RENAME TO cash_session_paid_prechecks;
CREATE INDEX cash_session_paid_prechecks_order
  ON cash_session_paid_prechecks (cash_session_id, order_id, shift_id);

-- A payment counts while its status is "captured".
CREATE TRIGGER payments_session_kept_insert AFTER INSERT ON payments
  WHEN NEW.status = 'captured' BEGIN
  INSERT INTO cash_session_method_totals (cash_session_id, method, captured_amount, captured_payments)
    VALUES (NEW.cash_session_id, NEW.method, NEW.amount, 1)
    ON CONFLICT DO UPDATE SET captured_amount = captured_amount + excluded.captured_amount,
      captured_payments = captured_payments + 1;
  INSERT INTO cash_session_paid_prechecks (cash_session_id, precheck_id, order_id, shift_id, captured_payments)
    SELECT NEW.cash_session_id, NEW.precheck_id, COALESCE(pc.order_id, ''), COALESCE(o.shift_id, ''), 1
    FROM (SELECT 1) LEFT JOIN prechecks pc ON pc.id = NEW.precheck_id LEFT JOIN orders o ON o.id = pc.order_id
    WHERE true
    ON CONFLICT DO UPDATE SET captured_payments = captured_payments + 1;
END;

CREATE TRIGGER payments_session_kept_delete AFTER DELETE ON payments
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
CREATE TRIGGER payments_session_kept_update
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
  INSERT INTO cash_session_paid_prechecks (cash_session_id, precheck_id, order_id, shift_id, captured_payments)
    SELECT NEW.cash_session_id, NEW.precheck_id, COALESCE(pc.order_id, ''), COALESCE(o.shift_id, ''), 1
    FROM (SELECT 1) LEFT JOIN prechecks pc ON pc.id = NEW.precheck_id LEFT JOIN orders o ON o.id = pc.order_id
    WHERE NEW.status = 'captured'
    ON CONFLICT DO UPDATE SET captured_payments = captured_payments + 1;
END;
