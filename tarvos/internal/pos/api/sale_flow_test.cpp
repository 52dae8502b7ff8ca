// A whole sale over HTTP on the example café: the day opened, an order taken
// with modifiers, changed and voided, priced with a discount, billed,
// cancelled by a manager's PIN and billed again, then paid in two parts.
#include <gtest/gtest.h>

#include "tarvos/internal/pos/api/testing/api_fixture.h"

namespace tarvos::pos::api {
namespace {

namespace http = ::tarvos::platform::http;
using Json = nlohmann::ordered_json;

using SaleFlowTest = testing::CafeFixture;

// Plays the till's work over HTTP against the café's sample data and checks both the answers and
// the rows, events and print jobs they leave. An order collects lines, a precheck freezes its
// total, and payments against the precheck produce the check that closes the order. Ids from one
// answer build the paths of the next call, so the steps cannot be reordered. The other tests take
// the short counter sale and the refusals, adding one missing condition at a time.
TEST_F(SaleFlowTest, FromTheFirstLineToThePaidCheck) {
  OpenDay(5000);

  std::string order_id = Created("/api/v1/orders", R"({"table_id":"table-window-1","guest_count":2})").value("id", "");
  // The id becomes part of the paths below, so the test stops here if it is missing.
  ASSERT_FALSE(order_id.empty());
  const std::string lines = "/api/v1/orders/" + order_id + "/lines";

  Json espresso = Created(lines, R"({"menu_item_id":"menu-espresso","quantity":2})");
  // Amounts are whole minor units: two espressos at 250 make 500.
  EXPECT_EQ(espresso["total_price"], 500);
  Json cappuccino = Created(lines, R"({"menu_item_id":"menu-cappuccino","quantity":1,"selected_modifiers":)"
                                   R"([{"modifier_group_id":"mg-milk","modifier_option_id":"mo-oat-drink","quantity":1}]})");
  EXPECT_EQ(cappuccino["total_price"], 430);
  // The milk group is required: a cappuccino without it is refused.
  EXPECT_EQ(Call("POST", lines, R"({"menu_item_id":"menu-cappuccino","quantity":1})").Code(), 400);
  Json water = Created(lines, R"({"menu_item_id":"menu-sparkling-water","quantity":1})");
  // Three accepted lines give three tickets; the refused cappuccino left none behind.
  EXPECT_EQ(Count("SELECT count(*) FROM kitchen_tickets WHERE order_id = '" + order_id + "' AND status = 'new'"), 3);

  // The new quantity replaces the old one and is not added to it: 3 times 250 is 750, not 5 times
  // 250.
  auto more = Call("PATCH", lines + "/" + espresso.value("id", ""), R"({"quantity":3})");
  ASSERT_EQ(more.Code(), 200) << more.Body();
  EXPECT_EQ(Body(more)["total_price"], 750);
  auto voided = Call("POST", lines + "/" + water.value("id", "") + "/void");
  ASSERT_EQ(voided.Code(), 200) << voided.Body();

  Json discount = Created("/api/v1/orders/" + order_id + "/discounts", R"({"pricing_policy_id":"pp-staff-meal"})");
  if (discount.contains("error")) ADD_FAILURE() << LogLines("api вернул безопасную ошибку").back().dump();
  auto pricing = Call("GET", "/api/v1/orders/" + order_id + "/pricing");
  ASSERT_EQ(pricing.Code(), 200) << pricing.Body();
  const int64_t total = Body(pricing)["grand_total_minor"].get<int64_t>();
  // The voided water no longer counts: 750 for espresso plus 430 for the cappuccino is 1180. The
  // discount takes 354, which is 30 percent, and leaves 826.
  EXPECT_EQ(total, 1180 - 354);

  Json first = Created("/api/v1/orders/" + order_id + "/precheck", "{}");
  EXPECT_EQ(first["version"], 1);
  EXPECT_EQ(first["total"], total);
  // Issuing the precheck locks the order, so the billed total cannot drift from the lines. A
  // second precheck is a conflict while the first one stands.
  EXPECT_EQ(Body(Call("GET", "/api/v1/orders/" + order_id))["status"], "locked");
  EXPECT_EQ(Call("POST", "/api/v1/orders/" + order_id + "/precheck", "{}").Code(), 409);
  const std::string cancel = "/api/v1/prechecks/" + first.value("id", "") + "/cancel";
  // This PIN belongs to the waiter, as the payment test shows. The rest of the body matches the
  // accepted call below, so the PIN alone makes the difference.
  auto waiter_pin = Call("POST", cancel, R"({"manager_pin":"2580","cancellation_reason":"guest adds a cake"})");
  EXPECT_EQ(waiter_pin.Code(), 403) << waiter_pin.Body();
  // Counted before the accepted cancellation, so zero shows that the refused attempt left no
  // override record.
  EXPECT_EQ(Count("SELECT count(*) FROM manager_override_audit"), 0);
  auto cancelled = Call("POST", cancel, R"({"manager_pin":"1234","cancellation_reason":"guest adds a cake"})");
  ASSERT_EQ(cancelled.Code(), 200) << cancelled.Body();
  // Cancelling the precheck unlocks the order, which is what allows the next one to be issued.
  EXPECT_EQ(Body(Call("GET", "/api/v1/orders/" + order_id))["status"], "open");

  Json second = Created("/api/v1/orders/" + order_id + "/precheck", "{}");
  // The version goes on counting past the cancelled precheck instead of starting again at 1.
  EXPECT_EQ(second["version"], 2);
  Json copy = Created("/api/v1/prechecks/" + second.value("id", "") + "/reprint", "");
  EXPECT_EQ(copy["copy_marker"], "COPY");

  const std::string pay = "/api/v1/prechecks/" + second.value("id", "") + "/payments";
  Json cash = Created(pay, R"({"method":"cash","amount":500,"currency":"EUR"})");
  // 500 of 826 is paid and 326 is left, so there is no check to print yet.
  EXPECT_FALSE(cash.contains("print_confirmation"));
  // The full 826 is more than the 326 still due. It is refused whole, not cut down to fit.
  EXPECT_EQ(Call("POST", pay, R"({"method":"card","amount":)" + std::to_string(total) + R"(,"currency":"EUR"})").Code(),
            409)
      << "more than what is left";
  // 826 minus 500 is exactly the remaining 326. This payment completes the bill, and its answer
  // carries the check's id in print_confirmation.
  Json card = Created(pay, R"({"method":"card","amount":)" + std::to_string(total - 500) + R"(,"currency":"EUR"})");
  ASSERT_TRUE(card.contains("print_confirmation")) << card.dump();
  // With nothing left to pay, even the smallest amount is a conflict.
  EXPECT_EQ(Call("POST", pay, R"({"method":"cash","amount":1,"currency":"EUR"})").Code(), 409);

  std::string check_id = card["print_confirmation"].value("check_id", "");
  auto check = Call("GET", "/api/v1/checks/" + check_id);
  ASSERT_EQ(check.Code(), 200) << check.Body();
  EXPECT_EQ(Body(check)["paid_total"], total);
  EXPECT_EQ(Body(check)["remaining_total"], 0);
  EXPECT_EQ(Body(check)["cash_shift_sequence"], 1);
  EXPECT_EQ(Body(Call("GET", "/api/v1/orders/" + order_id))["status"], "closed");

  std::vector<std::string> tail;
  for (const auto& e : Body(Call("GET", "/api/v1/sync/local-events?limit=5"))) tail.push_back(e.value("event_type", ""));
  // The list runs newest first: read backwards, two payments were captured, then the check was
  // created and closed, then the order closed. The payments refused in between left no event among
  // these five.
  EXPECT_EQ(tail, (std::vector<std::string>{"OrderClosed", "CheckClosed", "CheckCreated", "PaymentCaptured",
                                            "PaymentCaptured"}));
  auto closed = Call("GET", "/api/v1/orders/closed");
  ASSERT_EQ(closed.Code(), 200) << closed.Body();
  ASSERT_EQ(Body(closed).size(), 1u);
  EXPECT_EQ(Body(closed)[0]["id"], order_id);
  EXPECT_EQ(Count("SELECT count(*) FROM print_jobs WHERE document_type = 'check_nonfiscal' AND source_id = '" +
                  check_id + "' AND status = 'pending'"),
            1);

  // Printing everything of the check again rebuilds its jobs' targets.
  auto retried = Call("POST", "/api/v1/checks/" + check_id + "/print-confirmation/retry", "ignored");
  ASSERT_EQ(retried.Code(), 200) << retried.Body();
  EXPECT_EQ(Body(retried)["check_id"], check_id);
  EXPECT_EQ(Call("POST", "/api/v1/checks/no-such-check/print-confirmation/retry").Code(), 404);
  // Each retry is audited like every operator write: the attempt, then the
  // outcome at INFO (or the refusal at WARN).
  auto attempts = LogLines("print confirmation retry requested");
  auto outcomes = LogLines("print confirmation retry completed");
  // Two retries were sent, one for a real check and one for an unknown id. Both log an outcome
  // under the same message, so result and level, not the text, tell success from refusal.
  ASSERT_EQ(attempts.size(), 2u);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(attempts[0].value("action", ""), "print_confirmation.retry");
  EXPECT_EQ(attempts[0].value("result", ""), "attempt");
  EXPECT_EQ(attempts[0].value("data_object", ""), "check");
  EXPECT_EQ(outcomes[0].value("result", ""), "success");
  EXPECT_EQ(outcomes[0].value("level", ""), "INFO");
  EXPECT_GE(outcomes[0].value("retried_job_count", 0), 1);
  EXPECT_EQ(outcomes[1].value("result", ""), "rejected");
  EXPECT_EQ(outcomes[1].value("level", ""), "WARN");
  EXPECT_EQ(outcomes[1].value("error_code", ""), "NOT_FOUND");
}

TEST_F(SaleFlowTest, CounterSalesPayInOneStepEvenWithoutCommandIds) {
  RouteToCounter(false);
  OpenShift();
  OpenTill(0);
  // The second round sends the same bodies with no command id, and must make a sale of its own
  // rather than return the first. It also needs the first order closed, since both use the same
  // default table.
  for (int sale = 0; sale < 2; ++sale) {
    SCOPED_TRACE(sale);
    Json order = Created("/api/v1/orders", "{}");
    EXPECT_EQ(order["table_id"], "table-counter") << "a direct sale sits on the till's default table";
    std::string order_id = order.value("id", "");
    Created("/api/v1/orders/" + order_id + "/lines", R"({"menu_item_id":"menu-espresso","quantity":1})");
    // The order has no precheck of its own yet: this one call bills it, takes the 250 for one
    // espresso and closes it.
    Json paid = Created("/api/v1/orders/" + order_id + "/counter-payment",
                        R"({"method":"cash","amount":250,"currency":"EUR"})");
    EXPECT_TRUE(paid.contains("print_confirmation")) << paid.dump();
    EXPECT_EQ(Body(Call("GET", "/api/v1/orders/" + order_id))["status"], "closed");
  }
  // The bills issued on the way are not printed: the check is.
  EXPECT_EQ(Count("SELECT count(*) FROM print_jobs WHERE document_type = 'precheck'"), 0);
  // One check per sale, two in all.
  EXPECT_EQ(Count("SELECT count(*) FROM print_jobs WHERE document_type = 'check_nonfiscal'"), 2);
}

}  // namespace
}  // namespace tarvos::pos::api

namespace tarvos::pos::api {
namespace {

// The refusals a terminal shows, with the codes it keys its messages on.
TEST_F(SaleFlowTest, RefusalsCarryTheirCodes) {
  auto code = [](const http::Recorder& w) { return Json::parse(w.Body(), nullptr, false)["error"].value("code", ""); };
  const std::string table = R"({"table_id":"table-window-1"})";

  // The conditions are met one by one from here, so each refusal has a single cause. Naming a
  // table leaves the missing shift as the reason.
  auto no_shift = Call("POST", "/api/v1/orders", table);
  EXPECT_EQ(no_shift.Code(), 409) << no_shift.Body();
  EXPECT_EQ(code(no_shift), "ORDER_SHIFT_REQUIRED");

  OpenShift();
  auto no_till = Call("POST", "/api/v1/orders", "{}");
  EXPECT_EQ(no_till.Code(), 409) << "a direct sale needs the till open: " << no_till.Body();
  EXPECT_EQ(code(no_till), "CASH_SESSION_REQUIRED");

  // The till is still closed, yet an order on a table is accepted; the till is needed for the
  // direct sale above.
  std::string order_id = Created("/api/v1/orders", table).value("id", "");
  // The table already holds the order just created, and a second open one on it is refused.
  auto second = Call("POST", "/api/v1/orders", table);
  EXPECT_EQ(second.Code(), 409) << second.Body();
  EXPECT_EQ(code(second), "OPEN_ORDER_ALREADY_EXISTS");

  const std::string lines = "/api/v1/orders/" + order_id + "/lines";
  // The stop names the catalog item while the line below names the menu item, so the check has to
  // go from one to the other. It is added after the order was opened and takes effect on the next
  // line.
  Exec("INSERT INTO stop_lists (id, restaurant_id, catalog_item_id, source, active, updated_at) VALUES "
       "('sl-espresso', 'rest-demo', 'item-espresso', 'cloud', 1, '2026-12-15T09:00:00Z')");
  auto stopped = Call("POST", lines, R"({"menu_item_id":"menu-espresso","quantity":1})");
  EXPECT_EQ(stopped.Code(), 409) << stopped.Body();
  EXPECT_EQ(code(stopped), "SALE_STOP_LIST_CONFLICT");
  // The refusal must leave no half-written line on the order.
  EXPECT_EQ(Count("SELECT count(*) FROM order_lines WHERE order_id = '" + order_id + "'"), 0);

  // A line of an order reopened from a paid one needs a reason to be voided.
  std::string line_id = Created(lines, R"({"menu_item_id":"menu-sparkling-water","quantity":1})").value("id", "");
  // The reopened state is set directly in the table, so the test needs no paid and reversed sale
  // first.
  Exec("UPDATE orders SET reversed_from_order_id = 'o-paid', reversal_operation_id = 'op-1' WHERE id = '" +
       order_id + "'");
  // An unreadable body counts as no reason given. On an ordinary order the sale above voids a line
  // with no body at all and gets 200.
  auto no_reason = Call("POST", lines + "/" + line_id + "/void", "not even json");
  EXPECT_EQ(no_reason.Code(), 400) << no_reason.Body();
}

TEST_F(SaleFlowTest, PaymentRefusals) {
  RouteToCounter(false);
  OpenShift();
  std::string order_id = Created("/api/v1/orders", R"({"table_id":"table-window-2"})").value("id", "");
  Created("/api/v1/orders/" + order_id + "/lines", R"({"menu_item_id":"menu-leek-quiche","quantity":1})");
  // A precheck can be issued with no cash session open; it is taking the money that needs one, as
  // the next call shows.
  std::string precheck_id = Created("/api/v1/orders/" + order_id + "/precheck", "{}").value("id", "");
  const std::string pay = "/api/v1/prechecks/" + precheck_id + "/payments";

  EXPECT_EQ(Call("POST", pay, R"({"method":"cash","amount":890,"currency":"EUR"})").Code(), 409)
      << "no open cash session";
  OpenTill(0);
  // Values that are wrong in themselves, an unknown method or a zero amount, give 400. USD is well
  // formed but clashes with a bill in EUR, so it gives 409.
  struct Case {
    std::string name, body;
    int status;
  } cases[] = {
      {"unknown method", R"({"method":"crypto","amount":100,"currency":"EUR"})", 400},
      {"nothing to pay", R"({"method":"cash","amount":0,"currency":"EUR"})", 400},
      {"another currency", R"({"method":"cash","amount":100,"currency":"USD"})", 409},
  };
  for (const auto& c : cases) {
    auto w = Call("POST", pay, c.body);
    EXPECT_EQ(w.Code(), c.status) << c.name << ": " << w.Body();
  }

  // The waiter may take cash but not key in a card payment.
  std::string jonas = LoginAs("2580");
  // These headers keep the same terminal and change the person and session, so the 403 below comes
  // from what the waiter may do and not from a session used on the wrong device.
  http::Pairs waiter{{"X-Node-Device-ID", "edge-demo-01"},
                     {"X-Client-Device-ID", "pos-1"},
                     {"X-Actor-Employee-ID", "emp-jonas"},
                     {"X-Session-ID", jonas}};
  auto card = Serve(Req("POST", pay, R"({"method":"card","amount":100,"currency":"EUR"})", waiter));
  EXPECT_EQ(card.Code(), 403) << card.Body();
  // Checked last, so it covers each refused payment above: none of them stored a row.
  EXPECT_EQ(Count("SELECT count(*) FROM payments"), 0);
}

}  // namespace
}  // namespace tarvos::pos::api
