#include "tarvos/internal/pos/infra/sqlite/storage_sets.h"

#include <algorithm>
#include <array>

namespace tarvos::pos::infra::sqlite {
namespace {

// One row per eligible (order, check) pair; the sets join against it, so a
// row is not made distinct. The month's checks come first, by their business
// date, then each one's order from the index of the closed orders; the
// planner's own choice walks every closed order of the year, or reads each
// order's row for its status.
constexpr std::string_view kEligiblePairs =
    " FROM checks c CROSS JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id "
    "WHERE o.status = 'closed' AND c.business_date_local < ?";

// The eligible orders, and their checks (an order has one check at most, so
// the checks of the eligible orders are the pairs' checks); the checks' ids
// come from the index, not from each check's row.
struct Eligible {
  std::string orders;
  std::string checks;
};

const Eligible& EligibleOfCutoff() {
  static const Eligible e{"(SELECT o.id" + std::string(kEligiblePairs) + ")",
                          "(SELECT c.id" + std::string(kEligiblePairs) + ")"};
  return e;
}

// The orders the apply listed before it deleted anything: the eligible set
// cannot be recomputed once checks are gone.
const Eligible& EligibleListed() {
  static const Eligible e{"(SELECT id FROM _tmp_eligible_order_ids)",
                          "(SELECT c.id FROM checks c JOIN _tmp_eligible_order_ids l ON c.order_id = l.id)"};
  return e;
}

// Whether the event or outbox row t (or the alias given) is about an
// aggregate of the scope: its (aggregate type, aggregate id) is one of the
// scope's pairs, each type tested apart, so that every part looks its rows
// up by the aggregate index (one IN over the union of all pairs walks the
// whole table instead). e and ec are the eligible orders and checks with
// their aliases.
std::string AboutTheScope(const std::string& e, const std::string& ec, const std::string& t = "t") {
  return "((" + t + ".aggregate_type = 'Order' AND " + t + ".aggregate_id IN (SELECT e.id FROM " + e + "))" +
         " OR (" + t + ".aggregate_type = 'Check' AND " + t + ".aggregate_id IN (SELECT ec.id FROM " + ec + "))" +
         " OR (" + t + ".aggregate_type = 'Precheck' AND " + t + ".aggregate_id IN (SELECT p.id FROM " + e +
         " CROSS JOIN prechecks p ON p.order_id = e.id))" +
         " OR (" + t + ".aggregate_type = 'Payment' AND " + t + ".aggregate_id IN (SELECT pay.id FROM " + e +
         " CROSS JOIN prechecks p ON p.order_id = e.id CROSS JOIN payments pay ON pay.precheck_id = p.id))" +
         " OR (" + t + ".aggregate_type = 'FinancialOperation' AND " + t + ".aggregate_id IN (SELECT f.id FROM " +
         ec + " CROSS JOIN financial_operations f ON f.check_id = ec.id))" +
         " OR (" + t + ".aggregate_type = 'KitchenTicket' AND " + t + ".aggregate_id IN (SELECT k.id FROM " + e +
         " CROSS JOIN kitchen_tickets k ON k.order_id = e.id)))";
}

// The rows of table about the scope, read in the order of their keys: the
// aggregate index gives their keys alone, and the rows (with the payload
// chains the columns after it are read through) then come in the order they
// were written, a month's in one stretch of the file, rather than in the
// order of the aggregates' random ids, a seek each.
std::string RowsAboutTheScope(std::string_view table, const std::string& e, const std::string& ec) {
  return std::string(table) + " t WHERE t.rowid IN (SELECT s.rowid FROM " + std::string(table) + " s WHERE " +
         AboutTheScope(e, ec, "s") + ")";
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

// Every set is read from the scope outwards: the eligible orders (or
// checks) first, then each table by its parent's key. CROSS JOIN holds that
// order; without statistics the planner would rather walk a whole table in
// its key's order and test each row against the scope.

// Rows of table t whose order_id is eligible.
std::string OfOrders(std::string_view table, const std::string& e) {
  return e + " CROSS JOIN " + std::string(table) + " t ON t.order_id = e.id";
}

// Rows of table t whose precheck_id is a precheck of an eligible order.
std::string OfPrechecks(std::string_view table, const std::string& e) {
  return e + " CROSS JOIN prechecks p ON p.order_id = e.id CROSS JOIN " + std::string(table) +
         " t ON t.precheck_id = p.id";
}

// The sets over the eligible orders and checks given as parenthesised
// queries of ids.
std::array<ArchiveSet, 20> BuildSets(const Eligible& eligible) {
  const std::string e = eligible.orders + " e";
  const std::string ec = eligible.checks + " ec";
  return {{
      {"orders", "t.*", e + " CROSS JOIN orders t ON t.id = e.id", "t.closed_at, t.id"},
      {"order_lines", "t.*", OfOrders("order_lines", e), "t.order_id, t.id"},
      {"order_line_modifiers", "t.*",
       e + " CROSS JOIN order_lines l ON l.order_id = e.id CROSS JOIN order_line_modifiers t ON t.order_line_id = l.id",
       "l.order_id, t.id"},
      {"kitchen_tickets", "t.*", OfOrders("kitchen_tickets", e), "t.order_id, t.created_at, t.id"},
      {"kitchen_ticket_events", "t.*",
       e + " CROSS JOIN kitchen_tickets k ON k.order_id = e.id CROSS JOIN kitchen_ticket_events t ON t.ticket_id = k.id",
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
       e + " CROSS JOIN prechecks p ON p.order_id = e.id CROSS JOIN payments pay ON pay.precheck_id = p.id "
           "CROSS JOIN payment_attempts t ON t.payment_id = pay.id",
       "t.payment_id, t.attempt_no, t.id"},
      {"checks", "t.*", OfOrders("checks", e), "t.business_date_local, t.closed_at, t.id"},
      {"financial_operations", "t.*", ec + " CROSS JOIN financial_operations t ON t.check_id = ec.id",
       "t.created_at, t.id"},
      {"financial_operation_items", "t.*",
       ec + " CROSS JOIN financial_operations f ON f.check_id = ec.id CROSS JOIN financial_operation_items t ON "
            "t.operation_id = f.id",
       "t.operation_id, t.created_at, t.id"},
      // Events and outbox rows belong to the scope by what they are about;
      // each row once, whatever number of pairs names it.
      {"local_event_log_summary", kEventSummaryColumns, "local_event_log t WHERE " + AboutTheScope(e, ec),
       "t.created_at, t.id", RowsAboutTheScope("local_event_log", e, ec)},
      {"pos_sync_outbox_summary", kOutboxSummaryColumns, "pos_sync_outbox t WHERE " + AboutTheScope(e, ec),
       "t.sequence_no, t.id", RowsAboutTheScope("pos_sync_outbox", e, ec)},
  }};
}

}  // namespace

std::span<const ArchiveSet> ArchiveSets() {
  static const std::array<ArchiveSet, 20> sets = BuildSets(EligibleOfCutoff());
  return sets;
}

std::span<const ArchiveSet> ListedArchiveSets() {
  static const std::array<ArchiveSet, 20> sets = BuildSets(EligibleListed());
  return sets;
}

std::string ListEligibleOrdersStatement() {
  return "INSERT INTO _tmp_eligible_order_ids (id) SELECT DISTINCT e.id FROM " + EligibleOfCutoff().orders + " e";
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
  // The plus keeps an index from giving the order: the planner would walk
  // the whole table in that index's order to spare the sort, rather than
  // the scope's rows and sort those.
  const std::string& from_where = set.rows_from_where.empty() ? set.from_where : set.rows_from_where;
  return "SELECT " + std::string(set.columns) + " FROM " + from_where + " ORDER BY +" + std::string(set.order_by);
}

std::string ScopedBlockingOutboxStatement() {
  // The unsent rows first, from the index of status and sequence (two
  // ranges around 'sent'), each then tested against the scope: they are few,
  // while the scope's rows are every row of the month, and their status
  // stands after the payload, so reading it reads the whole payload.
  return "SELECT COUNT(*) FROM pos_sync_outbox t INDEXED BY pos_sync_outbox_status_sequence_no "
         "WHERE t.sync_direction = 'edge_to_cloud' AND (t.status < 'sent' OR t.status > 'sent') AND " +
         AboutTheScope(EligibleOfCutoff().orders + " e", EligibleOfCutoff().checks + " ec");
}

std::string_view OpenBoundariesStatement() {
  // The active orders from the index that holds only them, not the year's
  // orders by their shift.
  return "SELECT (SELECT COUNT(*) FROM orders o INDEXED BY orders_active_restaurant_table_updated "
         "JOIN shifts s ON s.id = o.shift_id WHERE o.status IN ('open', 'locked') AND s.business_date_local < ?), "
         "(SELECT COUNT(*) FROM shifts WHERE status = 'open' AND business_date_local < ?), "
         "(SELECT COUNT(*) FROM cash_sessions WHERE status = 'open' AND business_date_local < ?)";
}

std::string ArchiveBusinessDateRangeStatement() {
  // The pairs' own checks: the checks of the eligible orders.
  return "SELECT MIN(c.business_date_local), MAX(c.business_date_local)" + std::string(kEligiblePairs);
}

std::string ArchiveRestaurantIDStatement() {
  // The closed orders by restaurant, each restaurant's oldest first: the first
  // one whose check is dated before the cutoff names the smallest restaurant,
  // and an old month's orders are the oldest closed, so the walk stops at
  // once rather than reading every eligible order's row.
  return "SELECT o.restaurant_id FROM orders o INDEXED BY orders_closed_restaurant_closed_at "
         "WHERE o.status = 'closed' AND EXISTS (SELECT 1 FROM checks c WHERE c.order_id = o.id "
         "AND c.business_date_local < ?) ORDER BY o.restaurant_id, o.closed_at LIMIT 1";
}

size_t CutoffPlaceholders(std::string_view sql) {
  return static_cast<size_t>(std::count(sql.begin(), sql.end(), '?'));
}

}  // namespace tarvos::pos::infra::sqlite
