-- The index of direction and status is gone: the status counts come from
-- storage_row_counts, and the archive's check for unsent rows reads them from
-- the index of status and sequence. Every claim and mark of the sender moved
-- each of its rows in this index as well.
DROP INDEX IF EXISTS pos_sync_outbox_direction_status;
