// Money given back over HTTP on the example café: the legacy refund of the
// one payment that paid a check, a closed check cancelled in its own shift,
// an order whose check never printed cancelled with a manager's PIN,
// refunds racing for one check, and the refusals a terminal shows.
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/testing/api_fixture.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::api {
namespace {

namespace http = ::tarvos::platform::http;
namespace check = ::tarvos::pos::app::check;
using Json = nlohmann::ordered_json;

// Ids and total of one paid check, as Sell leaves them. The total is in minor units, so 500 stands
// for 5.00 euros, and cash_payment_id stays empty when the sale was not split.
struct Sale {
  std::string order_id;
  std::string check_id;
  std::string cash_payment_id;  // 500 in cash, when split
  std::string card_payment_id;  // the rest by card
  int64_t total = 0;
};

class RefundFlowTest : public testing::CafeFixture {
 protected:
  void SetUp() override {
    CafeFixture::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Without this check the
    // day would be opened on a fixture that is half set up, and the first error would be buried
    // under others.
    if (HasFatalFailure()) return;
    // The till starts with 5000. The expected cash in the summary and the closing amount further
    // down are both built on this number.
    cash_session_id_ = OpenDay(5000);
  }

  // Two espressos, a quiche and the extra line's body, paid 500 in cash and
  // the rest by card, or all by card in one payment. A voided sparkling
  // water rides along.
  Sale Sell(const std::string& table, const std::string& extra_line = "", bool split = true) {
    // Sells, prechecks and pays in that order, because the total is fixed by the precheck and the
    // payments must add up to it. Steps that fail are reported through expectations, so the caller
    // gets its Sale back in either case, possibly with empty ids.
    Sale sale;
    sale.order_id = Created("/api/v1/orders", R"({"table_id":")" + table + R"("})").value("id", "");
    const std::string lines = "/api/v1/orders/" + sale.order_id + "/lines";
    Created(lines, R"({"menu_item_id":"menu-espresso","quantity":2})");
    Created(lines, R"({"menu_item_id":"menu-leek-quiche","quantity":1})");
    if (!extra_line.empty()) Created(lines, extra_line);
    std::string water = Created(lines, R"({"menu_item_id":"menu-sparkling-water","quantity":1})").value("id", "");
    // Voided before the precheck, so the water counts neither in the total nor in the payments. It
    // remains as a line of the order, which lets a test see whether a copy leaves it out.
    EXPECT_EQ(Call("POST", lines + "/" + water + "/void", "{}").Code(), 200);
    // The total is taken from the answer and not written down here, so the tests do not depend on
    // the menu's prices. They have to be high enough for more than 500, though, or nothing would
    // be left for the card.
    Json precheck = Created("/api/v1/orders/" + sale.order_id + "/precheck", "{}");
    sale.total = precheck.value("total", int64_t{0});
    const std::string pay = "/api/v1/prechecks/" + precheck.value("id", "") + "/payments";
    const int64_t cash = split ? 500 : 0;
    if (split) {
      sale.cash_payment_id = Created(pay, R"({"method":"cash","amount":500,"currency":"EUR"})").value("id", "");
    }
    // The card payment comes last and completes the sum: with a total of 1400 it is 900 after the
    // cash, or 1400 when nothing was paid in cash. The check exists only once everything is paid,
    // so its id is read from this answer.
    Json card = Created(pay, R"({"method":"card","amount":)" + std::to_string(sale.total - cash) + R"(,"currency":"EUR"})");
    sale.card_payment_id = card.value("id", "");
    sale.check_id = card["print_confirmation"].value("check_id", "");
    EXPECT_FALSE(sale.check_id.empty()) << card.dump();
    return sale;
  }

  // Moves the clock to the next day and leaves the shift open. A refund accepted after this call
  // is accepted for the later business day, not for a closed shift.
  void NextBusinessDay() { clock_.Set(*::platform::clock::ParseRFC3339("2026-12-16T10:00:00Z")); }

  static std::string Code(const http::Recorder& w) {
    return Json::parse(w.Body(), nullptr, false)["error"].value("code", "");
  }
  // Keeps the order in which the route answers, so the lists expected by the tests fix the
  // sequence of the events as well as their types.
  std::vector<std::string> LatestEvents(int n) {
    std::vector<std::string> types;
    for (const auto& e : Body(Call("GET", "/api/v1/sync/local-events?limit=" + std::to_string(n)))) {
      types.push_back(e.value("event_type", ""));
    }
    return types;
  }
  int64_t LedgerSum(const std::string& check_id) {
    // SUM over no rows is NULL in SQL. COALESCE turns it into 0, so a check without any operation
    // can be compared like the others.
    return Count("SELECT COALESCE(SUM(amount), 0) FROM financial_operations WHERE check_id = '" + check_id + "'");
  }

  // The identity headers of employee on "pos-1" under session.
  static http::Pairs Identity(const std::string& employee, const std::string& session) {
    return {{"X-Node-Device-ID", "edge-demo-01"},
            {"X-Client-Device-ID", "pos-1"},
            {"X-Actor-Employee-ID", employee},
            {"X-Session-ID", session}};
  }

  std::string cash_session_id_;
};

TEST_F(RefundFlowTest, TheLegacyRefundTakesOnlyThePaymentThatPaidTheWholeCheck) {
  // One sale was paid in a single payment and the other in two. The legacy route names a payment
  // and not a check, and it can give back only the first kind.
  Sale single = Sell("table-window-1", "", false);
  Sale split = Sell("table-window-2");
  const std::string refund = "/api/v1/payments/" + single.card_payment_id + "/refund";
  // Refused because the shift is open and the day is still that of the sale. In that window a
  // cancellation is the way back.
  auto same_day = Call("POST", refund, R"({"reason":"cold quiche"})");
  EXPECT_EQ(same_day.Code(), 409) << same_day.Body();
  EXPECT_EQ(LastRefusal(), "domain invariant violation: refund requires closed original shift or later business day");

  NextBusinessDay();
  Json refunded = Created(refund, R"({"command_id":"cmd-refund-card"})");
  EXPECT_EQ(refunded["id"], single.card_payment_id);
  EXPECT_EQ(refunded["status"], "captured") << "the refund is the ledger row, not a payment change";
  // The command id is known already, so the repeat is refused as a duplicate and not for the state
  // of the check, and the event log keeps its one entry.
  auto repeated = Call("POST", refund, R"({"command_id":"cmd-refund-card"})");
  EXPECT_EQ(Code(repeated), "DUPLICATE_COMMAND") << repeated.Body();
  EXPECT_EQ(Count("SELECT count(*) FROM local_event_log WHERE command_id = 'cmd-refund-card'"), 1);

  Json ops = Body(Call("GET", "/api/v1/checks/" + single.check_id + "/financial-operations"));
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["operation_type"], "refund");
  EXPECT_EQ(ops[0]["operation_kind"], "full");
  EXPECT_EQ(ops[0]["amount"], single.total);
  // The request gave no reason, so the ledger carries this fixed one. The reason sent with the
  // refused attempt of the day before was not kept.
  EXPECT_EQ(ops[0]["reason"], "legacy_payment_refund");
  EXPECT_EQ(ops[0]["business_date_local"], "2026-12-16");
  EXPECT_EQ(ops[0]["payment_breakdown"], Json::parse(R"([{"method":"card","amount":)" + std::to_string(single.total) + "}]"));
  ASSERT_EQ(ops[0]["items"].size(), 1u);
  // The item names the payment, whereas a cancellation of the check has one item with the scope
  // whole_check.
  EXPECT_EQ(ops[0]["items"][0]["scope"], "payment");
  EXPECT_EQ(ops[0]["items"][0]["payment_id"], single.card_payment_id);
  EXPECT_FALSE(ops[0].contains("reopened_order_id"));
  EXPECT_EQ(Count("SELECT count(*) FROM orders"), 2) << "a payment refund opens no order";

  // The check now takes no further compensation, whatever the route.
  for (const std::string& route : {refund, "/api/v1/checks/" + single.check_id + "/refunds"}) {
    auto again = Call("POST", route, R"({"reason":"once more"})");
    EXPECT_EQ(again.Code(), 409) << route << ": " << again.Body();
    EXPECT_EQ(LastRefusal(), "domain invariant violation: check already has full compensating operations") << route;
  }

  // One payment of a check paid by two is refused by the core and leaves the
  // check whole, so the whole-check refund still gives everything back.
  for (const std::string& payment : {split.card_payment_id, split.cash_payment_id}) {
    auto one = Call("POST", "/api/v1/payments/" + payment + "/refund", R"({"reason":"cold quiche"})");
    EXPECT_EQ(one.Code(), 400) << one.Body();
    EXPECT_EQ(Code(one), "VALIDATION_FAILED");
    EXPECT_EQ(LastRefusal(), "invalid domain operation: payment breakdown must equal operation amount");
  }
  EXPECT_EQ(LedgerSum(split.check_id), 0);
  Json whole = Created("/api/v1/checks/" + split.check_id + "/refunds", R"({"reason":"cold quiche"})");
  EXPECT_EQ(whole["amount"], split.total);
  EXPECT_EQ(whole["operation_kind"], "full");
  // One event for the single-payment check and one for the whole-check refund. The refusals in
  // between wrote none.
  EXPECT_EQ(Count("SELECT count(*) FROM local_event_log WHERE event_type = 'RefundRecorded'"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = 'RefundRecorded' AND sync_direction = 'edge_to_cloud'"), 2);

  // The till's expected cash counts what was taken in; refunds show apart,
  // each check's once.
  auto summary = Call("GET", "/api/v1/cash-shifts/" + cash_session_id_ + "/summary");
  ASSERT_EQ(summary.Code(), 200) << summary.Body();
  // Only the split sale brought cash, 500 on top of the opening 5000. Its refund gave that cash
  // back in the ledger, yet the figure is not lowered by it.
  EXPECT_EQ(Body(summary)["expected_cash_amount"], 5000 + 500);
  EXPECT_EQ(Body(summary)["refund_amount"], single.total + split.total);
  // Both checks sold in this shift were given back completely, so nothing remains.
  EXPECT_EQ(Body(summary)["net_amount"], 0);
}

TEST_F(RefundFlowTest, ACancelledCheckReopensItsActiveLinesInANewOrder) {
  // A line with a chosen modifier is added because the copy has to bring the modifier along and
  // not just the menu item.
  Sale sale = Sell("table-window-2", R"({"menu_item_id":"menu-cappuccino","quantity":1,"selected_modifiers":)"
                                     R"([{"modifier_group_id":"mg-milk","modifier_option_id":"mo-oat-drink","quantity":1}]})");
  const std::string cancel = "/api/v1/checks/" + sale.check_id + "/cancellations";
  // The clock has not moved since the sale and its shift is open, as a cancellation demands. The
  // blanks around the reason are there to be trimmed.
  auto recorded = Call("POST", cancel, R"({"command_id":"cmd-cancel-1","reason":" wrong table ","operation_kind":"full"})");
  ASSERT_EQ(recorded.Code(), 201) << recorded.Body();
  Json op = Body(recorded);
  EXPECT_EQ(op["operation_type"], "cancellation");
  EXPECT_EQ(op["operation_kind"], "full");
  EXPECT_EQ(op["amount"], sale.total);
  EXPECT_EQ(op["reason"], "wrong table");
  EXPECT_EQ(op["inventory_disposition"], "no_stock_effect");
  EXPECT_EQ(op["created_by_employee_id"], "emp-mira");
  EXPECT_EQ(op["approved_by_employee_id"], "emp-mira") << "without an approver the operator approves";
  // Nothing in the request says how to pay back. The breakdown follows the two payments, each with
  // its own amount, and adds up to the total.
  EXPECT_EQ(op["payment_breakdown"],
            Json::parse(R"([{"method":"cash","amount":500},{"method":"card","amount":)" + std::to_string(sale.total - 500) + "}]"));
  ASSERT_EQ(op["items"].size(), 1u);
  EXPECT_EQ(op["items"][0]["scope"], "whole_check");
  EXPECT_EQ(op["items"][0]["amount"], sale.total);
  EXPECT_EQ(op["snapshot"]["document_type"], "financial_operation");
  EXPECT_EQ(op["snapshot"]["check_snapshot"]["precheck_id"], op["precheck_id"]);

  const std::string reopened_id = op.value("reopened_order_id", "");
  ASSERT_FALSE(reopened_id.empty());
  Json reopened = Body(Call("GET", "/api/v1/orders/" + reopened_id));
  EXPECT_EQ(reopened["status"], "open");
  // The new order points back to both the sale and the operation, so it can be traced from either
  // of them.
  EXPECT_EQ(reopened["reversed_from_order_id"], sale.order_id);
  EXPECT_EQ(reopened["reversal_operation_id"], op["id"]);
  EXPECT_EQ(reopened["table_id"], "table-window-2");
  // Modifiers go into the same list right after their line. The comparison below therefore also
  // shows that the oat drink hangs on the cappuccino, and that the lines kept their order.
  std::vector<std::string> copied;
  for (const auto& line : reopened["lines"]) {
    copied.push_back(line.value("menu_item_id", "") + "/" + line.value("status", ""));
    EXPECT_EQ(line["order_id"], reopened_id);
    // A line without modifiers may lack the key. The empty array then gives the loop nothing to
    // do.
    for (const auto& modifier : line.value("modifiers", Json::array())) {
      copied.push_back(modifier.value("modifier_option_id", ""));
    }
  }
  EXPECT_EQ(copied, (std::vector<std::string>{"menu-espresso/active", "menu-leek-quiche/active",
                                              "menu-cappuccino/active", "mo-oat-drink"}))
      << "the voided water stays behind: " << reopened.dump();
  // Four lines were entered: espresso, quiche, cappuccino and water. Two espressos are one line
  // with quantity 2, and the voided water is still among them.
  EXPECT_EQ(Count("SELECT count(*) FROM order_lines WHERE order_id = '" + sale.order_id + "'"), 4)
      << "the sale keeps its own lines";
  EXPECT_EQ(Body(Call("GET", "/api/v1/orders/" + sale.order_id))["status"], "closed") << "the sale itself is kept";
  EXPECT_EQ(LatestEvents(2), (std::vector<std::string>{"CancellationRecorded", "OrderCreated"}));
  // The cancellation and the order it opens come from one command, so both events bear its id.
  EXPECT_EQ(Count("SELECT count(*) FROM local_event_log WHERE command_id = 'cmd-cancel-1'"), 2);

  // The body differs from the first one, as operation_kind is gone, but the id alone decides that
  // it is a repeat.
  auto repeated = Call("POST", cancel, R"({"command_id":"cmd-cancel-1","reason":"wrong table"})");
  EXPECT_EQ(repeated.Code(), 409) << repeated.Body();
  EXPECT_EQ(Code(repeated), "DUPLICATE_COMMAND");
  // Without a command id the request counts as a new command and gets as far as the ledger, which
  // has nothing left to give back.
  auto second = Call("POST", cancel, R"({"reason":"wrong table"})");
  EXPECT_EQ(second.Code(), 409) << second.Body();
  EXPECT_EQ(LastRefusal(), "domain invariant violation: check already has full compensating operations");
  // On the next day a refund would no longer be refused for the open shift, so the conflict can
  // come only from the cancellation already recorded.
  NextBusinessDay();
  EXPECT_EQ(Call("POST", "/api/v1/checks/" + sale.check_id + "/refunds", R"({"reason":"late"})").Code(), 409);
  EXPECT_EQ(Count("SELECT count(*) FROM financial_operations"), 1);
  // The sale and the one order reopened from it. Neither the repeat nor the second attempt opened
  // another.
  EXPECT_EQ(Count("SELECT count(*) FROM orders"), 2);
}

TEST_F(RefundFlowTest, OperatorCommandsRefuseWhatTheyMayNotDo) {
  Sale sale = Sell("table-window-1");
  const std::string check = "/api/v1/checks/" + sale.check_id;
  std::string lea = LoginAs("3691");  // cashier: takes payments, gives nothing back
  std::string jonas = LoginAs("2580");  // waiter
  // Each row is one request against the same check. Since a refusal stores nothing, the rows leave
  // the check as it was and do not influence each other, and the counts at the end confirm that.
  // To add a row that succeeds, give it a sale of its own.
  struct Case {
    std::string name, who, session, route, body;
    int status;
    std::string refusal;  // "" when only the status matters
  } cases[] = {
      {"partial cancellation", "emp-mira", mira_, "/cancellations", R"({"reason":"x","operation_kind":"partial"})", 409,
       "domain invariant violation: partial financial operations are temporarily unavailable"},
      {"cancellation with items", "emp-mira", mira_, "/cancellations",
       R"({"reason":"x","items":[{"scope":"payment","payment_id":")" + sale.card_payment_id + R"(","amount":100}]})", 409,
       "domain invariant violation: partial financial operations are temporarily unavailable"},
      {"no reason", "emp-mira", mira_, "/cancellations", R"({"reason":"  "})", 400,
       "invalid domain operation: check_id and reason are required"},
      {"unknown key", "emp-mira", mira_, "/cancellations", R"({"reason":"x","amount":5})", 400, ""},
      {"empty body", "emp-mira", mira_, "/refunds", "", 400, ""},
      {"kind in capitals", "emp-mira", mira_, "/cancellations", R"({"reason":"x","operation_kind":"FULL"})", 400,
       "invalid domain operation: unsupported operation kind"},
      {"cashier cancels", "emp-lea", lea, "/cancellations", R"({"reason":"x"})", 403,
       "forbidden: permission pos.precheck.cancel is required"},
      {"waiter refunds", "emp-jonas", jonas, "/refunds", R"({"reason":"x"})", 403,
       "forbidden: permission pos.payment.refund is required"},
      {"approver of another restaurant", "emp-mira", mira_, "/cancellations",
       R"({"reason":"x","approved_by_employee_id":"anna"})", 403,
       "forbidden: approved_by employee is not active for restaurant"},
      {"refund in the sale's own shift", "emp-mira", mira_, "/refunds", R"({"reason":"x"})", 409,
       "domain invariant violation: refund requires closed original shift or later business day"},
  };
  for (const auto& c : cases) {
    // Sent through Serve with the identity of the row, because Call would send every request as
    // Mira and the rows for the cashier and the waiter would lose their meaning.
    auto w = Serve(Req("POST", check + c.route, c.body, Identity(c.who, c.session)));
    EXPECT_EQ(w.Code(), c.status) << c.name << ": " << w.Body();
    if (!c.refusal.empty()) {
      EXPECT_EQ(LastRefusal(), c.refusal) << c.name;
    }
  }
  // The legacy route needs the refund right as well. Taking a payment does not bring the right to
  // give it back.
  auto cashier_refund = Serve(Req("POST", "/api/v1/payments/" + sale.cash_payment_id + "/refund", R"({"reason":"x"})",
                                  Identity("emp-lea", lea)));
  EXPECT_EQ(cashier_refund.Code(), 403) << cashier_refund.Body();
  EXPECT_EQ(Call("POST", "/api/v1/payments/nope/refund", "{}").Code(), 404);

  // The same sale is now too late for a cancellation, just as it was too early for a refund the
  // day before.
  NextBusinessDay();
  auto late = Call("POST", check + "/cancellations", R"({"reason":"x"})");
  EXPECT_EQ(late.Code(), 409) << late.Body();
  EXPECT_EQ(LastRefusal(), "domain invariant violation: cancellation requires original open shift and same business day");
  EXPECT_EQ(Count("SELECT count(*) FROM financial_operations"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM orders"), 1);
}

// Money goes back only on the node that sold the check, with its cash session
// open, for a check of that node's restaurant that is final and not given
// back yet, and for a payment that was captured.
TEST_F(RefundFlowTest, GuardsKeepMoneyFromGoingBackWhereItShouldNot) {
  // Two sales, since the routes for a whole check use the split one and the legacy route needs a
  // check paid by one payment. Otherwise the legacy rows would stop at the unequal breakdown
  // before reaching the rule they test.
  Sale sale = Sell("table-window-1");
  Sale single = Sell("table-window-2", "", false);
  // Paid in part: the order has no check yet.
  const std::string open_order = Created("/api/v1/orders", R"({"table_id":"table-garden-door"})").value("id", "");
  Created("/api/v1/orders/" + open_order + "/lines", R"({"menu_item_id":"menu-espresso","quantity":2})");
  const std::string open_precheck = Created("/api/v1/orders/" + open_order + "/precheck", "{}").value("id", "");
  // The 100 leaves the precheck unpaid in part, so no check is final, though the payment itself is
  // captured.
  const std::string part_paid =
      Created("/api/v1/prechecks/" + open_precheck + "/payments", R"({"method":"cash","amount":100,"currency":"EUR"})")
          .value("id", "");
  // Half an hour after the time the sales were made, still the same business day. The clock goes
  // back to it whenever a row needs a cancellation to be in time.
  const auto sale_day = *::platform::clock::ParseRFC3339("2026-12-15T10:30:00Z");
  const auto next_day = *::platform::clock::ParseRFC3339("2026-12-16T10:00:00Z");
  const std::string cancel = "/api/v1/checks/" + sale.check_id + "/cancellations";
  const std::string refund = "/api/v1/checks/" + sale.check_id + "/refunds";
  const std::string legacy = "/api/v1/payments/" + single.card_payment_id + "/refund";
  // Gives back a step to run later. The statement is copied into it because the text passed in no
  // longer exists when the loop calls the step.
  const auto sql = [this](std::string statement) { return [this, statement] { Exec(statement); }; };
  const auto nothing = [] {};
  // The node a check's order was sold on.
  const auto on_node = [&](const std::string& node, const Sale& sold) {
    return sql("UPDATE orders SET device_id = '" + node + "' WHERE id = '" + sold.order_id + "'");
  };
  // One request that breaks one rule. before sets up the breach and after takes it back, so that
  // the next row again starts from a check that could be given back.
  struct Guard {
    std::string name;
    std::string route;
    bool on_next_day;
    std::function<void()> before, after;
    std::string refusal;
  };
  const std::string wrong_device = "domain invariant violation: check device does not match command device";
  const std::string no_session = "domain invariant violation: financial operation requires open cash session";
  // The order of the rows matters. The row about what is left refunds the single-payment check for
  // good, so it follows the other legacy rows on that sale. The row that closes the cash session
  // is next to last, and the final row needs the session to be closed already. A new row belongs
  // before these unless it cleans up after itself.
  const Guard guards[] = {
      {"cancellation of a check another node sold", cancel, false, on_node("edge-demo-02", sale),
       on_node("edge-demo-01", sale), wrong_device},
      {"refund of a check another node sold", refund, true, on_node("edge-demo-02", sale),
       on_node("edge-demo-01", sale), wrong_device},
      {"legacy refund of a check another node sold", legacy, true, on_node("edge-demo-02", single),
       on_node("edge-demo-01", single), wrong_device},
      {"refund of another restaurant's order", refund, true,
       sql("UPDATE orders SET restaurant_id = 'rest-elsewhere' WHERE id = '" + sale.order_id + "'"),
       sql("UPDATE orders SET restaurant_id = 'rest-demo' WHERE id = '" + sale.order_id + "'"),
       "domain invariant violation: cash session restaurant does not match check restaurant"},
      {"legacy refund of a payment not captured", legacy, true,
       sql("UPDATE payments SET status = 'voided' WHERE id = '" + single.card_payment_id + "'"),
       sql("UPDATE payments SET status = 'captured' WHERE id = '" + single.card_payment_id + "'"),
       "domain invariant violation: payment is not captured"},
      {"legacy refund before the check is final", "/api/v1/payments/" + part_paid + "/refund", true, nothing,
       nothing, "domain invariant violation: refund requires finalized check"},
      {"refund of a check not final", refund, true,
       sql("UPDATE checks SET status = 'open' WHERE id = '" + sale.check_id + "'"),
       sql("UPDATE checks SET status = 'paid' WHERE id = '" + sale.check_id + "'"),
       "domain invariant violation: financial operation requires finalized check"},
      {"legacy refund beyond what is left", legacy, true,
       [&] { Created("/api/v1/checks/" + single.check_id + "/refunds", R"({"reason":"first"})"); }, nothing,
       "domain invariant violation: check already has full compensating operations"},
      {"refund without an open cash session", refund, true,
       [&] {
         // The closing amount is what the till holds: 5000 at the start, 500 from the split sale
         // and 100 from the part payment make 5600.
         ASSERT_EQ(Call("POST", "/api/v1/cash-shifts/" + cash_session_id_ + "/close",
                        R"({"closed_by_employee_id":"emp-mira","closing_cash_amount":5600,"cashier_confirmed":true})")
                       .Code(),
                   200);
       },
       nothing, no_session},
      {"cancellation without an open cash session", cancel, false, nothing, nothing, no_session},
  };
  for (const Guard& g : guards) {
    SCOPED_TRACE(g.name);
    // The clock is set before the step runs, because one step makes a real refund, which would be
    // refused on the day of the sale.
    clock_.Set(g.on_next_day ? next_day : sale_day);
    g.before();
    // Counted after the step and not before it, since a step may record an operation of its own.
    // Only the request under test must leave the count unchanged.
    const int64_t ledger = Count("SELECT count(*) FROM financial_operations");
    auto w = Call("POST", g.route, R"({"reason":"guest complaint"})");
    EXPECT_EQ(w.Code(), 409) << w.Body();
    EXPECT_EQ(LastRefusal(), g.refusal);
    EXPECT_EQ(Count("SELECT count(*) FROM financial_operations"), ledger) << "a refusal records nothing";
    g.after();
  }
}

TEST_F(RefundFlowTest, WrongManagerPINsLockTheCancelOfAnUnprintedOrder) {
  Sale sale = Sell("table-window-1", R"({"menu_item_id":"menu-latte-art-workshop","quantity":1})");
  const std::string cancel = "/api/v1/orders/" + sale.order_id + "/cancel-unconfirmed";
  const auto attempt = [&](const std::string& pin) {
    return Call("POST", cancel, R"({"manager_pin":")" + pin + R"(","reason":"guest left"})");
  };
  // Four wrong PINs are simply refused. The fifth one meets the lock.
  for (const char* pin : {"0001", "0002", "0003", "0004"}) EXPECT_EQ(attempt(pin).Code(), 403) << pin;
  // The right PIN, 1234, is also turned away now. If it still worked, the lock would not stop
  // anyone from trying on until it came up.
  for (const char* pin : {"0005", "1234"}) {
    auto locked = attempt(pin);
    EXPECT_EQ(locked.Code(), 429) << pin << ": " << locked.Body();
    EXPECT_EQ(Body(locked)["error"]["code"], "RATE_LIMITED") << pin;
  }
  // The audit holds overrides that took place, so failed attempts leave no row there.
  EXPECT_EQ(Count("SELECT count(*) FROM manager_override_audit"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM orders WHERE status = 'cancelled'"), 0);
}

TEST_F(RefundFlowTest, AnUnprintedOrderIsCancelledWithAManagersPIN) {
  // The workshop is sold as a ticket. It is in the sale so that the cancellation has a ticket to
  // void along with the money.
  Sale sale = Sell("table-window-1", R"({"menu_item_id":"menu-latte-art-workshop","quantity":1})");
  ASSERT_EQ(Count("SELECT count(*) FROM ticket_units WHERE check_id = '" + sale.check_id + "' AND status = 'active'"), 1);
  const std::string cancel = "/api/v1/orders/" + sale.order_id + "/cancel-unconfirmed";
  std::string jonas = LoginAs("2580");
  // The waiter sends the manager's PIN under his own identity, so the right of the operator and
  // the right behind the PIN can be told apart.
  const auto as_waiter = [&](const std::string& body) {
    return Serve(Req("POST", cancel, body, Identity("emp-jonas", jonas)));
  };

  auto no_reason = as_waiter(R"({"manager_pin":"1234"})");
  EXPECT_EQ(no_reason.Code(), 400) << no_reason.Body();
  EXPECT_EQ(LastRefusal(), "invalid domain operation: order_id, manager_pin and reason are required");
  // The waiter lacks pos.check.view: the PIN cannot stand in for the operator's own right.
  EXPECT_EQ(as_waiter(R"({"manager_pin":"1234","reason":"guest left"})").Code(), 403);
  // The first two are real PINs, those of the waiter and the cashier, and 9999 belongs to nobody
  // who can approve. All three get the same answer, so it does not reveal which PINs exist. Three
  // attempts also stay below the fifth, which would lock the command for the good PIN that
  // follows.
  for (const char* pin : {"2580", "3691", "9999"}) {
    auto w = Call("POST", cancel, std::string(R"({"manager_pin":")") + pin + R"(","reason":"guest left"})");
    EXPECT_EQ(w.Code(), 403) << pin << ": " << w.Body();
    EXPECT_EQ(LastRefusal(), "forbidden: manager override permission is required") << pin;
  }
  EXPECT_EQ(Count("SELECT count(*) FROM manager_override_audit"), 0);

  auto cancelled = Call("POST", cancel, R"({"command_id":"cmd-cu-1","manager_pin":"1234","reason":" guest left "})");
  ASSERT_EQ(cancelled.Code(), 200) << cancelled.Body();
  EXPECT_EQ(Body(cancelled)["status"], "cancelled");
  EXPECT_TRUE(Body(cancelled).contains("cancelled_at"));
  // One command writes three events: for the order, for its ticket and for the money.
  EXPECT_EQ(LatestEvents(3), (std::vector<std::string>{"OrderCancelled", "TicketVoided", "CheckPrintUnconfirmedRefunded"}));
  // These rows are marked local_only, unlike a refund, whose outbox row is marked edge_to_cloud.
  // All three share the id of the command.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_id = 'cmd-cu-1' AND sync_direction = 'local_only'"), 3);
  EXPECT_EQ(Count("SELECT count(*) FROM ticket_units WHERE check_id = '" + sale.check_id + "' AND status = 'voided'"), 1);
  // The audit names the person the PIN belongs to and keeps the reason without its blanks.
  EXPECT_EQ(Count("SELECT count(*) FROM manager_override_audit WHERE action = 'cancel_unconfirmed_order' AND "
                  "manager_employee_id = 'emp-mira' AND reason = 'guest left' AND order_id = '" + sale.order_id + "'"),
            1);
  // In the ledger this is a full cancellation like any other, but without a new order, since the
  // guests have left and nothing is to be sold again.
  auto ops = Body(Call("GET", "/api/v1/financial-operations?operation_type=cancellation"));
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["amount"], sale.total);
  EXPECT_EQ(ops[0]["operation_kind"], "full");
  EXPECT_FALSE(ops[0].contains("reopened_order_id"));
  EXPECT_EQ(Count("SELECT count(*) FROM orders"), 1) << "nothing is reopened";
  // A cancelled order does not count as closed, so the list of closed orders stays empty.
  EXPECT_EQ(Body(Call("GET", "/api/v1/orders/closed")).size(), 0u);
  // The log line carries the amount and the number of tickets as fields of their own. The default
  // of -1 makes a missing field fail, which 0 might not make plain.
  auto log = LogLines("cancel unconfirmed order completed");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().value("compensated_amount_minor", int64_t{-1}), sale.total);
  EXPECT_EQ(log.back().value("voided_ticket_count", int64_t{-1}), 1);

  auto repeated = Call("POST", cancel, R"({"command_id":"cmd-cu-1","manager_pin":"1234","reason":"guest left"})");
  EXPECT_EQ(Code(repeated), "DUPLICATE_COMMAND") << repeated.Body();
  // With a new command the state of the order decides: it is cancelled, and that is a conflict,
  // not a duplicate.
  auto again = Call("POST", cancel, R"({"manager_pin":"1234","reason":"guest left"})");
  EXPECT_EQ(again.Code(), 409) << again.Body();
  EXPECT_EQ(LastRefusal(), "domain invariant violation: order is already cancelled");

  // A check the printers confirmed is past this command.
  Sale printed = Sell("table-window-2");
  // The confirmation is written straight into the table, as no printer takes part in this test.
  // From then on only a cancellation or refund of the check itself can give the money back.
  Exec("UPDATE checks SET print_confirmed_at = '2026-12-15T10:00:01Z' WHERE id = '" + printed.check_id + "'");
  auto confirmed = Call("POST", "/api/v1/orders/" + printed.order_id + "/cancel-unconfirmed",
                        R"({"manager_pin":"1234","reason":"guest left"})");
  EXPECT_EQ(confirmed.Code(), 409) << confirmed.Body();
  EXPECT_EQ(LastRefusal(),
            "domain invariant violation: check print is already confirmed, cancel-unconfirmed is not applicable");
  // An order still open has no check to compensate.
  std::string open_order = Created("/api/v1/orders", R"({"table_id":"table-garden-door"})").value("id", "");
  EXPECT_EQ(Call("POST", "/api/v1/orders/" + open_order + "/cancel-unconfirmed",
                 R"({"manager_pin":"1234","reason":"guest left"})")
                .Code(),
            404);
}

// A page's stored snapshots go into the answer as they are stored; the
// answer reads as the value of every snapshot parsed, a stored text that
// does not parse reads null, and client text shaped like a placeholder of
// the splice stays text.
TEST_F(RefundFlowTest, APageOfOperationsAnswersItsStoredSnapshotsUnchanged) {
  // Three checks for three cases: stored text left as it was, text that does not parse, and text
  // with unusual content. The second and third are altered below, and the first serves for
  // comparison.
  Sale whole = Sell("table-window-1");
  Sale broken = Sell("table-window-2");
  Sale annotated = Sell("table-garden-door");
  NextBusinessDay();
  // Thirty-two hex digits, a dot and an index. It is sent as a plain reason, so it passes through
  // the service before it comes back in the answer.
  const std::string shaped = "0123456789abcdef0123456789abcdef.0";
  Created("/api/v1/checks/" + whole.check_id + "/refunds", R"({"reason":")" + shaped + R"("})");
  Created("/api/v1/checks/" + broken.check_id + "/refunds", R"({"reason":"cold quiche"})");
  Created("/api/v1/checks/" + annotated.check_id + "/refunds", R"({"reason":"noted"})");
  // Rows written outside the ledger's rules: a snapshot cut short, and one
  // with spacing, markup and a placeholder-shaped string.
  Exec("DROP TRIGGER financial_operations_no_update");
  Exec("DROP TRIGGER financial_operation_items_no_update");
  // The text ends after the colon, so it is not JSON. Only the operation is changed and its item
  // keeps a good snapshot, which shows that one bad text does not affect its neighbours.
  Exec("UPDATE financial_operations SET snapshot = '{\"total\":' WHERE check_id = '" + broken.check_id + "'");
  const std::string spaced = R"( {"note": "<b> & \u2028", "shaped": ")" + shaped + R"(", "n": [1, 2.5, null]} )";
  Exec("UPDATE financial_operation_items SET snapshot = '" + spaced +
       "' WHERE operation_id = (SELECT id FROM financial_operations WHERE check_id = '" + annotated.check_id + "')");

  check::ListFinancialOperationsCommand command;
  command.meta = RequestMeta(Req("GET", "/api/v1/financial-operations", "", Mira()));
  auto listed = facade_->ListFinancialOperationsAsOperator(ctx_, command);
  ASSERT_TRUE(listed) << listed.error().Text();
  // The yardstick for the answer: the same list taken from the service without HTTP and turned
  // into JSON with each snapshot parsed, the slower way that the spliced answer has to match.
  const Json parsed_each = domain::wire::ToJSONValue(*listed);

  auto answer = Call("GET", "/api/v1/financial-operations");
  ASSERT_EQ(answer.Code(), 200) << answer.Body();
  const Json page = Body(answer);
  // Compared inside EXPECT_TRUE so that a failure prints the message and not two whole pages of
  // JSON.
  EXPECT_TRUE(page == parsed_each) << "the answer differs from the value of every snapshot parsed";
  ASSERT_EQ(page.size(), 3u);
  // Sorted by check id, so what follows does not depend on the order in which the page lists the
  // operations.
  std::map<std::string, Json> by_check;
  for (const auto& op : page) by_check[op.value("check_id", "")] = op;
  EXPECT_EQ(by_check[whole.check_id]["reason"], shaped);
  EXPECT_TRUE(by_check[whole.check_id]["snapshot"].is_object());
  EXPECT_EQ(by_check[whole.check_id]["items"][0]["snapshot"].value("document_type", ""), "check");
  // The row is still answered, with null in place of the snapshot, so a single damaged text does
  // not cost the terminal the whole page.
  EXPECT_EQ(by_check[broken.check_id]["snapshot"], nullptr);
  EXPECT_TRUE(by_check[broken.check_id]["items"][0]["snapshot"].is_object());
  EXPECT_EQ(by_check[annotated.check_id]["items"][0]["snapshot"], Json::parse(spaced));
  EXPECT_EQ(answer.Body().find_first_of("<>&"), std::string::npos) << "the answer keeps the HTML-safe escapes";

  auto of_check = Call("GET", "/api/v1/checks/" + annotated.check_id + "/financial-operations");
  ASSERT_EQ(of_check.Code(), 200) << of_check.Body();
  // The route for one check must give the same operation as the page, including the unusual
  // snapshot.
  EXPECT_EQ(Body(of_check), Json::array({by_check[annotated.check_id]}));
}

// Sends two requests for the same money at the same moment, in three combinations, because the
// payment route and the check route could otherwise each find the check untouched. One of them has
// to win and the other has to see its result.
TEST_F(RefundFlowTest, RefundsRacingForOneCheckGiveItBackOnce) {
  Sale whole = Sell("table-window-1");
  Sale single = Sell("table-window-2", "", false);
  Sale mixed = Sell("table-garden-door", "", false);
  // All three races are refunds, which need the later day as long as the shift is open. Without
  // this step both requests would be refused and nothing would race.
  NextBusinessDay();
  struct Race {
    std::string name, first, second;
  } races[] = {
      {"two whole-check refunds", "/api/v1/checks/" + whole.check_id + "/refunds",
       "/api/v1/checks/" + whole.check_id + "/refunds"},
      {"two refunds of one payment", "/api/v1/payments/" + single.card_payment_id + "/refund",
       "/api/v1/payments/" + single.card_payment_id + "/refund"},
      {"a payment refund and a whole-check refund", "/api/v1/payments/" + mixed.card_payment_id + "/refund",
       "/api/v1/checks/" + mixed.check_id + "/refunds"},
  };
  for (const auto& race : races) {
    SCOPED_TRACE(race.name);
    // Both threads wait here until the other has arrived, so the requests start together and not
    // one after the other as the threads are created.
    std::barrier start(2);
    // Each thread fills its own recorder, so the two share nothing that would need a lock. They
    // are optional because there is no answer until the request has been made.
    std::optional<http::Recorder> a, b;
    std::thread t1([&] {
      start.arrive_and_wait();
      a.emplace(Call("POST", race.first, R"({"reason":"double tap"})"));
    });
    std::thread t2([&] {
      start.arrive_and_wait();
      b.emplace(Call("POST", race.second, R"({"reason":"double tap"})"));
    });
    // Both answers are read only after the joins, when the threads have finished writing them.
    t1.join();
    t2.join();
    // Either thread may win, so the codes are compared as a set without order. A multiset keeps
    // two equal codes apart from one, so two successes would show as 201 and 201.
    std::multiset<int> codes{a->Code(), b->Code()};
    EXPECT_EQ(codes, (std::multiset<int>{201, 409})) << a->Body() << " / " << b->Body();
    // The last refusal is that of the losing request. It failed on the ledger's rule and not on a
    // busy database or another accident of timing.
    EXPECT_EQ(LastRefusal(), "domain invariant violation: check already has full compensating operations");
  }
  for (const Sale* sale : {&whole, &single, &mixed}) {
    // A check given back twice would sum to double its total. The row count below also rules out
    // two partial operations that happen to add up.
    EXPECT_EQ(LedgerSum(sale->check_id), sale->total);
    EXPECT_EQ(Count("SELECT count(*) FROM financial_operations WHERE check_id = '" + sale->check_id + "'"), 1);
  }
  // One event for each race, so the losing requests left none behind.
  EXPECT_EQ(Count("SELECT count(*) FROM local_event_log WHERE event_type = 'RefundRecorded'"), 3);
}

}  // namespace
}  // namespace tarvos::pos::api
