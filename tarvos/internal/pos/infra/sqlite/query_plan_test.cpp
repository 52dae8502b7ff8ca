// The list reads whose tables grow with every sale, each run through its
// store on the migrated file and its statements checked with EXPLAIN QUERY
// PLAN: none may walk a growing table whole. Without ANALYZE the planner's
// choice does not depend on the rows, so an empty file shows the plan a
// year-old node gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace cash = ::tarvos::pos::domain::cash;
namespace financial = ::tarvos::pos::domain::financial;
namespace kitchen = ::tarvos::pos::domain::kitchen;
namespace order = ::tarvos::pos::domain::order;
using ::platform::sqlite::Arg;

// Tables that gain rows with every sale or kitchen action.
const std::set<std::string> kGrowing = {
    "orders",         "order_lines",           "order_line_modifiers",      "prechecks",
    "payments",       "checks",                "financial_operations",      "financial_operation_items",
    "kitchen_tickets", "kitchen_ticket_events", "cash_drawer_events",        "pos_sync_outbox",
    "local_event_log", "print_jobs",           "payment_attempts",          "ticket_units",
    "cash_session_paid_prechecks", "cash_session_method_totals",
};

// The table each name in the statement's FROM and JOIN clauses stands for.
std::map<std::string, std::string> TablesByName(const std::string& sql) {
  static const std::regex kSource(R"(\b(?:FROM|JOIN)\s+(\w+)(?:\s+(?:AS\s+)?(\w+))?)", std::regex::icase);
  static const std::set<std::string> kKeywords = {"ON", "WHERE", "JOIN", "LEFT", "CROSS", "INNER", "GROUP",
                                                  "ORDER", "LIMIT", "USING", "AS"};
  std::map<std::string, std::string> out;
  for (std::sregex_iterator it(sql.begin(), sql.end(), kSource), end; it != end; ++it) {
    const std::string table = (*it)[1];
    out[table] = table;
    std::string alias = (*it)[2];
    std::string upper = alias;
    std::ranges::transform(upper, upper.begin(), ::toupper);
    if (!alias.empty() && !kKeywords.contains(upper)) out[alias] = table;
  }
  return out;
}

// Indexes that hold only live rows (open orders, tickets still in the
// kitchen): they stay small however long the history grows.
const std::set<std::string> kLiveIndexes = {
    "kitchen_tickets_unfinished_restaurant_station_order",
    "orders_active_restaurant_table_updated",
};

class QueryPlanTest : public testing::RepositoryFixture {
 protected:
  // The plan lines of sql that walk a growing table whole: a scan, or a
  // search bounded only by the restaurant (a node has one, so that is every
  // row). Such a walk is fine only when the statement cuts its page in the
  // index's order, since it then stops after the page.
  std::vector<std::string> WholeWalks(const std::string& sql) {
    const auto tables = TablesByName(sql);
    std::vector<std::string> walks;
    static const std::regex kWalk(
        R"(^(?:SCAN (\w+)|SEARCH (\w+) USING (?:COVERING )?INDEX (\w+) \(restaurant_id=\?\)$))");
    const bool sorted_after = SortsForOrder(sql);
    for (const std::string& detail : Plan(sql)) {
      std::smatch m;
      if (!std::regex_search(detail, m, kWalk)) continue;
      if (m[3].matched && kLiveIndexes.contains(m[3])) continue;
      auto table = tables.find(m[1].matched ? m[1].str() : m[2].str());
      if (table != tables.end() && kGrowing.contains(table->second)) walks.push_back(detail);
    }
    // A walk in the page's order stops after the page only when every row
    // it meets belongs on it: a filter besides the restaurant may skip the
    // whole history first (the rows it wants are often the newest).
    const bool paged_in_order =
        sql.find(" LIMIT ") != std::string::npos && !sorted_after && BoundFilters(sql) <= 1;
    // Without a filter, a walk of an index in the page's order reads only
    // the page; with one it may read the history before the first match.
    const bool unfiltered = sql.find(" WHERE ") == std::string::npos;
    // An index that holds only the rows of a literal filter (a partial one)
    // meets only rows the page wants, as an unfiltered walk does.
    const bool literal_filters = BoundFilters(sql) == 0;
    if (paged_in_order) {
      std::erase_if(walks, [&](const std::string& w) {
        if (w.starts_with("SEARCH")) return true;
        const size_t using_index = w.find(" USING INDEX ");
        if (using_index == std::string::npos) return false;
        const std::string index = w.substr(using_index + 13, w.find(' ', using_index + 13) - (using_index + 13));
        return unfiltered || (literal_filters && IsPartial(index));
      });
    }
    return walks;
  }

  // Whether the index holds only the rows of its WHERE clause.
  bool IsPartial(const std::string& index) {
    std::string sql;
    auto found = db_->QueryRow(ctx_, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", {index}).Scan(sql);
    return found && sql.find(" WHERE ") != std::string::npos;
  }

  // The parameters bound in sql's WHERE clause.
  static size_t BoundFilters(const std::string& sql) {
    const size_t where = sql.find(" WHERE ");
    if (where == std::string::npos) return 0;
    const size_t end = std::min(sql.find(" ORDER BY ", where), sql.find(" LIMIT ", where));
    return static_cast<size_t>(std::count(sql.begin() + static_cast<std::ptrdiff_t>(where),
                                          end == std::string::npos ? sql.end()
                                                                   : sql.begin() + static_cast<std::ptrdiff_t>(end),
                                          '?'));
  }

  // The detail column of sql's query plan, unbound parameters read as NULL.
  std::vector<std::string> Plan(const std::string& sql) {
    std::vector<Arg> args(std::ranges::count(sql, '?'), Arg(nullptr));
    auto rows = db_->QueryContext(ctx_, "EXPLAIN QUERY PLAN " + sql, args);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().Text();
    std::vector<std::string> details;
    while (rows && rows->Next()) {
      int64_t id = 0, parent = 0, unused = 0;
      std::string detail;
      EXPECT_TRUE(rows->Scan(id, parent, unused, detail));
      details.push_back(std::move(detail));
    }
    if (rows) {
      EXPECT_TRUE(rows->Err());
    }
    return details;
  }

  bool SortsForOrder(const std::string& sql) {
    return std::ranges::any_of(Plan(sql),
                               [](const std::string& d) { return d.starts_with("USE TEMP B-TREE FOR ORDER BY"); });
  }

  // A page with an offset that is sorted even in part (the index gives the
  // first key's order, a sort the rest) builds every row before the offset,
  // its result columns and subqueries included, before it skips them.
  bool SortsBeforeOffset(const std::string& sql) {
    if (sql.find(" OFFSET ") == std::string::npos) return false;
    // "RIGHT PART OF ORDER BY" or "LAST TERM OF ORDER BY", by engine version.
    return std::ranges::any_of(Plan(sql), [](const std::string& d) {
      return d.starts_with("USE TEMP B-TREE FOR ") && d.ends_with(" OF ORDER BY");
    });
  }

  // The statements read runs that the connection had not run before it.
  std::vector<std::string> StatementsOf(const std::function<bool()>& read) {
    const auto before = db_->CachedStatementTexts();
    const std::set<std::string> known(before.begin(), before.end());
    EXPECT_TRUE(read());
    std::vector<std::string> fresh;
    for (const auto& sql : db_->CachedStatementTexts()) {
      if (!known.contains(sql)) fresh.push_back(sql);
    }
    return fresh;
  }

  void OpenSession() {
    cash::CashSession s;
    s.id = "cs-1";
    s.edge_cash_session_id = "edge-cs-1";
    s.restaurant_id = "rest-1";
    s.device_id = "dev-1";
    s.sales_point_id = "sp-1";
    s.shift_id = "sh-1";
    s.opened_by_employee_id = "emp-1";
    s.status = std::string(cash::kCashSessionStatusOpen);
    s.business_date_local = "2025-03-01";
    s.opened_at = s.created_at = s.updated_at = testing::At(8, 0);
    s.sales_point_sequence = 1;
    auto done = repo_->CreateCashSession(ctx_, s);
    ASSERT_TRUE(done) << done.error().Text();
  }

  // A refund with one item, so that the operation lists read their items.
  void RecordRefund() {
    financial::Operation o;
    o.id = "op-1";
    o.edge_operation_id = "edge-op-1";
    o.restaurant_id = "rest-1";
    o.device_id = "dev-1";
    o.cash_session_id = "cs-1";
    o.shift_id = "sh-1";
    o.original_shift_id = "sh-1";
    o.check_id = "chk-1";
    o.operation_type = "refund";
    o.operation_kind = "full";
    o.status = "recorded";
    o.amount = 100;
    o.currency = "RUB";
    o.business_date_local = "2025-03-01";
    o.inventory_disposition = "no_stock_effect";
    o.created_by_employee_id = "emp-1";
    o.created_at = testing::At(9, 0);
    auto done = repo_->CreateFinancialOperation(ctx_, o);
    ASSERT_TRUE(done) << done.error().Text();
    financial::OperationItem item;
    item.id = "it-1";
    item.operation_id = o.id;
    item.scope = "whole_check";
    item.amount = o.amount;
    item.currency = o.currency;
    item.created_at = o.created_at;
    done = repo_->CreateFinancialOperationItem(ctx_, item);
    ASSERT_TRUE(done) << done.error().Text();
  }
};

TEST_F(QueryPlanTest, ListReadsUseAnIndexOnGrowingTables) {
  OpenSession();
  RecordRefund();
  if (HasFatalFailure()) return;
  auto closed = [&](order::ClosedOrderListQuery q) {
    q.restaurant_id = "rest-1";
    q.limit = 50;
    return [this, q] { return repo_->ListClosedOrders(ctx_, q).has_value(); };
  };
  auto operations = [&](financial::OperationListQuery q) {
    q.restaurant_id = "rest-1";
    q.limit = 50;
    return [this, q] { return repo_->ListFinancialOperations(ctx_, q).has_value(); };
  };
  auto queue = [&](std::string station, bool page_orders = false) {
    return [this, station, page_orders] {
      return repo_->ListKitchenOrderQueueTickets(ctx_, {"rest-1", station, 50, 0, true, page_orders}).has_value();
    };
  };
  // in_order: the page must come out of the index in its order, cut by
  // LIMIT with no sort of all the matches first.
  struct Case {
    std::string name;
    std::function<bool()> read;
    bool in_order = false;
  } cases[] = {
      {"cash session summary", [this] { return repo_->GetCashSessionCloseSummary(ctx_, "cs-1").has_value(); }},
      {"kitchen order queue", queue("")},
      {"kitchen order queue of a station", queue("hot")},
      {"kitchen order queue, a page of orders", queue("", true)},
      {"kitchen order queue of a station, a page of orders", queue("hot", true)},
      {"kitchen tickets by status",
       [this] { return repo_->ListKitchenTickets(ctx_, {"rest-1", "new", "", 50, 0}).has_value(); }},
      {"closed orders of a business date", closed({.business_date_local = "2025-03-01"}), true},
      {"closed orders of business dates",
       closed({.from_business_date_local = "2025-03-01", .to_business_date_local = "2025-03-07"}), true},
      {"closed orders from a business date on", closed({.from_business_date_local = "2025-03-01"}), true},
      {"closed orders up to a business date", closed({.to_business_date_local = "2025-03-07"}), true},
      {"closed orders of a shift on business dates",
       closed({.from_business_date_local = "2025-03-01", .to_business_date_local = "2025-03-07", .shift_id = "sh-1"}),
       true},
      {"closed orders of a device on business dates",
       closed({.from_business_date_local = "2025-03-01", .to_business_date_local = "2025-03-07",
               .device_id = "dev-1"}),
       true},
      {"a check among closed orders of business dates",
       closed({.from_business_date_local = "2025-03-01", .to_business_date_local = "2025-03-07",
               .check_id = "chk-1"})},
      {"closed orders of a device on a business date",
       closed({.business_date_local = "2025-03-01", .device_id = "dev-1"}), true},
      {"closed orders of a shift on a business date",
       closed({.business_date_local = "2025-03-01", .shift_id = "sh-1"}), true},
      {"closed orders", closed({}), true},
      {"closed orders of a shift", closed({.shift_id = "sh-1"}), true},
      {"closed orders of a device", closed({.device_id = "dev-1"}), true},
      {"payments of a page of prechecks",
       [this] {
         const std::vector<std::string> prechecks = {"pc-1", "pc-2"};
         return repo_->ListPaymentsByPrechecks(ctx_, prechecks).has_value();
       }},
      {"open orders of a hall",
       [this] { return repo_->ListActiveOrdersByRestaurantAndHall(ctx_, "rest-1", "hall-1").has_value(); }},
      {"open orders of a table",
       [this] { return repo_->ListActiveOrdersByRestaurantAndTable(ctx_, "rest-1", "table-1").has_value(); }},
      {"financial operations", operations({}), true},
      {"financial operations of a type", operations({.operation_type = "refund"}), true},
      {"financial operations of business dates",
       operations({.business_date_from = "2025-03-01", .business_date_to = "2025-03-07"})},
      {"financial operations of a check", operations({.check_id = "chk-1"})},
      {"financial operations of a shift", operations({.shift_id = "sh-1"})},
      {"financial operations of an original shift", operations({.original_shift_id = "sh-1"})},
      {"checker history",
       [this] { return repo_->ListCheckerHistoryEvents(ctx_, "rest-1", "emp-1", 50).has_value(); }, true},
      {"outbox", [this] { return repo_->ListOutbox(ctx_, 50).has_value(); }, true},
      {"stop list updates in the outbox",
       [this] { return repo_->ListOutboxByCommandType(ctx_, "StopListUpdated", 50).has_value(); }, true},
      {"local events", [this] { return repo_->ListLocalEvents(ctx_, 50, "").has_value(); }, true},
      {"local events of a type", [this] { return repo_->ListLocalEvents(ctx_, 50, "OrderCreated").has_value(); }, true},
  };
  // A bare bound LIMIT is planned with its value: the kept statement would be
  // prepared again on every call.
  static const std::regex kBareLimit(R"(\bLIMIT \?(?! \+ 0))");
  for (const auto& c : cases) {
    const auto statements = StatementsOf(c.read);
    EXPECT_FALSE(statements.empty()) << c.name << ": no statement ran";
    for (const auto& sql : statements) {
      EXPECT_FALSE(std::regex_search(sql, kBareLimit)) << c.name << ": a bare bound LIMIT\n  in " << sql;
      if (c.in_order) {
        EXPECT_FALSE(SortsForOrder(sql)) << c.name << ": sorts before the page is cut\n  in " << sql;
        EXPECT_FALSE(SortsBeforeOffset(sql)) << c.name << ": sorts the rows before the offset\n  in " << sql;
      }
      const auto walks = WholeWalks(sql);
      EXPECT_TRUE(walks.empty()) << c.name << ": " << (walks.empty() ? "" : walks.front()) << "\n  in " << sql;
    }
  }
}

// The sync sender claims every few milliseconds while a backlog drains, so
// its claim may not walk the pending rows: every part of its barrier is read
// from an index that answers it at once (a search by status alone that must
// visit each row is the walk of the whole backlog).
TEST_F(QueryPlanTest, TheOutboxClaimNeverWalksTheBacklog) {
  const auto statements =
      StatementsOf([this] { return repo_->ClaimPendingOutbox(ctx_, 25, "sender-a", "2025-03-01T08:00:00Z").has_value(); });
  ASSERT_EQ(statements.size(), 1u);
  for (const std::string& detail : Plan(statements.front())) {
    EXPECT_FALSE(detail.starts_with("SCAN pos_sync_outbox")) << detail;
    EXPECT_FALSE(detail.ends_with("USING INDEX pos_sync_outbox_status_sequence_no (status=?)"))
        << detail << "\n  in " << statements.front();
  }
  // And the count it asks after each iteration, like the console's status,
  // reads the kept counts: counting the rows by direction walks every event
  // the node ever sent.
  for (const auto& asked : {StatementsOf([this] { return repo_->CountPendingOutbox(ctx_, 100).has_value(); }),
                            StatementsOf([this] { return repo_->GetSyncStatus(ctx_).has_value(); })}) {
    ASSERT_FALSE(asked.empty());
    for (const std::string& sql : asked) {
      for (const std::string& detail : Plan(sql)) {
        EXPECT_FALSE(detail.starts_with("SCAN pos_sync_outbox")) << detail << "\n  in " << sql;
        EXPECT_EQ(detail.find("pos_sync_outbox_direction_status"), std::string::npos) << detail << "\n  in " << sql;
      }
    }
  }
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
