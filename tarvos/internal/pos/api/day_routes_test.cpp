// Opening and closing the day over HTTP: print routes, the employee shift,
// the cash session with drawer events, the close summary and the report
// queued after the close.
#include <gtest/gtest.h>

#include "tarvos/internal/pos/api/testing/api_fixture.h"

namespace tarvos::pos::api {
namespace {

namespace http = ::tarvos::platform::http;

// Seeds one restaurant with a currency, a sales point and two printers, then logs an operator in.
// GoogleTest builds a new fixture object for each test, so the session is obtained afresh each
// time.
class DayRoutesTest : public testing::ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    // The value carries its own SQL quotes, so it can be spliced into the statements as a complete
    // literal.
    const std::string t = "'2026-01-01T00:00:00Z'";
    Exec("INSERT INTO restaurants (id, name, timezone, currency, created_at, updated_at) VALUES "
         "('r1', 'Cafe', 'Europe/Berlin', 'EUR', " + t + ", " + t + ")");
    Exec("INSERT INTO currencies (currency_alpha_code, currency_code, minor_unit_digits, symbol) "
         "VALUES ('EUR', '978', 2, '€')");
    // This replaces the role's whole permission set and matches an existing row: with no 'admin'
    // role already there, the update would change nothing. It runs before the login below.
    Exec("UPDATE roles SET permissions_json = '{\"pos.employee_shift.open\":true,\"pos.employee_shift.close\":true,"
         "\"pos.employee_shift.view_current\":true,\"pos.cash_session.open\":true,\"pos.cash_session.close\":true,"
         "\"pos.cash_session.view_current\":true,\"pos.cash_drawer.record_event\":true,"
         "\"pos.print_routing.view\":true,\"pos.print_routing.manage\":true}' WHERE id = 'admin'");
    // Two printers are needed so that one report can later fan out to two targets.
    Exec("INSERT INTO receipt_printers (id, restaurant_id, name, type, address, port, cpl) VALUES "
         "('p1', 'r1', 'Counter', 'tcp', '10.0.0.5', 9100, 48), ('p2', 'r1', 'Office', 'tcp', '10.0.0.6', 9100, 48)");
    Exec("INSERT INTO sales_points (id, restaurant_id, name, edge_node_device_id, created_at, updated_at) VALUES "
         "('sp1', 'r1', 'Counter', 'node', " + t + ", " + t + ")");
    session_ = Login();
  }

  // Sends the request under the session from SetUp; GET and DELETE calls leave the body empty.
  http::Recorder Call(std::string method, std::string target, std::string body = {}) {
    return Serve(Req(std::move(method), target, std::move(body), Operator(session_)));
  }
  std::string Code(const http::Recorder& w) { return Body(w)["error"].value("code", ""); }
  // Starting at -1 keeps a failed read from passing for a real count of 0, which several tests
  // expect.
  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }
  // Uses EXPECT because GoogleTest's ASSERT macros return without a value and so cannot be used in
  // a function that returns a string. A refused route is therefore reported here and the test
  // carries on.
  std::string Route(const std::string& scope_type, const std::string& scope_id, const std::string& printer) {
    auto w = Call("POST", "/api/v1/print-routing/routes",
                  R"({"scope_type":")" + scope_type + R"(","scope_id":")" + scope_id + R"(","printer_id":")" +
                      printer + R"("})");
    EXPECT_EQ(w.Code(), 201) << w.Body();
    return Body(w).value("id", "");
  }
  std::string OpenShift() {
    auto w = Call("POST", "/api/v1/employee-shifts/open", R"({"restaurant_id":"r1","opened_by_employee_id":"anna"})");
    EXPECT_EQ(w.Code(), 201) << w.Body();
    return Body(w).value("id", "");
  }
  // Hands back the raw response instead of checking for 201, since callers also use it to provoke
  // refusals.
  http::Recorder OpenCash(int64_t opening) {
    return Call("POST", "/api/v1/cash-shifts/open",
                R"({"restaurant_id":"r1","sales_point_id":"sp1","opened_by_employee_id":"anna",)"
                R"("opening_cash_amount":)" + std::to_string(opening) + "}");
  }

  std::string session_;
};

TEST_F(DayRoutesTest, ManagerMaintainsPrintRoutesWithAnAuditTrail) {
  std::string id = Route("sales_point", "sp1", "p1");
  // The request body names no employee, so 'anna' in the audit row has to come from the operator's
  // session.
  EXPECT_EQ(Count("SELECT count(*) FROM printer_route_override_audit WHERE route_id = '" + id +
                  "' AND action = 'create' AND actor_employee_id = 'anna'"),
            1);
  EXPECT_EQ(Count("SELECT count(*) FROM print_routes WHERE id = '" + id + "' AND origin = 'edge_override'"), 1);

  auto wrong_case = Call("POST", "/api/v1/print-routing/routes",
                         R"({"scope_type":"Section","scope_id":"s1","printer_id":"p1"})");
  EXPECT_EQ(wrong_case.Code(), 400) << wrong_case.Body();

  auto gone = Call("DELETE", "/api/v1/print-routing/routes/" + id);
  ASSERT_EQ(gone.Code(), 200) << gone.Body();
  EXPECT_EQ(Body(gone)["is_active"], false);
  // Deleting adds its own audit row for the same route id.
  EXPECT_EQ(Count("SELECT count(*) FROM printer_route_override_audit WHERE route_id = '" + id +
                  "' AND action = 'delete'"),
            1);

  auto routes = Call("GET", "/api/v1/print-routing/routes");
  ASSERT_EQ(routes.Code(), 200);
  // The refused route was not stored, so the single entry is the deleted one: deletion deactivates
  // a route and the list still shows it.
  EXPECT_EQ(Body(routes).size(), 1u);
  auto points = Call("GET", "/api/v1/print-routing/sales-points");
  ASSERT_EQ(points.Code(), 200);
  EXPECT_EQ(Body(points)[0]["id"], "sp1");
}

TEST_F(DayRoutesTest, OpensAndClosesTheDayWithTheReportQueued) {
  // A cash session is refused while its sales point has no print route, so this must come before
  // OpenCash.
  Route("sales_point", "sp1", "p1");
  EXPECT_EQ(Call("GET", "/api/v1/employee-shifts/current").Body(), "null\n");
  std::string shift_id = OpenShift();
  auto current = Call("GET", "/api/v1/employee-shifts/current");
  EXPECT_EQ(Body(current).value("id", ""), shift_id);

  auto opened = OpenCash(5000);
  ASSERT_EQ(opened.Code(), 201) << opened.Body();
  std::string cash_id = Body(opened).value("id", "");
  EXPECT_EQ(Body(opened)["sales_point_sequence"], 1);
  // The refused open must also leave the first session's opening amount alone: the summary below
  // still starts from 5000, not 100.
  auto again = OpenCash(100);
  EXPECT_EQ(again.Code(), 409) << "a second open on the device: " << again.Body();

  // Both amounts are positive and the event type gives the direction, so the pair adds 300 - 100 =
  // 200 to the expected cash. The body names no session, yet the listing below finds both events
  // under the open one.
  for (auto [type, amount] : {std::pair{"cash_in", 300}, std::pair{"cash_out", 100}}) {
    auto event = Call("POST", "/api/v1/cash-drawer-events",
                      R"({"created_by_employee_id":"anna","event_type":")" + std::string(type) +
                          R"(","amount":)" + std::to_string(amount) + "}");
    ASSERT_EQ(event.Code(), 201) << event.Body();
  }
  auto events = Call("GET", "/api/v1/cash-drawer-events?cash_session_id=" + cash_id);
  ASSERT_EQ(events.Code(), 200) << events.Body();
  EXPECT_EQ(Body(events).size(), 2u);
  EXPECT_EQ(Call("GET", "/api/v1/cash-drawer-events?limit=ten").Code(), 400);

  // Payments are inserted directly, tied to the session and shift opened above. One is cash and
  // one is card, to show which of them counts towards the drawer.
  Exec("INSERT INTO payments (id, edge_payment_id, restaurant_id, device_id, cash_session_id, shift_id, precheck_id, "
       "method, amount, currency, business_date_local, created_at, updated_at) VALUES "
       "('pay-1', 'pay-1', 'r1', 'node', '" + cash_id + "', '" + shift_id + "', 'pc-1', 'cash', 1200, 'EUR', "
       "'2026-12-15', '2026-12-15T10:05:00Z', '2026-12-15T10:05:00Z'), "
       "('pay-2', 'pay-2', 'r1', 'node', '" + cash_id + "', '" + shift_id + "', 'pc-2', 'card', 800, 'EUR', "
       "'2026-12-15', '2026-12-15T10:06:00Z', '2026-12-15T10:06:00Z')");

  // The path names the session, whatever the body says.
  auto closed = Call("POST", "/api/v1/cash-shifts/" + cash_id + "/close",
                     R"({"command_id":"close-1","id":"other","closed_by_employee_id":"anna",)"
                     R"("closing_cash_amount":6300,"cashier_confirmed":true})");
  ASSERT_EQ(closed.Code(), 200) << closed.Body();
  EXPECT_EQ(Body(closed)["status"], "closed");

  auto summary = Call("GET", "/api/v1/cash-shifts/" + cash_id + "/summary");
  ASSERT_EQ(summary.Code(), 200) << summary.Body();
  // Opening 5000 + cash payment 1200 + cash in 300 - cash out 100 = 6400. The card payment of 800
  // is left out.
  EXPECT_EQ(Body(summary)["expected_cash_amount"], 6400);
  // Variance is counted minus expected: 6300 - 6400 = -100, so a shortfall is negative.
  EXPECT_EQ(Body(summary)["variance_amount"], -100);
  EXPECT_EQ(Body(summary)["report_verification_state"], "generated");

  // No restaurant-wide route: the report job is kept, failed, with nothing to print on.
  EXPECT_EQ(Count("SELECT count(*) FROM print_jobs WHERE document_type = 'report' AND source_kind = 'cash_session' "
                  "AND source_id = '" + cash_id + "' AND status = 'failed' "
                  "AND last_error = 'PRINT_ROUTING_NOT_CONFIGURED'"),
            1);
  // The sales point route made at the start does not serve the report, hence no targets at all.
  EXPECT_EQ(Count("SELECT count(*) FROM print_job_targets"), 0);
  // The delivery row is queued even though the print job failed.
  EXPECT_EQ(Count("SELECT count(*) FROM telegram_report_deliveries WHERE cash_session_id = '" + cash_id + "'"), 1);
  EXPECT_EQ(Call("GET", "/api/v1/cash-shifts/current").Body(), "null\n");

  // The next session of the sales point is number 2, and its report gets one
  // target per active restaurant route.
  Route("restaurant", "", "p1");
  Route("restaurant", "", "p2");
  // The employee shift was never closed, so a new cash session can open without another OpenShift.
  auto next = OpenCash(0);
  ASSERT_EQ(next.Code(), 201) << next.Body();
  EXPECT_EQ(Body(next)["sales_point_sequence"], 2);
  std::string next_id = Body(next).value("id", "");
  ASSERT_EQ(Call("POST", "/api/v1/cash-shifts/" + next_id + "/close",
                 R"({"closed_by_employee_id":"anna","closing_cash_amount":0})")
                .Code(),
            200);
  // The job is now pending instead of failed, and the count of 2 stands for printers p1 and p2.
  EXPECT_EQ(Count("SELECT count(*) FROM print_job_targets t JOIN print_jobs j ON j.id = t.print_job_id "
                  "WHERE j.source_id = '" + next_id + "' AND j.status = 'pending' AND t.scope_type = 'restaurant'"),
            2);
}

// The facade's report options reach the row the close queues.
TEST_F(DayRoutesTest, TheCloseReportRowTakesTheFacadesRecipientAndAttempts) {
  auto options = Options();
  // The surrounding spaces are deliberate input: the stored recipient is expected to be 'chat-7',
  // trimmed.
  options.report_recipient_chat_id = "  chat-7 ";
  options.report_max_attempts = 2;
  // The new options must be in place before the close that queues the row. Later calls still use
  // the session obtained in SetUp.
  Rebuild(std::move(options));
  Route("sales_point", "sp1", "p1");
  OpenShift();
  auto opened = OpenCash(0);
  ASSERT_EQ(opened.Code(), 201) << opened.Body();
  const std::string cash_id = Body(opened).value("id", "");
  auto closed = Call("POST", "/api/v1/cash-shifts/" + cash_id + "/close",
                     R"({"closed_by_employee_id":"anna","closing_cash_amount":0,"cashier_confirmed":true})");
  ASSERT_EQ(closed.Code(), 200) << closed.Body();
  EXPECT_EQ(Count("SELECT count(*) FROM telegram_report_deliveries WHERE cash_session_id = '" + cash_id +
                  "' AND recipient_chat_id = 'chat-7' AND max_attempts = 2"),
            1);
}

// Each case breaks one condition for opening a cash session and leaves the others met, so the
// expected code points at a single cause.
TEST_F(DayRoutesTest, CashSessionOpenRefusals) {
  struct Case {
    std::string name;
    // Whether the case opens an employee shift and creates a sales point route before trying.
    bool shift, route;
    // Empty means the standard request from OpenCash(0); otherwise this text is posted as it
    // stands.
    std::string body;
    int status;
    std::string code;
  } cases[] = {
      {"no employee shift", false, true, "", 409, "CONFLICT"},
      {"no sales point route", true, false, "", 409, "CASH_SESSION_PRINTER_ROUTE_REQUIRED"},
      {"someone else as opener", true, true,
       R"({"restaurant_id":"r1","sales_point_id":"sp1","opened_by_employee_id":"bob","opening_cash_amount":0})", 403,
       "FORBIDDEN"},
  };
  for (const auto& c : cases) {
    // Shifts and routes left by the previous case would satisfy the condition this one wants
    // missing, so both tables are emptied first.
    Exec("DELETE FROM shifts");
    Exec("DELETE FROM print_routes");
    if (c.shift) OpenShift();
    if (c.route) Route("sales_point", "sp1", "p1");
    auto w = c.body.empty() ? OpenCash(0) : Call("POST", "/api/v1/cash-shifts/open", c.body);
    EXPECT_EQ(w.Code(), c.status) << c.name << ": " << w.Body();
    EXPECT_EQ(Code(w), c.code) << c.name;
    // A refusal must leave no session row behind; this also means no earlier case can cause a
    // conflict in the next.
    EXPECT_EQ(Count("SELECT count(*) FROM cash_sessions"), 0) << c.name;
  }
  // The shift-required refusal keeps its own wording for the terminal's log.
  Exec("DELETE FROM shifts");
  // The last case left its sales point route in place, so only the shift is missing. The response
  // is ignored because the check is on the newest matching log line; earlier refusals may have
  // logged the same message.
  OpenCash(0);
  EXPECT_NE(LogLines("api вернул безопасную ошибку").back().dump().find(
                "нельзя открыть кассовую смену без открытой личной смены"),
            std::string::npos);
}

}  // namespace
}  // namespace tarvos::pos::api
