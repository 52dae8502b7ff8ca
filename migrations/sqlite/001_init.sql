-- corvane edge database: the complete initial schema.
--
-- Stored forms shared by every table: identifiers, codes and statuses are
-- TEXT; money, counts and basis points are INTEGER; times are TEXT in UTC
-- RFC 3339 with "Z"; booleans are INTEGER 1/0; an absent optional value is
-- NULL.
--
-- Master data (restaurants, staff, floor, catalog, menu, pricing, recipes,
-- printers, templates) arrives in packages whose records may come in any
-- order and may name records the node has not seen yet, so master tables
-- declare no foreign keys. Foreign keys are kept to rows that only ever
-- exist under a parent written first in the same flow; the archive apply
-- deletes children before parents.
--
-- Flag columns carry no CHECK: readers decide what a stored value means
-- (only 1 is true for most flags, any non-zero for a few).

-- ---------------------------------------------------------------------------
-- Restaurants, devices and node identity
-- ---------------------------------------------------------------------------

CREATE TABLE restaurants (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  timezone TEXT NOT NULL,
  currency TEXT NOT NULL,
  business_day_mode TEXT NOT NULL DEFAULT 'standard',
  business_day_boundary_local_time TEXT NOT NULL DEFAULT '05:00',
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE INDEX restaurants_created_at ON restaurants (created_at);

-- Read only by the store; a restaurant without a row gets built-in defaults.
CREATE TABLE restaurant_pos_behavior (
  restaurant_id TEXT NOT NULL PRIMARY KEY,
  max_open_orders INTEGER NOT NULL DEFAULT 3,
  allow_multiple_orders_per_table INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);

-- Master-data devices and the node's own row (written by pairing without
-- sync columns, hence their defaults).
CREATE TABLE devices (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  device_code TEXT NOT NULL,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  registered_at TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE INDEX devices_restaurant_id ON devices (restaurant_id);

-- Singleton row "local": to which restaurant this node is paired.
CREATE TABLE edge_node_identity (
  id TEXT NOT NULL PRIMARY KEY,
  node_device_id TEXT NOT NULL,
  restaurant_id TEXT NOT NULL,
  status TEXT NOT NULL,
  pairing_code_hash TEXT NOT NULL DEFAULT '',
  paired_at TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

-- Singleton row of the cloud provisioning; the store always writes 'local'.
CREATE TABLE edge_provisioning_state (
  id TEXT NOT NULL PRIMARY KEY CHECK (id = 'local'),
  node_device_id TEXT NOT NULL,
  cloud_url TEXT,
  restaurant_id TEXT,
  status TEXT NOT NULL,
  credentials_type TEXT,
  credentials_token TEXT,
  last_error TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

-- Terminals and screens that log in through the node, found by the pair
-- (node device, client device).
CREATE TABLE client_devices (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  node_device_id TEXT NOT NULL,
  client_device_id TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active',
  first_seen_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE UNIQUE INDEX client_devices_node_client
  ON client_devices (node_device_id, client_device_id);
CREATE INDEX client_devices_restaurant_node_status
  ON client_devices (restaurant_id, node_device_id, status);

-- ---------------------------------------------------------------------------
-- Staff, operator sessions and overrides
-- ---------------------------------------------------------------------------

CREATE TABLE roles (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  permissions_json TEXT NOT NULL DEFAULT '{}',
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE TABLE employees (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  role_id TEXT NOT NULL,
  name TEXT NOT NULL,
  pin_hash TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE INDEX employees_restaurant_created_at
  ON employees (restaurant_id, created_at);

-- device_id holds the node device id as well; the record has no field for it.
CREATE TABLE auth_sessions (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  node_device_id TEXT NOT NULL,
  client_device_id TEXT NOT NULL,
  employee_id TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active',
  started_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL,
  expires_at TEXT,
  revoked_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX auth_sessions_device_employee_status
  ON auth_sessions (device_id, employee_id, status);

-- One row per action approved with a manager's PIN; never updated.
CREATE TABLE manager_override_audit (
  id TEXT NOT NULL PRIMARY KEY,
  command_id TEXT NOT NULL,
  restaurant_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  node_device_id TEXT NOT NULL,
  client_device_id TEXT,
  shift_id TEXT NOT NULL,
  order_id TEXT NOT NULL,
  precheck_id TEXT NOT NULL,
  manager_employee_id TEXT NOT NULL,
  actor_employee_id TEXT,
  session_id TEXT,
  action TEXT NOT NULL,
  reason TEXT NOT NULL,
  occurred_at TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE INDEX manager_override_audit_precheck_created_at
  ON manager_override_audit (precheck_id, created_at);
CREATE INDEX manager_override_audit_manager_created_at
  ON manager_override_audit (manager_employee_id, created_at);
CREATE INDEX manager_override_audit_order_id
  ON manager_override_audit (order_id);

-- Entrance section chosen by each checker employee.
CREATE TABLE checker_operator_settings (
  restaurant_id TEXT NOT NULL,
  employee_id TEXT NOT NULL,
  section_id TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (restaurant_id, employee_id)
);

CREATE INDEX checker_operator_settings_section
  ON checker_operator_settings (section_id);

-- ---------------------------------------------------------------------------
-- Floor: halls, tables, sections and sales points
-- ---------------------------------------------------------------------------

CREATE TABLE halls (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  name TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE INDEX halls_restaurant_name ON halls (restaurant_id, name);

CREATE TABLE tables (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  hall_id TEXT,
  section_id TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL,
  seats INTEGER NOT NULL DEFAULT 0,
  is_default INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE INDEX tables_restaurant_hall ON tables (restaurant_id, hall_id, name);
CREATE INDEX tables_restaurant_section ON tables (restaurant_id, section_id);
-- One default table per restaurant among the live ones.
CREATE UNIQUE INDEX tables_one_default_per_restaurant
  ON tables (restaurant_id)
  WHERE is_default = 1 AND active = 1 AND cloud_deleted_at IS NULL;

CREATE TABLE restaurant_sections (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  name TEXT NOT NULL,
  mode TEXT NOT NULL,
  hall_id TEXT,
  warehouse_id TEXT,
  access_tag_id TEXT,
  is_default INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  synced_at TEXT,
  created_at TEXT,
  updated_at TEXT
);

CREATE INDEX restaurant_sections_restaurant_mode_active
  ON restaurant_sections (restaurant_id, mode, is_active, name, id);
-- One default guest section per restaurant.
CREATE UNIQUE INDEX restaurant_sections_one_default_hall_section
  ON restaurant_sections (restaurant_id)
  WHERE mode = 'hall_section' AND is_default = 1 AND is_active = 1;
-- An access tag ties catalog items to one active section of each mode.
CREATE UNIQUE INDEX restaurant_sections_access_tag_unique
  ON restaurant_sections (restaurant_id, mode, access_tag_id)
  WHERE access_tag_id IS NOT NULL AND is_active = 1;

CREATE TABLE sales_points (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  name TEXT NOT NULL,
  analytics_tag TEXT NOT NULL DEFAULT '',
  default_table_id TEXT NOT NULL DEFAULT '',
  edge_node_device_id TEXT,
  is_active INTEGER NOT NULL DEFAULT 1,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  synced_at TEXT,
  created_at TEXT,
  updated_at TEXT
);

CREATE INDEX sales_points_restaurant_active
  ON sales_points (restaurant_id, is_active, name, id);

-- ---------------------------------------------------------------------------
-- Catalog and menu
-- ---------------------------------------------------------------------------

-- accounting_category stays nullable: readers refuse a NULL there rather than
-- the schema.
CREATE TABLE catalog_items (
  id TEXT NOT NULL PRIMARY KEY,
  type TEXT NOT NULL,
  folder_id TEXT,
  name TEXT NOT NULL,
  sku TEXT NOT NULL DEFAULT '',
  base_unit TEXT NOT NULL DEFAULT '',
  accounting_category TEXT DEFAULT '',
  qr_confirmation_enabled INTEGER NOT NULL DEFAULT 0,
  single_unit_per_line INTEGER NOT NULL DEFAULT 0,
  validity_mode TEXT NOT NULL DEFAULT '',
  validity_expires_at TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE INDEX catalog_items_created_at ON catalog_items (created_at);

CREATE TABLE catalog_folders (
  id TEXT NOT NULL PRIMARY KEY,
  parent_id TEXT,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE TABLE catalog_folder_parameters (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  folder_id TEXT NOT NULL,
  parameter_key TEXT NOT NULL,
  value_type TEXT NOT NULL,
  value_json TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE INDEX catalog_folder_parameters_folder
  ON catalog_folder_parameters (folder_id, parameter_key);

CREATE TABLE catalog_tags (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  code TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE TABLE catalog_item_tags (
  catalog_item_id TEXT NOT NULL,
  tag_id TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (catalog_item_id, tag_id)
);

CREATE INDEX catalog_item_tags_tag_id ON catalog_item_tags (tag_id);

CREATE TABLE modifier_groups (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  name TEXT NOT NULL,
  required INTEGER NOT NULL DEFAULT 0,
  min_count INTEGER NOT NULL DEFAULT 0,
  max_count INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE TABLE modifier_options (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  modifier_group_id TEXT NOT NULL,
  linked_catalog_item_id TEXT,
  name TEXT NOT NULL,
  price_minor INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE INDEX modifier_options_group_active
  ON modifier_options (modifier_group_id, active, name);

CREATE TABLE modifier_group_bindings (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  modifier_group_id TEXT NOT NULL,
  target_type TEXT NOT NULL,
  target_id TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE INDEX modifier_group_bindings_target
  ON modifier_group_bindings (target_type, target_id);

-- The effective link of a menu item to a modifier group.
CREATE TABLE menu_item_modifier_groups (
  menu_item_id TEXT NOT NULL,
  modifier_group_id TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (menu_item_id, modifier_group_id)
);

CREATE TABLE menu_items (
  id TEXT NOT NULL PRIMARY KEY,
  catalog_item_id TEXT NOT NULL,
  category_id TEXT,
  tag_id TEXT,
  name TEXT NOT NULL,
  price INTEGER NOT NULL DEFAULT 0,
  currency TEXT NOT NULL,
  tax_profile_id TEXT,
  runtime_status TEXT DEFAULT 'available',
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE INDEX menu_items_created_at ON menu_items (created_at);
CREATE INDEX menu_items_catalog_item_id ON menu_items (catalog_item_id);

-- ---------------------------------------------------------------------------
-- Pricing master data
-- ---------------------------------------------------------------------------

CREATE TABLE tax_profiles (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  tax_exempt INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE TABLE tax_rules (
  id TEXT NOT NULL PRIMARY KEY,
  tax_profile_id TEXT NOT NULL,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  mode TEXT NOT NULL,
  rate_basis_points INTEGER NOT NULL DEFAULT 0,
  amount_minor INTEGER NOT NULL DEFAULT 0,
  compound INTEGER NOT NULL DEFAULT 0,
  calculation_moment TEXT NOT NULL DEFAULT 'after_discounts_surcharges',
  priority INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE INDEX tax_rules_profile_priority
  ON tax_rules (tax_profile_id, priority, id);

CREATE TABLE service_charge_rules (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  amount_kind TEXT NOT NULL,
  amount_minor INTEGER NOT NULL DEFAULT 0,
  value_basis_points INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE TABLE pricing_policies (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  scope TEXT NOT NULL,
  amount_kind TEXT NOT NULL,
  amount_minor INTEGER NOT NULL DEFAULT 0,
  value_basis_points INTEGER NOT NULL DEFAULT 0,
  application_index INTEGER NOT NULL,
  requires_permission TEXT NOT NULL DEFAULT '',
  manual INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE INDEX pricing_policies_restaurant_active
  ON pricing_policies (restaurant_id, active, application_index, id);

-- ---------------------------------------------------------------------------
-- Currencies and payment methods
-- ---------------------------------------------------------------------------

-- One set of profiles for the whole node, replaced as a whole.
CREATE TABLE currencies (
  currency_alpha_code TEXT NOT NULL PRIMARY KEY,
  currency_code TEXT NOT NULL DEFAULT '',
  minor_unit_digits INTEGER NOT NULL DEFAULT 2,
  display_name TEXT NOT NULL DEFAULT '',
  symbol TEXT NOT NULL DEFAULT '',
  curr_basic_name TEXT NOT NULL DEFAULT '',
  curr_add_name TEXT NOT NULL DEFAULT '',
  show_add INTEGER NOT NULL DEFAULT 0,
  show_currency_basic_name INTEGER NOT NULL DEFAULT 0,
  locale TEXT NOT NULL DEFAULT '',
  synced_at TEXT
);

-- Replaced per restaurant by master data; codes are unique within one.
CREATE TABLE payment_methods (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  code TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  requires_provider INTEGER NOT NULL DEFAULT 0,
  provider_id TEXT,
  accounting_tag TEXT,
  affects_cash_drawer INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  synced_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE UNIQUE INDEX payment_methods_restaurant_code
  ON payment_methods (restaurant_id, code);
CREATE INDEX payment_methods_restaurant_enabled
  ON payment_methods (restaurant_id, enabled, sort_order, code);

-- ---------------------------------------------------------------------------
-- Employee shifts and cash sessions
-- ---------------------------------------------------------------------------

CREATE TABLE shifts (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  opened_by_employee_id TEXT NOT NULL,
  closed_by_employee_id TEXT,
  status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'closed')),
  business_date_local TEXT NOT NULL,
  opened_at TEXT NOT NULL,
  closed_at TEXT,
  opening_cash_amount INTEGER NOT NULL DEFAULT 0,
  closing_cash_amount INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

-- An employee has at most one open shift per restaurant.
CREATE UNIQUE INDEX shifts_one_open_per_employee
  ON shifts (restaurant_id, opened_by_employee_id)
  WHERE status = 'open';
CREATE INDEX shifts_restaurant_employee_opened_at
  ON shifts (restaurant_id, opened_by_employee_id, opened_at);
CREATE INDEX shifts_status_business_date
  ON shifts (status, business_date_local);

CREATE TABLE cash_sessions (
  id TEXT NOT NULL PRIMARY KEY,
  edge_cash_session_id TEXT NOT NULL,
  restaurant_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  sales_point_id TEXT NOT NULL,
  shift_id TEXT NOT NULL,
  opened_by_employee_id TEXT NOT NULL,
  closed_by_employee_id TEXT,
  status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'closed')),
  business_date_local TEXT NOT NULL,
  opening_cash_amount INTEGER NOT NULL DEFAULT 0
    CHECK (opening_cash_amount >= 0),
  closing_cash_amount INTEGER
    CHECK (closing_cash_amount IS NULL OR closing_cash_amount >= 0),
  opened_at TEXT NOT NULL,
  closed_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  sales_point_sequence INTEGER NOT NULL DEFAULT 0
);

-- A device has at most one open cash session.
CREATE UNIQUE INDEX cash_sessions_one_open_per_device
  ON cash_sessions (device_id)
  WHERE status = 'open';
CREATE INDEX cash_sessions_shift_id ON cash_sessions (shift_id);
CREATE INDEX cash_sessions_sales_point_sequence
  ON cash_sessions (sales_point_id, sales_point_sequence);
CREATE INDEX cash_sessions_status_business_date
  ON cash_sessions (status, business_date_local);

CREATE TABLE cash_drawer_events (
  id TEXT NOT NULL PRIMARY KEY,
  edge_cash_drawer_event_id TEXT NOT NULL,
  cash_session_id TEXT NOT NULL,
  restaurant_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  shift_id TEXT NOT NULL,
  created_by_employee_id TEXT NOT NULL,
  event_type TEXT NOT NULL
    CHECK (event_type IN ('cash_in', 'cash_out', 'no_sale', 'cash_count')),
  amount INTEGER NOT NULL DEFAULT 0 CHECK (amount >= 0),
  reason TEXT,
  note TEXT,
  occurred_at TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE INDEX cash_drawer_events_cash_session_created_at
  ON cash_drawer_events (cash_session_id, created_at);
CREATE INDEX cash_drawer_events_shift_created_at
  ON cash_drawer_events (shift_id, created_at);
CREATE INDEX cash_drawer_events_restaurant_device_occurred_at
  ON cash_drawer_events (restaurant_id, device_id, occurred_at);

-- Write-only queue of cash-session close reports; one per session and kind,
-- so a repeated enqueue is skipped.
CREATE TABLE telegram_report_deliveries (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  cash_session_id TEXT NOT NULL,
  report_kind TEXT NOT NULL,
  close_event_id TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  attempts INTEGER NOT NULL DEFAULT 0,
  max_attempts INTEGER NOT NULL DEFAULT 5,
  recipient_chat_id TEXT,
  last_error TEXT,
  next_attempt_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  sent_at TEXT
);

CREATE INDEX telegram_report_deliveries_due
  ON telegram_report_deliveries (status, next_attempt_at);
CREATE UNIQUE INDEX telegram_report_deliveries_cash_session
  ON telegram_report_deliveries (cash_session_id, report_kind);

-- ---------------------------------------------------------------------------
-- Orders, lines and modifiers
-- ---------------------------------------------------------------------------

-- table_id is not a foreign key: tables are master data, and readers skip
-- orders whose table row is missing.
CREATE TABLE orders (
  id TEXT NOT NULL PRIMARY KEY,
  edge_order_id TEXT NOT NULL,
  restaurant_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  shift_id TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'open'
    CHECK (status IN ('open', 'locked', 'closed', 'cancelled')),
  table_id TEXT NOT NULL DEFAULT '',
  table_name TEXT NOT NULL DEFAULT '',
  guest_count INTEGER NOT NULL DEFAULT 0 CHECK (guest_count >= 0),
  opened_at TEXT NOT NULL,
  closed_at TEXT,
  cancelled_at TEXT,
  reversed_from_order_id TEXT,
  reversal_operation_id TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX orders_closed_restaurant_closed_at
  ON orders (restaurant_id, closed_at) WHERE status = 'closed';
CREATE INDEX orders_closed_shift_closed_at
  ON orders (shift_id, closed_at) WHERE status = 'closed';
CREATE INDEX orders_closed_device_closed_at
  ON orders (device_id, closed_at) WHERE status = 'closed';
CREATE INDEX orders_closed_restaurant_created_at
  ON orders (restaurant_id, created_at) WHERE status = 'closed';
CREATE INDEX orders_active_restaurant_table_updated
  ON orders (restaurant_id, table_id, updated_at)
  WHERE status IN ('open', 'locked');
CREATE INDEX orders_device_table_status
  ON orders (device_id, table_id, status);
CREATE INDEX orders_shift_status ON orders (shift_id, status);

CREATE TABLE order_lines (
  id TEXT NOT NULL PRIMARY KEY,
  order_id TEXT NOT NULL REFERENCES orders (id),
  menu_item_id TEXT NOT NULL,
  catalog_item_id TEXT NOT NULL,
  category_id TEXT,
  tag_id TEXT,
  name TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  unit_price INTEGER NOT NULL DEFAULT 0,
  total_price INTEGER NOT NULL DEFAULT 0,
  currency_code TEXT NOT NULL,
  tax_profile_id TEXT,
  course TEXT,
  comment TEXT,
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'voided')),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX order_lines_order_created_at ON order_lines (order_id, created_at);

CREATE TABLE order_line_modifiers (
  id TEXT NOT NULL PRIMARY KEY,
  order_line_id TEXT NOT NULL REFERENCES order_lines (id),
  modifier_group_id TEXT NOT NULL,
  modifier_option_id TEXT NOT NULL,
  name TEXT NOT NULL,
  quantity INTEGER NOT NULL DEFAULT 1,
  unit_price INTEGER NOT NULL DEFAULT 0,
  total_price INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX order_line_modifiers_line_id ON order_line_modifiers (order_line_id, id);

-- ---------------------------------------------------------------------------
-- Order discounts and surcharges
-- ---------------------------------------------------------------------------

-- Application indexes are positive and unique across the discounts and
-- surcharges of one order; the triggers below enforce the cross-table part.
CREATE TABLE order_line_discounts (
  id TEXT NOT NULL PRIMARY KEY,
  order_id TEXT NOT NULL,
  order_line_id TEXT,
  pricing_policy_id TEXT,
  scope TEXT NOT NULL,
  application_index INTEGER NOT NULL CHECK (application_index > 0),
  amount_kind TEXT NOT NULL,
  amount_minor INTEGER NOT NULL DEFAULT 0,
  value_basis_points INTEGER NOT NULL DEFAULT 0,
  reason TEXT,
  created_at TEXT NOT NULL
);

CREATE INDEX order_line_discounts_order_created_at
  ON order_line_discounts (order_id, created_at);
CREATE UNIQUE INDEX order_line_discounts_order_application_index
  ON order_line_discounts (order_id, application_index);

CREATE TABLE order_surcharges (
  id TEXT NOT NULL PRIMARY KEY,
  order_id TEXT NOT NULL,
  pricing_policy_id TEXT,
  kind TEXT NOT NULL,
  application_index INTEGER NOT NULL CHECK (application_index > 0),
  amount_kind TEXT NOT NULL,
  amount_minor INTEGER NOT NULL DEFAULT 0,
  value_basis_points INTEGER NOT NULL DEFAULT 0,
  reason TEXT,
  created_at TEXT NOT NULL
);

CREATE INDEX order_surcharges_order_created_at
  ON order_surcharges (order_id, created_at);
CREATE UNIQUE INDEX order_surcharges_order_application_index
  ON order_surcharges (order_id, application_index);

-- These fire before the unique indexes, so every clash of an order's index
-- reads "duplicate application_index"; a repeated row id is left to the
-- primary key.
CREATE TRIGGER order_line_discounts_application_index_insert
BEFORE INSERT ON order_line_discounts
WHEN EXISTS (SELECT 1 FROM order_line_discounts
             WHERE order_id = NEW.order_id
               AND application_index = NEW.application_index
               AND id <> NEW.id)
  OR EXISTS (SELECT 1 FROM order_surcharges
             WHERE order_id = NEW.order_id
               AND application_index = NEW.application_index)
BEGIN
  SELECT RAISE(ABORT, 'duplicate application_index');
END;

CREATE TRIGGER order_line_discounts_application_index_update
BEFORE UPDATE OF order_id, application_index ON order_line_discounts
WHEN EXISTS (SELECT 1 FROM order_line_discounts
             WHERE order_id = NEW.order_id
               AND application_index = NEW.application_index
               AND id <> OLD.id)
  OR EXISTS (SELECT 1 FROM order_surcharges
             WHERE order_id = NEW.order_id
               AND application_index = NEW.application_index)
BEGIN
  SELECT RAISE(ABORT, 'duplicate application_index');
END;

CREATE TRIGGER order_surcharges_application_index_insert
BEFORE INSERT ON order_surcharges
WHEN EXISTS (SELECT 1 FROM order_surcharges
             WHERE order_id = NEW.order_id
               AND application_index = NEW.application_index
               AND id <> NEW.id)
  OR EXISTS (SELECT 1 FROM order_line_discounts
             WHERE order_id = NEW.order_id
               AND application_index = NEW.application_index)
BEGIN
  SELECT RAISE(ABORT, 'duplicate application_index');
END;

CREATE TRIGGER order_surcharges_application_index_update
BEFORE UPDATE OF order_id, application_index ON order_surcharges
WHEN EXISTS (SELECT 1 FROM order_surcharges
             WHERE order_id = NEW.order_id
               AND application_index = NEW.application_index
               AND id <> OLD.id)
  OR EXISTS (SELECT 1 FROM order_line_discounts
             WHERE order_id = NEW.order_id
               AND application_index = NEW.application_index)
BEGIN
  SELECT RAISE(ABORT, 'duplicate application_index');
END;

-- Legacy order-level discount links; only the archive apply touches them.
CREATE TABLE order_level_discounts (
  id TEXT NOT NULL PRIMARY KEY,
  order_discount_id TEXT NOT NULL,
  order_id TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE INDEX order_level_discounts_order_id ON order_level_discounts (order_id);

-- ---------------------------------------------------------------------------
-- Prechecks and their pricing breakdown
-- ---------------------------------------------------------------------------

-- Two rows may share a version; only one row per order may be issued.
CREATE TABLE prechecks (
  id TEXT NOT NULL PRIMARY KEY,
  order_id TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'issued'
    CHECK (status IN ('issued', 'closed', 'cancelled')),
  version INTEGER NOT NULL CHECK (version > 0),
  supersedes_precheck_id TEXT,
  currency_code TEXT NOT NULL DEFAULT 'RUB',
  subtotal INTEGER NOT NULL DEFAULT 0,
  discount_total INTEGER NOT NULL DEFAULT 0,
  surcharge_total INTEGER NOT NULL DEFAULT 0,
  tax_total INTEGER NOT NULL DEFAULT 0,
  total INTEGER NOT NULL DEFAULT 0,
  paid_total INTEGER NOT NULL DEFAULT 0,
  remaining_total INTEGER NOT NULL DEFAULT 0,
  snapshot TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  issued_at TEXT NOT NULL,
  closed_at TEXT,
  cancelled_by_employee_id TEXT,
  cancellation_reason TEXT
);

CREATE UNIQUE INDEX prechecks_one_issued_per_order
  ON prechecks (order_id) WHERE status = 'issued';
CREATE INDEX prechecks_order_version ON prechecks (order_id, version, created_at);
CREATE INDEX prechecks_order_id_created_at ON prechecks (order_id, created_at);

-- Breakdown rows are written once with the precheck; the database assigns
-- their ids, never reusing one after the archive apply removed old rows.
CREATE TABLE precheck_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  precheck_id TEXT NOT NULL REFERENCES prechecks (id),
  order_line_id TEXT NOT NULL,
  menu_item_id TEXT NOT NULL,
  catalog_item_id TEXT NOT NULL,
  name TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  unit_price_minor INTEGER NOT NULL DEFAULT 0,
  subtotal_minor INTEGER NOT NULL DEFAULT 0,
  discount_total_minor INTEGER NOT NULL DEFAULT 0,
  surcharge_total_minor INTEGER NOT NULL DEFAULT 0,
  taxable_base_minor INTEGER NOT NULL DEFAULT 0,
  tax_total_minor INTEGER NOT NULL DEFAULT 0,
  tax_added_minor INTEGER NOT NULL DEFAULT 0,
  total_minor INTEGER NOT NULL DEFAULT 0,
  currency_code TEXT NOT NULL,
  tax_profile_id TEXT
);

CREATE INDEX precheck_lines_precheck_id ON precheck_lines (precheck_id);

CREATE TABLE precheck_line_modifiers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  precheck_id TEXT NOT NULL REFERENCES prechecks (id),
  order_line_id TEXT NOT NULL,
  modifier_group_id TEXT NOT NULL,
  modifier_option_id TEXT NOT NULL,
  name TEXT NOT NULL,
  quantity INTEGER NOT NULL DEFAULT 1,
  unit_price_minor INTEGER NOT NULL DEFAULT 0,
  total_minor INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX precheck_line_modifiers_precheck_id
  ON precheck_line_modifiers (precheck_id);

CREATE TABLE precheck_discounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  precheck_id TEXT NOT NULL REFERENCES prechecks (id),
  discount_id TEXT NOT NULL,
  pricing_policy_id TEXT,
  scope TEXT NOT NULL,
  application_index INTEGER NOT NULL,
  order_line_id TEXT,
  amount_kind TEXT NOT NULL,
  amount_minor INTEGER NOT NULL DEFAULT 0,
  reason TEXT
);

CREATE INDEX precheck_discounts_precheck_id
  ON precheck_discounts (precheck_id, application_index);

CREATE TABLE precheck_surcharges (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  precheck_id TEXT NOT NULL REFERENCES prechecks (id),
  surcharge_id TEXT NOT NULL,
  pricing_policy_id TEXT,
  kind TEXT NOT NULL,
  application_index INTEGER NOT NULL,
  amount_kind TEXT NOT NULL,
  amount_minor INTEGER NOT NULL DEFAULT 0,
  reason TEXT
);

CREATE INDEX precheck_surcharges_precheck_id
  ON precheck_surcharges (precheck_id, application_index);

CREATE TABLE precheck_taxes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  precheck_id TEXT NOT NULL REFERENCES prechecks (id),
  order_line_id TEXT NOT NULL,
  tax_profile_id TEXT NOT NULL,
  tax_rule_id TEXT NOT NULL,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  mode TEXT NOT NULL,
  rate_basis_points INTEGER NOT NULL DEFAULT 0,
  taxable_base_minor INTEGER NOT NULL DEFAULT 0,
  tax_amount_minor INTEGER NOT NULL DEFAULT 0,
  compound INTEGER NOT NULL DEFAULT 0,
  priority INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX precheck_taxes_precheck_id
  ON precheck_taxes (precheck_id, order_line_id);

-- ---------------------------------------------------------------------------
-- Payments and checks
-- ---------------------------------------------------------------------------

CREATE TABLE payments (
  id TEXT NOT NULL PRIMARY KEY,
  edge_payment_id TEXT NOT NULL,
  restaurant_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  cash_session_id TEXT NOT NULL,
  shift_id TEXT NOT NULL,
  precheck_id TEXT NOT NULL,
  method TEXT NOT NULL,
  amount INTEGER NOT NULL,
  currency TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'captured',
  business_date_local TEXT NOT NULL,
  provider_name TEXT,
  provider_transaction_id TEXT,
  provider_reference TEXT,
  fingerprint_hash TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX payments_precheck_id_created_at
  ON payments (precheck_id, created_at, id);
CREATE INDEX payments_cash_session_created_at
  ON payments (cash_session_id, created_at);
CREATE INDEX payments_business_date_cash_session_method
  ON payments (business_date_local, cash_session_id, method);
CREATE INDEX payments_business_date_shift_created_at
  ON payments (business_date_local, shift_id, created_at);
CREATE INDEX payments_business_date_cash_session_created_at
  ON payments (business_date_local, cash_session_id, created_at);
CREATE INDEX payments_provider_transaction_id
  ON payments (provider_transaction_id)
  WHERE provider_transaction_id IS NOT NULL;
CREATE INDEX payments_fingerprint_hash
  ON payments (fingerprint_hash)
  WHERE fingerprint_hash IS NOT NULL;

CREATE TABLE payment_attempts (
  id TEXT NOT NULL PRIMARY KEY,
  payment_id TEXT NOT NULL REFERENCES payments (id),
  cash_session_id TEXT NOT NULL,
  attempt_no INTEGER NOT NULL,
  method TEXT NOT NULL,
  amount INTEGER NOT NULL,
  currency TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'captured',
  provider_name TEXT,
  provider_transaction_id TEXT,
  provider_reference TEXT,
  fingerprint_hash TEXT,
  attempted_at TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE UNIQUE INDEX payment_attempts_payment_id_attempt_no
  ON payment_attempts (payment_id, attempt_no);
CREATE INDEX payment_attempts_cash_session_attempted_at
  ON payment_attempts (cash_session_id, attempted_at);
CREATE INDEX payment_attempts_provider_transaction_id
  ON payment_attempts (provider_transaction_id)
  WHERE provider_transaction_id IS NOT NULL;

-- The final check of a paid order; an order has at most one.
CREATE TABLE checks (
  id TEXT NOT NULL PRIMARY KEY,
  order_id TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'paid',
  currency_code TEXT NOT NULL DEFAULT 'RUB',
  subtotal INTEGER NOT NULL DEFAULT 0,
  discount_total INTEGER NOT NULL DEFAULT 0,
  surcharge_total INTEGER NOT NULL DEFAULT 0,
  tax_total INTEGER NOT NULL DEFAULT 0,
  total INTEGER NOT NULL DEFAULT 0,
  paid_total INTEGER NOT NULL DEFAULT 0,
  remaining_total INTEGER NOT NULL DEFAULT 0,
  business_date_local TEXT NOT NULL,
  closed_at TEXT NOT NULL,
  print_confirmed_at TEXT,
  cash_session_id TEXT NOT NULL DEFAULT '',
  cash_shift_sequence INTEGER NOT NULL DEFAULT 0,
  snapshot TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE UNIQUE INDEX checks_order_id ON checks (order_id);
CREATE INDEX checks_business_date_closed_at
  ON checks (business_date_local, closed_at);
CREATE INDEX checks_order_id_closed_at ON checks (order_id, closed_at);
CREATE INDEX checks_cash_session_sequence
  ON checks (cash_session_id, cash_shift_sequence);

-- QR entrance tickets issued with a closed check; looked up by number at the
-- entrance, so the number is unique.
CREATE TABLE ticket_units (
  id TEXT NOT NULL PRIMARY KEY,
  ticket_number TEXT NOT NULL,
  restaurant_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  cash_session_id TEXT NOT NULL,
  shift_id TEXT NOT NULL,
  check_id TEXT NOT NULL,
  order_id TEXT NOT NULL,
  order_line_id TEXT NOT NULL,
  catalog_item_id TEXT NOT NULL,
  menu_item_id TEXT NOT NULL,
  name TEXT NOT NULL,
  sale_date_local TEXT NOT NULL,
  timezone TEXT NOT NULL,
  validity_mode TEXT NOT NULL,
  validity_date_local TEXT,
  cash_shift_sequence INTEGER NOT NULL DEFAULT 0,
  qr_payload TEXT NOT NULL,
  print_status TEXT NOT NULL DEFAULT 'pending',
  status TEXT NOT NULL DEFAULT 'active'
    CHECK (status IN ('active', 'used', 'voided')),
  snapshot TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE UNIQUE INDEX ticket_units_ticket_number ON ticket_units (ticket_number);
CREATE INDEX ticket_units_check_id
  ON ticket_units (check_id, cash_shift_sequence, id);
CREATE INDEX ticket_units_cash_session_sequence
  ON ticket_units (cash_session_id, cash_shift_sequence);
CREATE INDEX ticket_units_restaurant_sale_date
  ON ticket_units (restaurant_id, sale_date_local);
CREATE INDEX ticket_units_order_line_id ON ticket_units (order_line_id);

-- ---------------------------------------------------------------------------
-- Financial operations ledger (append-only)
-- ---------------------------------------------------------------------------

-- References are plain texts; the archive apply removes ledger rows before
-- the checks they name.
CREATE TABLE financial_operations (
  id TEXT NOT NULL PRIMARY KEY,
  edge_operation_id TEXT NOT NULL,
  restaurant_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  cash_session_id TEXT NOT NULL,
  shift_id TEXT NOT NULL,
  original_shift_id TEXT NOT NULL,
  check_id TEXT NOT NULL,
  precheck_id TEXT NOT NULL,
  operation_type TEXT NOT NULL
    CHECK (operation_type IN ('refund', 'cancellation')),
  operation_kind TEXT NOT NULL CHECK (operation_kind IN ('full', 'partial')),
  status TEXT NOT NULL DEFAULT 'recorded',
  amount INTEGER NOT NULL CHECK (amount > 0),
  currency TEXT NOT NULL,
  business_date_local TEXT NOT NULL,
  inventory_disposition TEXT NOT NULL,
  reason TEXT NOT NULL,
  created_by_employee_id TEXT NOT NULL,
  approved_by_employee_id TEXT,
  reopened_order_id TEXT NOT NULL DEFAULT '',
  payment_breakdown TEXT NOT NULL DEFAULT 'null',
  snapshot TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL
);

CREATE INDEX financial_operations_check_type_created_at
  ON financial_operations (check_id, operation_type, created_at);
CREATE INDEX financial_operations_shift_created_at
  ON financial_operations (shift_id, created_at);
CREATE INDEX financial_operations_cash_session_created_at
  ON financial_operations (cash_session_id, created_at);
CREATE INDEX financial_operations_restaurant_business_date_type_created_at
  ON financial_operations (restaurant_id, business_date_local, operation_type, created_at);
CREATE INDEX financial_operations_original_shift_created_at
  ON financial_operations (original_shift_id, created_at);
CREATE INDEX financial_operations_check_created_at
  ON financial_operations (check_id, created_at);
CREATE INDEX financial_operations_business_date_cash_session_created_at
  ON financial_operations (business_date_local, cash_session_id, created_at);

CREATE TABLE financial_operation_items (
  id TEXT NOT NULL PRIMARY KEY,
  operation_id TEXT NOT NULL REFERENCES financial_operations (id),
  scope TEXT NOT NULL
    CHECK (scope IN ('whole_check', 'order_line', 'modifier_line', 'payment',
                     'tip', 'service_charge')),
  order_line_id TEXT,
  payment_id TEXT,
  quantity INTEGER CHECK (quantity IS NULL OR quantity > 0),
  amount INTEGER NOT NULL CHECK (amount > 0),
  currency TEXT NOT NULL,
  tax_amount INTEGER NOT NULL DEFAULT 0 CHECK (tax_amount >= 0),
  snapshot TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL
);

CREATE INDEX financial_operation_items_operation_id
  ON financial_operation_items (operation_id, created_at, id);
CREATE INDEX financial_operation_items_payment_id
  ON financial_operation_items (payment_id);
CREATE INDEX financial_operation_items_order_line_id
  ON financial_operation_items (order_line_id);

-- The archive apply drops and re-creates these two with the same text.
CREATE TRIGGER IF NOT EXISTS financial_operations_no_delete BEFORE DELETE ON financial_operations BEGIN SELECT RAISE(ABORT, 'financial_operations are append-only'); END;

CREATE TRIGGER IF NOT EXISTS financial_operation_items_no_delete BEFORE DELETE ON financial_operation_items BEGIN SELECT RAISE(ABORT, 'financial_operation_items are append-only'); END;

-- ---------------------------------------------------------------------------
-- Kitchen
-- ---------------------------------------------------------------------------

-- order_id is not a foreign key: the kitchen queue must tolerate a ticket
-- whose order row is gone.
CREATE TABLE kitchen_tickets (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  shift_id TEXT NOT NULL,
  order_id TEXT NOT NULL,
  order_line_id TEXT NOT NULL,
  table_name TEXT NOT NULL DEFAULT '',
  menu_item_id TEXT NOT NULL,
  catalog_item_id TEXT NOT NULL,
  name TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  unit_code TEXT NOT NULL DEFAULT '',
  station_routing_key TEXT NOT NULL DEFAULT '',
  restaurant_section_id TEXT,
  course TEXT,
  comment TEXT,
  status TEXT NOT NULL DEFAULT 'new',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX kitchen_tickets_restaurant_status_created_at
  ON kitchen_tickets (restaurant_id, status, created_at);
CREATE INDEX kitchen_tickets_order_id ON kitchen_tickets (order_id);
CREATE INDEX kitchen_tickets_restaurant_created_at
  ON kitchen_tickets (restaurant_id, created_at, id);
CREATE INDEX kitchen_tickets_order_line_id ON kitchen_tickets (order_line_id);

-- Append-only trail of ticket status changes.
CREATE TABLE kitchen_ticket_events (
  id TEXT NOT NULL PRIMARY KEY,
  ticket_id TEXT NOT NULL,
  order_line_id TEXT NOT NULL,
  from_status TEXT NOT NULL,
  to_status TEXT NOT NULL,
  command_id TEXT NOT NULL,
  actor_employee_id TEXT,
  occurred_at TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE INDEX kitchen_ticket_events_ticket_created_at
  ON kitchen_ticket_events (ticket_id, created_at);
CREATE INDEX kitchen_ticket_events_command_id
  ON kitchen_ticket_events (command_id, created_at);

CREATE TABLE kitchen_proposals (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  proposal_group_id TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL,
  status TEXT NOT NULL,
  action TEXT NOT NULL,
  owner_catalog_item_id TEXT NOT NULL DEFAULT '',
  owner_catalog_suggestion_id TEXT NOT NULL DEFAULT '',
  recipe_version_id TEXT NOT NULL DEFAULT '',
  payload_json TEXT NOT NULL DEFAULT '',
  outbox_command_id TEXT NOT NULL DEFAULT '',
  outbox_event_type TEXT NOT NULL DEFAULT '',
  created_by_employee_id TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER,
  cloud_updated_at TEXT
);

CREATE INDEX kitchen_proposals_restaurant_kind_status
  ON kitchen_proposals (restaurant_id, kind, status, created_at);
CREATE INDEX kitchen_proposals_group ON kitchen_proposals (proposal_group_id);
CREATE INDEX kitchen_proposals_owner_recipe
  ON kitchen_proposals (owner_catalog_item_id, recipe_version_id);
CREATE INDEX kitchen_proposals_outbox_command_id
  ON kitchen_proposals (outbox_command_id, created_at);

-- ---------------------------------------------------------------------------
-- Recipes, stop lists and warehouses
-- ---------------------------------------------------------------------------

CREATE TABLE recipe_versions (
  id TEXT NOT NULL PRIMARY KEY,
  dish_catalog_item_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  name TEXT NOT NULL,
  status TEXT NOT NULL,
  yield_quantity INTEGER NOT NULL DEFAULT 1,
  yield_unit TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE INDEX recipe_versions_dish_version
  ON recipe_versions (dish_catalog_item_id, version);

CREATE TABLE recipe_lines (
  id TEXT NOT NULL PRIMARY KEY,
  recipe_version_id TEXT NOT NULL,
  catalog_item_id TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  unit TEXT NOT NULL,
  loss_percent INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT ''
);

CREATE INDEX recipe_lines_version_created_at
  ON recipe_lines (recipe_version_id, created_at);

-- One entry per restaurant and item, shared by cloud and edge writers;
-- cloud_version is NULL for an edge-owned entry.
CREATE TABLE stop_lists (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  catalog_item_id TEXT NOT NULL,
  available_quantity REAL,
  source TEXT NOT NULL,
  reason TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  cloud_version INTEGER,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL
);

CREATE UNIQUE INDEX stop_lists_restaurant_item
  ON stop_lists (restaurant_id, catalog_item_id);
CREATE INDEX stop_lists_catalog_item_active
  ON stop_lists (catalog_item_id, active);

CREATE TABLE warehouse_reference (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  cloud_version INTEGER,
  cloud_updated_at TEXT,
  cloud_deleted_at TEXT,
  last_synced_at TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL
);

CREATE INDEX warehouse_reference_restaurant_active
  ON warehouse_reference (restaurant_id, active);
-- Not unique: the cloud may briefly deliver two defaults, and the read then
-- takes the smallest id.
CREATE INDEX warehouse_reference_one_default
  ON warehouse_reference (restaurant_id, id)
  WHERE is_default = 1 AND active = 1 AND cloud_deleted_at IS NULL;

-- ---------------------------------------------------------------------------
-- Printing: templates, printers, bindings, routes and the print queue
-- ---------------------------------------------------------------------------

CREATE TABLE receipt_templates (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT,
  document_type TEXT NOT NULL,
  name TEXT NOT NULL,
  content TEXT NOT NULL,
  level INTEGER NOT NULL DEFAULT 1,
  cpl INTEGER NOT NULL,
  printer_class TEXT NOT NULL DEFAULT 'generic',
  is_default INTEGER NOT NULL DEFAULT 0,
  version INTEGER NOT NULL DEFAULT 1,
  synced_at TEXT
);

CREATE INDEX receipt_templates_type_default
  ON receipt_templates (document_type, is_default);

-- Printers from the cloud (origin 'cloud') and made on the node ('edge').
CREATE TABLE receipt_printers (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  address TEXT,
  port INTEGER,
  codepage TEXT NOT NULL DEFAULT '',
  paper_cut_type TEXT NOT NULL DEFAULT 'partial',
  cpl INTEGER NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 1,
  origin TEXT NOT NULL DEFAULT 'cloud',
  cloud_version INTEGER NOT NULL DEFAULT 0,
  synced_at TEXT
);

CREATE INDEX receipt_printers_restaurant_active
  ON receipt_printers (restaurant_id, is_active, name, id);

-- At most one USB binding per printer; the printers replace removes the
-- bindings of the printers it deletes first.
CREATE TABLE printer_physical_bindings (
  printer_id TEXT NOT NULL PRIMARY KEY REFERENCES receipt_printers (id),
  adapter_kind TEXT NOT NULL,
  binding_ref TEXT NOT NULL,
  transport TEXT NOT NULL DEFAULT 'usb',
  display_label TEXT,
  bound_at TEXT NOT NULL,
  bound_by_employee_id TEXT
);

-- printer_id is not a foreign key: a printers replace that removes a cloud
-- printer leaves its routes and print targets in place.
CREATE TABLE print_routes (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  scope_type TEXT NOT NULL,
  scope_id TEXT,
  printer_id TEXT NOT NULL,
  is_required INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  origin TEXT NOT NULL DEFAULT 'edge_override',
  is_active INTEGER NOT NULL DEFAULT 1,
  cloud_version INTEGER NOT NULL DEFAULT 0,
  synced_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX print_routes_scope_active
  ON print_routes (restaurant_id, scope_type, scope_id, is_active, sort_order);
CREATE INDEX print_routes_printer_active
  ON print_routes (printer_id, is_active);
-- A printer serves one scope through at most one active route.
CREATE UNIQUE INDEX print_routes_unique_active_printer_scope
  ON print_routes (restaurant_id, scope_type, COALESCE(scope_id, ''), printer_id)
  WHERE is_active = 1;

-- Written with every route change; nothing reads it back.
CREATE TABLE printer_route_override_audit (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  actor_employee_id TEXT,
  action TEXT NOT NULL CHECK (action IN ('create', 'update', 'delete')),
  route_id TEXT NOT NULL,
  scope_type TEXT NOT NULL,
  scope_id TEXT,
  before_json TEXT,
  after_json TEXT,
  outbox_command_id TEXT,
  occurred_at TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE INDEX printer_route_override_audit_restaurant_created
  ON printer_route_override_audit (restaurant_id, created_at);
CREATE INDEX printer_route_override_audit_outbox_command
  ON printer_route_override_audit (outbox_command_id);

-- One job per document; the enqueue relies on (document_type, source_id)
-- being unique.
CREATE TABLE print_jobs (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT NOT NULL,
  document_type TEXT NOT NULL,
  scope_id TEXT,
  source_kind TEXT NOT NULL,
  source_id TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending'
    CHECK (status IN ('pending', 'processing', 'succeeded', 'failed')),
  attempts INTEGER NOT NULL DEFAULT 0,
  max_attempts INTEGER NOT NULL CHECK (max_attempts > 0),
  printer_class TEXT NOT NULL DEFAULT 'generic',
  last_error TEXT,
  next_attempt_at TEXT,
  locked_by TEXT,
  locked_at TEXT,
  printed_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE UNIQUE INDEX print_jobs_document_source
  ON print_jobs (document_type, source_id);
CREATE INDEX print_jobs_pending_due
  ON print_jobs (next_attempt_at) WHERE status = 'pending';
CREATE INDEX print_jobs_restaurant_status_created
  ON print_jobs (restaurant_id, status, created_at);
CREATE INDEX print_jobs_source
  ON print_jobs (source_kind, source_id, document_type);

-- A target belongs to a stored job: enqueueing targets under a job id that
-- was never stored is refused.
CREATE TABLE print_job_targets (
  id TEXT NOT NULL PRIMARY KEY,
  print_job_id TEXT NOT NULL REFERENCES print_jobs (id),
  restaurant_id TEXT NOT NULL,
  printer_id TEXT NOT NULL,
  scope_type TEXT NOT NULL,
  scope_id TEXT,
  status TEXT NOT NULL DEFAULT 'pending'
    CHECK (status IN ('pending', 'processing', 'succeeded', 'failed')),
  attempts INTEGER NOT NULL DEFAULT 0,
  max_attempts INTEGER NOT NULL DEFAULT 1,
  is_required INTEGER NOT NULL DEFAULT 1,
  last_error TEXT,
  next_attempt_at TEXT,
  locked_by TEXT,
  locked_at TEXT,
  printed_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  reason_code TEXT,
  dispatched_at TEXT,
  expires_at TEXT
);

-- The claim walks pending targets by printer, skipping printers that have a
-- target in processing; both lookups go through this index.
CREATE INDEX print_job_targets_pending_due
  ON print_job_targets (status, printer_id, created_at, next_attempt_at);
CREATE INDEX print_job_targets_job_status
  ON print_job_targets (print_job_id, status);
CREATE INDEX print_job_targets_restaurant_status_created
  ON print_job_targets (restaurant_id, status, created_at);
CREATE UNIQUE INDEX print_job_targets_unique_printer_scope
  ON print_job_targets (print_job_id, printer_id, scope_type, COALESCE(scope_id, ''));
CREATE INDEX print_job_targets_worker_lease
  ON print_job_targets (locked_by, locked_at);

-- ---------------------------------------------------------------------------
-- Master-data sync state, local event log and outbox
-- ---------------------------------------------------------------------------

-- One row per node device and master-data stream.
CREATE TABLE cloud_master_sync_state (
  id TEXT NOT NULL PRIMARY KEY,
  restaurant_id TEXT,
  node_device_id TEXT NOT NULL,
  stream_name TEXT NOT NULL,
  direction TEXT NOT NULL DEFAULT 'cloud_to_edge',
  sync_mode TEXT NOT NULL,
  checkpoint_token TEXT,
  last_cloud_version INTEGER NOT NULL DEFAULT 0,
  last_cloud_updated_at TEXT,
  last_applied_at TEXT,
  status TEXT NOT NULL,
  last_error TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE UNIQUE INDEX cloud_master_sync_state_node_stream
  ON cloud_master_sync_state (node_device_id, stream_name);
CREATE INDEX cloud_master_sync_state_node_status
  ON cloud_master_sync_state (node_device_id, status);
CREATE INDEX cloud_master_sync_state_direction_status
  ON cloud_master_sync_state (direction, status, last_cloud_version);

-- Append-only copy of every committed domain event; only the archive apply
-- deletes from it.
CREATE TABLE local_event_log (
  id TEXT NOT NULL PRIMARY KEY,
  event_id TEXT NOT NULL,
  command_id TEXT NOT NULL,
  envelope_version TEXT NOT NULL DEFAULT '1',
  event_type TEXT NOT NULL,
  aggregate_type TEXT NOT NULL,
  aggregate_id TEXT NOT NULL,
  restaurant_id TEXT,
  device_id TEXT NOT NULL,
  node_device_id TEXT NOT NULL,
  client_device_id TEXT,
  shift_id TEXT,
  actor_employee_id TEXT,
  session_id TEXT,
  payload_json TEXT NOT NULL,
  occurred_at TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE INDEX local_event_log_created_at ON local_event_log (created_at, id);
CREATE INDEX local_event_log_event_type_created_at
  ON local_event_log (event_type, created_at);
CREATE INDEX local_event_log_command_id_created_at
  ON local_event_log (command_id, created_at);
CREATE INDEX local_event_log_occurred_at ON local_event_log (occurred_at);
CREATE INDEX local_event_log_aggregate
  ON local_event_log (aggregate_type, aggregate_id);
CREATE INDEX local_event_log_actor_event_occurred_at
  ON local_event_log (restaurant_id, actor_employee_id, event_type, occurred_at);

-- The outbox queue, drained strictly in sequence_no order; the append takes
-- the next number inside its own INSERT.
CREATE TABLE pos_sync_outbox (
  id TEXT NOT NULL PRIMARY KEY,
  command_id TEXT NOT NULL,
  sequence_no INTEGER NOT NULL CHECK (sequence_no > 0),
  origin TEXT NOT NULL,
  restaurant_id TEXT,
  device_id TEXT NOT NULL,
  node_device_id TEXT NOT NULL,
  client_device_id TEXT,
  actor_employee_id TEXT,
  session_id TEXT,
  aggregate_type TEXT NOT NULL,
  aggregate_id TEXT NOT NULL,
  command_type TEXT NOT NULL,
  sync_direction TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  attempts INTEGER NOT NULL DEFAULT 0,
  next_retry_at TEXT,
  locked_at TEXT,
  locked_by TEXT,
  sent_at TEXT,
  last_error TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE UNIQUE INDEX pos_sync_outbox_sequence_no ON pos_sync_outbox (sequence_no);
CREATE INDEX pos_sync_outbox_status_sequence_no
  ON pos_sync_outbox (status, sequence_no);
CREATE INDEX pos_sync_outbox_pending_retry_sequence
  ON pos_sync_outbox (next_retry_at, sequence_no) WHERE status = 'pending';
CREATE INDEX pos_sync_outbox_processing_locked_at
  ON pos_sync_outbox (locked_at) WHERE status = 'processing';
CREATE INDEX pos_sync_outbox_command_id_created_at
  ON pos_sync_outbox (command_id, created_at);
CREATE INDEX pos_sync_outbox_created_at ON pos_sync_outbox (created_at);
CREATE INDEX pos_sync_outbox_aggregate
  ON pos_sync_outbox (aggregate_type, aggregate_id);
CREATE INDEX pos_sync_outbox_command_type_sequence
  ON pos_sync_outbox (command_type, sequence_no);
CREATE INDEX pos_sync_outbox_direction_status
  ON pos_sync_outbox (sync_direction, status);
