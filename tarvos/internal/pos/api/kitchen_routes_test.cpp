// Kitchen screens over HTTP on the example café: the tickets that order lines
// created move through to served, the queue rolls them up, the UI stream
// announces every move, and the routes' paging and body rules hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvos/internal/pos/api/testing/api_fixture.h"
#include "tarvos/internal/pos/api/open_stream.h"

namespace tarvos::pos::api {
namespace {

namespace http = ::tarvos::platform::http;
using Json = nlohmann::ordered_json;

// Every test starts from an open shift and one order whose two lines have produced one ticket
// each, at different stations. Move returns the raw response, for refusals; MoveTo also expects a
// 200 and returns the ticket's new status.
class KitchenRoutesTest : public testing::CafeFixture {
 protected:
  // An order at the window with a quiche (kitchen) and a cappuccino (bar).
  void SetUp() override {
    CafeFixture::SetUp();
    // A fatal assertion in the base SetUp only leaves that function. Without this check the set-up
    // would go on with a café that was never built.
    if (HasFatalFailure()) return;
    OpenShift();
    order_id_ = Created("/api/v1/orders", R"({"table_id":"table-window-1","guest_count":2})").value("id", "");
    const std::string lines = "/api/v1/orders/" + order_id_ + "/lines";
    quiche_line_ = Created(lines, R"({"menu_item_id":"menu-leek-quiche","quantity":2})").value("id", "");
    Created(lines, R"({"menu_item_id":"menu-cappuccino","quantity":1,"selected_modifiers":)"
                   R"([{"modifier_group_id":"mg-milk","modifier_option_id":"mo-oat-drink","quantity":1}]})");
    auto tickets = Call("GET", "/api/v1/kitchen/tickets");
    ASSERT_EQ(tickets.Code(), 200) << tickets.Body();
    // The tickets are told apart by their order line and not by their place in the list: the one
    // on the quiche line fills quiche_, any other fills cappuccino_.
    for (const auto& t : Body(tickets)) {
      (t["order_line_id"] == quiche_line_ ? quiche_ : cappuccino_) = t.value("id", "");
    }
    // An id still empty here means that one line got no ticket. Stopping now is clearer than
    // failing later on a path with a gap in it.
    ASSERT_FALSE(quiche_.empty());
    ASSERT_FALSE(cappuccino_.empty());
  }

  http::Recorder Move(const std::string& ticket, const std::string& action, std::string body = "{}") {
    // The fixture's clock moves five seconds before each call, so successive moves do not fall on
    // the same instant.
    clock_.Advance(std::chrono::seconds(5));
    return Call("POST", "/api/v1/kitchen/tickets/" + ticket + "/" + action, std::move(body));
  }
  std::string MoveTo(const std::string& ticket, const std::string& action, std::string body = "{}") {
    auto w = Move(ticket, action, std::move(body));
    // EXPECT lets a test go on after a failed move, and the message names the action, which helps
    // where moves run in a loop.
    EXPECT_EQ(w.Code(), 200) << action << ": " << w.Body();
    return Body(w).value("status", "");
  }
  Json Queue(const std::string& query = "") { return Body(Call("GET", "/api/v1/kitchen/order-queue" + query)); }
  // The status alone does not say why a command was refused: a move out of turn and a reused
  // command id are both 409. The code in the error object tells them apart.
  static std::string Code(const http::Recorder& w) {
    return Json::parse(w.Body(), nullptr, false)["error"].value("code", "");
  }

  std::string order_id_, quiche_line_, quiche_, cappuccino_;
};

TEST_F(KitchenRoutesTest, TicketsMoveThroughTheKitchenToServed) {
  Json queue = Queue();
  ASSERT_EQ(queue["orders"].size(), 1u) << queue.dump();
  EXPECT_EQ(queue["orders"][0]["order_id"], order_id_);
  EXPECT_EQ(queue["orders"][0]["kitchen_order_status"], "queued");
  EXPECT_EQ(queue["orders"][0]["table_name"], "Window 1");
  EXPECT_EQ(queue["orders"][0]["tickets"].size(), 2u);
  // The request named no page, so these are the defaults.
  EXPECT_EQ(queue["limit"], 50);
  EXPECT_EQ(queue["offset"], 0);
  EXPECT_EQ(Body(Call("GET", "/api/v1/kitchen/tickets?station=Kitchen")).size(), 1u);

  // The stream is opened, and its first event awaited, before any ticket moves. Otherwise the
  // accept could be announced before the test is listening.
  testing::OpenStream stream(*router_, Req("GET", "/api/v1/ui/events", "", Mira()));
  ASSERT_TRUE(stream.WaitFor("pos.snapshot.required")) << stream.w().Body();

  // The refusal leaves the ticket untouched, which is why the accept on the next line still
  // succeeds.
  EXPECT_EQ(Move(quiche_, "accept", "").Code(), 400) << "a screen sends at least {}";
  EXPECT_EQ(MoveTo(quiche_, "accept"), "accepted");
  ASSERT_TRUE(stream.WaitFor("\"scope\":\"kitchen\",\"stream\":\"KitchenTicketStatusChanged\",\"entity_id\":\"" +
                             quiche_ + "\""))
      << stream.w().Body();
  // From accepted the ticket has to go through start first. The 409 changes nothing, so start
  // still works afterwards.
  auto too_early = Move(quiche_, "ready");
  EXPECT_EQ(too_early.Code(), 409) << too_early.Body();
  EXPECT_EQ(MoveTo(quiche_, "start"), "in_progress");
  EXPECT_EQ(Queue()["orders"][0]["kitchen_order_status"], "in_progress");
  EXPECT_EQ(MoveTo(quiche_, "ready"), "ready");
  // The order's status is rolled up from its tickets: the quiche is ready and the cappuccino still
  // new, hence partially_ready. Serving the quiche alone turns it into partially_served in the
  // same way.
  EXPECT_EQ(Queue()["orders"][0]["kitchen_order_status"], "partially_ready");

  // The path names the ticket and the move; the body's values do not count.
  EXPECT_EQ(MoveTo(quiche_, "serve", R"({"ticket_id":")" + cappuccino_ + R"(","action":"cancel"})"), "served");
  EXPECT_EQ(Queue()["orders"][0]["kitchen_order_status"], "partially_served");
  // The body asked to cancel the cappuccino. Its ticket is still new, so neither the id nor the
  // action in the body took effect.
  EXPECT_EQ(Count("SELECT count(*) FROM kitchen_tickets WHERE id = '" + cappuccino_ + "' AND status = 'new'"), 1);
  for (const char* action : {"accept", "start", "ready", "serve"}) MoveTo(cappuccino_, action);

  EXPECT_TRUE(Queue()["orders"].empty()) << "served orders leave the queue";
  // The order has only left the default view; asking for status=served still finds it.
  Json served = Queue("?status=served");
  ASSERT_EQ(served["orders"].size(), 1u) << served.dump();
  EXPECT_EQ(served["orders"][0]["kitchen_order_status"], "served");
  // Four moves on each of two tickets make eight rows. The empty body and the early ready were
  // refused and added none.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = 'KitchenTicketStatusChanged' AND "
                  "restaurant_id = 'rest-demo'"),
            8);
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = 'ItemServed'"), 2);
  // The order line had quantity 2, which the event carries as the text 2.000 with its unit and
  // station. The cappuccino's quantity is 1, so only the quiche's row matches.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = 'ItemServed' AND payload_json LIKE "
                  "'%\"quantity\":\"2.000\",\"unit_code\":%\"station_id\":\"Kitchen\"%'"),
            1);
  ASSERT_TRUE(stream.WaitFor("\"stream\":\"ItemServed\",\"entity_id\":\"" + cappuccino_ + "\"")) << stream.w().Body();
}

TEST_F(KitchenRoutesTest, ARepeatedCommandIdAnswersWithoutASecondMove) {
  EXPECT_EQ(MoveTo(quiche_, "accept", R"({"command_id":"kds-cmd-1"})"), "accepted");
  // Counted after the first accept, so any row written by the repeat or by the refused commands
  // below would show.
  const int64_t rows = Count("SELECT count(*) FROM pos_sync_outbox");
  auto again = Move(quiche_, "accept", R"({"command_id":"kds-cmd-1"})");
  ASSERT_EQ(again.Code(), 200) << again.Body();
  EXPECT_EQ(Body(again)["status"], "accepted");
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), rows);

  // Each pair differs from the first command in one respect: same ticket with another action, then
  // same action on another ticket. Both moves would be in turn under a new id, so the 409 is due
  // to the reused id alone.
  for (const auto& [ticket, action] : {std::pair{quiche_, "start"}, std::pair{cappuccino_, "accept"}}) {
    auto reused = Move(ticket, action, R"({"command_id":"kds-cmd-1"})");
    EXPECT_EQ(reused.Code(), 409) << action << ": " << reused.Body();
    EXPECT_EQ(Code(reused), "DUPLICATE_COMMAND");
  }
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), rows);
}

TEST_F(KitchenRoutesTest, RefusalsOfTheRoutes) {
  ::tarvos::pos::domain::kitchen::Ticket foreign;
  // The ticket is written through the repository so that it can belong to another restaurant. It
  // exists, so moving it is 403, while an id that does not exist is 404.
  foreign.id = "kt-elsewhere";
  foreign.restaurant_id = "rest-other";
  foreign.order_id = order_id_;
  foreign.order_line_id = "line-elsewhere";
  foreign.status = "new";
  ASSERT_TRUE(repo_->CreateKitchenTicket(ctx_, foreign));
  auto elsewhere = Move("kt-elsewhere", "accept");
  EXPECT_EQ(elsewhere.Code(), 403) << elsewhere.Body();
  EXPECT_EQ(Move("kt-missing", "accept").Code(), 404);
  EXPECT_EQ(Move(quiche_, "accept", R"({"note":"hot"})").Code(), 400) << "undeclared keys are refused";

  // Jonas waits tables: he may neither see nor move kitchen tickets.
  const std::string jonas = LoginAs("2580");
  // The waiter sends a complete set of headers with a session of his own, and the body is valid,
  // so the 403 answers are about his rights and not about a missing login or a bad request.
  http::Pairs waiter{{"X-Node-Device-ID", "edge-demo-01"},
                     {"X-Client-Device-ID", "pos-1"},
                     {"X-Actor-Employee-ID", "emp-jonas"},
                     {"X-Session-ID", jonas}};
  EXPECT_EQ(Serve(Req("POST", "/api/v1/kitchen/tickets/" + quiche_ + "/accept", "{}", waiter)).Code(), 403);
  EXPECT_EQ(Serve(Req("GET", "/api/v1/kitchen/order-queue", "", waiter)).Code(), 403);
  // None of the refused moves in this test left an event behind.
  EXPECT_EQ(Count("SELECT count(*) FROM kitchen_ticket_events"), 0);
}

TEST_F(KitchenRoutesTest, PagingAndFiltersOfTheLists) {
  // A limit of 0 or above 100 falls back to 50 and is not cut to the maximum: 101 gives 50, not
  // 100. Negative and non-numeric values are refused. Filter values are case-sensitive, so queued
  // passes and Queued does not.
  const struct {
    const char* target;
    int status;
    int64_t limit;  // of the queue's answer; 0 when not a queue answer
  } cases[] = {
      {"/api/v1/kitchen/order-queue", 200, 50},
      {"/api/v1/kitchen/order-queue?limit=100", 200, 100},
      {"/api/v1/kitchen/order-queue?limit=101", 200, 50},
      {"/api/v1/kitchen/order-queue?limit=0&offset=0", 200, 50},
      {"/api/v1/kitchen/order-queue?limit=-1", 400, 0},
      {"/api/v1/kitchen/order-queue?offset=-3", 400, 0},
      {"/api/v1/kitchen/order-queue?limit=ten", 400, 0},
      {"/api/v1/kitchen/order-queue?status=Queued", 400, 0},
      {"/api/v1/kitchen/order-queue?status=queued", 200, 0},
      {"/api/v1/kitchen/tickets?limit=-1", 400, 0},
      {"/api/v1/kitchen/tickets?status=open", 400, 0},
      {"/api/v1/kitchen/tickets?status=new&limit=1", 200, 0},
  };
  for (const auto& c : cases) {
    auto w = Call("GET", c.target);
    EXPECT_EQ(w.Code(), c.status) << c.target << ": " << w.Body();
    // The ticket list is a bare array with no limit field to compare, so its rows carry 0 and only
    // their status is checked.
    if (c.limit != 0) {
      EXPECT_EQ(Body(w)["limit"], c.limit) << c.target;
    }
  }
  // Both tickets are new, so it is the limit that brings the answer down to one.
  EXPECT_EQ(Body(Call("GET", "/api/v1/kitchen/tickets?status=new&limit=1")).size(), 1u);
  // There is one order, so an offset of 1 skips past it; that is an empty list and not an error.
  EXPECT_EQ(Body(Call("GET", "/api/v1/kitchen/order-queue?offset=1"))["orders"].size(), 0u);
  // A bad paging value is answered before anyone is asked who calls.
  auto anonymous = Serve(Req("GET", "/api/v1/kitchen/tickets?limit=-1"));
  EXPECT_EQ(anonymous.Code(), 400) << anonymous.Body();
  // The detailed reason is read from the newest log entry of the refusal, which records it as
  // internal_error.
  EXPECT_EQ(LogLines("api вернул безопасную ошибку").back().value("internal_error", ""),
            "invalid domain operation: limit must be a non-negative integer");
}

}  // namespace
}  // namespace tarvos::pos::api
