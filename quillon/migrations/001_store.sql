-- quillon's own store: the USB printers it has seen and one send state per
-- print job with an audit row per attempt. Every start runs these statements
-- one by one, outside a transaction; each is safe to run again. The two
-- ALTERs bring a file of an older agent up to the nine device columns; on a
-- newer file they meet an existing column, which is not an error.

CREATE TABLE IF NOT EXISTS discovered_devices (
  binding_ref TEXT NOT NULL PRIMARY KEY,
  transport TEXT NOT NULL CHECK (transport IN ('usb', 'tcp')),
  display_vendor TEXT NOT NULL DEFAULT '',
  display_model TEXT NOT NULL DEFAULT '',
  display_label TEXT NOT NULL DEFAULT '',
  queue_state TEXT NOT NULL DEFAULT 'unconfigured' CHECK (queue_state IN ('unconfigured', 'queue_ready')),
  seen_at TEXT NOT NULL,
  raw_device_path TEXT NOT NULL DEFAULT '',
  queue_name TEXT NOT NULL DEFAULT ''
);

ALTER TABLE discovered_devices ADD COLUMN raw_device_path TEXT NOT NULL DEFAULT '';

ALTER TABLE discovered_devices ADD COLUMN queue_name TEXT NOT NULL DEFAULT '';

CREATE TABLE IF NOT EXISTS print_send_state (
  job_id TEXT NOT NULL PRIMARY KEY,
  binding_ref TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('sent', 'failed')),
  error_code TEXT NOT NULL DEFAULT '',
  attempts INTEGER NOT NULL DEFAULT 0,
  first_msg_id TEXT NOT NULL,
  last_msg_id TEXT NOT NULL,
  first_seen_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS print_send_audit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id TEXT NOT NULL,
  msg_id TEXT NOT NULL,
  binding_ref TEXT NOT NULL,
  attempt_no INTEGER NOT NULL,
  status TEXT NOT NULL,
  error_code TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS print_send_audit_job_id ON print_send_audit (job_id, attempt_no);
