// Test fixture: the migrated database of StoreFixture and a small builder of
// sales for the storage lifecycle: closed sales on either side of a cutoff,
// an open order, a cancelled one, their events and outbox rows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite::testing {

using ::platform::sqlite::Arg;

// Row does the inserting, the small builders fill in one table or two, ClosedSale puts them
// together into a sale, and Week into a data set. Ids are derived from the sale's id, so sale "a"
// has order "a", line "a-l1", precheck "a-p" and check "a-c", and tests can name any row without
// looking it up. The same id cannot be used for two sales in one test.
class StorageFixture : public StoreFixture {
 protected:
  // One row; columns not named take their defaults.
  void Row(const std::string& table, const std::map<std::string, Arg>& columns) {
    std::string names, marks;
    std::vector<Arg> args;
    // Names, marks and values grow in one pass and so stay aligned, in the map's alphabetical
    // order and not as the caller wrote them. Columns id and status give "id, status" and "?, ?".
    // At least one column is needed, since SQLite does not accept an empty column list.
    for (const auto& [name, value] : columns) {
      names += (names.empty() ? "" : ", ") + name;
      marks += marks.empty() ? "?" : ", ?";
      args.push_back(value);
    }
    // Values are bound, but the table and column names become part of the statement text, so they
    // have to be plain identifiers.
    auto done = db_->ExecContext(ctx_, "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", args);
    // Stops only this row: a builder that calls Row several times goes on with the next one, and
    // the test is marked as failed.
    ASSERT_TRUE(done) << table << ": " << done.error().Text();
  }

  // The date is the business date as well as the day of the timestamps, so the two cannot
  // disagree.
  void Shift(const std::string& id, const std::string& date, const std::string& status = "closed") {
    Row("shifts", {{"id", id}, {"restaurant_id", "r1"}, {"device_id", "node"}, {"opened_by_employee_id", "e-" + id},
                   {"status", status}, {"business_date_local", date}, {"opened_at", date + "T08:00:00Z"},
                   {"created_at", date + "T08:00:00Z"}, {"updated_at", date + "T08:00:00Z"}});
  }

  void Order(const std::string& id, const std::string& status, const std::string& shift, const std::string& at) {
    // Only a closed order has a closing time; an open or cancelled one gets NULL. Both branches
    // are wrapped in Arg because the conditional needs one common type.
    Row("orders", {{"id", id}, {"edge_order_id", id}, {"restaurant_id", "r1"}, {"device_id", "node"},
                   {"shift_id", shift}, {"status", status}, {"opened_at", at},
                   {"closed_at", status == "closed" ? Arg(at) : Arg(nullptr)}, {"created_at", at},
                   {"updated_at", at}});
  }

  // An event and an outbox row about one aggregate.
  void Event(const std::string& id, const std::string& type, const std::string& aggregate,
             const std::string& direction, const std::string& status, const std::string& at) {
    // Both rows carry the same command_id, which is what ties an event to its outbox row; their
    // own ids differ by the prefixes "ev-" and "ob-". The payloads differ too, so a test can tell
    // from which table a text came.
    Row("local_event_log", {{"id", "ev-" + id}, {"event_id", "ev-" + id}, {"command_id", "cmd-" + id},
                            {"event_type", type + "Changed"}, {"aggregate_type", type}, {"aggregate_id", aggregate},
                            {"device_id", "node"}, {"node_device_id", "node"}, {"payload_json", R"({"secret":"x"})"},
                            {"occurred_at", at}, {"created_at", at}});
    // The counter is raised before use: the first event of a test gets 1, and numbers are not
    // reused within the test.
    Row("pos_sync_outbox", {{"id", "ob-" + id}, {"command_id", "cmd-" + id}, {"sequence_no", ++sequence_},
                            {"origin", "edge_device"}, {"device_id", "node"}, {"node_device_id", "node"},
                            {"aggregate_type", type}, {"aggregate_id", aggregate}, {"command_type", type},
                            {"sync_direction", direction}, {"payload_json", "{}"}, {"status", status},
                            {"created_at", at}, {"updated_at", at}});
  }

  // A whole sale of one line with a modifier, its kitchen ticket, a bill with
  // its breakdown, a payment, the check dated `date`, and the sale's events.
  void ClosedSale(const std::string& id, const std::string& date, int64_t total,
                  const std::string& outbox_status = "sent") {
    // Every timestamp of the sale, apart from those of its shift, is noon of its date, so the
    // whole sale falls on one side of a cutoff.
    const std::string at = date + "T12:00:00Z";
    // The shift comes first because the order names it, and the order before the lines that name
    // it.
    Shift("sh-" + id, date);
    Order(id, "closed", "sh-" + id, at);
    // The angle brackets put markup characters into the stored name. The ticket and the precheck
    // line below say plain "Espresso", so the two spellings can be told apart.
    Row("order_lines", {{"id", id + "-l1"}, {"order_id", id}, {"menu_item_id", "m"}, {"catalog_item_id", "c"},
                        {"name", "Espresso <double>"}, {"quantity", 1}, {"currency_code", "EUR"},
                        {"created_at", at}, {"updated_at", at}});
    Row("order_line_modifiers", {{"id", id + "-m1"}, {"order_line_id", id + "-l1"}, {"modifier_group_id", "g"},
                                 {"modifier_option_id", "o"}, {"name", "Oat"}});
    Row("kitchen_tickets", {{"id", id + "-kt"}, {"restaurant_id", "r1"}, {"device_id", "node"}, {"shift_id", "s"},
                            {"order_id", id}, {"order_line_id", id + "-l1"}, {"menu_item_id", "m"},
                            {"catalog_item_id", "c"}, {"name", "Espresso"}, {"quantity", 1}, {"created_at", at},
                            {"updated_at", at}});
    Row("kitchen_ticket_events", {{"id", id + "-ke"}, {"ticket_id", id + "-kt"}, {"order_line_id", id + "-l1"},
                                  {"from_status", "new"}, {"to_status", "served"}, {"command_id", "k-" + id},
                                  {"occurred_at", at}, {"created_at", at}});
    // The snapshot's total is a fixed 1, while the column holds the total passed in. For a sale of
    // 1200 the two differ, which shows which of them a reader used.
    Row("prechecks", {{"id", id + "-p"}, {"order_id", id}, {"status", "closed"}, {"version", 1}, {"total", total},
                      {"snapshot", R"({"total":1})"}, {"created_at", at}, {"issued_at", at}});
    Row("precheck_lines", {{"precheck_id", id + "-p"}, {"order_line_id", id + "-l1"}, {"menu_item_id", "m"},
                           {"catalog_item_id", "c"}, {"name", "Espresso"}, {"quantity", 1}, {"currency_code", "EUR"}});
    // 1900 basis points are 19 percent.
    Row("precheck_taxes", {{"precheck_id", id + "-p"}, {"order_line_id", id + "-l1"}, {"tax_profile_id", "tp"},
                           {"tax_rule_id", "tr"}, {"name", "VAT"}, {"kind", "vat"}, {"mode", "included"},
                           {"rate_basis_points", 1900}});
    // One payment covers the whole total, and the attempt below repeats the same amount.
    Row("payments", {{"id", id + "-pay"}, {"edge_payment_id", id + "-pay"}, {"restaurant_id", "r1"},
                     {"device_id", "node"}, {"cash_session_id", "cs"}, {"shift_id", "s"}, {"precheck_id", id + "-p"},
                     {"method", "cash"}, {"amount", total}, {"currency", "EUR"}, {"business_date_local", date},
                     {"created_at", at}, {"updated_at", at}});
    Row("payment_attempts", {{"id", id + "-pa"}, {"payment_id", id + "-pay"}, {"cash_session_id", "cs"},
                             {"attempt_no", 1}, {"method", "cash"}, {"amount", total}, {"currency", "EUR"},
                             {"attempted_at", at}, {"created_at", at}});
    // The check carries the sale's business date; the order row has no such column set.
    Row("checks", {{"id", id + "-c"}, {"order_id", id}, {"total", total}, {"business_date_local", date},
                   {"closed_at", at}, {"snapshot", R"({"total":1})"}, {"created_at", at}, {"updated_at", at}});
    // Only this outbox row follows outbox_status, so passing another status changes the order's
    // row and nothing else in the sale.
    Event(id + "-o", "Order", id, "edge_to_cloud", outbox_status, at);
    Event(id + "-c", "Check", id + "-c", "edge_to_cloud", "sent", at);
    // This row is pending even in a default sale, but its direction is local_only, so a test that
    // counts pending rows has to take the direction into account.
    Event(id + "-pay", "Payment", id + "-pay", "local_only", "pending", at);
  }

  // A full refund of sale `id` with one item: the ledger rows of its check.
  void Refund(const std::string& id, const std::string& date) {
    // Three hours after the sale when both have the same date; a later date puts the refund on
    // another day than its check.
    const std::string at = date + "T15:00:00Z";
    // Refers to the check, precheck and shift that ClosedSale creates, so call that first with the
    // same id. The amount is 100 whatever the sale's total was.
    Row("financial_operations", {{"id", id + "-fo"}, {"edge_operation_id", id + "-fo"}, {"restaurant_id", "r1"},
                                 {"device_id", "node"}, {"cash_session_id", "cs"}, {"shift_id", "sh-" + id},
                                 {"original_shift_id", "sh-" + id}, {"check_id", id + "-c"}, {"precheck_id", id + "-p"},
                                 {"operation_type", "refund"}, {"operation_kind", "full"}, {"amount", 100},
                                 {"currency", "EUR"}, {"business_date_local", date}, {"inventory_disposition", "none"},
                                 {"reason", "cold"}, {"created_by_employee_id", "e1"}, {"created_at", at}});
    // The single item carries the same 100 as its operation, so the two rows add up.
    Row("financial_operation_items", {{"id", id + "-foi"}, {"operation_id", id + "-fo"}, {"scope", "whole_check"},
                                      {"amount", 100}, {"currency", "EUR"}, {"created_at", at}});
  }

  // A manager override and a legacy order-level discount of sale `id`: rows
  // that belong to the sale but are not archived.
  void OverrideAndLegacyDiscount(const std::string& id, const std::string& date) {
    // Half an hour after the sale's noon when the same date is passed.
    const std::string at = date + "T12:30:00Z";
    Row("manager_override_audit", {{"id", id + "-mo"}, {"command_id", "mo-" + id}, {"restaurant_id", "r1"},
                                   {"device_id", "node"}, {"node_device_id", "node"}, {"shift_id", "sh-" + id},
                                   {"order_id", id}, {"precheck_id", id + "-p"}, {"manager_employee_id", "e1"},
                                   {"action", "precheck.cancel"}, {"reason", "typo"}, {"occurred_at", at},
                                   {"created_at", at}});
    // Tied to the sale by order_id alone, whereas the override above also names the shift and
    // precheck.
    Row("order_level_discounts",
        {{"id", id + "-old"}, {"order_discount_id", "d1"}, {"order_id", id}, {"created_at", at}});
  }

  // Two closed days and a third, an order still open on the first, one
  // cancelled: the café's ordinary week in miniature.
  void Week() {
    // The totals are all different, so sums identify the sales: 2000 for the first of March and
    // 500 for the second. A cutoff between the two days separates "a" and "b" from "c".
    ClosedSale("a", "2026-03-01", 1200);
    ClosedSale("b", "2026-03-01", 800);
    ClosedSale("c", "2026-03-02", 500);
    Shift("sh-open", "2026-03-01", "open");
    // Neither this order nor the next gets an event or outbox row, because Order writes only its
    // own table.
    Order("open-1", "open", "sh-open", "2026-03-01T13:00:00Z");
    Order("gone", "cancelled", "sh-open", "2026-03-01T14:00:00Z");
    // The cancelled order has a check dated a month before the order itself, which makes it the
    // oldest check in the set. Selecting by check date alone would pick it first, although its
    // order was never closed.
    Row("checks", {{"id", "gone-c"}, {"order_id", "gone"}, {"business_date_local", "2026-02-01"},
                   {"closed_at", "2026-02-01T10:00:00Z"}, {"created_at", "2026-02-01T10:00:00Z"},
                   {"updated_at", "2026-02-01T10:00:00Z"}});
  }

  // GoogleTest builds a new fixture object for each test, so the numbering starts over every time.
  int64_t sequence_ = 0;
};


}  // namespace tarvos::pos::infra::sqlite::testing
