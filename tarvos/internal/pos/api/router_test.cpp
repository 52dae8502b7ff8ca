// The router as terminals meet it: the middleware chain around the routes,
// strict bodies, request identity and one operator's way through the auth and
// sync routes over a real database.
#include "tarvos/internal/pos/api/router.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "tarvos/internal/pos/api/testing/api_fixture.h"

namespace tarvos::pos::api {
namespace {

using testing::ApiFixture;
namespace http = ::tarvos::platform::http;

// Drives requests through the router with the fixture's Serve and checks the recorded answers, the
// captured log and the database rows behind them. The first tests cover what surrounds a handler:
// request ids, CORS, recovery, preflight, unknown paths and body decoding. The later ones follow a
// session from PIN login through reads and sync calls to logout, using the id from the login
// answer in the requests after it. Log lines and stored rows accumulate within a test, so the
// order of the calls decides the expected counts and indexes.
class RouterTest : public ApiFixture {};

TEST_F(RouterTest, MiddlewareWrapsTheRoutes) {
  // An error answer of a route carries the incoming request id, the CORS
  // headers of a development origin, and is logged with its code.
  http::Recorder w = Serve(Req("GET", "/api/v1/sync/status", "",
                               {{"X-Request-Id", "req-42"}, {"Origin", "http://localhost:5173"},
                                {"X-Real-IP", "203.0.113.7"}, {"X-Node-Device-ID", "node"}}));
  // The request names a node but sends no session id, so the refusal comes from the route while
  // the surrounding middleware still has to decorate and log it.
  EXPECT_EQ(w.Code(), 401);
  // The id was sent as X-Request-Id and is read back as X-Request-ID; header names compare without
  // regard to case.
  EXPECT_EQ(w.GetHeader("X-Request-ID"), "req-42");
  EXPECT_EQ(Body(w)["error"]["correlation_id"], "req-42");
  EXPECT_EQ(Body(w)["error"]["code"], "SESSION_REQUIRED");
  EXPECT_EQ(w.GetHeader("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(w.GetHeader("Vary"), "Origin");
  auto completed = LogLines("http request completed");
  // ASSERT rather than EXPECT, because the lines below index the first entry and an empty list
  // would be read out of bounds.
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]["request_id"], "req-42");
  EXPECT_EQ(completed[0]["status"], 401);
  EXPECT_EQ(completed[0]["result"], "rejected");
  EXPECT_EQ(completed[0]["error_code"], "SESSION_REQUIRED");
  // The logged address comes from X-Real-IP here. That serves the log; the login limiter counts by
  // the connection's peer address instead, as a later test shows.
  EXPECT_EQ(completed[0]["remote_ip"], "203.0.113.7");

  // Without an incoming id the router makes one, and the answer echoes it.
  http::Recorder fresh = Serve(Req("GET", "/api/v1/sync/status", "", {{"Origin", "http://localhost:8080"}}));
  // The generated id cannot be known beforehand, so the test compares its two appearances, in the
  // header and in the error body, with each other.
  std::string id = fresh.GetHeader("X-Request-ID");
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(Body(fresh)["error"]["correlation_id"], id);
  EXPECT_EQ(fresh.GetHeader("Access-Control-Allow-Origin"), "") << "not a development origin";

  // A route that throws is answered by the recovery, inside the request log.
  router_->Get("/boom", [](http::Request&, http::ResponseWriter&) { throw std::runtime_error("boom"); });
  // The throwing route was added to the router the fixture had already built, so this request
  // passes the same middleware as the regular routes.
  http::Recorder boom = Serve(Req("GET", "/boom", "", {{"X-Request-Id", "req-boom"}}));
  EXPECT_EQ(boom.Code(), 500);
  EXPECT_EQ(Body(boom)["error"]["code"], "INTERNAL_ERROR");
  EXPECT_EQ(Body(boom)["error"]["correlation_id"], "req-boom");
  auto lines = LogLines("http request completed");
  // LogLines returns the matches since the test began: two status requests and this one make
  // three, which puts the failed request at index 2.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2]["status"], 500);
  EXPECT_EQ(lines[2]["result"], "failed");
  EXPECT_EQ(lines[2]["error_code"], "INTERNAL_ERROR");
  EXPECT_EQ(Serve(Req("GET", "/health")).Code(), 200) << "the next request is served";
}

// OPTIONS is answered without regard to whether the path has a route: "/api/v1/nowhere" gives 204
// here but 404 to a GET in the next test. The origin decides the CORS headers, not the status.
TEST_F(RouterTest, PreflightAnswers204Everywhere) {
  struct Case {
    std::string target, origin;
    bool cors;
  } cases[] = {
      {"/api/v1/auth/pin-login", "http://localhost:5173", true},
      {"/api/v1/nowhere", "http://127.0.0.1:3000", true},
      {"/", "http://host.docker.internal:3002", true},
      {"/api/v1/auth/pin-login", "http://localhost:8080", false},
      {"/health", "", false},
  };
  for (const auto& c : cases) {
    http::Request r = Req("OPTIONS", c.target);
    // An empty origin stands for a request with no Origin header at all, which is different from
    // sending the header with an empty value.
    if (!c.origin.empty()) r.SetHeader("Origin", c.origin);
    http::Recorder w = Serve(std::move(r));
    EXPECT_EQ(w.Code(), 204) << c.target;
    EXPECT_EQ(w.Body(), "") << c.target;
    // The allowed origin is echoed exactly, not answered with a wildcard. Port matters too:
    // localhost:5173 is accepted and localhost:8080 is not, and the refused one still gets its
    // 204.
    EXPECT_EQ(w.GetHeader("Access-Control-Allow-Origin"), c.cors ? c.origin : "") << c.origin;
    EXPECT_EQ(w.GetHeader("Access-Control-Allow-Headers"),
              c.cors ? "Content-Type, X-Node-Device-ID, X-Client-Device-ID, X-Actor-Employee-ID, X-Session-ID" : "");
    EXPECT_EQ(w.GetHeader("Access-Control-Allow-Credentials"), c.cors ? "false" : "");
  }
}

TEST_F(RouterTest, HealthAndUnknownPaths) {
  http::Recorder health = Serve(Req("GET", "/health"));
  EXPECT_EQ(health.Code(), 200);
  // The comparison is byte for byte, including the newline that ends the JSON body.
  EXPECT_EQ(health.Body(), "{\"status\":\"ok\"}\n");
  EXPECT_EQ(health.GetHeader("Content-Type"), "application/json");

  http::Recorder unknown = Serve(Req("GET", "/api/v1/nowhere"));
  EXPECT_EQ(unknown.Code(), 404);
  EXPECT_EQ(Body(unknown)["error"]["code"], "HTTP_404");
  // The path exists for POST, so a GET is told that the method is wrong (405) rather than that the
  // path is unknown (404).
  http::Recorder wrong_method = Serve(Req("GET", "/api/v1/auth/pin-login"));
  EXPECT_EQ(wrong_method.Code(), 405);
}

// The bodies cover missing input, broken JSON, a wrong type and unexpected fields. The last two
// carry the PIN that logs in elsewhere in these tests, so a decoder that merely skipped unknown
// fields would answer 201 instead of 400.
TEST_F(RouterTest, LoginBodiesAreDecodedStrictly) {
  const std::string bodies[] = {
      "",
      "   ",
      "{not json",
      R"({"pin":1234})",
      R"({"pin":"1234","role":"admin"})",
      // The address the limiter counts by is never taken from the body.
      R"({"pin":"1234","peer_address":"10.9.9.9"})",
  };
  for (const auto& body : bodies) {
    http::Recorder w = Serve(Req("POST", "/api/v1/auth/pin-login", body,
                                 {{"X-Node-Device-ID", "node"}, {"X-Client-Device-ID", "pos-1"}}));
    EXPECT_EQ(w.Code(), 400) << body;
    EXPECT_EQ(Body(w)["error"]["code"], "VALIDATION_FAILED") << body;
    EXPECT_EQ(Body(w)["error"]["message_key"], "errors.validation") << body;
    EXPECT_EQ(w.GetHeader("X-Error-Code"), "VALIDATION_FAILED") << body;
  }
  // Starting at -1 means that the expected zero must have come from the query. It proves that the
  // refusals happened before a session row was stored.
  int64_t sessions = -1;
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT count(*) FROM auth_sessions", {}).Scan(sessions));
  EXPECT_EQ(sessions, 0);
}

TEST_F(RouterTest, LoginCountsFailuresByTheConnectionsPeerAddress) {
  // Twenty wrong PINs from twenty terminal ids over one connection address
  // lock that address, whatever forwarding headers claim; another address
  // still logs in. An IPv6 device counts under its /64 however many of its
  // addresses it uses.
  struct Case {
    std::string name;
    std::function<std::string(int)> peer;  // the i-th attempt's peer address
    std::string other;                     // a device of its own
  } cases[] = {
      {"IPv4", [](int) { return std::string("203.0.113.7:50000"); }, "203.0.113.8:50000"},
      {"IPv6 over one /64", [](int i) { return "[2001:db8:1:2::" + std::to_string(i) + "]:50000"; },
       "[2001:db8:1:3::1]:50000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each attempt gets its own terminal id and its own X-Forwarded-For value, so the peer address
    // is the one thing the attempts share. The case name in the terminal id keeps the IPv4 and
    // IPv6 rounds apart.
    auto attempt = [&](int terminal, const std::string& pin, const std::string& peer) {
      http::Request request = Req("POST", "/api/v1/auth/pin-login", R"({"pin":")" + pin + R"("})",
                                  {{"X-Node-Device-ID", "node"},
                                   {"X-Client-Device-ID", c.name + "-pos-" + std::to_string(terminal)},
                                   {"X-Forwarded-For", "198.51.100." + std::to_string(terminal)}});
      request.peer_addr = peer;
      return Serve(std::move(request)).Code();
    };
    // Attempts 1 to 19 are plain refusals with 403; the twentieth wrong PIN reaches the limit and
    // gets 429. An earlier lock would make the later steps meaningless, so the loop asserts.
    for (int i = 1; i < 20; ++i) ASSERT_EQ(attempt(i, "0000", c.peer(i)), 403) << i;
    EXPECT_EQ(attempt(20, "0000", c.peer(20)), 429);
    // The correct PIN is refused as well, so the lock is checked ahead of a successful login. In
    // the IPv6 round this is yet another address of the same /64.
    EXPECT_EQ(attempt(21, "1234", c.peer(21)), 429);
    // The other device differs in the last IPv4 number or in the fourth IPv6 group, 3 instead of
    // 2, which puts it in another /64 with a count of its own.
    EXPECT_EQ(attempt(22, "1234", c.other), 201);
  }
}

TEST_F(RouterTest, OperatorFlow) {
  // The body claims the cloud's origin; the route stamps the terminal's.
  http::Recorder login =
      Serve(Req("POST", "/api/v1/auth/pin-login", R"({"pin":"1234","origin":"cloud_sync"})",
                {{"X-Node-Device-ID", "node"}, {"X-Client-Device-ID", "pos-1"}}));
  ASSERT_EQ(login.Code(), 201) << login.Body();
  const std::string session = Body(login)["session"].value("id", "");
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(Body(login)["actor"]["employee_id"], "anna");

  // The session id and node travel in the query, while the terminal is still named by its header.
  http::Recorder read = Serve(Req("GET", "/api/v1/auth/session?session_id=" + session + "&node_device_id=node", "",
                                  {{"X-Client-Device-ID", "pos-1"}}));
  ASSERT_EQ(read.Code(), 200) << read.Body();
  EXPECT_EQ(Body(read)["session"]["id"], session);
  // JSON arrays compare in order, so this fixes the order of the permissions as well as their set.
  EXPECT_EQ(Body(read)["permissions"], nlohmann::ordered_json::parse(R"(["pos.sync.retry_failed","pos.sync.view"])"));
  http::Recorder header_only = Serve(Req("GET", "/api/v1/auth/session", "", Operator(session)));
  EXPECT_EQ(header_only.Code(), 401) << "the session read takes its id from the query only";
  EXPECT_EQ(Body(header_only)["error"]["code"], "SESSION_REQUIRED");

  // A limit that is not a number does not fail the request. The one entry found was produced by
  // the login above.
  http::Recorder outbox = Serve(Req("GET", "/api/v1/sync/outbox?limit=abc", "", Operator(session)));
  ASSERT_EQ(outbox.Code(), 200) << outbox.Body();
  ASSERT_EQ(Body(outbox).size(), 1u);
  EXPECT_EQ(Body(outbox)[0]["command_type"], "AuthSessionStarted");
  // The login body claimed "cloud_sync", yet the stored command says "edge_device": the field is
  // accepted by the decoder but its value is replaced.
  EXPECT_EQ(Body(outbox)[0]["origin"], "edge_device");

  http::Recorder events =
      Serve(Req("GET", "/api/v1/sync/local-events?limit=5&event_type=AuthSessionStarted", "", Operator(session)));
  ASSERT_EQ(events.Code(), 200) << events.Body();
  EXPECT_EQ(Body(events).size(), 1u);

  http::Recorder status = Serve(Req("GET", "/api/v1/sync/status", "", Operator(session)));
  ASSERT_EQ(status.Code(), 200) << status.Body();
  // The login's command is still the one entry and still waiting, so total and pending are both 1.
  // With nothing failed, the retry below has nothing to requeue and reports 0.
  EXPECT_EQ(Body(status)["total"], 1);
  EXPECT_EQ(Body(status)["pending"], 1);

  http::Recorder retry = Serve(Req("POST", "/api/v1/sync/retry-failed", "", Operator(session)));
  EXPECT_EQ(retry.Code(), 200);
  EXPECT_EQ(retry.Body(), "{\"retried\":0}\n");

  // The session is valid but was opened on pos-1. Sent from pos-2 it gives 403 with a code of its
  // own, not the 401 of a missing or ended session, and it stays usable on pos-1 for the logout
  // that follows.
  http::Recorder other_terminal = Serve(Req("GET", "/api/v1/sync/status", "",
                                            {{"X-Node-Device-ID", "node"}, {"X-Client-Device-ID", "pos-2"},
                                             {"X-Actor-Employee-ID", "anna"}, {"X-Session-ID", session}}));
  EXPECT_EQ(other_terminal.Code(), 403);
  EXPECT_EQ(Body(other_terminal)["error"]["code"], "SESSION_CONTEXT_MISMATCH");

  http::Recorder logout =
      Serve(Req("POST", "/api/v1/auth/logout", R"({"session_id":")" + session + R"("})", Operator(session)));
  ASSERT_EQ(logout.Code(), 200) << logout.Body();
  EXPECT_EQ(Body(logout)["status"], "revoked");
  // Same headers as the successful status call above; just the logout lies between.
  // SESSION_REVOKED tells an ended session from SESSION_REQUIRED, where no id was given.
  http::Recorder after = Serve(Req("GET", "/api/v1/sync/status", "", Operator(session)));
  EXPECT_EQ(after.Code(), 401);
  EXPECT_EQ(Body(after)["error"]["code"], "SESSION_REVOKED");
}

TEST_F(RouterTest, AnUnknownSessionIsRevokedOnOperatorRoutes) {
  // A node restored from a backup, or a made-up id: the terminal must log in
  // again, never read "not found" or an empty current shift.
  struct Case {
    const char* method;
    std::string target;
    std::string body;
  };
  // The list mixes reads, writes and paths with ids such as o-1, because the session has to be
  // judged before the handler looks for its record; otherwise some of these would answer 404.
  const std::vector<Case> cases = {
      {"GET", "/api/v1/employee-shifts/current", ""},
      {"GET", "/api/v1/cash-shifts/current", ""},
      {"GET", "/api/v1/employee-shifts/recent", ""},
      {"GET", "/api/v1/cash-shifts/cs-1/summary", ""},
      {"GET", "/api/v1/orders/active", ""},
      {"GET", "/api/v1/orders/o-1", ""},
      {"GET", "/api/v1/prechecks/p-1", ""},
      {"GET", "/api/v1/checks/c-1", ""},
      {"GET", "/api/v1/print/jobs", ""},
      {"GET", "/api/v1/menu/items", ""},
      {"GET", "/api/v1/sync/outbox", ""},
      {"POST", "/api/v1/orders", "{}"},
      {"POST", "/api/v1/orders/o-1/close", ""},
      {"POST", "/api/v1/employee-shifts/open", R"({"restaurant_id":"r1","opened_by_employee_id":"anna"})"},
      {"POST", "/api/v1/cash-drawer-events", R"({"created_by_employee_id":"anna","event_type":"cash_in","amount":1})"},
      {"POST", "/api/v1/sync/retry-failed", ""},
      {"GET", "/api/v1/auth/session?session_id=no-such-session", ""},
  };
  for (const auto& c : cases) {
    // The made-up id goes out in the operator headers in each case; the session read also needs it
    // in its query, since that route does not take the header.
    http::Recorder w = Serve(Req(c.method, c.target, c.body, Operator("no-such-session")));
    EXPECT_EQ(w.Code(), 401) << c.method << " " << c.target << ": " << w.Body();
    EXPECT_EQ(Body(w)["error"]["code"], "SESSION_REVOKED") << c.method << " " << c.target;
  }
}

}  // namespace
}  // namespace tarvos::pos::api
