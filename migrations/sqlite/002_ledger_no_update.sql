-- The financial ledger is append-only in both directions: a recorded
-- operation or item is never changed, whatever statement tries.
CREATE TRIGGER IF NOT EXISTS financial_operations_no_update BEFORE UPDATE ON financial_operations BEGIN SELECT RAISE(ABORT, 'financial_operations are append-only'); END;

CREATE TRIGGER IF NOT EXISTS financial_operation_items_no_update BEFORE UPDATE ON financial_operation_items BEGIN SELECT RAISE(ABORT, 'financial_operation_items are append-only'); END;
