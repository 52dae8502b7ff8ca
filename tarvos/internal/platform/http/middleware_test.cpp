/*
 * Sends requests through the whole middleware chain on a real Router and checks the status,
 * headers and body recorded for the client together with the log lines written on the way. SetUp
 * installs the middleware and a few routes; Serve runs one request and returns its Recorder. The
 * "/ok" handler copies the Request it receives into seen_, which shows what the middleware changed
 * before the handler ran. The log capture gathers lines for a whole test, so later checks pick
 * theirs by index, by back() or by counting before and after. The last test calls the helper
 * functions directly, without the chain.
 */
#include "tarvos/internal/platform/http/middleware.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/platform/http/log_capture_test.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::platform::http {
namespace {

namespace domain = ::tarvos::pos::domain;

// The chain as the API installs it, over a few routes that show each answer kind.
class ChainTest : public ::testing::Test {
 protected:
  // The order of the Use calls matters, outermost first. RequestAuditLog encloses RecoverJSON, so
  // a throw has already become a 500 when the completed line is written. It also encloses
  // LocalCORS, so an OPTIONS request that stops there is still logged.
  void SetUp() override {
    router_.Use(RequestID());
    router_.Use(RealIP());
    router_.Use(RequestAuditLog());
    router_.Use(RecoverJSON());
    router_.Use(LocalCORS());
    router_.Get("/ok", [this](Request& r, ResponseWriter& w) {
      seen_ = r;
      JSON(w, 200, Json::object());
    });
    router_.Get("/throw", [](Request&, ResponseWriter&) { throw std::runtime_error("index out of range [3]"); });
    // Covers two cases at once: the status is already out when the handler fails, and the thrown
    // int is no std::exception, so it has no what() text.
    router_.Get("/throw-late", [](Request&, ResponseWriter& w) {
      w.WriteHeader(202);
      throw 7;
    });
    router_.Get("/status/{code}", [](Request& r, ResponseWriter& w) { w.WriteHeader(std::stoi(r.PathParam("code"))); });
    router_.Get("/conflict", [](Request& r, ResponseWriter& w) {
      Error(r, w, domain::Errorf(domain::ErrDuplicateResource, "UNIQUE constraint failed"));
    });
  }

  // Takes the request by value because the chain writes to it, for instance its request_id and
  // remote_addr. The peer address is left as the caller set it.
  Recorder Serve(Request r) {
    Recorder w;
    router_.Serve(r, w);
    return w;
  }
  // Gives the request a peer address with a port, which RealIP has to strip for real_ip.
  Recorder Serve(const std::string& method, const std::string& target) {
    Request r = MakeRequest(method, target);
    r.remote_addr = "10.0.0.7:51234";
    return Serve(std::move(r));
  }

  // Declared before the router, so it is constructed first and destroyed last.
  LogCapture logs_;
  Router router_;
  Request seen_;
};

TEST_F(ChainTest, RequestIDIsGeneratedOrTakenFromTheHeader) {
  Serve("GET", "/ok");
  std::string first = seen_.request_id;
  Serve("GET", "/ok");
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-Za-z]{10}-[0-9]{6,}"))) << first;
  EXPECT_NE(seen_.request_id, first);
  // Eleven characters are the ten of the prefix and the hyphen; only the counter after them may
  // differ between the two requests.
  EXPECT_EQ(seen_.request_id.substr(0, 11), first.substr(0, 11));  // one prefix per process

  // Uses "/conflict" because an error body carries the id as correlation_id, so one request shows
  // the same id in the response header, the body and the log.
  Request r = MakeRequest("GET", "/conflict");
  r.SetHeader("X-Request-Id", "edge-abc");
  Recorder w = Serve(std::move(r));
  EXPECT_EQ(w.GetHeader("X-Request-ID"), "edge-abc");
  EXPECT_NE(w.Body().find("\"correlation_id\":\"edge-abc\""), std::string::npos) << w.Body();
  auto completed = logs_.With("http request completed");
  EXPECT_EQ(completed.back()["request_id"], "edge-abc");
}

// The request's line comes after its answer is handed on, never before.
TEST_F(ChainTest, TheAnswerIsEndedBeforeTheRequestIsLogged) {
  // Reports the moment End is called and forwards nothing from it to the Recorder. on_end must be
  // set before the request is served, since calling an empty std::function throws.
  struct EndingWriter : ForwardingWriter {
    using ForwardingWriter::ForwardingWriter;
    std::function<void()> on_end;
    void End() override { on_end(); }
  };
  for (const std::string target : {"/ok", "/conflict", "/throw"}) {
    Recorder answer;
    EndingWriter w(answer);
    // A value no real count reaches here: before is 0, 1 and 2 over the three targets. If End were
    // never called, 99 would remain and the comparison would fail.
    size_t lines_at_end = 99;
    w.on_end = [&] { lines_at_end = logs_.With("http request completed").size(); };
    const size_t before = logs_.With("http request completed").size();
    Request r = MakeRequest("GET", target);
    router_.Serve(r, w);
    EXPECT_EQ(lines_at_end, before) << target;
    EXPECT_EQ(logs_.With("http request completed").size(), before + 1) << target;
  }
}

// The last row shows that the first header present decides alone: a bad X-Real-IP does not fall
// through to the valid X-Forwarded-For, and the peer address stays. Only where the peer address
// stays do the two expected values differ, by the port.
TEST_F(ChainTest, RealClientAddress) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string remote, real;
  } cases[] = {
      {{}, "10.0.0.7:51234", "10.0.0.7"},
      {{{"X-Forwarded-For", "203.0.113.9, 10.0.0.1"}}, "203.0.113.9", "203.0.113.9"},
      {{{"X-Real-IP", "2001:db8::1"}, {"X-Forwarded-For", "203.0.113.9"}}, "2001:db8::1", "2001:db8::1"},
      {{{"True-Client-IP", "198.51.100.2"}, {"X-Real-IP", "203.0.113.1"}}, "198.51.100.2", "198.51.100.2"},
      {{{"X-Real-IP", "not-an-ip"}, {"X-Forwarded-For", "203.0.113.9"}}, "10.0.0.7:51234", "10.0.0.7"},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest("GET", "/ok");
    r.remote_addr = "10.0.0.7:51234";
    for (const auto& [k, v] : c.headers) r.SetHeader(k, v);
    Serve(std::move(r));
    EXPECT_EQ(seen_.remote_addr, c.remote);
    EXPECT_EQ(seen_.real_ip, c.real);
  }
  // Each case logs one completed line, so index 1 belongs to the second case, the one with
  // X-Forwarded-For.
  EXPECT_EQ(logs_.With("http request completed")[1]["remote_ip"], "203.0.113.9");
}

TEST_F(ChainTest, RequestLogLines) {
  Request r = MakeRequest("GET", "/ok?session_id=0190f2c1-aaaa-bbbb&limit=5");
  r.remote_addr = "10.0.0.7:51234";
  r.SetHeader("X-Node-Device-ID", "0123456789");
  r.SetHeader("X-Client-Device-ID", "abc");
  r.SetHeader("X-Session-ID", "0190f2c1-aaaa-bbbb");
  Serve(std::move(r));

  auto started = logs_.With("http request started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["level"], "DEBUG");
  // Comparing whole vectors pins both the set of keys and their order, so a field added, dropped
  // or moved in the log line must be changed here too.
  EXPECT_EQ(LogCapture::Keys(started[0]),
            (std::vector<std::string>{"request_id", "operation", "action", "node_device_id", "client_device_id"}));
  auto completed = logs_.With("http request completed");
  ASSERT_EQ(completed.size(), 1u);
  const auto& line = completed[0];
  EXPECT_EQ(LogCapture::Keys(line),
            (std::vector<std::string>{"request_id", "operation", "action", "result", "error_code", "method", "path",
                                      "status", "duration_ms", "remote_ip", "node_device_id", "client_device_id",
                                      "session_id", "actor_employee_id", "raw_query"}));
  EXPECT_EQ(line["level"], "INFO");
  EXPECT_EQ(line["operation"], "http.request");
  EXPECT_EQ(line["action"], "GET /ok");
  EXPECT_EQ(line["result"], "success");
  EXPECT_EQ(line["error_code"], "");
  EXPECT_EQ(line["status"], 200);
  // No forwarding header was sent, so the address keeps its port: the log takes remote_addr, not
  // real_ip.
  EXPECT_EQ(line["remote_ip"], "10.0.0.7:51234");
  // Ids are cut to their first eight characters plus "..."; the three-character "abc" below is
  // short enough to stay whole.
  EXPECT_EQ(line["node_device_id"], "01234567...");
  EXPECT_EQ(line["client_device_id"], "abc");
  EXPECT_EQ(line["session_id"], "0190f2c1...");
  EXPECT_EQ(line["actor_employee_id"], "");
  EXPECT_EQ(line["raw_query"], "session_id=0190f2c1...&limit=5");

  // Without a query the raw_query key is absent, whereas an empty error_code or actor_employee_id
  // is still logged as "".
  Serve("GET", "/ok");
  EXPECT_FALSE(logs_.With("http request completed").back().contains("raw_query"));
}

// Both routes fail with the same canceled error; only the state of the request's own context tells
// the two outcomes apart.
TEST_F(ChainTest, AClientThatHungUpIsOneLineBelowErrorAsItsCancellation) {
  // The store call under a request whose client went away ends canceled.
  router_.Get("/hung-up", [](Request& r, ResponseWriter& w) {
    Error(r, w, ::platform::Error::Wrap(::platform::Error(::platform::kCanceled), "list orders: ", ""));
  });
  // The same failure while the request runs on is the server's own.
  router_.Get("/canceled-inside", [](Request& r, ResponseWriter& w) {
    Error(r, w, ::platform::Error::Wrap(::platform::Error(::platform::kCanceled), "list orders: ", ""));
  });
  Request r = MakeRequest("GET", "/hung-up");
  auto [ctx, cancel] = ::platform::Context::WithCancel(::platform::Context::Background());
  // Canceled before serving, so the context is already done when the handler reports its error.
  cancel();
  r.ctx = ctx;
  auto w = Serve(std::move(r));
  EXPECT_EQ(w.Code(), kStatusCanceled);
  auto lines = logs_.Lines();
  // Drops the DEBUG started line. The single line left then proves that Error added none of its
  // own at a higher level for this request.
  std::erase_if(lines, [](const auto& line) { return line["level"] == "DEBUG"; });
  ASSERT_EQ(lines.size(), 1u) << lines.back().dump();
  EXPECT_EQ(lines[0]["msg"], "http request completed");
  EXPECT_EQ(lines[0]["level"], "WARN");
  EXPECT_EQ(lines[0]["result"], "canceled");
  EXPECT_EQ(lines[0]["error_code"], "REQUEST_CANCELED");

  // This request's context was never canceled, so the same error counts as a server failure: 500
  // at ERROR.
  auto inside = Serve("GET", "/canceled-inside");
  EXPECT_EQ(inside.Code(), 500);
  EXPECT_EQ(logs_.With("http request completed").back()["level"], "ERROR");
}

TEST_F(ChainTest, OutcomeOfEachStatus) {
  struct Case {
    std::string target;
    int status;
    std::string level, result, code;
  } cases[] = {
      {"/status/204", 204, "INFO", "success", ""},
      {"/status/302", 302, "INFO", "failed", ""},  // failed, yet no code below 400
      {"/missing", 404, "WARN", "rejected", "HTTP_404"},
      {"/ok", 405, "WARN", "rejected", "HTTP_405"},  // POST below
      {"/conflict", 409, "WARN", "rejected", "CONFLICT"},
      {"/status/503", 503, "ERROR", "failed", "HTTP_503"},
  };
  for (const auto& c : cases) {
    // The expected code also selects the method: "/ok" is registered for GET only, so a POST to it
    // gives the 405. Another row expecting HTTP_405 would be sent as POST too.
    Recorder w = Serve(c.code == "HTTP_405" ? "POST" : "GET", c.target);
    EXPECT_EQ(w.Code(), c.status) << c.target;
    auto line = logs_.With("http request completed").back();
    EXPECT_EQ(line["status"], c.status) << c.target;
    EXPECT_EQ(line["level"], c.level) << c.target;
    EXPECT_EQ(line["result"], c.result) << c.target;
    EXPECT_EQ(line["error_code"], c.code) << c.target;
  }
}

TEST_F(ChainTest, AThrowingHandlerAnswers500AndTheNextRequestIsServed) {
  Recorder w = Serve("GET", "/throw");
  EXPECT_EQ(w.Code(), 500);
  auto recovered = logs_.With("panic http обработан безопасным ответом");
  ASSERT_EQ(recovered.size(), 1u);
  const auto& line = recovered[0];
  // The id is generated, so it is read from the log line and then required in the body and the
  // header, which ties all three to one request.
  std::string id = line["request_id"];
  EXPECT_EQ(w.Body(), "{\"error\":{\"code\":\"INTERNAL_ERROR\",\"message_key\":\"errors.server\",\"correlation_id\":\"" +
                          id + "\"}}\n");
  EXPECT_EQ(w.GetHeader("X-Error-Code"), "INTERNAL_ERROR");
  EXPECT_EQ(w.GetHeader("X-Request-ID"), id);
  EXPECT_EQ(line["level"], "ERROR");
  EXPECT_EQ(LogCapture::Keys(line),
            (std::vector<std::string>{"request_id", "operation", "action", "result", "error_code", "panic", "stack",
                                      "node_device_id", "client_device_id", "session_id", "actor_employee_id"}));
  EXPECT_EQ(line["operation"], "http.recover");
  EXPECT_EQ(line["panic"], "index out of range [3]");
  EXPECT_FALSE(std::string(line["stack"]).empty());
  // Error writes its own line with a general text; the exception's message is expected in the
  // panic line, not here or in the body.
  auto errors = logs_.With("api вернул безопасную ошибку");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["internal_error"], "внутренняя ошибка сервера");
  auto completed = logs_.With("http request completed").back();
  EXPECT_EQ(completed["status"], 500);
  EXPECT_EQ(completed["result"], "failed");
  EXPECT_EQ(completed["error_code"], "INTERNAL_ERROR");

  EXPECT_EQ(Serve("GET", "/ok").Code(), 200);

  // Once a status went out it stays; the failure is still logged.
  Recorder late = Serve("GET", "/throw-late");
  // The 202 was sent before the throw, so no 500 can replace it.
  EXPECT_EQ(late.Code(), 202);
  EXPECT_EQ(logs_.With("panic http обработан безопасным ответом").back()["panic"], "unknown exception");
}

// The refused rows each miss an allowed origin by one detail: port, scheme, trailing slash or
// letter case. The empty row sends no Origin header at all.
TEST_F(ChainTest, DevelopmentCORS) {
  struct Case {
    std::string origin;
    bool allowed;
  } cases[] = {
      {"http://localhost:5173", true},       {"http://127.0.0.1:3002", true},
      {"http://host.docker.internal:3000", true}, {"http://localhost:8080", false},
      {"https://localhost:5173", false},      {"http://localhost:5173/", false},
      {"http://LOCALHOST:5173", false},       {"", false},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest("GET", "/ok");
    if (!c.origin.empty()) r.SetHeader("Origin", c.origin);
    Recorder w = Serve(std::move(r));
    EXPECT_EQ(w.Code(), 200) << c.origin;  // served either way
    if (c.allowed) {
      EXPECT_EQ(w.GetHeader("Access-Control-Allow-Origin"), c.origin);
      EXPECT_EQ(w.GetHeader("Vary"), "Origin");
      EXPECT_EQ(w.GetHeader("Access-Control-Allow-Credentials"), "false");
      EXPECT_EQ(w.GetHeader("Access-Control-Allow-Headers"),
                "Content-Type, X-Node-Device-ID, X-Client-Device-ID, X-Actor-Employee-ID, X-Session-ID");
      EXPECT_EQ(w.GetHeader("Access-Control-Allow-Methods"), "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    } else {
      // Looks through every header sent instead of asking for known names, so an unexpected
      // Access-Control header fails as well.
      for (const auto& [k, v] : w.Headers()) {
        EXPECT_FALSE(k.starts_with("Access-Control-") || k == "Vary") << c.origin << " " << k;
      }
    }
  }
}

// The path has no route, yet the answer is 204 and not 404, because LocalCORS answers before any
// route is needed. The origin decides only whether the allow header is present.
TEST_F(ChainTest, OptionsAnswers204OnAnyPath) {
  for (std::string origin : {"http://localhost:3000", "http://evil.example"}) {
    Request r = MakeRequest("OPTIONS", "/no/such/route");
    r.SetHeader("Origin", origin);
    Recorder w = Serve(std::move(r));
    EXPECT_EQ(w.Code(), 204);
    EXPECT_EQ(w.Body(), "");
    EXPECT_EQ(w.GetHeader("Access-Control-Allow-Origin"), origin == "http://localhost:3000" ? origin : "");
  }
  EXPECT_EQ(logs_.With("http request completed").back()["result"], "success");
}

TEST(RequestErrorCodeTest, Table) {
  EXPECT_EQ(RequestErrorCode(200, ""), "");
  EXPECT_EQ(RequestErrorCode(399, ""), "");
  EXPECT_EQ(RequestErrorCode(404, ""), "HTTP_404");
  // Success starts at 200, so a 1xx status gets a code as well.
  EXPECT_EQ(RequestErrorCode(101, ""), "HTTP_101");
  // A code from the header wins even over a successful status.
  EXPECT_EQ(RequestErrorCode(200, "X"), "X");
  EXPECT_EQ(MaskSessionInQuery("a=1&session_id=abc&session_id=0123456789"), "a=1&session_id=abc&session_id=01234567...");
}

}  // namespace
}  // namespace tarvos::platform::http
