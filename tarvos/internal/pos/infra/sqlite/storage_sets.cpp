#include "tarvos/internal/pos/infra/sqlite/storage_sets.h"

#include <algorithm>
#include <array>

namespace tarvos::pos::infra::sqlite {
namespace {

// One row per eligible (order, check) pair; the sets join against it, so a
// row is not made distinct.
constexpr std::string_view kEligibleOrders =
    "(SELECT o.id FROM orders o JOIN checks c ON c.order_id = o.id "
    "WHERE o.status = 'closed' AND c.business_date_local < ?)";

// The orders the apply listed before it deleted anything: the eligible set
// cannot be recomputed once checks are gone.
constexpr std::string_view kListedOrders = "(SELECT id FROM _tmp_eligible_order_ids)";

// The (aggregate type, aggregate id) pairs of the scope that events and
// outbox rows refer to; e is the eligible orders with their alias.
std::string References(const std::string& e) {
  return "SELECT 'Order', e.id FROM " + e +
         " UNION ALL SELECT 'Check', c.id FROM checks c JOIN " + e + " ON c.order_id = e.id" +
         " UNION ALL SELECT 'Precheck', p.id FROM prechecks p JOIN " + e + " ON p.order_id = e.id" +
         " UNION ALL SELECT 'Payment', pay.id FROM payments pay JOIN prechecks p ON p.id = pay.precheck_id JOIN " + e +
         " ON p.order_id = e.id" +
         " UNION ALL SELECT 'FinancialOperation', f.id FROM financial_operations f JOIN checks c ON c.id = f.check_id "
         "JOIN " + e + " ON c.order_id = e.id" +
         " UNION ALL SELECT 'KitchenTicket', k.id FROM kitchen_tickets k JOIN " + e + " ON k.order_id = e.id";
}

constexpr std::string_view kEventSummaryColumns =
    "t.id, t.event_id, t.command_id, t.envelope_version, t.event_type, t.aggregate_type, t.aggregate_id, "
    "t.restaurant_id, t.device_id, t.node_device_id, t.client_device_id, t.shift_id, t.actor_employee_id, "
    "t.session_id, t.occurred_at, t.created_at, 'summary_without_payload' AS payload_policy, "
    "LENGTH(t.payload_json) AS payload_size_bytes";

constexpr std::string_view kOutboxSummaryColumns =
    "t.id, t.command_id, t.sequence_no, t.origin, t.restaurant_id, t.device_id, t.node_device_id, "
    "t.client_device_id, t.actor_employee_id, t.session_id, t.aggregate_type, t.aggregate_id, t.command_type, "
    "t.sync_direction, t.status, t.attempts, t.next_retry_at, t.locked_at, t.locked_by, t.sent_at, t.last_error, "
    "t.created_at, t.updated_at, 'summary_without_payload' AS payload_policy, "
    "LENGTH(t.payload_json) AS payload_size_bytes";

// Rows of table t whose order_id is eligible.
std::string OfOrders(std::string_view table, const std::string& e) {
  return std::string(table) + " t JOIN " + e + " ON t.order_id = e.id";
}

// Rows of table t whose precheck_id is a precheck of an eligible order.
std::string OfPrechecks(std::string_view table, const std::string& e) {
  return std::string(table) + " t JOIN prechecks p ON p.id = t.precheck_id JOIN " + e + " ON p.order_id = e.id";
}

// The sets over the eligible orders given as a parenthesised query of ids.
std::array<ArchiveSet, 20> BuildSets(std::string_view eligible) {
  const std::string e = std::string(eligible) + " e";
  return {{
      {"orders", "t.*", "orders t JOIN " + e + " ON t.id = e.id", "t.closed_at, t.id"},
      {"order_lines", "t.*", OfOrders("order_lines", e), "t.order_id, t.id"},
      {"order_line_modifiers", "t.*",
       "order_line_modifiers t JOIN order_lines l ON l.id = t.order_line_id JOIN " + e + " ON l.order_id = e.id",
       "l.order_id, t.id"},
      {"kitchen_tickets", "t.*", OfOrders("kitchen_tickets", e), "t.order_id, t.created_at, t.id"},
      {"kitchen_ticket_events", "t.*",
       "kitchen_ticket_events t JOIN kitchen_tickets k ON k.id = t.ticket_id JOIN " + e + " ON k.order_id = e.id",
       "t.ticket_id, t.created_at, t.id"},
      {"order_line_discounts", "t.*", OfOrders("order_line_discounts", e), "t.order_id, t.application_index, t.id"},
      {"order_surcharges", "t.*", OfOrders("order_surcharges", e), "t.order_id, t.application_index, t.id"},
      {"prechecks", "t.*", OfOrders("prechecks", e), "t.order_id, t.version, t.id"},
      {"precheck_lines", "t.*", OfPrechecks("precheck_lines", e), "t.precheck_id, t.id"},
      {"precheck_line_modifiers", "t.*", OfPrechecks("precheck_line_modifiers", e), "t.precheck_id, t.id"},
      {"precheck_discounts", "t.*", OfPrechecks("precheck_discounts", e), "t.precheck_id, t.application_index, t.id"},
      {"precheck_surcharges", "t.*", OfPrechecks("precheck_surcharges", e),
       "t.precheck_id, t.application_index, t.id"},
      {"precheck_taxes", "t.*", OfPrechecks("precheck_taxes", e), "t.precheck_id, t.order_line_id, t.id"},
      {"payments", "t.*", OfPrechecks("payments", e), "t.precheck_id, t.created_at, t.id"},
      {"payment_attempts", "t.*",
       "payment_attempts t JOIN payments pay ON pay.id = t.payment_id JOIN prechecks p ON p.id = pay.precheck_id "
       "JOIN " + e + " ON p.order_id = e.id",
       "t.payment_id, t.attempt_no, t.id"},
      {"checks", "t.*", OfOrders("checks", e), "t.business_date_local, t.closed_at, t.id"},
      {"financial_operations", "t.*",
       "financial_operations t JOIN checks c ON c.id = t.check_id JOIN " + e + " ON c.order_id = e.id",
       "t.created_at, t.id"},
      {"financial_operation_items", "t.*",
       "financial_operation_items t JOIN financial_operations f ON f.id = t.operation_id JOIN checks c ON "
       "c.id = f.check_id JOIN " + e + " ON c.order_id = e.id",
       "t.operation_id, t.created_at, t.id"},
      // Events and outbox rows belong to the scope by what they are about;
      // each row once, whatever number of pairs names it.
      {"local_event_log_summary", kEventSummaryColumns,
       "local_event_log t WHERE (t.aggregate_type, t.aggregate_id) IN (" + References(e) + ")", "t.created_at, t.id"},
      {"pos_sync_outbox_summary", kOutboxSummaryColumns,
       "pos_sync_outbox t WHERE (t.aggregate_type, t.aggregate_id) IN (" + References(e) + ")",
       "t.sequence_no, t.id"},
  }};
}

}  // namespace

std::span<const ArchiveSet> ArchiveSets() {
  static const std::array<ArchiveSet, 20> sets = BuildSets(kEligibleOrders);
  return sets;
}

std::span<const ArchiveSet> ListedArchiveSets() {
  static const std::array<ArchiveSet, 20> sets = BuildSets(kListedOrders);
  return sets;
}

std::string ListEligibleOrdersStatement() {
  return "INSERT INTO _tmp_eligible_order_ids (id) SELECT DISTINCT e.id FROM " + std::string(kEligibleOrders) + " e";
}

const ArchiveSet* FindArchiveSet(std::string_view key) {
  for (const auto& set : ArchiveSets()) {
    if (set.key == key) return &set;
  }
  return nullptr;
}

std::string ArchiveCountStatement(const ArchiveSet& set) { return "SELECT COUNT(*) FROM " + set.from_where; }

std::string ArchiveDeleteStatement(const ArchiveSet& set) {
  std::string_view table = set.key;
  if (table.ends_with("_summary")) table.remove_suffix(std::string_view("_summary").size());
  return "DELETE FROM " + std::string(table) + " WHERE id IN (SELECT t.id FROM " + set.from_where + ")";
}

std::string ArchiveRowsStatement(const ArchiveSet& set) {
  return "SELECT " + std::string(set.columns) + " FROM " + set.from_where + " ORDER BY " + std::string(set.order_by);
}

std::string_view GlobalBlockingOutboxStatement() {
  return "SELECT COUNT(*) FROM pos_sync_outbox WHERE sync_direction = 'edge_to_cloud' AND status <> 'sent'";
}

std::string ScopedBlockingOutboxStatement() {
  return std::string(GlobalBlockingOutboxStatement()) + " AND (aggregate_type, aggregate_id) IN (" +
         References(std::string(kEligibleOrders) + " e") +
         ")";
}

std::string_view OpenBoundariesStatement() {
  return "SELECT (SELECT COUNT(*) FROM orders o JOIN shifts s ON s.id = o.shift_id "
         "WHERE o.status IN ('open', 'locked') AND s.business_date_local < ?), "
         "(SELECT COUNT(*) FROM shifts WHERE status = 'open' AND business_date_local < ?), "
         "(SELECT COUNT(*) FROM cash_sessions WHERE status = 'open' AND business_date_local < ?)";
}

std::string ArchiveBusinessDateRangeStatement() {
  return "SELECT MIN(c.business_date_local), MAX(c.business_date_local) FROM checks c JOIN " +
         std::string(kEligibleOrders) + " e" +
         " ON c.order_id = e.id";
}

std::string ArchiveRestaurantIDStatement() {
  return "SELECT MIN(o.restaurant_id) FROM orders o JOIN " + std::string(kEligibleOrders) + " e ON o.id = e.id";
}

size_t CutoffPlaceholders(std::string_view sql) {
  return static_cast<size_t>(std::count(sql.begin(), sql.end(), '?'));
}

}  // namespace tarvos::pos::infra::sqlite
