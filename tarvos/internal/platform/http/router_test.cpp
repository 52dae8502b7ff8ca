/*
 * Exercises the router through Serve with built requests and a Recorder that captures the answer,
 * without a socket. The fixture registers one set of routes and two sub-routers, and its tests
 * check matching, error answers and replacement against them. The middleware tests build their own
 * routers, because they depend on which middleware and custom answers are set.
 */
#include "tarvos/internal/platform/http/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvos::platform::http {
namespace {

// Answers with the route's name and its path parameters.
Handler Named(std::string name, std::vector<std::string> params = {}) {
  // The handler owns its name and parameter list, since it outlives this call. With "order" and
  // {"id"}, a request for "/orders/42" is answered "order id=42", so the body shows both the
  // chosen route and what was captured.
  return [name = std::move(name), params = std::move(params)](Request& r, ResponseWriter& w) {
    std::string body = name;
    for (const auto& p : params) body += " " + p + "=" + r.PathParam(p);
    w.Write(body);
  };
}

// GoogleTest creates a new fixture for each test, so routes added inside one test do not reach the
// others.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.Get("/health", Named("health"));
    router_.Get("/orders", Named("orders"));
    router_.Post("/orders", Named("create"));
    router_.Get("/orders/recent", Named("recent"));
    router_.Get("/orders/{id}", Named("order", {"id"}));
    router_.Get("/orders/{id}/lines", Named("lines", {"id"}));
    router_.Patch("/orders/{id}/lines/{line_id}", Named("line", {"id", "line_id"}));
    router_.Handle("*", "/any", Named("any"));
    // The reference stays valid because router_ owns the sub-router. Patterns added through it are
    // relative to "/api/v1".
    Router& v1 = router_.Route("/api/v1");
    v1.Get("/", Named("v1"));
    // Writes r.path as well, to show that taking off the prefix leaves the request's full path
    // alone.
    v1.Get("/items/{id}", [](Request& r, ResponseWriter& w) { w.Write("item " + r.PathParam("id") + " " + r.path); });
    v1.Get("/files/*", Named("files", {"*"}));
    v1.Put("/checker/section", Named("section"));
    // The prefix's own parameter must still be readable in the sub-router's handler, next to the
    // one its route captures.
    Router& shops = router_.Route("/shops/{shop}");
    shops.Get("/tables/{id}", Named("table", {"shop", "id"}));
  }

  // Sets no request id, which is why the envelopes of requests sent this way have no
  // correlation_id.
  Recorder Serve(const std::string& method, const std::string& target) {
    Request r = MakeRequest(method, target);
    Recorder w;
    router_.Serve(r, w);
    return w;
  }

  Router router_;
};

TEST_F(RouterTest, Table) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;  // the route's answer, or the error code of a 404/405
  } cases[] = {
      {"GET", "/health", 200, "health"},
      {"GET", "/health/", 404, "HTTP_404"},  // a trailing slash is another path
      {"GET", "/health?x=1", 200, "health"},
      {"GET", "/orders", 200, "orders"},
      {"POST", "/orders", 200, "create"},
      {"GET", "/orders/", 404, "HTTP_404"},  // a parameter needs a non-empty segment
      {"GET", "/orders/recent", 200, "recent"},  // literal before parameter
      {"GET", "/orders/42", 200, "order id=42"},
      {"GET", "/orders/a%2Fb%20c", 200, "order id=a/b c"},  // an escaped slash stays in its segment
      {"GET", "/orders/42/lines", 200, "lines id=42"},
      {"PATCH", "/orders/42/lines/7", 200, "line id=42 line_id=7"},
      {"GET", "/orders/42/lines/7", 405, "HTTP_405"},
      {"DELETE", "/orders/42", 405, "HTTP_405"},
      {"HEAD", "/health", 405, "HTTP_405"},
      {"DELETE", "/any", 200, "any"},
      {"GET", "/nope", 404, "HTTP_404"},
      {"GET", "/api/v1", 200, "v1"},
      {"GET", "/api/v1/", 200, "v1"},
      {"GET", "/api/v1/items/9", 200, "item 9 /api/v1/items/9"},  // the path stays whole
      {"GET", "/api/v1/files/a/b/c", 200, "files *=a/b/c"},
      {"GET", "/api/v1/files/", 200, "files *="},
      {"GET", "/api/v1/files", 404, "HTTP_404"},
      {"PUT", "/api/v1/checker/section", 200, "section"},
      {"POST", "/api/v1/checker/section", 405, "HTTP_405"},
      {"GET", "/api/v1/unknown", 404, "HTTP_404"},
      {"GET", "/api/v1x", 404, "HTTP_404"},
      {"GET", "/shops/s1/tables/t2", 200, "table shop=s1 id=t2"},
  };
  for (const auto& c : cases) {
    Recorder w = Serve(c.method, c.target);
    EXPECT_EQ(w.Code(), c.status) << c.method << " " << c.target;
    // Successful cases compare the body; refused ones compare the X-Error-Code header, which
    // spares the table the whole envelope text.
    if (c.status < 400) {
      EXPECT_EQ(w.Body(), c.body) << c.method << " " << c.target;
    } else {
      EXPECT_EQ(w.GetHeader("X-Error-Code"), c.body) << c.method << " " << c.target;
    }
  }
}

TEST_F(RouterTest, NotFoundAndMethodNotAllowedAreEnvelopes) {
  Request r = MakeRequest("GET", "/nope");
  // Set by hand so that the id can be followed into both the envelope and the response header.
  r.request_id = "rid-7";
  Recorder w;
  router_.Serve(r, w);
  EXPECT_EQ(w.Code(), 404);
  EXPECT_EQ(w.Body(), "{\"error\":{\"code\":\"HTTP_404\",\"message_key\":\"errors.not_found\",\"correlation_id\":\"rid-7\"}}\n");
  EXPECT_EQ(w.GetHeader("Content-Type"), "application/json");
  EXPECT_EQ(w.GetHeader("X-Request-ID"), "rid-7");

  Recorder m = Serve("DELETE", "/orders");
  EXPECT_EQ(m.Code(), 405);
  EXPECT_EQ(m.Body(), "{\"error\":{\"code\":\"HTTP_405\",\"message_key\":\"errors.server\"}}\n");
  // Both "/orders" routes rank equally, so the list follows the order in which SetUp registered
  // them. "/orders/{id}" has one segment more and adds nothing.
  EXPECT_EQ(m.GetHeader("Allow"), "GET, POST");
}

TEST_F(RouterTest, ACatchAllForOneMethodTurnsUnknownPathsInto405) {
  // The API registers OPTIONS "/*": outside its sub-router an unknown path
  // then matches that pattern, so other methods get 405, not 404.
  router_.Options("/*", Named("preflight"));
  EXPECT_EQ(Serve("OPTIONS", "/anything/at/all").Body(), "preflight");
  EXPECT_EQ(Serve("OPTIONS", "/orders").Body(), "preflight");  // GET/POST "/orders" lack OPTIONS
  Recorder unknown = Serve("GET", "/nope");
  EXPECT_EQ(unknown.Code(), 405);
  EXPECT_EQ(unknown.GetHeader("Allow"), "OPTIONS");
  EXPECT_EQ(Serve("GET", "/api/v1/unknown").Code(), 404);  // the sub-router has no catch-all
}

TEST_F(RouterTest, SameMethodAndPatternReplaces) {
  // Differs from the fixture's route only in the parameter's name. Had a second entry been added
  // instead, the earlier one would still answer "order id=5".
  router_.Get("/orders/{order_id}", Named("replaced", {"order_id"}));
  EXPECT_EQ(Serve("GET", "/orders/5").Body(), "replaced order_id=5");
}

TEST(RouterMiddlewareTest, OrderAndReach) {
  std::vector<std::string> trace;
  // Builds a middleware that records its name before and after the next handler, so the trace
  // shows the nesting. It holds trace by reference, so trace must outlive the routers using it,
  // while name is copied into each closure.
  auto mark = [&](std::string name) -> Middleware {
    return [&trace, name](Handler next) -> Handler {
      return [&trace, name, next](Request& r, ResponseWriter& w) {
        trace.push_back(name + ">");
        next(r, w);
        trace.push_back("<" + name);
      };
    };
  };
  Router root;
  root.Use(mark("a"));
  root.Use(mark("b"));
  root.Get("/x", [&](Request&, ResponseWriter& w) {
    trace.push_back("x");
    w.WriteHeader(204);
  });
  // Only requests under "/api" reach c, and they pass a and b first, because the sub-router is
  // entered from the root's Dispatch, inside the root's chain.
  Router& sub = root.Route("/api");
  sub.Use(mark("c"));
  sub.Get("/y", [&](Request&, ResponseWriter&) { trace.push_back("y"); });

  auto run = [&](const std::string& target) {
    // One trace serves all the runs, so each must start empty; the returned value is a copy.
    trace.clear();
    Request r = MakeRequest("GET", target);
    Recorder w;
    root.Serve(r, w);
    return trace;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(run("/x"), (V{"a>", "b>", "x", "<b", "<a"}));
  EXPECT_EQ(run("/api/y"), (V{"a>", "b>", "c>", "y", "<c", "<b", "<a"}));
  EXPECT_EQ(run("/missing"), (V{"a>", "b>", "<b", "<a"}));          // unknown paths pass the chain
  EXPECT_EQ(run("/api/missing"), (V{"a>", "b>", "c>", "<c", "<b", "<a"}));
}

TEST(RouterMiddlewareTest, SubRoutersInheritACustomNotFound) {
  Router root;
  root.NotFound([](Request&, ResponseWriter& w) {
    w.WriteHeader(404);
    w.Write("custom");
  });
  // The sub-router sets no answer of its own. "/api/z" reaches it as "/z", matches nothing, and
  // the lookup goes up to the root's handler.
  root.Route("/api").Get("/y", [](Request&, ResponseWriter&) {});
  Request r = MakeRequest("GET", "/api/z");
  Recorder w;
  root.Serve(r, w);
  EXPECT_EQ(w.Body(), "custom");
}

}  // namespace
}  // namespace tarvos::platform::http
