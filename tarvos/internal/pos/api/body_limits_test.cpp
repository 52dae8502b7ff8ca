// Hostile bodies on every route that reads one: nesting far beyond what a
// command holds is refused before any value is built or copied, and random
// bytes never take the process down.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tarvos/internal/pos/api/testing/api_fixture.h"

namespace tarvos::pos::api {
namespace {

namespace http = ::tarvos::platform::http;

struct BodyRoute {
  const char* method;
  const char* path;
};

// Every route that decodes a body, strictly or leniently (the retry routes
// read none).
const std::vector<BodyRoute> kBodyRoutes = {
    {"POST", "/api/v1/auth/pin-login"},
    {"POST", "/api/v1/auth/logout"},
    {"POST", "/api/v1/system/pair"},
    {"POST", "/api/v1/orders"},
    {"POST", "/api/v1/orders/o-1/lines"},
    {"PATCH", "/api/v1/orders/o-1/lines/l-1"},
    {"PATCH", "/api/v1/orders/o-1/lines/l-1/modifiers"},
    {"PATCH", "/api/v1/orders/o-1/lines/l-1/details"},
    {"POST", "/api/v1/orders/o-1/lines/l-1/void"},
    {"POST", "/api/v1/orders/o-1/close"},
    {"POST", "/api/v1/orders/o-1/discounts"},
    {"POST", "/api/v1/orders/o-1/surcharges"},
    {"POST", "/api/v1/orders/o-1/precheck"},
    {"POST", "/api/v1/prechecks/p-1/cancel"},
    {"POST", "/api/v1/prechecks/p-1/reprint"},
    {"POST", "/api/v1/prechecks/p-1/payments"},
    {"POST", "/api/v1/orders/o-1/counter-payment"},
    {"POST", "/api/v1/checks/c-1/reprint"},
    {"POST", "/api/v1/employee-shifts/open"},
    {"POST", "/api/v1/employee-shifts/s-1/close"},
    {"POST", "/api/v1/cash-shifts/open"},
    {"POST", "/api/v1/cash-shifts/cs-1/close"},
    {"POST", "/api/v1/cash-drawer-events"},
    {"POST", "/api/v1/print-routing/routes"},
    {"PATCH", "/api/v1/print-routing/routes/r-1"},
    {"POST", "/api/v1/tickets/t-1/reprint"},
    {"POST", "/api/v1/sync/master-data/snapshots"},
    {"POST", "/api/v1/sync/master-data/staff"},
};

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class BodyLimitsTest : public testing::ApiFixture {
 protected:
  http::Recorder Send(const BodyRoute& route, std::string body, const std::string& session) {
    http::Pairs headers = Operator(session);
    headers.emplace_back("Authorization", std::string("Bearer ") + testing::kIngestToken);
    return Serve(Req(route.method, route.path, std::move(body), headers));
  }
};

TEST_F(BodyLimitsTest, DeepNestingIsRefusedOnEveryBodyRoute) {
  const std::string session = Login();
  constexpr int kDeep = 100000;
  struct Shape {
    const char* name;
    std::string body;
  };
  const std::vector<Shape> shapes = {
      {"arrays", Repeat("[", kDeep) + Repeat("]", kDeep)},
      {"objects", Repeat("{\"a\":", kDeep) + "1" + Repeat("}", kDeep)},
      {"under an unknown key", "{\"x\":" + Repeat("[", kDeep) + Repeat("]", kDeep) + "}"},
      {"under a known key", "{\"reason\":" + Repeat("[{\"k\":", kDeep / 2) + Repeat("}]", kDeep / 2) + "}"},
      {"unterminated", Repeat("[", kDeep)},
      {"one level too deep", Repeat("[", 257) + Repeat("]", 257)},
  };
  for (const auto& route : kBodyRoutes) {
    for (const auto& shape : shapes) {
      http::Recorder w = Send(route, shape.body, session);
      EXPECT_EQ(w.Code(), 400) << route.method << " " << route.path << " " << shape.name << ": " << w.Body();
      EXPECT_EQ(Body(w)["error"]["code"], "VALIDATION_FAILED") << route.path << " " << shape.name;
    }
  }
  // The limit itself is not refused for being deep, and brackets inside
  // strings do not count.
  http::Recorder at_limit = Send(kBodyRoutes[0], Repeat("[", 256) + Repeat("]", 256), session);
  EXPECT_EQ(at_limit.Code(), 400) << "an array is no login, but it decodes";
  EXPECT_EQ(LogLines("api вернул безопасную ошибку").back().dump().find("nested deeper"), std::string::npos);
  http::Recorder quoted = Send({"POST", "/api/v1/orders/o-1/close"}, "{\"note\":\"" + Repeat("[", 5000) + "\"}", session);
  EXPECT_NE(Body(quoted)["error"]["code"], "VALIDATION_FAILED") << quoted.Body();
  EXPECT_EQ(Serve(Req("GET", "/health")).Code(), 200);
}

// A bounded random-input driver over the body decoders: mutated valid
// bodies and raw noise, fixed seed, a few thousand requests. Any crash or
// uncaught exception fails the test binary; every answer must be a JSON
// envelope or a success, never a 500.
TEST_F(BodyLimitsTest, RandomBodiesNeverCrashOrAnswer500) {
  const std::string session = Login();
  const std::vector<std::string> seeds = {
      R"({"pin":"1234","node_device_id":"node","client_device_id":"pos-1"})",
      R"({"menu_item_id":"m-1","quantity":2,"modifiers":[{"modifier_id":"x","quantity":1}]})",
      R"({"restaurant_id":"r1","sales_point_id":"sp1","opened_by_employee_id":"anna","opening_cash_amount":5000})",
      R"({"created_by_employee_id":"anna","event_type":"cash_in","amount":300,"reason":"float"})",
      R"({"method":"cash","amount":250,"currency":"EUR","tendered_amount":500})",
      R"({"snapshot_id":"s1","streams":{"staff":{"employees":[],"roles":[]}}})",
      R"([1,2,{"a":[true,false,null,-0.5e10,"\u00e9\ud83d\ude00"]}])",
  };
  const std::string alphabet = "{}[]\":,0123456789-+.eEtrufalsn \\u\x01\xff\xc3\xa9" "abc";
  std::mt19937 rng(20261216);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  int served = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string body = seeds[pick(seeds.size())];
    const size_t edits = 1 + pick(8);
    for (size_t e = 0; e < edits; ++e) {
      const size_t at = body.empty() ? 0 : pick(body.size() + 1);
      switch (pick(4)) {
        case 0:  // insert a random byte
          body.insert(at, 1, alphabet[pick(alphabet.size())]);
          break;
        case 1:  // delete a byte
          if (!body.empty() && at < body.size()) body.erase(at, 1);
          break;
        case 2:  // splice a run of brackets
          body.insert(at, std::string(pick(400), pick(2) ? '[' : '{'));
          break;
        default:  // splice another seed
          body.insert(at, seeds[pick(seeds.size())]);
          break;
      }
    }
    const BodyRoute& route = kBodyRoutes[pick(kBodyRoutes.size())];
    http::Recorder w = Send(route, body, session);
    ASSERT_NE(w.Code(), 500) << route.path << " with " << body;
    ++served;
  }
  EXPECT_EQ(served, 4000);
  EXPECT_EQ(Serve(Req("GET", "/health")).Code(), 200);
}

}  // namespace
}  // namespace tarvos::pos::api
