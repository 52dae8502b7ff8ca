/*
 * Pins what clients and log readers see of the JSON layer: exact body bytes, headers, status codes
 * and the fields of the log line. Answers go into a Recorder instead of a socket, and a LogCapture
 * set up before the call under test collects the log lines. The decoding tests pass each failure
 * on to Error as well, which checks the whole way from a bad body to the 400 answer.
 */
#include "tarvos/internal/platform/http/json.h"

#include <gtest/gtest.h>

#include "tarvos/internal/platform/http/log_capture_test.h"

namespace tarvos::platform::http {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace wire = ::tarvos::pos::domain::wire;

// A record decoded the way commands are: declared keys only.
struct AddLine {
  std::string item_id;
  int64_t quantity = 0;
  static ::platform::Result<AddLine> FromJSON(const wire::Json& j) {
    AddLine out;
    wire::Reader r(j, "AddLine");
    r.Field("item_id", out.item_id).Field("quantity", out.quantity);
    // The Field calls are chained without a check of their own; a wrong type or an undeclared key
    // surfaces here.
    if (auto done = r.Finish(); !done) return std::unexpected(done.error());
    return out;
  }
};

TEST(JSONTest, WritesHTMLSafeTextWithNewlineAndContentType) {
  Recorder w;
  Json value = Json::object();
  value["note"] = "<b>Fish & chips</b>";
  value["n"] = 2;
  JSON(w, 201, value);
  EXPECT_EQ(w.Code(), 201);
  // Asked for in lower case on purpose: header names match whatever their case.
  EXPECT_EQ(w.GetHeader("content-type"), "application/json");
  EXPECT_EQ(w.Body(), "{\"note\":\"\\u003cb\\u003eFish \\u0026 chips\\u003c/b\\u003e\",\"n\":2}\n");

  Recorder null_value, no_value;
  // Json(nullptr) is a value, JSON's null, and gets a body. The bare nullptr below selects the
  // pointer overload, which writes none.
  JSON(null_value, 200, Json(nullptr));
  JSON(no_value, 204, nullptr);
  EXPECT_EQ(null_value.Body(), "null\n");
  EXPECT_EQ(no_value.Code(), 204);
  EXPECT_EQ(no_value.Body(), "");
}

TEST(ErrorTest, EnvelopeBytesHeadersAndLogLine) {
  LogCapture logs;
  Request r = MakeRequest("POST", "/api/v1/orders?node_device_id=node-device-0001");
  r.request_id = "k3J9aQ2xLm-000042";
  r.SetHeader("X-Session-ID", "0190f2c1-session");
  r.SetHeader("X-Actor-Employee-ID", "emp");
  Recorder w;
  // The wrapping adds a prefix to the text but keeps the error's kind, so it is still classified
  // as a conflict with status 409.
  Error(r, w, ::platform::Error::Wrap(domain::Errorf(domain::ErrInvariantViolation, "open order already exists for table T1"),
                                      "create order: "));

  EXPECT_EQ(w.Code(), 409);
  EXPECT_EQ(w.Body(),
            "{\"error\":{\"code\":\"OPEN_ORDER_ALREADY_EXISTS\",\"message_key\":\"errors.order.openAlreadyExists\","
            "\"correlation_id\":\"k3J9aQ2xLm-000042\"}}\n");
  EXPECT_EQ(w.GetHeader("X-Error-Code"), "OPEN_ORDER_ALREADY_EXISTS");
  EXPECT_EQ(w.GetHeader("X-Request-ID"), "k3J9aQ2xLm-000042");
  EXPECT_EQ(w.GetHeader("Content-Type"), "application/json");

  auto lines = logs.With("api вернул безопасную ошибку");
  // An assertion, because the next line reads the first element.
  ASSERT_EQ(lines.size(), 1u);
  const auto& line = lines[0];
  EXPECT_EQ(line["level"], "WARN");
  // Compared as a list, so the order of the fields is fixed along with their names.
  EXPECT_EQ(LogCapture::Keys(line),
            (std::vector<std::string>{"request_id", "operation", "action", "result", "status", "error_code",
                                      "node_device_id", "client_device_id", "session_id", "actor_employee_id",
                                      "internal_error"}));
  EXPECT_EQ(line["request_id"], "k3J9aQ2xLm-000042");
  EXPECT_EQ(line["operation"], "http.error");
  // The path alone: the query string given to MakeRequest does not appear here.
  EXPECT_EQ(line["action"], "POST /api/v1/orders");
  EXPECT_EQ(line["result"], "rejected");
  EXPECT_EQ(line["status"], 409);
  EXPECT_EQ(line["node_device_id"], "node-dev...");  // from the query, masked
  EXPECT_EQ(line["client_device_id"], "");
  // Masking keeps the first eight characters, so "0190f2c1-session" becomes "0190f2c1...". The
  // three characters of "emp" are short enough to stay as they are.
  EXPECT_EQ(line["session_id"], "0190f2c1...");
  EXPECT_EQ(line["actor_employee_id"], "emp");
  // Three parts joined from the outside in: the wrapping's prefix, the text of the error's kind,
  // and the message itself.
  EXPECT_EQ(line["internal_error"],
            "create order: domain invariant violation: open order already exists for table T1");
}

TEST(ErrorTest, WithoutRequestIDNoCorrelationAndServerErrorsLogAtError) {
  LogCapture logs;
  Request r = MakeRequest("GET", "/x");
  Recorder w;
  // An error without a known kind falls to 500, and its text must not reach the body.
  Error(r, w, ::platform::Error("disk I/O error"));
  EXPECT_EQ(w.Code(), 500);
  EXPECT_EQ(w.Body(), "{\"error\":{\"code\":\"INTERNAL_ERROR\",\"message_key\":\"errors.server\"}}\n");
  EXPECT_EQ(w.GetHeader("X-Error-Code"), "INTERNAL_ERROR");
  EXPECT_EQ(w.Body().find("disk"), std::string::npos);  // the text stays in the log
  EXPECT_EQ(w.GetHeader("X-Request-ID"), "");
  ASSERT_EQ(logs.With("api вернул безопасную ошибку").size(), 1u);
  EXPECT_EQ(logs.With("api вернул безопасную ошибку")[0]["level"], "ERROR");
}

TEST(DecodeTest, StrictBodies) {
  // The flag says whether decoding succeeds, and item_id is compared only then. "null" succeeds
  // and leaves a record with its defaults, whereas an empty body fails.
  struct Case {
    std::string body;
    bool ok;
    std::string item_id;
  } cases[] = {
      {R"({"item_id":"i1","quantity":2})", true, "i1"},
      {R"({"item_id":"i1"} {"item_id":"i2"})", true, "i1"},  // a second value is not read
      {R"({"item_id":"i1"}garbage)", true, "i1"},
      {"null", true, ""},
      {"", false, ""},
      {"  \n", false, ""},
      {R"({"item_id":"i1","colour":"red"})", false, ""},  // undeclared field
      {R"({"quantity":"two"})", false, ""},               // wrong type
      {R"({"item_id":)", false, ""},                      // malformed
      {"[1,2]", false, ""},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest("POST", "/orders/o1/lines", c.body);
    auto got = Decode<AddLine>(r);
    // Stops the test on a mismatch, since reading the value of a failed result, or the error of a
    // good one, is not allowed.
    ASSERT_EQ(got.has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(got->item_id, c.item_id) << c.body;
      continue;
    }
    EXPECT_TRUE(got.error().Is(domain::ErrInvalidOperation)) << c.body;
    EXPECT_TRUE(got.error().Text().starts_with("invalid domain operation: ")) << got.error().Text();

    LogCapture logs;
    Recorder w;
    Error(r, w, got.error());
    EXPECT_EQ(w.Code(), 400) << c.body;
    EXPECT_EQ(w.GetHeader("X-Error-Code"), "VALIDATION_FAILED") << c.body;
    // These requests have no id, so correlation_id is left out.
    EXPECT_EQ(w.Body(), "{\"error\":{\"code\":\"VALIDATION_FAILED\",\"message_key\":\"errors.validation\"}}\n");
  }
}

TEST(DecodeTest, AFailureOfAnotherKindStillAnswers400) {
  struct Picky {
    // This error has no domain kind, unlike those a Reader returns, so Decode has to wrap it
    // before Error can answer 400. The wrapping puts the kind's text in front of "bad shape".
    static ::platform::Result<Picky> FromJSON(const wire::Json&) { return ::platform::Fail("bad shape"); }
  };
  auto got = Decode<Picky>(MakeRequest("POST", "/", "{}"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(domain::ErrInvalidOperation));
  EXPECT_EQ(got.error().Text(), "invalid domain operation: bad shape");
}

}  // namespace
}  // namespace tarvos::platform::http
